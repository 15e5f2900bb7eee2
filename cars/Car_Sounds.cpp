// Engine, burnout and skid sounds.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/audio/SoundChannel.h"

#include <algorithm>
#include <cmath>

namespace {

// Brings a speed to the scale of BurnoutSpeed1 and BurnoutSpeed2: 100 units become 36.
constexpr float KMH_PER_UNIT = 0.36f;

// (value - from) / (to - from) clamped to 0..1; two equal ends make a step at that end.
float Blend(float value, float from, float to) {
    // Equal ends would divide by zero below.
    if (to == from) {
        return value >= from ? 1.0f : 0.0f;
    }
    return Clamp((value - from) / (to - from), 0.0f, 1.0f);
}

// The layer's loudness over its rising edge, its plateau and its falling edge.
float LayerWindow(const CarEngineSound& layer, float rpm) {
    if (rpm <= layer.RPMStart0) {
        return 0.0f;
    }
    if (rpm < layer.RPMStart1) {
        // The strict comparisons keep both divisions off zero: with equal edge ends no rpm can
        // reach this branch. A rise from 1000 to 2000 gives 0.5 at 1500.
        return (rpm - layer.RPMStart0) / (layer.RPMStart1 - layer.RPMStart0);
    }
    if (rpm < layer.RPMEnd0) {
        return 1.0f;
    }
    if (rpm < layer.RPMEnd1) {
        return 1.0f - (rpm - layer.RPMEnd0) / (layer.RPMEnd1 - layer.RPMEnd0);
    }
    return 0.0f;
}

// The throttle field of a kxCarInput record: bits 0 to 5 of its first byte, in fifteenths.
float RecordThrottle(const std::uint8_t* record) {
    return static_cast<float>(static_cast<double>(record[0] & 0x3F) / 15.0);
}

void Place(SoundChannel* channel, const Vec3& position) {
    if (channel != nullptr) {
        channel->SetEmitterPosition(position);
    }
}

void SetVolume(SoundChannel* channel, float volume) {
    if (channel != nullptr) {
        channel->SetValue(volume);
    }
}

} // namespace

