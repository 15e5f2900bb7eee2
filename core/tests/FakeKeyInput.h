/*
 * Answers input queries from public members that a test fills in, so no device is needed. Held
 * keys and keys that just went down are separate sets, and neither follows the other: a press that
 * should last one frame has to be erased from down by the test. Joystick queries index one vector,
 * and an index outside it gives false, null or zero.
 */
#pragma once
// Test support: an input system whose keys, mouse movement and joysticks a test sets by hand.

#include "core/Format.h"
#include "core/tests/NullInput.h"

#include <map>
#include <set>
#include <vector>

class FakeKeyInput : public NullInput {
public:
    std::uint8_t KeyState(std::uint32_t code) override { return held.count(code) != 0 ? 1 : 0; }
    bool KeyWentDown(std::uint32_t code) override { return down.count(code) != 0; }
    WString KeyName(std::uint32_t code) override {
        return FormatW(u"key %d", static_cast<std::int32_t>(code));
    }
    const float* GetMouseMove() override { return mouse; }
    std::int32_t JoystickCount() override { return static_cast<std::int32_t>(joysticks.size()); }
    bool GetJoystickInfo(std::int32_t joystick, WString& outName, std::uint32_t& outProductId,
                         std::uint32_t& outInstanceId) override {
        if (joystick < 0 || joystick >= JoystickCount()) {
            return false;
        }
        outName = joysticks[static_cast<std::size_t>(joystick)].name;
        outProductId = 0;
        outInstanceId = 0;
        return true;
    }
    const float* GetJoystickAxes(std::int32_t joystick) override {
        // The pointer leads into the vector's element, so adding or removing joysticks can
        // invalidate it.
        return joystick >= 0 && joystick < JoystickCount()
                   ? joysticks[static_cast<std::size_t>(joystick)].axes
                   : nullptr;
    }
    float GetJoystickAxis(std::int32_t joystick, std::int32_t axis) override {
        // The limit of 5 matches the size of extra, so axes 0 to 4 are valid.
        if (joystick < 0 || joystick >= JoystickCount() || axis < 0 || axis >= 5) {
            return 0.0f;
        }
        return joysticks[static_cast<std::size_t>(joystick)].extra[axis];
    }

    struct Joystick {
        WString name;
        float axes[3] = {0.0f, 0.0f, 0.0f};
        float extra[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    };

    std::set<std::uint32_t> held;
    std::set<std::uint32_t> down;
    float mouse[3] = {0.0f, 0.0f, 0.0f};
    std::vector<Joystick> joysticks;
};
