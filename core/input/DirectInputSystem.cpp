/*
 * Polls keyboard, mouse and game controllers through DirectInput and answers questions about them
 * by one flat numeric key code. Init creates the devices, then Update must run once per frame
 * before the queries: it moves each device's buffered events into an array and derives held
 * states, the repeat code and the hold time. KeyWentDown and KeyWentUp search those arrays,
 * KeyState reads the held states, and KeyHeld and KeyRepeat combine both with the hold time. A
 * further Update replaces the events, so presses not yet asked for are lost. Typed characters
 * arrive separately through TypeChar and go to the front listener.
 */
#include "core/input/DirectInputSystem.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/NameId.h"
#include "core/Window.h"
#include "core/input/ForceFeedback.h"
#include "core/input/InputLocal.h"
#include "core/input/InputTextListener.h"
#include "core/input/VirtualScreen.h"

#include <algorithm>
#include <cmath>

namespace {

// Key codes form one number line: 0 to 254 are keyboard offsets, 255 to 262 the eight mouse
// buttons, 263 to 268 the six mouse movement directions, and joysticks follow from 269. The range
// checks below depend on this order.
constexpr std::uint32_t MOUSE_BUTTON_FIRST = 255;
constexpr std::uint32_t MOUSE_MOVE_FIRST = 263;
// Joystick j owns the 144 codes from 269 + 144 x j, the first 128 of them its buttons. Button 2 of
// joystick 1, both counted from 0, is 269 + 144 + 2 = 415.
constexpr std::uint32_t JOYSTICK_FIRST = 269;
constexpr std::uint32_t JOYSTICK_CODES = 144;
constexpr std::uint32_t JOYSTICK_BUTTONS = 128;

// The numbered texts of key names come from the current language.
const WString& InputText(std::uint32_t id) {
    return Engine.language.GetText(id);
}

// The video device's back-buffer size; false without a device or before it has one.
bool BackBufferSize(std::int32_t& width, std::int32_t& height) {
    return Engine.video != nullptr && Engine.video->GetBackBufferSize(width, height);
}

// Taking the array by reference keeps its length in the type, so the whole array is cleared and a
// plain pointer does not compile.
template <typename T, std::size_t N>
void Zero(T (&array)[N]) {
    std::fill(std::begin(array), std::end(array), T{});
}

// DirectInput reports a key or button in the low byte of dwData, with the high bit set for down.
// This has no meaning for axis events, so callers check the offset first.
bool IsPress(const dinput::DIDEVICEOBJECTDATA& event) {
    return (event.dwData & 0x80) != 0;
}

// A press makes its code the repeat code of its device when the hold time is not 0 (the first press
// of a frame); a release clears it when it is that code.
void TrackRepeat(bool pressed, std::int32_t code, std::int32_t& repeatCode, float& holdTime) {
    if (pressed) {
        // The update methods add dt before they read events, so a time of 0 here normally means an
        // earlier press of this frame took the repeat code. With A and B pressed in one frame, A
        // repeats and B does not. A press in a later frame does take over from a key still held.
        if (holdTime != 0.0f) {
            repeatCode = code;
            holdTime = 0.0f;
        }
    } else if (repeatCode == code) {
        // After this no code repeats until the next press: with A held, then B pressed and
        // released, A does not resume.
        repeatCode = -1;
    }
}

// Effect file callback: each effect is created on the set's joystick.
dinput::BOOL AddFileEffect(const dinput::DIFILEEFFECT* fileEffect, void* context) {
    // The context is the set that LoadForceFeedback passes in. It starts the enumeration only with
    // a joystick and a device present, so neither is checked here.
    auto* set = static_cast<ForceFeedbackEffectSet*>(context);
    LogPrintf("1");
    dinput::IDirectInputEffect* effect = nullptr;
    if (dinput::SUCCEEDED(set->joystick->device->CreateEffect(fileEffect->GuidEffect, fileEffect->lpDiEffect,
                                                              &effect, nullptr))) {
        LogPrintf("2");
        set->effects.push_back(effect);
    }
    // Continuing after a failed creation lets the set keep the effects that the joystick does
    // accept.
    return dinput::DIENUM_CONTINUE;
}

// Enumeration callback: appends a record for each controller that can be created. The position in
// the list becomes the joystick index used in key codes and queries. The list owns the records
// until Shutdown deletes them.
dinput::BOOL AddJoystick(const dinput::DIDEVICEINSTANCEW* instance, void* context) {
    auto* system = static_cast<DirectInputSystem*>(context);
    dinput::IDirectInputDevice8* device = nullptr;
    if (dinput::SUCCEEDED(system->directInput->CreateDevice(instance->guidInstance, &device, nullptr))) {
        auto* record = new JoystickRecord();
        record->device = device;
        system->joysticks.push_back(record);
    }
    return dinput::DIENUM_CONTINUE;
}

// Enumeration callback: every axis and POV of the device in `context` gets the range -1000..1000.
dinput::BOOL SetObjectRange(const dinput::DIDEVICEOBJECTINSTANCEW* object, void* context) {
    dinput::DIPROPRANGE range{};
    // DIPH_BYID addresses the one object being enumerated through its dwType, where SetDeviceDword
    // addresses the whole device.
    range.diph = {sizeof(dinput::DIPROPRANGE), sizeof(dinput::DIPROPHEADER), object->dwType,
                  dinput::DIPH_BYID};
    // UpdateJoystick divides by 1000 to get -1..1, so this range and that divisor must change
    // together.
    range.lMin = -1000;
    range.lMax = 1000;
    static_cast<dinput::IDirectInputDevice8*>(context)->SetProperty(dinput::DIPROP_RANGE, &range.diph);
    return dinput::DIENUM_CONTINUE;
}

// Sets a property of the whole device. DIPH_DEVICE requires the object field to be 0, and both
// sizes in the header must be filled in or DirectInput rejects the call.
dinput::HRESULT SetDeviceDword(dinput::IDirectInputDevice8* device, dinput::DIPROPERTY property,
                               dinput::DWORD value) {
    dinput::DIPROPDWORD p{};
    p.diph = {sizeof(dinput::DIPROPDWORD), sizeof(dinput::DIPROPHEADER), 0, dinput::DIPH_DEVICE};
    p.dwData = value;
    return device->SetProperty(property, &p.diph);
}

// Takes the pointer by reference so that it ends as null; a repeated call then does nothing. The
// device is unacquired before its reference is given up.
void ReleaseDevice(dinput::IDirectInputDevice8*& device) {
    if (device != nullptr) {
        device->Unacquire();
        device->Release();
        device = nullptr;
    }
}

} // namespace

