/*
 * Checks DirectInput device behaviour from creation to release: version and interface checks,
 * buffered and immediate reads, acquisition rules, cooperative levels, and controller objects and
 * properties. Tests based on the fixture drive its scripted source or window and compare the
 * HRESULTs and data that the device returns. Several depend on the order of calls, since format,
 * level and buffer size are settled before Acquire and a lost foreground ends the acquisition.
 * Buffered data is drained by reading it, so a second read shows what was left behind.
 */
#include "platform/dinput8/tests/DInputTestSupport.h"

#include <string>

using namespace dinput;

namespace {

// Serves both as the scan code given to the source and as the key's offset in the keyboard data
// format, which is why it is compared with dwOfs and indexes the state array.
constexpr DWORD KEY_A = 30;
constexpr DWORD KEYBOARD_LEVEL = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY;

} // namespace

// Version 0x0900 is above the supported 0x0800 and 0x0700 below it, and each has its own error.
// The third call has a good version but asks for a GUID that is no DirectInput interface. The
// pointer must still be null after all three.
TEST(DirectInputCreateTest, VersionsAndInterfaces) {
    void* object = nullptr;
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0900, IID_IDirectInput8W, &object, nullptr),
              DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8W, &object, nullptr),
              DIERR_BETADIRECTINPUTVERSION);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, GUID_SysMouse, &object, nullptr), DIERR_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(DInputTest, KeyboardBuffersPressesAndReleasesInOrder) {
    IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, KEYBOARD_LEVEL, 32);
    source.Key(KEY_A, true);
    source.AdvanceTime(16);
    source.Key(KEY_A, false);
    // This key stays down, so the later state read can tell a held key from the released one.
    source.Key(57, true);
    std::vector<DIDEVICEOBJECTDATA> data = Data(keyboard);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].dwOfs, KEY_A);
    EXPECT_EQ(data[0].dwData, 0x80u);
    EXPECT_EQ(data[1].dwOfs, KEY_A);
    EXPECT_EQ(data[1].dwData, 0u);
    // Sequence numbers rise by one per event, which lets a caller order entries.
    EXPECT_EQ(data[1].dwSequence, data[0].dwSequence + 1);
    BYTE keys[256];
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[KEY_A], 0);
    EXPECT_EQ(keys[57], 0x80);
    // The first read emptied the buffer, and the state read in between puts nothing back.
    EXPECT_TRUE(Data(keyboard).empty());
    keyboard->Release();
}

// Six presses, keys 2 to 7, go into a buffer of four. Keys 2, 3, 4 and 5 stay, so the last entry
// is 5, and 6 and 7 are lost.
TEST_F(DInputTest, FullBufferDropsTheNewestAndSaysSo) {
    IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, KEYBOARD_LEVEL, 4);
    for (DWORD key = 2; key < 8; ++key) {
        source.Key(key, true);
    }
    HRESULT hr = DI_OK;
    std::vector<DIDEVICEOBJECTDATA> data = Data(keyboard, &hr);
    EXPECT_EQ(hr, DI_BUFFEROVERFLOW);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[3].dwOfs, 5u);
    // The overflow is reported once; the read that returned it also cleared it.
    Data(keyboard, &hr);
    EXPECT_EQ(hr, DI_OK);
    keyboard->Release();
}

TEST_F(DInputTest, OnlyAnAcquiredBufferedDeviceGetsData) {
    IDirectInputDevice8* keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM); // no data format yet
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // A keyboard has no mouse axes to match this format. The keyboard format set above stays in
    // force, as the later Acquire succeeds.
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->SetCooperativeLevel(window, KEYBOARD_LEVEL), DI_OK);
    HRESULT hr = DI_OK;
    Data(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_NOTACQUIRED);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // DI_NOEFFECT is a success code: acquiring twice is harmless and leaves the device acquired.
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);
    Data(keyboard, &hr);
    // The device is acquired now, so the missing buffer is the remaining reason for refusal.
    // Before Acquire the same call answered DIERR_NOTACQUIRED.
    EXPECT_EQ(hr, DIERR_NOTBUFFERED);
    EXPECT_EQ(SetDword(keyboard, DIPROP_BUFFERSIZE, 8), DIERR_ACQUIRED);

    source.Key(KEY_A, true); // before the buffer exists
    keyboard->Unacquire();
    ASSERT_EQ(SetDword(keyboard, DIPROP_BUFFERSIZE, 8), DI_OK);
    source.Key(KEY_A, false); // while unacquired
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // Neither event may turn up: the press came while there was no buffer, and the release came
    // while the device was not acquired.
    EXPECT_TRUE(Data(keyboard).empty());
    keyboard->Release();
}

