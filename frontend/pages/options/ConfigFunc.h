#pragma once
// The option functions' base and the settings file. Every option is a console variable named by the
// asking item's IntName: kxConfigFunc turns list, slider and colour messages into reads and writes of
// it. kxConfigChanged tracks unsaved option changes while the options page is open and saves or
// reloads the settings file, whose name SettingsFileName holds. Main thread only.

#include "frontend/pages/MenuFunction.h"
#include "ui/MenuMessages.h"

extern const RegistryName kxConfigFuncName;
extern const RegistryName kxConfigChangedName;

// The current settings file: "Config.cfg" (the online login swaps it for the player's own file).
extern WString SettingsFileName;

// A binding parameter's integer; 0 when absent.
std::int32_t IntParam(const VarTree& params, const WString& name);

class kxConfigFunc : public MenuFunction<kxConfigFunc, MessageHandler, kxConfigFuncName> {
public:
    // The selection is the variable's text, empty when unset.
    virtual void ReadValue(kxMenuItemInitSelection& payload);
    // The chosen entry's IntName into the variable ("AffectPreset" first sets VideoPreset to "-1"), then
    // MarkChanged; nothing without an entry.
    virtual void ApplyValue(kxMenuItemSelectionChanged& payload);
    // The variable as a float, 0.0 when unset.
    virtual void ReadFloat(kxMenuValue& payload);
    // The value with "%f" into the variable, then MarkChanged.
    virtual void WriteFloat(kxMenuItemValueChanged& payload);
    // Halves red, green and blue when this function answers the item as disabled.
    virtual void DimWhenDisabled(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxConfigFunc::ReadValue>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxConfigFunc::ApplyValue>,
                            MenuSlot<kxMenuValueName, &kxConfigFunc::ReadFloat>,
                            MenuSlot<kxMenuItemValueChangedName, &kxConfigFunc::WriteFloat>,
                            MenuSlot<kxMenuColorName, &kxConfigFunc::DimWhenDisabled>>;
};

class kxConfigChanged : public MenuFunction<kxConfigChanged, MessageHandler, kxConfigChangedName> {
public:
    // Sets changed while tracking; nothing else.
    void MarkChanged();
    void OnEnabled(kxMenuEnabled& payload);
    // Shown (alpha kept) when changed, or when not changed with "Not" non-zero; else alpha 0.
    void OnColor(kxMenuColor& payload);
    // The first of SAVE, LOAD, NOTRACKCHANGES, TRACKCHANGES ("Background") that is non-zero; else the
    // page is left: to "Link" when changed, or to the background when changed and there is no Link.
    void OnClicked(kxMenuClicked& payload);
    // Writes the settings file; false (logged) when it could not be written.
    static bool SaveSettings();

    std::uint8_t changed = 0;
    std::uint8_t tracking = 0;
    WString background;

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxConfigChanged::OnColor>,
                            MenuSlot<kxMenuEnabledName, &kxConfigChanged::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxConfigChanged::OnClicked>>;
};

// The one change tracker.
kxConfigChanged& ConfigChanged();