DirectInputSystem::DirectInputSystem() = default;

DirectInputSystem::~DirectInputSystem() {
    Shutdown();
}

// Runs from the destructor and from a repeated Init. Devices go before the DirectInput object that
// created them. It also empties the listener list and forgets the window, so listeners must be
// added again after a new Init.
void DirectInputSystem::Shutdown() {
    ReleaseDevice(keyboard);
    ReleaseDevice(mouse);
    for (JoystickRecord* record : joysticks) {
        ReleaseDevice(record->device);
        delete record;
    }
    joysticks.clear();
    if (directInput != nullptr) {
        directInput->Release();
        directInput = nullptr;
    }
    cursorInside = 1;
    Zero(keyboardState);
    keyboardRepeatKey = -1;
    keyboardHoldTime = 0.0f;
    keyboardEventCount = 0;
    listeners.clear();
    Zero(mouseMove);
    Zero(mouseButtons);
    mouseRepeatCode = -1;
    mouseHoldTime = 0.0f;
    mouseEventCount = 0;
    Zero(cursor);
    Zero(cursorScale);
    window = nullptr;
}

bool DirectInputSystem::Init(Window* initWindow, bool exclusiveMouse) {
    // A failed Init can leave directInput and some devices set. They stay until the next Init or
    // the destructor releases them through Shutdown.
    if (directInput != nullptr) {
        Shutdown();
    }
    // Must follow the Shutdown above, which sets the window to null.
    window = initWindow;
    win32::HWND topLevel = window != nullptr ? static_cast<win32::HWND>(window->GetHandle()) : nullptr;
    // SetCooperativeLevel wants a top-level window, so this climbs from a child window to the
    // first ancestor without WS_CHILD. The window member keeps the original one, whose client area
    // the cursor is measured against.
    while (topLevel != nullptr &&
           (static_cast<win32::DWORD>(win32::GetWindowLongW(topLevel, win32::GWL_STYLE)) & win32::WS_CHILD) !=
               0) {
        topLevel = win32::GetParent(topLevel);
    }

    void* object = nullptr;
    const dinput::HRESULT created =
        dinput::DirectInput8Create(win32::GetModuleHandleW(nullptr), dinput::DIRECTINPUT_VERSION,
                                   dinput::IID_IDirectInput8W, &object, nullptr);
    if (dinput::FAILED(created)) {
        if (created == dinput::DIERR_OLDDIRECTINPUTVERSION) {
            LogDebug("ENGINE: Old DX version detected. Upgrade your DirectX runtime");
        } else if (created == dinput::DIERR_BETADIRECTINPUTVERSION) {
            LogDebug("ENGINE: Beta DX detected. Upgrade your DirectX runtime");
        } else {
            LogDebug("ENGINE: Failed initing input");
        }
        return false;
    }
    directInput = static_cast<dinput::IDirectInput8*>(object);

    using namespace dinput;
    // The chain stops at the first failure. Data format and buffer size have to be set before
    // Acquire, and the buffer size is needed because the default of 0 buffers no events, which
    // would leave GetDeviceData with nothing to return. DISCL_NOWINKEY disables the Windows key
    // while the keyboard is acquired.
    if (FAILED(directInput->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)) ||
        FAILED(keyboard->SetDataFormat(&c_dfDIKeyboard)) ||
        FAILED(keyboard->SetCooperativeLevel(topLevel,
                                             DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY)) ||
        FAILED(SetDeviceDword(keyboard, DIPROP_BUFFERSIZE, KEYBOARD_EVENT_ROOM)) ||
        FAILED(keyboard->Acquire())) {
        return false;
    }
    LogDebug("ENGINE: Keyboard inited");
    const DWORD mouseLevel = DISCL_FOREGROUND | (exclusiveMouse ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE);
    if (FAILED(directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) ||
        FAILED(mouse->SetDataFormat(&c_dfDIMouse2)) ||
        FAILED(mouse->SetCooperativeLevel(topLevel, mouseLevel)) ||
        FAILED(SetDeviceDword(mouse, DIPROP_BUFFERSIZE, MOUSE_EVENT_ROOM)) || FAILED(mouse->Acquire())) {
        return false;
    }
    LogDebug("ENGINE: Mouse inited");

    // AddJoystick has filled the list by the time this returns. Controllers plugged in later are
    // not picked up until Init runs again.
    directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, AddJoystick, this, DIEDFL_ATTACHEDONLY);
    for (std::size_t i = 0; i < joysticks.size(); ++i) {
        IDirectInputDevice8* device = joysticks[i]->device;
        LogDebug("ENGINE: Setting up joystick %d", static_cast<int>(i));
        device->SetDataFormat(&c_dfDIJoystick2);
        // DirectInput plays force feedback only on a device acquired exclusively.
        device->SetCooperativeLevel(topLevel, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
        device->EnumObjects(SetObjectRange, device, DIDFT_AXIS | DIDFT_POV);
        if (FAILED(SetDeviceDword(device, DIPROP_BUFFERSIZE, JoystickRecord::EVENT_ROOM))) {
            // The record stays in the list, so later joysticks keep their indexes, but this one is
            // not acquired here.
            continue;
        }
        // The auto-centre spring would work against the loaded effects. A device that refuses the
        // property remains usable, so the failure is only logged. Like the buffer size, it has to
        // be set before Acquire.
        if (FAILED(SetDeviceDword(device, DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF))) {
            LogPrintf("ENGINE: Joystick %d failed removing autocenter", static_cast<int>(i));
        }
        device->Acquire();
        LogDebug("ENGINE: Joystick %d set up", static_cast<int>(i));
    }
    return true;
}