TEST_F(DInputTest, ForegroundDevicesLoseTheirInputWithTheForeground) {
    IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, KEYBOARD_LEVEL, 32);
    // Showing a second window takes the foreground away from the fixture's window, which is the
    // one the keyboard is bound to.
    HWND other = win32::CreateWindowExW(0, u"DInputTestWindow", u"", win32::WS_POPUP | win32::WS_VISIBLE, 0,
                                        0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    source.Key(KEY_A, true);
    HRESULT hr = DI_OK;
    Data(keyboard, &hr);
    // The first read after the loss reports DIERR_INPUTLOST and ends the acquisition, so the next
    // one finds a device that is simply not acquired.
    EXPECT_EQ(hr, DIERR_INPUTLOST);
    Data(keyboard, &hr);
    EXPECT_EQ(hr, DIERR_NOTACQUIRED);
    // Acquire keeps failing until the device's own window is in front again.
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    win32::DestroyWindow(other);
    win32::SetForegroundWindow(window);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    // The key pressed while the other window was in front is not delivered after reacquiring.
    EXPECT_TRUE(Data(keyboard).empty());
    keyboard->Release();
}

TEST_F(DInputTest, CooperativeLevelsAreChecked) {
    IDirectInputDevice8* mouse = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    // A child window is refused as the cooperative window; a top-level one is required. It is
    // destroyed together with its parent in TearDown.
    HWND child = win32::CreateWindowExW(0, u"DInputTestWindow", u"", win32::WS_CHILD, 0, 0, 10, 10, window,
                                        nullptr, nullptr, nullptr);
    struct Case {
        HWND window;
        DWORD flags;
        HRESULT result;
    };
    // A valid level names exactly one of exclusive and nonexclusive and exactly one of foreground
    // and background. A null window passes only in the nonexclusive background row. The last row
    // succeeds, so its exclusive foreground level is the one in force after the loop.
    const Case cases[] = {
        {window, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {window, DISCL_NONEXCLUSIVE, DIERR_INVALIDPARAM},
        {window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, DIERR_INVALIDPARAM},
        {window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY,
         DIERR_INVALIDPARAM}, // keyboards only
        {nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {child, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, DI_OK},
        {window, DISCL_EXCLUSIVE | DISCL_FOREGROUND, DI_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mouse->SetCooperativeLevel(c.window, c.flags), c.result) << std::hex << c.flags;
    }
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // This combination would be valid on an unacquired device; here the acquisition alone makes it
    // fail.
    EXPECT_EQ(mouse->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DIERR_ACQUIRED);
    mouse->Release();
}

TEST_F(DInputTest, ExclusiveMouseHoldsThePointerAndReportsMovement) {
    IDirectInputDevice8* mouse = Open(GUID_SysMouse, c_dfDIMouse2, DISCL_EXCLUSIVE | DISCL_FOREGROUND, 512);
    EXPECT_TRUE(source.mouseCaptured);
    IDirectInputDevice8* second = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &second, nullptr), DI_OK);
    second->SetDataFormat(&c_dfDIMouse2);
    second->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    // Only one device can hold the mouse exclusively, so the second is turned away while the first
    // is acquired.
    EXPECT_EQ(second->Acquire(), DIERR_OTHERAPPHASPRIO);
    second->Release();

    source.MouseMove(5, -3);
    source.MouseWheel(1);
    source.MouseButton(1, true);
    std::vector<DIDEVICEOBJECTDATA> data = Data(mouse);
    // Three calls make four entries, because a move on both axes is buffered as separate X and Y
    // events.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].dwOfs, DIMOFS_X);
    // dwData is unsigned, so relative movement is cast back to LONG to recover negative values
    // such as -3.
    EXPECT_EQ(static_cast<LONG>(data[0].dwData), 5);
    EXPECT_EQ(data[1].dwOfs, DIMOFS_Y);
    EXPECT_EQ(static_cast<LONG>(data[1].dwData), -3);
    EXPECT_EQ(data[2].dwOfs, DIMOFS_Z);
    EXPECT_EQ(static_cast<LONG>(data[2].dwData), 120);
    EXPECT_EQ(data[3].dwOfs, DIMOFS_BUTTON0 + 1);
    DIMOUSESTATE2 state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    // Draining the buffer does not use up the movement held for the immediate state, so the same 5
    // and 120 appear here.
    EXPECT_EQ(state.lX, 5);
    EXPECT_EQ(state.lZ, 120);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    mouse->Unacquire();
    // The pointer is freed by Unacquire itself, before the device is released.
    EXPECT_FALSE(source.mouseCaptured);
    mouse->Release();
}

