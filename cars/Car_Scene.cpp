// kxCar: spawning into the game's scene, and what the car sets up on scene entry: its lights as scene
// entities, its add-on, its boost, the halos of its lamps, its collision geometry and its loops.

#include "cars/Car.h"
#include "cars/commands/BoostEffect.h"
#include "cars/commands/CarSpecial.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/audio/SoundChannel.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/lights/FastLight.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <vector>

namespace {

constexpr float HALO_CORNER = -2.5f;
constexpr float HALO_SIZE = 5.0f;

// One hidden square sprite per lamp point, from the group; hidden again after each frame it shows.
void TakeHalos(DynArray<kxCar::LightHalo>& halos, const std::vector<CarLightPoint>& points,
               HaloGroupIndex groupIndex) {
    halos.Resize(static_cast<std::uint32_t>(points.size()), kxCar::LightHalo{});
    kxParticleGroupImpl* group = HaloGroups[groupIndex];
    for (std::uint32_t i = 0; i < halos.count; ++i) {
        kxCar::LightHalo& halo = halos.data[i];
        halo.index = i;
        halo.set = group != nullptr ? group->AcquireTexturedSet(kxParticleGroup::ACQUIRE_ALWAYS) : nullptr;
        if (halo.set == nullptr) {
            continue;
        }
        halo.set->quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, HALO_CORNER, HALO_CORNER, HALO_SIZE, HALO_SIZE});
        halo.set->ComputeRadius();
        halo.set->colour[3] = 0.0f;
        halo.set->flags = static_cast<std::uint16_t>((halo.set->flags & ~ParticleSet::SET_VISIBLE) |
                                                     ParticleSet::SET_SHOW_ONCE);
    }
}

void StartLoop(SoundChannel* channel) {
    if (channel != nullptr) {
        channel->SetValue(0.0f);
        channel->Play(true);
    }
}

} // namespace

void kxCar::SpawnAt(const Vec3& position, const Quat& rotation, const Vec3& velocity, std::uint32_t sceneId) {
    Scene* scene = game != nullptr ? game->ContextScene() : nullptr;
    if (scene != nullptr) {
        if (sceneId != 0) {
            scene->AddWithId(this, sceneId);
        } else {
            scene->Add(this);
        }
    }
    kxRespawnMessage respawn(position, rotation, velocity);
    HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
}

void kxCar::OnSceneAdd() {
    Scene* scene = owner;
    if (scene != nullptr) {
        // The lights' high ids raise the scene's next free id; it goes back to where the car left it
        // (its id + 1 for a car that took a new id), never below an id the scene has handed out.
        const std::uint32_t nextFree = scene->nextId;
        for (std::size_t i = 0; i < lights.size(); ++i) {
            if (lights[i].light != nullptr && lights[i].light->owner == nullptr) {
                scene->AddWithId(lights[i].light, id + LIGHT_ID_STEP * static_cast<std::uint32_t>(i + 1));
            }
        }
        scene->nextId = std::max(nextFree, id + 1);

        if (special != nullptr) {
            RemoveSpecial();
        }
        const WString hornName =
            Format("Vehicles\\%s\\Horn.wav", definition != nullptr ? definition->Name : WString());
        if (definition != nullptr && !definition->CopLights.empty()) {
            special = new kxCarCop(hornName);
        } else {
            special = new kxCarHorn(hornName);
        }
        special->Attach(this, 0);
        scene->Add(special);
    }

    delete boostEffect;
    boostEffect = new BoostEffect(game);
    boostEffect->Init(this);

    static const std::vector<CarLightPoint> NO_POINTS;
    TakeHalos(headLightHalos, definition != nullptr ? definition->HeadLights : NO_POINTS, HALO_02);
    TakeHalos(brakeLightHalos, definition != nullptr ? definition->BrakeLights : NO_POINTS, HALO_01);
    TakeHalos(rearLightHalos, definition != nullptr ? definition->RearLights : NO_POINTS, HALO_02);
    TakeHalos(thirdBrakeLightHalos, definition != nullptr ? definition->ThirdBrakeLights : NO_POINTS,
              HALO_01);

    PhysicsSpace* space = game != nullptr ? game->physicsSpace : nullptr;
    if (space != nullptr && chassisGeom != nullptr) {
        chassisGeom->AddToSpace(space);
    }
    if (body != nullptr) {
        body->Enable();
    }
    for (Wheel& wheel : wheels) {
        if (space != nullptr && wheel.sphere != nullptr) {
            wheel.sphere->AddToSpace(space);
        }
    }

    if (Engine.audio != nullptr) {
        StartLoop(engineSound1);
        StartLoop(engineSound2);
        StartLoop(burnoutSound);
        StartLoop(skidSound);
        for (SoundChannel* layer : engineLayerSounds) {
            StartLoop(layer);
        }
    }

    lampLevel = 0.0f;
    impactBlur = 0.0f;
    visibleInMainView = 0;
    visNode = nullptr;
    inWater = 0;
}
