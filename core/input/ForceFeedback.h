#pragma once
// Force-feedback effects: a set is the effects of one effect file on one joystick, played and scaled
// together. Made by the input system's LoadForceFeedback; the caller owns it and deletes it before the
// input system goes. Main thread.

#include "platform/dinput8/DInput8.h"

#include <cstdint>
#include <vector>

struct JoystickRecord;

class ForceFeedbackEffect {
public:
    virtual ~ForceFeedbackEffect() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Magnitude and gain are 0..1 of the device's force; `download` sends the change at once, else it
    // goes with the next start.
    virtual void SetMagnitude(float value, bool download) = 0;
    virtual void SetGain(float value, bool download) = 0;
};

class ForceFeedbackEffectSet : public ForceFeedbackEffect {
public:
    // `joystick` null: a set that plays nothing (an index that named no joystick).
    explicit ForceFeedbackEffectSet(JoystickRecord* joystick) : joystick(joystick) {}
    // Unloads and releases every effect.
    ~ForceFeedbackEffectSet() override;
    // Plays every effect until stopped, when there is a joystick and the set is not playing.
    void Start() override;
    void Stop() override;
    // Writes clamp(value * 10000, -10000, 10000) into the first word of each effect's type-specific
    // parameters (for most effects their magnitude).
    void SetMagnitude(float value, bool download) override;
    // Each effect's gain becomes clamp(value * 10000, 0, 10000).
    void SetGain(float value, bool download) override;

    JoystickRecord* joystick;
    std::vector<dinput::IDirectInputEffect*> effects;
    std::uint8_t playing = 0;
    float gain = 10.0f;
    float magnitude = 10.0f;
};