namespace {

// Copies the record by value, so the test can use it after the enumeration has ended.
BOOL CollectObject(const DIDEVICEOBJECTINSTANCEW* object, void* context) {
    static_cast<std::vector<DIDEVICEOBJECTINSTANCEW>*>(context)->push_back(*object);
    return DIENUM_CONTINUE;
}

BOOL CollectDevice(const DIDEVICEINSTANCEW* device, void* context) {
    static_cast<std::vector<DIDEVICEINSTANCEW>*>(context)->push_back(*device);
    return DIENUM_CONTINUE;
}

} // namespace

// Follows one wheel from enumeration to removal. Its instance GUID from the device list creates
// the device, its axes get a range of -1000 to 1000, and raw source values must come back scaled
// to that range.
TEST_F(DInputTest, ControllersEnumerateWithTheirObjectsAndScaleTheirAxes) {
    const int index = source.AddController(Wheel());
    std::vector<DIDEVICEINSTANCEW> devices;
    ASSERT_EQ(input->EnumDevices(DI8DEVCLASS_GAMECTRL, CollectDevice, &devices, DIEDFL_ATTACHEDONLY), DI_OK);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(std::u16string(devices[0].tszInstanceName), u"Test Wheel");
    EXPECT_TRUE(devices[0].guidProduct == Wheel().product);

    IDirectInputDevice8* wheel = nullptr;
    ASSERT_EQ(input->CreateDevice(devices[0].guidInstance, &wheel, nullptr), DI_OK);
    // Creating the device opens the controller; the matching close is checked at the end, after
    // Release.
    EXPECT_EQ(source.controllers[index].openCount, 1);
    ASSERT_EQ(wheel->SetDataFormat(&c_dfDIJoystick2), DI_OK);
    ASSERT_EQ(wheel->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);

    std::vector<DIDEVICEOBJECTINSTANCEW> objects;
    ASSERT_EQ(wheel->EnumObjects(CollectObject, &objects, DIDFT_AXIS | DIDFT_POV), DI_OK);
    ASSERT_EQ(objects.size(), 4u); // X, Y, Rz and the POV
    EXPECT_EQ(std::u16string(objects[2].tszName), u"Z Rotation");
    // The wheel has one force feedback axis, and X, the first object, is the one marked as an
    // actuator.
    EXPECT_NE(objects[0].dwType & DIDFT_FFACTUATOR, 0u);
    for (const DIDEVICEOBJECTINSTANCEW& o : objects) {
        DIPROPRANGE range{};
        // DIPH_BYID addresses a single object by the identifier in dwType, so each axis gets its
        // own range. The POV has no range to set and must answer DIERR_UNSUPPORTED.
        range.diph = {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), o.dwType, DIPH_BYID};
        range.lMin = -1000;
        range.lMax = 1000;
        EXPECT_EQ(wheel->SetProperty(DIPROP_RANGE, &range.diph),
                  DIDFT_GETTYPE(o.dwType) == DIDFT_POV ? DIERR_UNSUPPORTED : DI_OK);
    }
    ASSERT_EQ(SetDword(wheel, DIPROP_BUFFERSIZE, 32), DI_OK);
    ASSERT_EQ(wheel->Acquire(), DI_OK);

    source.SetAxis(index, AXIS_X, 32767);
    source.SetButton(index, 3, true);
    source.SetButton(index, 40, true); // the wheel has no button 41
    source.SetAxis(index, AXIS_Y, -32768);
    EXPECT_EQ(wheel->Poll(), DI_OK);
    std::vector<DIDEVICEOBJECTDATA> data = Data(wheel);
    // Four changes give three entries, since button 40 is outside the wheel's twelve. The raw
    // extremes 32767 and -32768 map to the ends of the range, 1000 and -1000.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].dwOfs, DIJOFS_X);
    EXPECT_EQ(static_cast<LONG>(data[0].dwData), 1000);
    EXPECT_EQ(data[1].dwOfs, DIJOFS_BUTTON(3));
    EXPECT_EQ(data[1].dwData, 0x80u);
    EXPECT_EQ(static_cast<LONG>(data[2].dwData), -1000);

    DIJOYSTATE2 state{};
    ASSERT_EQ(wheel->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 1000);
    EXPECT_EQ(state.lY, -1000);
    // The untouched axis rests at 0, the middle of its range, and a centred POV reads as INFINITE
    // rather than an angle.
    EXPECT_EQ(state.lRz, 0);
    EXPECT_EQ(state.rgbButtons[3], 0x80);
    EXPECT_EQ(state.rgdwPOV[0], INFINITE);

    DIDEVICEINSTANCEW info{};
    info.dwSize = sizeof(info);
    ASSERT_EQ(wheel->GetDeviceInfo(&info), DI_OK);
    EXPECT_TRUE(info.guidInstance == Wheel().instance);

    source.RemoveController(index);
    EXPECT_EQ(wheel->GetDeviceState(sizeof(state), &state), DIERR_INPUTLOST);
    wheel->Release();
    // The source keeps the removed controller's entry, so the index is still usable and shows that
    // Release closed it.
    EXPECT_EQ(source.controllers[index].openCount, 0);
}

