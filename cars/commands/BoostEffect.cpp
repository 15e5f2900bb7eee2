/*
 * Runs a car's boost around one flag, active, which the car's boost lights also follow. The
 * constructor prepares the sound, Init binds a car and collects its flame nodes, SetBoosting flips
 * the flag and Update does the rest: it shows the nodes, eases blur and flame, burns fuel and ends
 * the boost when the fuel or the car's hit points reach 0. Init has to run first, because without
 * a car Update does no more than set the nodes.
 */
#include "cars/commands/BoostEffect.h"

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "lighting/renderer/FastLighting.h"
#include "render/Model.h"

#include <algorithm>

// Deleting here, where the class is complete, runs the destructor even for callers that only have
// a forward declaration.
void DeleteBoostEffect(BoostEffect* effect) {
    delete effect;
}

BoostEffect::BoostEffect(GameMLP* owningGame) : game(owningGame) {
    if (Engine.audio == nullptr) {
        return;
    }
    channel = Play(Engine.audio, u"Boost.WAV", true, false, false);
    if (channel != nullptr) {
        EntityVolumeGroup.AddChild(channel);
        channel->SetDistances(MIN_DISTANCE, MAX_DISTANCE);
        channel->SetValue(1.0f);
    }
}

BoostEffect::~BoostEffect() {
    if (channel != nullptr) {
        channel->Stop();
        if (Engine.audio != nullptr) {
            Engine.audio->ReleaseChannel(channel);
        }
    }
    channel = nullptr;
    boostNodes.clear();
}

void BoostEffect::Init(kxCar* boosted) {
    car = boosted;
    fuel = 1.0f;
    active = 0;
    boostNodes.clear();
    if (car != nullptr) {
        for (const auto& model : car->chassisModels) {
            if (model == nullptr) {
                continue;
            }
            for (std::uint32_t i = 0; i < model->nodes.count; ++i) {
                ModelNode& node = model->nodes.data[i];
                if (StartsWithNoCase(node.name, u"BOOST")) {
                    node.hidden = true;
                    // The list keeps pointers into the model's node array, so the models have to
                    // stay loaded and that array must not move until Init runs again.
                    boostNodes.push_back(&node);
                }
            }
        }
    }
    flame = IDLE_FLAME;
}

void BoostEffect::SetBoosting(bool boosting) {
    // At or below the limit a release is ignored too; a running boost then burns on until Update
    // stops it at 0.
    if (!(fuel > MIN_FUEL)) {
        return;
    }
    if (!boosting) {
        if (active != 0) {
            if (channel != nullptr) {
                channel->Stop();
            }
            active = 0;
        }
    } else if (active == 0 && fuel > 0.0f) {
        if (channel != nullptr) {
            channel->Play(false);
        }
        active = 1;
    }
}

void BoostEffect::Update(float dt) {
    // Uses the flag as it stood before this call, so the nodes of a boost that ends further down
    // are hidden by the next Update.
    for (ModelNode* node : boostNodes) {
        node->hidden = active == 0;
    }
    if (car == nullptr) {
        return;
    }
    const kxPlayer* local =
        game != nullptr && game->scriptGame != nullptr ? game->scriptGame->CurrentPlayer() : nullptr;
    const CarDefinition* definition = car->definition;
    if (local != nullptr && definition != nullptr && car->id != 0 && local->current == car->id) {
        const float speed = Vec3::Length(car->GetLinearVelocity());
        // Two equal speeds (a file may give them) make a step instead of a division by zero.
        const float range = definition->BlurSpeed2 - definition->BlurSpeed1;
        const float f = range != 0.0f ? Clamp((speed - definition->BlurSpeed1) / range, 0.0f, 1.0f)
                                      : (speed >= definition->BlurSpeed1 ? 1.0f : 0.0f);
        float blur = definition->BlurAmount1 + f * (definition->BlurAmount2 - definition->BlurAmount1);
        if (active != 0) {
            blur = definition->BoostBlurScale * blur + definition->BoostBlurAdd;
        }
        blur = Clamp(blur + car->impactBlur, 0.0f, 1.0f);
        float& amount = MotionBlurAmount();
        // Moves a share of the way each frame, 20 percent in 0.1 s, and the clamp keeps a long
        // frame from overshooting.
        amount += Clamp(2.0f * dt, 0.0f, 1.0f) * (blur - amount);
    }
    if (active == 0) {
        flame += (IDLE_FLAME - flame) * Clamp(0.5f * dt, 0.0f, 1.0f);
        return;
    }
    flame += (BOOST_FLAME - flame) * Clamp(0.5f * dt, 0.0f, 1.0f);
    // The burn follows flame, so a boost from rest starts near 3 / 20 = 0.15 of a tank per second
    // and settles toward 1.1 / 20 = 0.055. Flooring at 0 lets the exact comparison below detect an
    // empty tank.
    fuel = std::max(fuel - flame * dt / 20.0f, 0.0f);
    if (fuel == 0.0f || car->hitpoints == 0.0f) {
        if (channel != nullptr) {
            channel->Stop();
        }
        active = 0;
    }
    if (channel != nullptr) {
        channel->SetEmitterPosition(car->GetPosition());
        channel->SetEmitterVelocity(car->GetLinearVelocity());
    }
}