// Sets pitch and position first, then volumes, so a wreck's channels are still moved with the car
// before the early return. The two engine sounds are crossfaded by rpm, while each layer has its
// own rpm window.
void kxCar::UpdateEngineSounds(const CarFrameState& frame) {
    if (Engine.audio == nullptr || definition == nullptr) {
        return;
    }
    const CarDefinition& def = *definition;
    const Vec3& p = frame.position;

    if (engineSound1 != nullptr) {
        engineSound1->SetEmitterPosition(p);
        // The pitch is 1 at rest and 2 at Accel1PitchRpm; half that rpm gives 1.5.
        engineSound1->SetPitch(engineRpm / def.Accel1PitchRpm + 1.0f);
    }
    if (engineSound2 != nullptr) {
        engineSound2->SetEmitterPosition(p);
        engineSound2->SetPitch(engineRpm / def.Accel2PitchRpm + 1.0f);
    }

    const VarEntry& soundPower = ConsoleVariables.Get(u"SoundPower");
    // An empty value counts as unset: a power of 0 would open every layer fully.
    const float power = soundPower.value.empty() ? 0.5f : soundPower.GetFloat(0.5f);
    const float t = RecordThrottle(lastInput);
    // The shorter list sets the limit, so neither index runs past its end.
    const std::size_t layers = std::min(engineLayerSounds.size(), def.EngineSounds.size());
    for (std::size_t i = 0; i < layers; ++i) {
        const CarEngineSound& layer = def.EngineSounds[i];
        const float x = engineRpm;
        const float s = Blend(x, layer.RPMStart0, layer.RPMEnd1);
        // A power below 1 lifts the edges of the window: at 0.5 a loudness of 0.25 becomes 0.5,
        // while 0 and 1 stay as they are.
        const float w = std::pow(LayerWindow(layer, x), power);
        // The sign of AccelScale picks the behaviour. At 0.6 the layer falls to 0.4 with the
        // throttle released and is full at 1; at -0.8 it is 0.8 with the throttle released and
        // silent at 1. A scale of 0 ignores the throttle.
        const float a = layer.AccelScale >= 0.0f ? 1.0f + (t - 1.0f) * std::min(layer.AccelScale, 1.0f)
                                                 : std::min(-layer.AccelScale, 1.0f) * (1.0f - t);
        const float volume = layer.VolumeScale * a * w;
        const float pitch = layer.PitchStart + (layer.PitchEnd - layer.PitchStart) * s;
        if (SoundChannel* channel = engineLayerSounds[i]) {
            channel->SetEmitterPosition(p);
            channel->SetValue(volume);
            channel->SetPitch(pitch);
        }
        LogDebug("Sound values: %d", static_cast<int>(i));
        LogDebug("RPM = %.2f", x);
        LogDebug("RPMScale = %.2f", s);
        LogDebug("RPMVolume = %.2f", w);
        LogDebug("AccelVolume = %.2f", a);
        LogDebug("Volume = %.2f", volume);
        LogDebug("Pitch = %.2f", pitch);
    }

    Place(burnoutSound, p);
    Place(gearSound, p);
    Place(skidSound, p);

    if (hitpoints == 0.0f) {
        // A wreck is silent at once; its burnout channel keeps the volume it had.
        SetVolume(engineSound1, 0.0f);
        SetVolume(engineSound2, 0.0f);
        SetVolume(skidSound, 0.0f);
        return;
    }

    const Vec3 v = GetLinearVelocity();
    const float speed = Vec3::Length(v);
    // With burnout speeds of 20 and 60, a speed of 100 counts as 36 and gives 0.4. The same share
    // drives the burnout loop and moves the engine volume from BurnoutVolume1 to BurnoutVolume2.
    const float b = Blend(speed * KMH_PER_UNIT, def.BurnoutSpeed1, def.BurnoutSpeed2);
    SetVolume(burnoutSound, b);
    const float engineVolume = def.BurnoutVolume1 + (def.BurnoutVolume2 - def.BurnoutVolume1) * b;

    const float r = Blend(engineRpm, def.Accel2MinRpm, def.Accel2MaxRpm);
    const float m = def.Accel2MinVolume + (def.Accel2MaxVolume - def.Accel2MinVolume) * r;
    // The two shares add up to engineVolume: with m = 0.25 and a volume of 0.8 the sounds get 0.6
    // and 0.2.
    SetVolume(engineSound1, (1.0f - m) * engineVolume);
    SetVolume(engineSound2, m * engineVolume);

    if (engineSound1 != nullptr) {
        const float c = Clamp(controls.throttle, 0.0f, 1.0f);
        // Throttle carries the engine farther: the targets run from 50 and 500 at none to 250 and
        // 1500 at full.
        const float nearTarget = std::trunc(c * 200.0f + 50.0f);
        const float farTarget = std::trunc(c * 1000.0f + 500.0f);
        float minDistance = 0.0f;
        float maxDistance = 0.0f;
        engineSound1->GetDistances(minDistance, maxDistance);
        // The distances close 2 * dt of the gap per call; the clamp makes a frame over half a
        // second land on the target instead of passing it.
        const float k = Clamp(2.0f * frame.dt, 0.0f, 1.0f);
        minDistance += (nearTarget - minDistance) * k;
        maxDistance += (farTarget - maxDistance) * k;
        engineSound1->SetDistances(minDistance, maxDistance);
        if (engineSound2 != nullptr) {
            // Both sounds share one pair of distances, so the crossfade between them does not
            // change how far the engine is heard.
            engineSound2->SetDistances(minDistance, maxDistance);
        }
    }

    if (skidSound != nullptr) {
        const bool spin = std::fabs(wheelRpm - engineRpm) > 1000.0f;
        // Wheel contact is required for each of the causes, so a car in the air has a target of 0
        // even while its wheels spin.
        const bool skid =
            CarWheelContact(*this, contactThreshold) &&
            ((1.0f - steerFactor) * std::fabs(steerAngle) > 0.25f || controls.brake * speed > 100.0f ||
             driftAmount * speed > 100.0f || std::fabs(driftAngle) * controls.throttle > 0.5f || spin);
        const float target = skid ? 1.0f : 0.0f;
        // A large rpm gap skips the fade and jumps straight to the target, which is 0 without
        // contact. Otherwise the volume closes 5 * dt of the gap, a tenth at dt = 0.02.
        const float from = spin ? target : skidSound->GetValue();
        skidSound->SetValue(from + (target - from) * Clamp(5.0f * frame.dt, 0.0f, 1.0f));
    }
}
