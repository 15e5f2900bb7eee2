#pragma once
// The input device options: the device list (kxInputDevice, whose listener on InputDevice rebinds
// every key control to the chosen device's bindings), the analog/digital toggle (kxInputType), the
// force-feedback slider (kxFFLevel, saved at every change) and the reset to the default bindings
// (kxDefaultInput). The input type and force-feedback variables are the core's device settings, which
// game code reads. Main thread only.

#include "core/VarTree.h"
#include "core/input/KeyControl.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/options/ConfigFunc.h"

extern const RegistryName kxInputDeviceName;
extern const RegistryName kxInputTypeName;
extern const RegistryName kxFFLevelName;
extern const RegistryName kxDefaultInputName;

class kxInputDevice : public MenuFunction<kxInputDevice, kxConfigFunc, kxInputDeviceName>,
                      public VarListener {
public:
    // RebindKeyControls: every key control listens to the new device's bindings, then the input type
    // and force-feedback variables follow the device. Accepts.
    bool OnChange(const WString& variable, const WString& value) override;
    // Fills an empty list: the keyboard entry, then one per joystick, 20 apart, each clicking the list.
    void BuildInputDeviceList(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxInputDevice::BuildInputDeviceList>>;
};

// Points a device setting at "<InputDevice>_<suffix>".
void RebindDeviceSetting(DeviceSetting& setting, const WString& suffix);

class kxInputType : public MenuFunction<kxInputType, MessageHandler, kxInputTypeName> {
public:
    kxInputType();
    void Rebind();
    // 0 (or unset) becomes "1", anything else "0"; then MarkChanged.
    void OnClicked(kxMenuClicked& payload);
    // The language text "Analog" when the variable is non-zero, else "Digital".
    void OnText(kxMenuText& payload);

    DeviceSetting& setting;

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxInputType::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxInputType::OnText>>;
};

class kxFFLevel : public MenuFunction<kxFFLevel, MessageHandler, kxFFLevelName> {
public:
    kxFFLevel();
    void Rebind();
    void OnValue(kxMenuValue& payload);
    // The value with "%f", then the settings file is written at once (not marked as a change).
    void OnValueChanged(kxMenuItemValueChanged& payload);

    DeviceSetting& setting;

    using Slots = MenuSlots<MenuSlot<kxMenuValueName, &kxFFLevel::OnValue>,
                            MenuSlot<kxMenuItemValueChangedName, &kxFFLevel::OnValueChanged>>;
};

class kxDefaultInput : public MenuFunction<kxDefaultInput, MessageHandler, kxDefaultInputName> {
public:
    // Unbinds every key control, runs "Misc\DefaultInput.cfg" at once, then MarkChanged.
    void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxDefaultInput::OnClicked>>;
};

kxInputDevice& InputDeviceFunc();
kxInputType& InputTypeFunc();
kxFFLevel& FFLevelFunc();
kxDefaultInput& DefaultInputFunc();
