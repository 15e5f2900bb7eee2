#pragma once
// Test support: an input system whose cursor and keys the test sets. Installed as TheInputSystem while
// it lives.

#include "core/input/InputSystem.h"
#include "core/tests/NullInput.h"

#include <cstdint>
#include <set>

class TestInput : public NullInput {
public:
    TestInput() : previous(TheInputSystem) { TheInputSystem = this; }
    ~TestInput() override { TheInputSystem = previous; }
    TestInput(const TestInput&) = delete;
    TestInput& operator=(const TestInput&) = delete;

    bool KeyWentDown(std::uint32_t code) override { return down.count(code) != 0; }
    const std::int32_t* GetCursor() override { return cursor; }
    void SetCursor(const std::int32_t position[2]) override {
        cursor[0] = position[0];
        cursor[1] = position[1];
    }

    // The cursor in virtual units and the keys that went down this frame.
    std::int32_t cursor[2] = {0, 0};
    std::set<std::uint32_t> down;

private:
    InputSystem* previous;
};