void DirectInputSystem::Update(float dt) {
    UpdateKeyboard(dt);
    UpdateMouse(dt);
    for (std::size_t i = 0; i < joysticks.size(); ++i) {
        UpdateJoystick(dt, static_cast<std::int32_t>(i), *joysticks[i]);
    }
}

void DirectInputSystem::UpdateKeyboard(float dt) {
    if (keyboard == nullptr) {
        return;
    }
    // In: the room in the array. Out: the number of events read. The flags value 0 also removes
    // them from the device's buffer, so each event is seen in one frame.
    dinput::DWORD count = KEYBOARD_EVENT_ROOM;
    const dinput::HRESULT hr =
        keyboard->GetDeviceData(sizeof(dinput::DIDEVICEOBJECTDATA), keyboardEvents, &count, 0);
    if (dinput::FAILED(hr)) {
        // A foreground device loses its acquisition when the window goes to the background.
        // Acquiring again lets a later frame read it; this frame has no events and calls no
        // listeners.
        keyboard->Acquire();
        keyboardEventCount = 0;
        if (hr != dinput::DIERR_NOTACQUIRED) {
            Zero(keyboardState); // no key stays down after lost input
        }
        return;
    }
    keyboardEventCount = count;
    // Added before the events are handled, so that a press in this frame starts from 0 instead of
    // dt and TrackRepeat can recognise the frame's first press.
    keyboardHoldTime += dt;
    for (std::uint32_t i = 0; i < keyboardEventCount; ++i) {
        const dinput::DIDEVICEOBJECTDATA& event = keyboardEvents[i];
        const std::uint32_t key = event.dwOfs & 0xFF;
        keyboardState[key] = IsPress(event) ? 1 : 0;
        TrackRepeat(IsPress(event), static_cast<std::int32_t>(key), keyboardRepeatKey, keyboardHoldTime);
    }
    // A listener may leave the list during its call; those that left are skipped.
    const std::vector<InputTextListener*> current = listeners;
    // Works on the copy because a listener may change the real list while it is called. One added
    // during the pass gets its first call next frame. Mouse and joysticks have not been updated
    // yet here, so a listener sees their values from the previous frame.
    for (InputTextListener* listener : current) {
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) {
            listener->OnTextFrame();
        }
    }
}

