#pragma once
// The display-mode options: kxVideoMode lists the adapter's display modes (built once, sorted, enabled
// only in full screen) and applies VideoMode whenever it changes; kxVideoDevice is an inert list. The
// window-size handler follows WM_SIZE in windowed mode into VideoMode. Main thread only.

#include "core/VarTree.h"
#include "core/Window.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/options/ConfigFunc.h"

extern const RegistryName kxVideoModeName;
extern const RegistryName kxVideoDeviceName;

// Smaller width first, then smaller height, then fewer bits.
bool VideoModeLess(const WString& a, const WString& b);

// Applies "%dx%d@32" of the size and stores it in VideoMode.
void ApplyWindowSize(std::int32_t width, std::int32_t height);

class kxVideoMode : public MenuFunction<kxVideoMode, kxConfigFunc, kxVideoModeName>, public VarListener {
public:
    // Applies the new mode; a mode without a width or a height is logged and not applied. Accepts.
    bool OnChange(const WString& variable, const WString& value) override;
    // Fills an empty list with the device's modes, filtered, without repeats, sorted, 20 apart.
    void BuildVideoModeList(kxMenuItemUpdateItems& payload);
    // Every entry is enabled exactly when the window is full screen.
    void OnEnabled(kxMenuEnabled& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVideoMode::BuildVideoModeList>,
                            MenuSlot<kxMenuEnabledName, &kxVideoMode::OnEnabled>>;
};

class kxVideoDevice : public MenuFunction<kxVideoDevice, kxConfigFunc, kxVideoDeviceName> {
public:
    void OnEnabled(kxMenuEnabled& payload);
    void OnUpdateItems(kxMenuItemUpdateItems& payload);
    void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxVideoDevice::OnEnabled>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxVideoDevice::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxVideoDevice::OnSelectionChanged>>;
};

// WM_SIZE: the window's size from its rectangle and frame margins; in windowed mode at least 16 x 16
// goes to ApplyWindowSize.
class WindowSizeHandler : public WindowMessageHandler {
public:
    WindowSizeHandler() { messages = {win32::WM_SIZE}; }
    win32::LRESULT Handle(kxWindow* window, win32::UINT message, win32::WPARAM wParam,
                          win32::LPARAM lParam) override;
    // The size step of Handle; returns 0.
    static win32::LRESULT OnWindowSize(kxWindow& window);
};

kxVideoMode& VideoModeFunc();
kxVideoDevice& VideoDeviceFunc();
WindowSizeHandler& WindowSizeFunc();
