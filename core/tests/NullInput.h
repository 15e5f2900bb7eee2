/*
 * Gives each InputSystem call a fixed neutral answer and keeps no state, so a derived test class
 * sees only the input it supplies itself.
 */
#pragma once
// Test support: an input system with no keys, cursor or joysticks. Tests derive from it and answer
// only what they look at.

#include "core/input/InputSystem.h"

class NullInput : public InputSystem {
public:
    // Reports success, so code that checks the result of Init carries on as with a working input
    // system.
    bool Init(Window*, bool) override { return true; }
    void Update(float) override {}
    bool KeyWentUp(std::uint32_t) override { return false; }
    std::uint8_t KeyState(std::uint32_t) override { return 0; }
    bool KeyWentDown(std::uint32_t) override { return false; }
    bool KeyRepeat(std::uint32_t, float, float) override { return false; }
    bool KeyHeld(std::uint32_t, float) override { return false; }
    WString KeyName(std::uint32_t) override { return WString(); }
    void AddListener(InputTextListener*) override {}
    bool RemoveListener(InputTextListener*) override { return false; }
    // The getters that return pointers give null, not zeroed arrays: a test whose code reads
    // through one must override it.
    const float* GetMouseMove() override { return nullptr; }
    const std::int32_t* GetCursor() override { return nullptr; }
    const float* GetCursorScale() override { return nullptr; }
    void SetCursor(const std::int32_t[2]) override {}
    std::int32_t JoystickCount() override { return 0; }
    ForceFeedbackEffectSet* LoadForceFeedback(std::int32_t, const WString&) override { return nullptr; }
    // The three output arguments stay untouched, so a caller may read them only after a true
    // result.
    bool GetJoystickInfo(std::int32_t, WString&, std::uint32_t&, std::uint32_t&) override { return false; }
    const float* GetJoystickAxes(std::int32_t) override { return nullptr; }
    float GetJoystickAxis(std::int32_t, std::int32_t) override { return 0.0f; }
};