void DirectInputSystem::UpdateMouse(float dt) {
    if (mouse == nullptr) {
        return;
    }
    dinput::DWORD count = MOUSE_EVENT_ROOM;
    if (dinput::FAILED(mouse->GetDeviceData(sizeof(dinput::DIDEVICEOBJECTDATA), mouseEvents, &count, 0))) {
        count = 0;
        mouse->Acquire();
        // Releases may have been missed while the device was lost, so no button is left held.
        // mouseRepeatCode can stay set, because HeldRepeatTime checks the held state first.
        Zero(mouseButtons);
    }
    mouseEventCount = count;
    mouseHoldTime += dt;
    float x = 0.0f;
    float y = 0.0f;
    float wheel = 0.0f;
    for (std::uint32_t i = 0; i < mouseEventCount; ++i) {
        const dinput::DIDEVICEOBJECTDATA& event = mouseEvents[i];
        // dwData is unsigned but carries signed relative movement; the cast to LONG restores
        // negative values before the conversion to float.
        const auto movement = static_cast<float>(static_cast<dinput::LONG>(event.dwData));
        if (event.dwOfs == dinput::DIMOFS_X) {
            x += movement;
        } else if (event.dwOfs == dinput::DIMOFS_Y) {
            y += movement;
        } else if (event.dwOfs == dinput::DIMOFS_Z) {
            // The sign is turned: a wheel event of +120 is stored as -120, which KeyWentDown
            // reports under code 267.
            wheel -= movement;
        } else if (event.dwOfs >= dinput::DIMOFS_BUTTON0 && event.dwOfs < dinput::DIMOFS_BUTTON0 + 8) {
            const std::uint32_t button = event.dwOfs - dinput::DIMOFS_BUTTON0;
            mouseButtons[button] = IsPress(event) ? 1 : 0;
            TrackRepeat(IsPress(event), static_cast<std::int32_t>(MOUSE_BUTTON_FIRST + button),
                        mouseRepeatCode, mouseHoldTime);
        }
    }
    mouseMove[0] = x;
    mouseMove[1] = y;
    mouseMove[2] = wheel;

    const VirtualScreen area = CursorArea();
    const std::int32_t virtualWidth = area.width;
    const std::int32_t virtualHeight = area.height;
    // In full screen, or without a window, the cursor is moved by the mouse's relative movement.
    // In a window it is taken from the system cursor, so it agrees with the pointer the user sees.
    if (window == nullptr || window->IsFullScreen()) {
        // The sum is made in double and then clamped, so a large movement cannot overflow the
        // integer cursor.
        cursor[0] = TruncateClamped(double(cursor[0]) + std::trunc(x), INT32_MIN, INT32_MAX);
        cursor[1] = TruncateClamped(double(cursor[1]) + std::trunc(y), INT32_MIN, INT32_MAX);
        cursorScale[0] = 1.0f;
        cursorScale[1] = 1.0f;
        cursorInside = 1;
    } else {
        win32::POINT position{};
        win32::GetCursorPos(&position);
        const win32::RECT client = window->GetClientArea();
        // Right and bottom edges are excluded here, as usual for a Windows RECT, while the clamp
        // below lets the virtual cursor reach the full width and height.
        cursorInside = position.x >= client.left && position.x < client.right && position.y >= client.top &&
                               position.y < client.bottom
                           ? 1
                           : 0;
        const float relativeX = static_cast<float>(position.x - client.left);
        const float relativeY = static_cast<float>(position.y - client.top);
        if (Engine.video != nullptr) {
            // Client pixels per virtual unit. A client area 1600 wide over a virtual width of 800
            // gives 2, so a pointer 400 pixels from the left edge becomes virtual x 200.
            cursorScale[0] =
                static_cast<float>(client.right - client.left) / static_cast<float>(virtualWidth);
            cursorScale[1] =
                static_cast<float>(client.bottom - client.top) / static_cast<float>(virtualHeight);
        } else {
            cursorScale[0] = 1.0f;
            cursorScale[1] = 1.0f;
        }
        cursor[0] = TruncateClamped(relativeX / cursorScale[0], INT32_MIN, INT32_MAX);
        cursor[1] = TruncateClamped(relativeY / cursorScale[1], INT32_MIN, INT32_MAX);
    }
    // Both ends included.
    cursor[0] = std::max(0, std::min(cursor[0], virtualWidth));
    cursor[1] = std::max(0, std::min(cursor[1], virtualHeight));
    if (cursorInside == 0) {
        // No button goes down or up while the cursor is outside the window.
        mouseEventCount = 0;
        // A button held while leaving counts as up until it is pressed again inside. mouseMove is
        // kept, so the movement codes still answer outside the window.
        Zero(mouseButtons);
    }
}

