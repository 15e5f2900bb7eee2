/*
 * Installs one factory per effect in the world's creation slots; registration itself creates
 * nothing, the objects are made when a slot is called with its GameWorld. A factory returns an
 * empty list when there is no video device; otherwise it creates its effect, stores it in a global
 * pointer for the code that emits into it, and hands it back as a MessageHandler. The street halo
 * hook depends on that shared state: it draws from the group the halo slot put in HaloGroups and
 * adds nothing while that entry is null.
 */
#include "lighting/effects/EffectSlots.h"

#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/Explosion.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/FastSparks.h"
#include "lighting/effects/FireMaker.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/effects/ParticleRenderer.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"

namespace {

// 16384 slots of four vertices make 65536 vertices, indices 0 to 65535, which is the full range of
// a 16-bit index.
constexpr std::uint32_t FAST_PARTICLE_CAPACITY = 16384;
constexpr std::uint32_t FAST_SPARK_CAPACITY = 3275;

// In the order the halo groups are published (HaloGroupIndex).
constexpr const char16_t* HALO_TEXTURES[HALO_GROUP_COUNT] = {
    u"Halo02.KXT", u"halo_copred.KXT", u"halo_copblue.KXT", u"Halo01.KXT", u"StreetHalo.KXT"};

// The street lamp's halo: one quad of 50 x 50 centred on the lamp head, shown every frame.
void AddStreetHalo(const Vec3& head) {
    kxParticleGroupImpl* group = HaloGroups[HALO_STREET];
    ParticleSet* set =
        group != nullptr ? group->AcquireTexturedSet(kxParticleGroup::ACQUIRE_ALWAYS) : nullptr;
    if (set == nullptr) {
        return;
    }
    // The first four values are the texture rectangle, the last four the offset and size: starting
    // at -25 with size 50, the quad spans -25 to 25 on both axes around the position.
    set->quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, -25.0f, -25.0f, 50.0f, 50.0f});
    set->ComputeRadius();
    // The flag arithmetic is done in int, hence the cast back to 16 bits; the other flag bits are
    // kept.
    set->flags =
        static_cast<std::uint16_t>((set->flags | ParticleSet::SET_VISIBLE) & ~ParticleSet::SET_SHOW_ONCE);
    set->position = head;
}

} // namespace

void RegisterEffectSlots() {
    auto& slots = WorldInitSlots();
    slots[INIT_FIRE_MAKER] = [](GameWorld&) -> std::vector<MessageHandler*> {
        if (EffectDevice() == nullptr) {
            return {};
        }
        CurrentFireMaker = new FireMaker();
        return {CurrentFireMaker};
    };
    slots[INIT_FAST_PARTICLES] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        if (EffectDevice() == nullptr) {
            return {};
        }
        auto* renderer = new kxFastParticleRenderer(FAST_PARTICLE_CAPACITY);
        // The constructor does not publish the instance, so it is done here; the destructor clears
        // the pointer again if it still refers to that instance.
        CurrentFastParticleRenderer = renderer;
        renderer->SetTexture(u"Smoke.KXT");
        renderer->SetParent(&world.shaderScope);
        return {renderer};
    };
    slots[INIT_EXPLOSIONS] = [](GameWorld&) -> std::vector<MessageHandler*> {
        if (EffectDevice() == nullptr) {
            return {};
        }
        CurrentExplosionMaker = new kxExplosionMaker();
        // The kind table outlives the maker, so when a later world runs this slot the call returns
        // at once if the table is filled.
        kxExplosionMaker::LoadResources();
        return {CurrentExplosionMaker};
    };
    slots[INIT_PARTICLES] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        if (EffectDevice() == nullptr) {
            return {};
        }
        CurrentParticleRenderer = new kxParticleRenderer(kxParticleRenderer::DEFAULT_CAPACITY);
        CurrentParticleRenderer->SetParent(&world.shaderScope);
        return {CurrentParticleRenderer};
    };
    slots[INIT_HALOS] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        VideoDevice* device = EffectDevice();
        if (device == nullptr) {
            return {};
        }
        std::vector<MessageHandler*> groups;
        for (std::uint32_t i = 0; i < HALO_GROUP_COUNT; ++i) {
            // The same index picks the texture and the published entry, so a change to the order
            // of one list must be made in the other too.
            HaloGroups[i] = new kxParticleGroupImpl(&world.game, device->LoadTexture(HALO_TEXTURES[i]),
                                                    ParticleSet::BLEND_ADDITIVE);
            groups.push_back(HaloGroups[i]);
        }
        return groups;
    };
    slots[INIT_FAST_SPARKS] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        if (EffectDevice() == nullptr) {
            return {};
        }
        auto* sparks = new kxFastSparks(FAST_SPARK_CAPACITY);
        sparks->SetTexture(u"Spark.KXT");
        sparks->SetParent(&world.shaderScope);
        // Init has already set CurrentFastSparks; this second pointer is the world's own spark
        // sink, and the kxFastSparks destructor clears both.
        PublishedSparks() = sparks;
        return {sparks};
    };
    StreetHaloHook() = AddStreetHalo;
}