// With the keyboard format an object's offset equals its scan code, so names are looked up by
// code. Code 84 has no key object and must fail instead of returning an empty name.
TEST_F(DInputTest, KeysCarryEnglishNames) {
    IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, KEYBOARD_LEVEL, 0);
    const std::pair<DWORD, const char16_t*> names[] = {
        {1, u"Esc"}, {30, u"A"}, {41, u"`"}, {156, u"Num Enter"}, {203, u"Left"}, {237, u"Media Select"}};
    for (const auto& [code, name] : names) {
        DIDEVICEOBJECTINSTANCEW object{};
        object.dwSize = sizeof(object);
        ASSERT_EQ(keyboard->GetObjectInfo(&object, code, DIPH_BYOFFSET), DI_OK) << code;
        EXPECT_EQ(std::u16string(object.tszName), name);
    }
    DIDEVICEOBJECTINSTANCEW object{};
    object.dwSize = sizeof(object);
    EXPECT_EQ(keyboard->GetObjectInfo(&object, 84, DIPH_BYOFFSET), DIERR_OBJECTNOTFOUND);
    keyboard->Release();
}

TEST_F(DInputTest, ForceFeedbackPropertiesFollowTheDevice) {
    ControllerDesc plain = Wheel();
    plain.forceFeedback = false;
    ControllerDesc noCentring = Wheel();
    noCentring.autocenter = false;
    // Both descriptions are copies of the same wheel and CreateDevice picks by instance GUID, so
    // each needs its own Data1.
    noCentring.instance.Data1 = 2;
    plain.instance.Data1 = 3;
    source.AddController(plain);
    source.AddController(noCentring);
    const std::pair<GUID, HRESULT> cases[] = {{plain.instance, DI_PROPNOEFFECT},
                                              {noCentring.instance, DIERR_UNSUPPORTED}};
    for (const auto& [guid, result] : cases) {
        IDirectInputDevice8* device = nullptr;
        ASSERT_EQ(input->CreateDevice(guid, &device, nullptr), DI_OK);
        // Without force feedback the property is accepted with DI_PROPNOEFFECT, a success code. A
        // force feedback device that lacks autocentring fails with DIERR_UNSUPPORTED.
        EXPECT_EQ(SetDword(device, DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF), result);
        device->Release();
    }
}