void DirectInputSystem::UpdateJoystick(float dt, std::int32_t index, JoystickRecord& record) {
    if (record.device == nullptr) {
        return;
    }
    // Some controllers raise no data by themselves and have to be polled before their state and
    // events are read.
    record.device->Poll();
    record.holdTime += dt;
    dinput::DIJOYSTATE2 state{};
    if (dinput::SUCCEEDED(record.device->GetDeviceState(sizeof(state), &state))) {
        // This order is what the axis getters rely on: X, Y and Z come first for GetJoystickAxes,
        // and the five values from index 3 on serve GetJoystickAxis.
        const dinput::LONG values[JoystickRecord::AXIS_COUNT] = {
            state.lX,           state.lY,  state.lZ,  state.rglSlider[0],
            state.rglSlider[1], state.lRx, state.lRy, state.lRz};
        for (int a = 0; a < JoystickRecord::AXIS_COUNT; ++a) {
            // SetObjectRange set the axes to -1000..1000, so a raw 500 becomes 0.5.
            record.axes[a] = static_cast<float>(values[a]) / 1000.0f;
        }
    } else {
        record.axes[0] = record.axes[1] = record.axes[2] = 0.0f;
    }
    dinput::DWORD count = JoystickRecord::EVENT_ROOM;
    if (dinput::FAILED(
            record.device->GetDeviceData(sizeof(dinput::DIDEVICEOBJECTDATA), record.events, &count, 0))) {
        count = 0;
        record.device->Acquire();
        Zero(record.buttons);
    }
    record.eventCount = count;
    for (std::uint32_t i = 0; i < record.eventCount; ++i) {
        const dinput::DIDEVICEOBJECTDATA& event = record.events[i];
        if (event.dwOfs < dinput::DIJOFS_BUTTON(0) ||
            event.dwOfs >= dinput::DIJOFS_BUTTON(JOYSTICK_BUTTONS)) {
            continue; // axes and POVs
        }
        const std::uint32_t button = event.dwOfs - dinput::DIJOFS_BUTTON(0);
        record.buttons[button] = IsPress(event) ? 1 : 0;
        // The inverse of JoystickButton: the code must match the one callers ask with, or
        // HeldRepeatTime would not recognise the repeat button.
        const auto code =
            static_cast<std::int32_t>(JOYSTICK_FIRST + JOYSTICK_CODES * std::uint32_t(index) + button);
        TrackRepeat(IsPress(event), code, record.repeatCode, record.holdTime);
    }
}

// Splits a code into list index and element. For 415: 415 - 269 = 146, 146 / 144 = 1 and 146 % 144
// = 2, so joystick 1, button 2. Elements 128 to 143 are not buttons and give null, which also
// keeps the result inside the record's buttons array. outButton is meaningful only when a record
// is returned.
JoystickRecord* DirectInputSystem::JoystickButton(std::uint32_t code, std::uint32_t& outButton) {
    if (code < JOYSTICK_FIRST) {
        return nullptr;
    }
    const std::uint32_t joystick = (code - JOYSTICK_FIRST) / JOYSTICK_CODES;
    outButton = (code - JOYSTICK_FIRST) % JOYSTICK_CODES;
    if (joystick >= joysticks.size() || outButton >= JOYSTICK_BUTTONS) {
        return nullptr;
    }
    return joysticks[joystick];
}

