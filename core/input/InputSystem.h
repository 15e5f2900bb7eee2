#pragma once
// The input system's interface: keys, mouse buttons and movements and joystick elements by one key
// code (0..254 keyboard scan codes, 255..262 mouse buttons, 263..268 mouse movements, 269 + 144 *
// joystick + element). Its constructor builds the key-name table. One global instance.

#include "core/EngineString.h"

#include <cstdint>
#include <map>

class Window;

// The 162 "KXK_" names and their codes. Names compare ignoring case; for a code with several names
// the first listed wins.
class KeyNameTable {
public:
    KeyNameTable();
    // False when the name is not a key name.
    bool FindCode(const WString& name, std::uint32_t& outCode) const;
    // False when no name has the code.
    bool FindName(std::uint32_t code, WString& outName) const;

    std::map<WString, std::uint32_t, NoCaseLess> names;
    std::map<std::uint32_t, WString> codes;
};

class InputTextListener;
class ForceFeedbackEffectSet;

class InputSystem {
public:
    virtual ~InputSystem() = default;
    virtual bool Init(Window* window, bool exclusiveMouse) = 0;
    virtual void Update(float dt) = 0;
    virtual bool KeyWentUp(std::uint32_t code) = 0;
    // Non-zero while held.
    virtual std::uint8_t KeyState(std::uint32_t code) = 0;
    virtual bool KeyWentDown(std::uint32_t code) = 0;
    virtual bool KeyRepeat(std::uint32_t code, float delay, float interval) = 0;
    virtual bool KeyHeld(std::uint32_t code, float delay) = 0;
    virtual WString KeyName(std::uint32_t code) = 0;
    virtual void AddListener(InputTextListener* listener) = 0;
    virtual bool RemoveListener(InputTextListener* listener) = 0;
    virtual const float* GetMouseMove() = 0;
    virtual const std::int32_t* GetCursor() = 0;
    virtual const float* GetCursorScale() = 0;
    virtual void SetCursor(const std::int32_t point[2]) = 0;
    virtual std::int32_t JoystickCount() = 0;
    virtual ForceFeedbackEffectSet* LoadForceFeedback(std::int32_t joystick, const WString& path) = 0;
    virtual bool GetJoystickInfo(std::int32_t joystick, WString& outName, std::uint32_t& outProductId,
                                 std::uint32_t& outInstanceId) = 0;
    virtual const float* GetJoystickAxes(std::int32_t joystick) = 0;
    virtual float GetJoystickAxis(std::int32_t joystick, std::int32_t axis) = 0;
    // The window's character input: gives the character to the front text listener. Nothing here.
    virtual void TypeChar(char16_t) {}

    KeyNameTable keyNames;
};

// The global input system; null until the full engine creates it.
extern InputSystem* TheInputSystem;

// DirectInput scan codes the engine itself tests.
constexpr std::uint32_t KEY_ESCAPE = 1;
constexpr std::uint32_t KEY_CONSOLE = 0x29; // the grave-accent key
