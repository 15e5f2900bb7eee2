#pragma once
// DirectInputSystem: the input system over DirectInput 8. It reads the keyboard, the mouse and every
// game controller once per frame, answers key questions by key code from that frame's buffered
// events, keeps the cursor in the menus' virtual coordinates (VirtualRTx x VirtualRTy), hands typed
// characters to the front text listener and loads force-feedback effect sets. Made by the full
// engine's start-up; main thread only.

#include "core/input/InputSystem.h"
#include "platform/dinput8/DInput8.h"

#include <cstdint>
#include <vector>

class InputTextListener;

// One game controller: its device and this frame's state and events.
struct JoystickRecord {
    static constexpr int AXIS_COUNT = 8; // X, Y, Z, slider 0, slider 1, Rx, Ry, Rz
    static constexpr int BUTTON_COUNT = 128;
    static constexpr int EVENT_ROOM = 32;

    dinput::IDirectInputDevice8* device = nullptr;
    float axes[AXIS_COUNT] = {}; // -1..1
    std::uint8_t buttons[BUTTON_COUNT] = {};
    std::int32_t repeatCode = -1;
    float holdTime = 0.0f;
    dinput::DIDEVICEOBJECTDATA events[EVENT_ROOM] = {};
    std::uint32_t eventCount = 0;
};

class DirectInputSystem : public InputSystem {
public:
    static constexpr int KEYBOARD_EVENT_ROOM = 32;
    static constexpr int MOUSE_EVENT_ROOM = 512;

    DirectInputSystem();
    ~DirectInputSystem() override;

    // Shuts down first when initialised. Sets up the keyboard and the mouse (exclusive when asked) for
    // the window's top-level window and every attached game controller. False, without a message,
    // when the keyboard or the mouse cannot be set up; the reason is logged when DirectInput cannot
    // start at all.
    bool Init(Window* window, bool exclusiveMouse) override;
    // Keyboard, mouse, then each joystick: their events of this frame, held keys, repeat keys and hold
    // times, the mouse movement and the cursor.
    void Update(float dt) override;
    bool KeyWentUp(std::uint32_t code) override;
    std::uint8_t KeyState(std::uint32_t code) override;
    bool KeyWentDown(std::uint32_t code) override;
    // True on the press, once more when held for `delay` seconds, then about every `interval`.
    bool KeyRepeat(std::uint32_t code, float delay, float interval) override;
    bool KeyHeld(std::uint32_t code, float delay) override;
    WString KeyName(std::uint32_t code) override;
    void AddListener(InputTextListener* listener) override;
    bool RemoveListener(InputTextListener* listener) override;
    const float* GetMouseMove() override { return mouseMove; }
    const std::int32_t* GetCursor() override { return cursor; }
    const float* GetCursorScale() override { return cursorScale; }
    // The cursor at a virtual point; the system cursor follows in the window's client area.
    void SetCursor(const std::int32_t point[2]) override;
    std::int32_t JoystickCount() override { return static_cast<std::int32_t>(joysticks.size()); }
    // The effects of an effect file on joystick `joystick`; a set that plays nothing for an index that
    // names none. Logs "%s failed -> %d" when the file cannot be read. The caller owns the set.
    ForceFeedbackEffectSet* LoadForceFeedback(std::int32_t joystick, const WString& path) override;
    // False for an index out of range.
    bool GetJoystickInfo(std::int32_t joystick, WString& outName, std::uint32_t& outProductId,
                         std::uint32_t& outInstanceId) override;
    // X, Y and Z; zeros for an index out of range.
    const float* GetJoystickAxes(std::int32_t joystick) override;
    // Axis 0 slider 0, 1 slider 1, 2 Rx, 3 Ry, 4 Rz; 0 out of range.
    float GetJoystickAxis(std::int32_t joystick, std::int32_t axis) override;
    void TypeChar(char16_t character) override;

    // Releases every device and returns every field to its constructed value.
    void Shutdown();

    std::uint8_t cursorInside = 1;
    dinput::IDirectInput8* directInput = nullptr;
    dinput::IDirectInputDevice8* keyboard = nullptr;
    std::uint8_t keyboardState[256] = {};
    std::int32_t keyboardRepeatKey = -1;
    float keyboardHoldTime = 0.0f;
    dinput::DIDEVICEOBJECTDATA keyboardEvents[KEYBOARD_EVENT_ROOM] = {};
    std::uint32_t keyboardEventCount = 0;
    std::vector<InputTextListener*> listeners; // the most recently added first
    dinput::IDirectInputDevice8* mouse = nullptr;
    float mouseMove[3] = {}; // x, y, wheel
    std::uint8_t mouseButtons[8] = {};
    std::int32_t mouseRepeatCode = -1;
    float mouseHoldTime = 0.0f;
    dinput::DIDEVICEOBJECTDATA mouseEvents[MOUSE_EVENT_ROOM] = {};
    std::uint32_t mouseEventCount = 0;
    std::int32_t cursor[2] = {};
    float cursorScale[2] = {};
    std::vector<JoystickRecord*> joysticks;
    Window* window = nullptr;

private:
    void UpdateKeyboard(float dt);
    void UpdateMouse(float dt);
    void UpdateJoystick(float dt, std::int32_t index, JoystickRecord& record);
    // The joystick record and element of a joystick code; null when it names no joystick button.
    JoystickRecord* JoystickButton(std::uint32_t code, std::uint32_t& outButton);
    // Whether this frame's events of the code's device hold a press (or a release) of it.
    bool WentByEvent(std::uint32_t code, bool pressed);
    // The repeat key and hold time of the code's device when the code is held and is that device's
    // repeat key; null otherwise.
    float* HeldRepeatTime(std::uint32_t code);
};

// The full engine's input system.
InputSystem* CreateInputSystem();