// Picks the event array and device offset for the code, then searches it. A code without a
// matching device leaves the count at 0 and gives false. Because events are searched and not
// states, a key tapped within one frame counts as both pressed and released, although KeyState
// then reads 0.
bool DirectInputSystem::WentByEvent(std::uint32_t code, bool pressed) {
    const dinput::DIDEVICEOBJECTDATA* events = nullptr;
    std::uint32_t count = 0;
    dinput::DWORD offset = 0;
    std::uint32_t button = 0;
    if (code < MOUSE_BUTTON_FIRST) {
        events = keyboardEvents;
        count = keyboardEventCount;
        offset = code;
    } else if (code < MOUSE_MOVE_FIRST) {
        events = mouseEvents;
        count = mouseEventCount;
        offset = dinput::DIMOFS_BUTTON0 + (code - MOUSE_BUTTON_FIRST);
    } else if (JoystickRecord* record = JoystickButton(code, button)) {
        events = record->events;
        count = record->eventCount;
        offset = dinput::DIJOFS_BUTTON(static_cast<int>(button));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Keyboard offsets are cut to their low byte as in UpdateKeyboard; mouse and joystick
        // offsets are compared whole.
        if ((events[i].dwOfs & (code < MOUSE_BUTTON_FIRST ? 0xFFu : ~0u)) == offset &&
            IsPress(events[i]) == pressed) {
            return true;
        }
    }
    return false;
}

bool DirectInputSystem::KeyWentDown(std::uint32_t code) {
    // Movement codes have no events of their own in WentByEvent. They count as pressed in each
    // frame with a net movement in their direction: codes 263 and 264 are negative and positive x,
    // 265 and 266 y, 267 and 268 the wheel. Equal movements back and forth within a frame cancel
    // out.
    if (code >= MOUSE_MOVE_FIRST && code < JOYSTICK_FIRST) {
        switch (code - MOUSE_MOVE_FIRST) {
            case 0:
                return mouseMove[0] < 0.0f;
            case 1:
                return mouseMove[0] > 0.0f;
            case 2:
                return mouseMove[1] < 0.0f;
            case 3:
                return mouseMove[1] > 0.0f;
            case 4:
                return mouseMove[2] < 0.0f;
            default:
                return mouseMove[2] > 0.0f;
        }
    }
    return WentByEvent(code, true);
}

bool DirectInputSystem::KeyWentUp(std::uint32_t code) {
    // Movement has no release, so these codes never go up.
    if (code >= MOUSE_MOVE_FIRST && code < JOYSTICK_FIRST) {
        return false;
    }
    return WentByEvent(code, false);
}

std::uint8_t DirectInputSystem::KeyState(std::uint32_t code) {
    if (code < MOUSE_BUTTON_FIRST) {
        return keyboardState[code];
    }
    if (code < MOUSE_MOVE_FIRST) {
        return mouseButtons[code - MOUSE_BUTTON_FIRST];
    }
    std::uint32_t button = 0;
    JoystickRecord* record = JoystickButton(code, button);
    // Movement codes also end here: JoystickButton gives null for them, so they are never held.
    return record != nullptr ? record->buttons[button] : 0;
}

// Returns a pointer into the device's own state so that KeyRepeat can wind the time back. Each
// device has one repeat code, so of several keys held on one device at most one gets a time.
float* DirectInputSystem::HeldRepeatTime(std::uint32_t code) {
    if (KeyState(code) == 0) {
        return nullptr;
    }
    if (code < MOUSE_BUTTON_FIRST) {
        return keyboardRepeatKey == static_cast<std::int32_t>(code) ? &keyboardHoldTime : nullptr;
    }
    if (code < MOUSE_MOVE_FIRST) {
        return mouseRepeatCode == static_cast<std::int32_t>(code) ? &mouseHoldTime : nullptr;
    }
    std::uint32_t button = 0;
    JoystickRecord* record = JoystickButton(code, button);
    return record != nullptr && record->repeatCode == static_cast<std::int32_t>(code) ? &record->holdTime
                                                                                      : nullptr;
}

// True in the frame of the press and, from the delay on, in every frame while the code stays its
// device's repeat code. Unlike KeyRepeat it leaves the hold time unchanged.
bool DirectInputSystem::KeyHeld(std::uint32_t code, float delay) {
    if (KeyWentDown(code)) {
        return true;
    }
    const float* hold = HeldRepeatTime(code);
    return hold != nullptr && *hold > 0.0f && *hold >= delay;
}

