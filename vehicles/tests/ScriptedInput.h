#pragma once
// Test input for the vehicles: keys held, keys pressed and released this frame, the mouse's movement
// and the cursor.

#include "core/tests/NullInput.h"

#include <cstdint>
#include <set>

class ScriptedInput : public NullInput {
public:
    bool KeyWentUp(std::uint32_t code) override { return released.count(code) != 0; }
    bool KeyWentDown(std::uint32_t code) override { return pressed.count(code) != 0; }
    std::uint8_t KeyState(std::uint32_t code) override { return held.count(code) != 0 ? 0x80 : 0; }
    const float* GetMouseMove() override { return move; }
    const std::int32_t* GetCursor() override { return cursor; }
    void SetCursor(const std::int32_t point[2]) override {
        cursor[0] = point[0];
        cursor[1] = point[1];
        ++cursorSets;
    }

    std::set<std::uint32_t> held;
    std::set<std::uint32_t> pressed;
    std::set<std::uint32_t> released;
    float move[2] = {0.0f, 0.0f};
    std::int32_t cursor[2] = {10, 20};
    int cursorSets = 0;
};
