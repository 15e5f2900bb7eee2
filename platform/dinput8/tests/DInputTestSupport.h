/*
 * Puts a scripted event source, a visible foreground window and a DirectInput 8 object behind a
 * gtest fixture. A test feeds keys, mouse or controller changes into the source, then reads them
 * back through a device, so input passes through the library without hardware. The helpers open a
 * device in an order it accepts and hide the property and buffer structures. The source must be
 * installed before the DirectInput object is created and removed once that object is released.
 */
#pragma once
// Test support: a scripted event source, a foreground window and a DirectInput object.

#include "platform/dinput8/DInput8.h"
#include "platform/dinput8/ScriptedEventSource.h"

#include <gtest/gtest.h>

namespace dinput {

inline win32::LRESULT TestWindowProc(HWND window, UINT message, win32::WPARAM wParam, win32::LPARAM lParam) {
    return win32::DefWindowProcW(window, message, wParam, lParam);
}

class DInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEventSource(&source);
        win32::WNDCLASSW c{};
        c.lpfnWndProc = TestWindowProc;
        c.lpszClassName = u"DInputTestWindow";
        win32::RegisterClassW(&c);
        window = win32::CreateWindowExW(0, u"DInputTestWindow", u"", win32::WS_POPUP | win32::WS_VISIBLE, 0,
                                        0, 640, 480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Devices opened with DISCL_FOREGROUND can be acquired only while this window is in front,
        // so a window without the foreground would fail later tests for an unrelated reason.
        ASSERT_EQ(win32::GetForegroundWindow(), window);
        void* object = nullptr;
        ASSERT_EQ(DirectInput8Create(win32::GetModuleHandleW(nullptr), DIRECTINPUT_VERSION,
                                     IID_IDirectInput8W, &object, nullptr),
                  DI_OK);
        input = static_cast<IDirectInput8*>(object);
    }
    // The DirectInput object goes first, while its window and source still exist. The source is a
    // member of the fixture, so the pointer to it is cleared before the fixture is destroyed.
    void TearDown() override {
        input->Release();
        win32::DestroyWindow(window);
        win32::UnregisterClassW(u"DInputTestWindow", nullptr);
        SetEventSource(nullptr);
    }

    // A device with its format, cooperative level and buffer set, acquired.
    IDirectInputDevice8* Open(REFGUID guid, const DIDATAFORMAT& format, DWORD cooperation, DWORD bufferSize) {
        IDirectInputDevice8* device = nullptr;
        EXPECT_EQ(input->CreateDevice(guid, &device, nullptr), DI_OK);
        // EXPECT_EQ records a failure but carries on, so the null pointer has to stop here.
        if (device == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(device->SetDataFormat(&format), DI_OK);
        EXPECT_EQ(device->SetCooperativeLevel(window, cooperation), DI_OK);
        // The buffer size is set before Acquire because an acquired device refuses it with
        // DIERR_ACQUIRED.
        EXPECT_EQ(SetDword(device, DIPROP_BUFFERSIZE, bufferSize), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        return device;
    }

    static HRESULT SetDword(IDirectInputDevice8* device, DIPROPERTY property, DWORD value) {
        DIPROPDWORD p{};
        p.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
        p.dwData = value;
        return device->SetProperty(property, &p.diph);
    }

    static std::vector<DIDEVICEOBJECTDATA> Data(IDirectInputDevice8* device, HRESULT* outResult = nullptr,
                                                DWORD room = 64) {
        std::vector<DIDEVICEOBJECTDATA> data(room);
        // The count goes in as the room in the array and comes back as the number of entries
        // written.
        DWORD count = room;
        HRESULT hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data.data(), &count, 0);
        if (outResult != nullptr) {
            *outResult = hr;
        }
        // DI_BUFFEROVERFLOW is a success code, so the entries that did fit are kept; a failed read
        // gives an empty vector.
        data.resize(SUCCEEDED(hr) ? count : 0);
        return data;
    }

    // A force-feedback wheel with two axes, a POV and twelve buttons.
    static ControllerDesc Wheel() {
        ControllerDesc d;
        d.name = u"Test Wheel";
        d.product = {0x00011234, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
        d.instance = {0xABCDEF01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        d.axisMask = (1u << AXIS_X) | (1u << AXIS_Y) | (1u << AXIS_RZ);
        d.buttons = 12;
        d.povs = 1;
        d.forceFeedback = true;
        d.forceFeedbackAxes = 1;
        // Sets one bit for each effect type below TYPE_COUNT; a count of 3 would give binary 111.
        d.effectTypes = (1u << HapticEffect::TYPE_COUNT) - 1;
        d.gain = true;
        d.autocenter = true;
        return d;
    }

    ScriptedEventSource source;
    HWND window = nullptr;
    IDirectInput8* input = nullptr;
};

} // namespace dinput