bool DirectInputSystem::KeyRepeat(std::uint32_t code, float delay, float interval) {
    if (KeyWentDown(code)) {
        return true;
    }
    // The hold time is shared by all callers and is written back below, so a second question about
    // the same code in one frame can get a different answer.
    float* hold = HeldRepeatTime(code);
    if (hold == nullptr || !(*hold > 0.0f) || !(*hold >= delay)) {
        return false;
    }
    // Time past the delay. With delay 0.5 and interval 0.25, a hold of 0.8125 gives 0.3125: one
    // interval has passed, the time is set back to 0.5625 and the next repeat comes at 0.75.
    const float excess = *hold - delay;
    if (excess == 0.0f) {
        return true;
    }
    if (!(interval > 0.0f)) {
        *hold = delay; // no interval: every frame
        return true;
    }
    // fmod keeps the remainder, so the average rate does not drift with the frame time. Several
    // intervals passed in one long frame give a single repeat.
    if (excess >= interval) {
        *hold = delay + std::fmod(excess, interval);
        return true;
    }
    return false;
}

WString DirectInputSystem::KeyName(std::uint32_t code) {
    if (code < MOUSE_BUTTON_FIRST) {
        dinput::DIDEVICEOBJECTINSTANCEW object{};
        // DirectInput requires the size to be filled in before the call. With the keyboard's data
        // format the key code is also the object's offset, hence DIPH_BYOFFSET.
        object.dwSize = sizeof(object);
        if (keyboard != nullptr &&
            dinput::SUCCEEDED(keyboard->GetObjectInfo(&object, code, dinput::DIPH_BYOFFSET))) {
            return WString(object.tszName);
        }
        return Format("%s %d", InputText(32769), static_cast<int>(code));
    }
    if (code < JOYSTICK_FIRST) {
        // Mouse buttons and movements, codes 255 to 268, map to the consecutive texts 32770 to
        // 32783.
        return InputText(32515 + code);
    }
    const std::uint32_t joystick = (code - JOYSTICK_FIRST) / JOYSTICK_CODES;
    const std::uint32_t element = (code - JOYSTICK_FIRST) % JOYSTICK_CODES;
    if (element < JOYSTICK_BUTTONS) {
        // Numbers are shown from 1: code 415, joystick 1 and button 2 counted from 0, is named
        // with 2 and 3.
        return Format("%s%d %s %d", InputText(32784), static_cast<int>(joystick + 1), InputText(32791),
                      static_cast<int>(element + 1));
    }
    const std::uint32_t text = element - JOYSTICK_BUTTONS < 6 ? element + 32657 : element + 32653;
    return Format("%s%d %s", InputText(32784), static_cast<int>(joystick + 1), InputText(text));
}

void DirectInputSystem::AddListener(InputTextListener* listener) {
    // Erasing first keeps a listener in the list once; adding it again just moves it to the front,
    // where it receives the typed characters.
    std::erase(listeners, listener);
    listener->registered = 1;
    listeners.insert(listeners.begin(), listener);
}

bool DirectInputSystem::RemoveListener(InputTextListener* listener) {
    const bool found = std::erase(listeners, listener) != 0;
    // Cleared even when the listener was not in the list, so the pointer must be valid in either
    // case. If it was the front one, the next in the list receives the characters from now on.
    listener->registered = 0;
    return found;
}

void DirectInputSystem::TypeChar(char16_t character) {
    if (listeners.empty()) {
        return;
    }
    InputTextListener& front = *listeners.front();
    // A cursor beyond the text counts as its end.
    const auto length = static_cast<std::int32_t>(front.text.size());
    // The owner may have changed the text since the last character. The erase and insert below
    // need a position within 0..length.
    front.cursorPosition = std::clamp(front.cursorPosition, 0, length);
    // Backspace is handled before the allowed characters are checked, so it works without being
    // listed there. With text abc and the cursor at 2 it leaves ac and the cursor at 1; at
    // position 0 it does nothing.
    if (character == 8) {
        if (front.cursorPosition > 0) {
            front.text.erase(static_cast<std::size_t>(front.cursorPosition - 1), 1);
            --front.cursorPosition;
            front.text.resize(static_cast<std::size_t>(ZeroTerminatedLength(front.text)));
        }
        return;
    }
    // An empty list of allowed characters means no restriction. A refused character leaves text
    // and cursor as they were.
    if (!front.allowedCharacters.empty() &&
        std::find(front.allowedCharacters.begin(), front.allowedCharacters.end(), character) ==
            front.allowedCharacters.end()) {
        return;
    }
    front.text.insert(front.text.begin() + front.cursorPosition, character);
    ++front.cursorPosition;
}

