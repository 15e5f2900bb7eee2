/*
 * Recycles particle sets between an active and a free list so that steady use needs no new
 * allocations. AcquireSet puts a set at the end of the active list, Update moves it, and
 * ReleaseSet, RemoveSetAt or ClearSets return it to the free list. The active list stays in order
 * of age, which the policy of taking the oldest relies on. The textured group adds its look to
 * each set and draws the active ones through the shared renderer.
 */
#include "lighting/effects/ParticleGroup.h"

#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleRenderer.h"
#include "world/WorldGame.h"

#include <algorithm>
#include <cmath>

const RegistryName kxParticleGroupName("kxParticleGroup");
const RegistryName kxParticleGroupImplName("kxParticleGroupImpl");

kxParticleGroupImpl* HaloGroups[HALO_GROUP_COUNT] = {};

namespace {

constexpr std::int32_t HALO_PASS = 20;

} // namespace

// ---- ParticleSet ----

void ParticleSet::Reset() {
    position = VEC3_ZERO;
    velocity = VEC3_ZERO;
    radius = 0.0f;
    angle = 0.0f;
    colour = {1.0f, 1.0f, 1.0f, 1.0f};
    blendMode = BLEND_MODULATE;
    // Bits outside these five survive, including those of the set's user: 0x58 becomes 0x47, with
    // moving, visible and reset on and both one-time flags off.
    flags = static_cast<std::uint16_t>((flags | SET_MOVING | SET_VISIBLE | SET_RESET) &
                                       ~(SET_MOVE_ONCE | SET_SHOW_ONCE));
    quads.clear();
}

// Compares squares and takes a single root at the end. Reset sets the radius to 0, so this has to
// run again once the quads are filled.
void ParticleSet::ComputeRadius() {
    float largest = 0.0f;
    for (const ParticleQuad& quad : quads) {
        const float x = quad.x + quad.w;
        const float y = quad.y + quad.h;
        largest = std::max(largest, x * x + y * y);
    }
    radius = std::sqrt(largest);
}

// ---- kxParticleGroup ----

kxParticleGroup::kxParticleGroup() {
    using Table = HandlerTable<kxParticleGroup>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id, [](kxParticleGroup& self, void* p, std::uint32_t size, std::uint32_t) {
            // Update is virtual, so this one handler also reaches the overrides of derived groups.
            self.Update(FrameStepOf(p, size));
        });
    });
}

kxParticleGroup::~kxParticleGroup() = default;

void kxParticleGroup::Update(float step) {
    const bool accelerated = acceleration.x != 0.0f || acceleration.y != 0.0f || acceleration.z != 0.0f;
    for (const std::unique_ptr<ParticleSet>& set : activeSets) {
        if ((set->flags & ParticleSet::SET_MOVING) == 0) {
            continue;
        }
        if (accelerated) {
            // Velocity changes before position, so the new speed already counts in this step: from
            // rest, with acceleration -10 and step 0.1, velocity becomes -1 and the set moves by
            // -0.1.
            set->velocity = Vec3Add(set->velocity, Vec3Scale(acceleration, step));
        }
        set->position = Vec3Add(set->position, Vec3Scale(set->velocity, step));
        if ((set->flags & ParticleSet::SET_MOVE_ONCE) != 0) {
            set->flags = static_cast<std::uint16_t>(set->flags & ~ParticleSet::SET_MOVING);
        }
    }
}

std::unique_ptr<ParticleSet> kxParticleGroup::CreateSet() {
    auto set = std::make_unique<ParticleSet>();
    set->Reset();
    return set;
}

// With capacity 1000, 1000 active sets and none free, policy 0 returns null, policy 1 recycles the
// oldest and policy 2 grows to 1001. The sets live on the heap, so a returned pointer survives
// growth of the list, but a recycled set may still be known to its earlier holder.
ParticleSet* kxParticleGroup::AcquireSet(std::int32_t policy) {
    std::unique_ptr<ParticleSet> set;
    // Free sets come first, without a capacity test, and the one released last is reused first.
    if (!freeSets.empty()) {
        set = std::move(freeSets.back());
        freeSets.pop_back();
        set->Reset();
    } else if (policy != ACQUIRE_ALWAYS && static_cast<std::int64_t>(activeSets.size()) >= capacity) {
        // A capacity of 0 can arrive here with no active set to recycle.
        if (policy != ACQUIRE_OLDEST || activeSets.empty()) {
            return nullptr;
        }
        set = std::move(activeSets.front());
        activeSets.erase(activeSets.begin());
        set->Reset();
    } else {
        set = CreateSet();
        if (set == nullptr) {
            return nullptr;
        }
    }
    activeSets.push_back(std::move(set));
    return activeSets.back().get();
}

// Looks the pointer up by address without dereferencing it, so null, a foreign set or one already
// on the free list changes nothing.
void kxParticleGroup::ReleaseSet(ParticleSet* set) {
    const auto found =
        std::find_if(activeSets.begin(), activeSets.end(),
                     [set](const std::unique_ptr<ParticleSet>& held) { return held.get() == set; });
    if (found != activeSets.end()) {
        RemoveSetAt(static_cast<std::size_t>(found - activeSets.begin()));
    }
}

void kxParticleGroup::RemoveSetAt(std::size_t index) {
    if (index >= activeSets.size()) {
        return;
    }
    // The move leaves a null entry behind, which must be erased at once because the loops over
    // active sets dereference each entry. Erasing shifts the later sets down and keeps their
    // order.
    freeSets.push_back(std::move(activeSets[index]));
    activeSets.erase(activeSets.begin() + static_cast<std::ptrdiff_t>(index));
}

void kxParticleGroup::ClearSets() {
    for (std::unique_ptr<ParticleSet>& set : activeSets) {
        freeSets.push_back(std::move(set));
    }
    activeSets.clear();
}

// ---- kxParticleGroupImpl ----

kxParticleGroupImpl::kxParticleGroupImpl(WorldGame* owner, VideoResource* texture, std::int16_t mode)
    : game(owner), ownedTexture(texture), groupTexture(texture), blendMode(mode) {
    using Table = HandlerTable<kxParticleGroupImpl>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxParticleGroupImpl& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
    });
}

kxParticleGroupImpl::~kxParticleGroupImpl() {
    // Clears the published pointer so that no one reaches a destroyed group through the table.
    for (kxParticleGroupImpl*& published : HaloGroups) {
        if (published == this) {
            published = nullptr;
        }
    }
}

std::unique_ptr<ParticleSet> kxParticleGroupImpl::CreateSet() {
    std::unique_ptr<ParticleSet> set = kxParticleGroup::CreateSet();
    set->texture = groupTexture;
    set->blendMode = blendMode;
    return set;
}

ParticleSet* kxParticleGroupImpl::AcquireTexturedSet(std::int32_t policy) {
    ParticleSet* set = AcquireSet(policy);
    if (set != nullptr) {
        // A recycled set comes back from Reset with blend mode 0, so the group's look has to be
        // applied again here and not just in CreateSet.
        set->texture = groupTexture;
        set->blendMode = blendMode;
    }
    return set;
}

void kxParticleGroupImpl::Render(const RenderPassContext& payload) {
    if (game == nullptr || payload.camera == nullptr || payload.camera != game->MainCamera() ||
        payload.pass != HALO_PASS || payload.techniqueKey != 0 || CurrentParticleRenderer == nullptr) {
        return;
    }
    // The batches are rebuilt right before drawing because other groups use the same renderer.
    CurrentParticleRenderer->BuildBatches(payload.camera, activeSets);
    CurrentParticleRenderer->DrawBatches(payload);
}
