/*
 * Shows an explosion at a fixed point or on an entity it follows. SpawnExplosion looks up the kind
 * and calls Start, which borrows a particle set from the current maker and gives it a copy of one
 * of the kind's animations. OnUpdate then counts down the time left and OnRender moves the set
 * along. The maker keeps ownership of the set, so the explosion checks that it is still its own
 * before touching it.
 */
#include "vehicles/weapons/Explosion.h"

#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "lighting/effects/Explosion.h"
#include "platform/win32/Random.h"
#include "render/RenderPassContext.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/weapons/WeaponsLocal.h"

const RegistryName kxExplosionName("kxExplosion");

namespace {

constexpr float FULL_VOLUME_DISTANCE = 100.0f * SoundDistanceScale;
constexpr float SILENT_DISTANCE = 1000.0f * SoundDistanceScale;

} // namespace

kxExplosion::kxExplosion() {
    using Table = HandlerTable<kxExplosion>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxSceneDelName.id, weapons::Nothing<kxExplosion>);
        table.Add(kxUpdateName.id, weapons::UpdateHandler<kxExplosion>);
        table.Add(kxRenderName.id,
                  SizedHandler<kxExplosion, const RenderPassContext, &kxExplosion::OnRender>);
    });
}

// This differs from the registry name kxExplosion, so the two must not be compared with each
// other.
WString kxExplosion::GetClassName() const {
    return u"kxNewExplosion";
}

// If the entity is gone or does not answer, worldPosition keeps its last value and the explosion
// stays where it was. Otherwise the offset turns with the entity: at (0, 0, -300) without
// rotation, an offset of (0, 0, 10) gives z = -290.
void kxExplosion::Place() {
    if (attached == 0) {
        worldPosition = localPosition;
        return;
    }
    MessageHandler* entity = owner != nullptr ? owner->Find(attached) : nullptr;
    if (entity == nullptr) {
        return;
    }
    kxTargetMessage target;
    if (entity->HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0) == 0) {
        return;
    }
    worldPosition =
        Vec3Add(target.position, Matrix44TransformNormal(QuatToMatrix44(target.rotation), localPosition));
}

void kxExplosion::Start() {
    Place();
    // SpawnExplosion calls Start before the explosion has a scene, so Place cannot look up the
    // entity yet and localPosition is used as it stands.
    if (attached != 0 && owner == nullptr) {
        worldPosition = localPosition;
    }
    kxExplosionMaker* current = CurrentExplosionMaker;
    if (kind == nullptr || kind->animations.empty() || current == nullptr) {
        // With nothing to show, the time is set to 0 so that the first update releases the
        // explosion, whatever default duration it was given.
        timeLeft = 0.0f;
        return;
    }
    const std::size_t pick = static_cast<std::size_t>(win32::rand()) % kind->animations.size();
    const ExplosionAnimation* chosen = kind->animations[pick].get();
    ParticleSet* acquired = current->AcquireSet(kxParticleGroup::ACQUIRE_ALWAYS);
    if (chosen == nullptr || acquired == nullptr) {
        timeLeft = 0.0f;
        return;
    }
    set = static_cast<ExplosionSet*>(acquired);
    maker = current;
    // The kind's animations are shared by its explosions, so each one plays a copy. The set takes
    // the copy over; the plain pointer kept in animation serves to recognise it later. The
    // duration must be read before the move empties clone.
    std::unique_ptr<ExplosionAnimation> clone(
        static_cast<ExplosionAnimation*>(const_cast<ExplosionAnimation*>(chosen)->Clone()));
    animation = clone.get();
    timeLeft = clone->duration;
    set->SetAnimation(std::move(clone));
    set->Start(kind->size * SoundDistanceScale * 0.5f);
    set->position = Vec3Add(worldPosition, {0.0f, START_RISE, 0.0f});
    if (!kind->soundNames.empty()) {
        const std::size_t sound = static_cast<std::size_t>(win32::rand()) % kind->soundNames.size();
        weapons::PlayAt(kind->soundNames[sound], worldPosition, FULL_VOLUME_DISTANCE, SILENT_DISTANCE);
    }
}

void kxExplosion::OnUpdate(float dt) {
    timeLeft -= dt;
    // Written as a negation so that a time that is not a number also ends the explosion.
    if (!(timeLeft > 0.0f)) {
        // The maker takes the set back by itself; it is not touched again.
        set = nullptr;
        maker = nullptr;
        Release();
    }
}

// The maker is compared before the set is read, because a set may be gone together with its maker.
// Only then can its animation tell whether it still plays this explosion's copy.
void kxExplosion::OnRender(const RenderPassContext& payload) {
    if (payload.pass != 0 || set == nullptr) {
        return;
    }
    // A maker that went with its scene, or a set handed on to another explosion, is left alone.
    if (maker == nullptr || maker != CurrentExplosionMaker || set->animation.get() != animation) {
        set = nullptr;
        return;
    }
    Place();
    set->position = Vec3Add(worldPosition, {0.0f, RENDER_RISE, 0.0f});
}

// The explosion comes back without a scene; the caller has to add it to one for updates and
// drawing to reach it. The two unnamed parameters have no effect.
kxExplosion* SpawnExplosion(const Vec3& position, std::uint32_t attached, std::uint32_t,
                            std::uint32_t kindKey, std::uint32_t) {
    auto* explosion = new kxExplosion();
    explosion->localPosition = position;
    explosion->worldPosition = position;
    explosion->attached = attached;
    {
        // Server games spawn on worker threads; the kind table is filled once.
        static InitializedCriticalSection kindsLock;
        // The lock covers loading and lookup only; Start runs after it is released.
        CriticalSectionLock lock(kindsLock);
        kxExplosionMaker::LoadResources();
        explosion->kind = kxExplosionMaker::FindKind(kindKey);
    }
    explosion->timeLeft = explosion->kind != nullptr ? explosion->kind->defaultDuration : 0.0f;
    explosion->Start();
    return explosion;
}