void DirectInputSystem::SetCursor(const std::int32_t point[2]) {
    // Stored unclamped; the next UpdateMouse limits it to the virtual area.
    cursor[0] = point[0];
    cursor[1] = point[1];
    cursorInside = 1;
    if (window == nullptr) {
        return;
    }
    const win32::RECT client = window->GetClientArea();
    // Held as double so that the factors below are not cut to whole numbers: 800 / 1600 has to
    // give 0.5, not 0.
    const double width = client.right - client.left;
    const double height = client.bottom - client.top;
    std::int32_t backWidth = 0;
    std::int32_t backHeight = 0;
    const bool scaled = BackBufferSize(backWidth, backHeight);
    const double factorX = scaled ? width / backWidth : 1.0;
    const double factorY = scaled ? height / backHeight : 1.0;
    // In windowed mode UpdateMouse reads the system cursor, so it has to move too or the new
    // position would be gone next frame. Clamping to half the integer range leaves room for adding
    // the window's offset without overflow.
    win32::SetCursorPos(client.left + TruncateClamped(point[0] * factorX, INT32_MIN / 2, INT32_MAX / 2),
                        client.top + TruncateClamped(point[1] * factorY, INT32_MIN / 2, INT32_MAX / 2));
}

ForceFeedbackEffectSet* DirectInputSystem::LoadForceFeedback(std::int32_t joystick, const WString& path) {
    JoystickRecord* record = joystick >= 0 && joystick < static_cast<std::int32_t>(joysticks.size())
                                 ? joysticks[joystick]
                                 : nullptr;
    // Made even for a bad index or an unreadable file, so the caller always gets a set and need
    // not check for null.
    auto* set = new ForceFeedbackEffectSet(record);
    if (record != nullptr && record->device != nullptr) {
        // AddFileEffect runs during this call and fills the set. DIFEF_MODIFYIFNEEDED lets
        // DirectInput adapt effects that the device cannot play exactly as stored.
        const dinput::HRESULT hr = record->device->EnumEffectsInFile(path.c_str(), AddFileEffect, set,
                                                                     dinput::DIFEF_MODIFYIFNEEDED |
                                                                         dinput::DIFEF_INCLUDENONSTANDARD);
        if (dinput::FAILED(hr)) {
            LogPrintf("%s failed -> %d", path, static_cast<int>(hr));
        }
    }
    return set;
}

bool DirectInputSystem::GetJoystickInfo(std::int32_t joystick, WString& outName, std::uint32_t& outProductId,
                                        std::uint32_t& outInstanceId) {
    if (joystick < 0 || joystick >= static_cast<std::int32_t>(joysticks.size()) ||
        joysticks[joystick]->device == nullptr) {
        // The output parameters are left untouched in this case.
        return false;
    }
    dinput::DIDEVICEINSTANCEW instance{};
    instance.dwSize = sizeof(instance);
    joysticks[joystick]->device->GetDeviceInfo(&instance);
    outName = WString(instance.tszInstanceName);
    // The GUIDs are reduced to 32-bit hashes. The product GUID is shared by controllers of the
    // same model, while the instance GUID tells apart two of them on one machine.
    outProductId = HashBytes(0, &instance.guidProduct, sizeof(dinput::GUID));
    outInstanceId = HashBytes(0, &instance.guidInstance, sizeof(dinput::GUID));
    return true;
}

const float* DirectInputSystem::GetJoystickAxes(std::int32_t joystick) {
    // Static, so the returned pointer stays valid after the call.
    static const float NO_AXES[3] = {0.0f, 0.0f, 0.0f};
    if (joystick < 0 || joystick >= static_cast<std::int32_t>(joysticks.size())) {
        return NO_AXES;
    }
    // Points into the live record: the values change with each Update, and the pointer must not be
    // kept past Shutdown, which deletes the record.
    return joysticks[joystick]->axes;
}

float DirectInputSystem::GetJoystickAxis(std::int32_t joystick, std::int32_t axis) {
    if (joystick < 0 || joystick >= static_cast<std::int32_t>(joysticks.size()) || axis < 0 || axis > 4) {
        return 0.0f;
    }
    // Skips X, Y and Z: axis 2 reads axes[5], which is Rx. The check above limits axis to 0..4, so
    // the index stays within 3..7.
    return joysticks[joystick]->axes[3 + axis];
}

InputSystem* CreateInputSystem() {
    // The caller owns the object and has to call Init before any device delivers input.
    return new DirectInputSystem();
}
