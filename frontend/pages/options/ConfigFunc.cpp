/*
 * Moves option values between menu items and console variables and keeps one shared mark for
 * unsaved edits. A write sets the variable first and then calls MarkChanged on the object from
 * ConfigChanged(), which takes the mark only while tracking is on. A TRACKCHANGES click therefore
 * has to come before the edits that should count, and a successful SAVE or a LOAD clears the mark.
 */
#include "frontend/pages/options/ConfigFunc.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/console/CommandQueue.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"

const RegistryName kxConfigFuncName("kxConfigFunc");
const RegistryName kxConfigChangedName("kxConfigChanged");

WString SettingsFileName = u"Config.cfg";

// An absent parameter and an explicit 0 look the same, so a flag read this way is off unless the
// menu sets it.
std::int32_t IntParam(const VarTree& params, const WString& name) {
    const VarEntry& entry = params.Get(name);
    return entry.isSet ? ToInt(entry.value) : 0;
}

void kxConfigFunc::ReadValue(kxMenuItemInitSelection& payload) {
    if (payload.List != nullptr) {
        payload.SelectName = ConsoleVariables.GetString(payload.List->IntName, WString());
    }
}

void kxConfigFunc::ApplyValue(kxMenuItemSelectionChanged& payload) {
    if (payload.List == nullptr || payload.NewItem == nullptr) {
        return;
    }
    // This comes before the option's own write, so an item whose IntName is VideoPreset itself
    // would still end with the chosen value, not "-1".
    if (IntParam(payload.Params, u"AffectPreset") != 0) {
        ConsoleVariables.Set(u"VideoPreset", u"-1");
    }
    ConsoleVariables.Set(payload.List->IntName, payload.NewItem->IntName);
    ConfigChanged().MarkChanged();
}

void kxConfigFunc::ReadFloat(kxMenuValue& payload) {
    if (payload.Item != nullptr) {
        payload.Value = ConsoleVariables.Get(payload.Item->IntName).GetFloat(0.0f);
    }
}

void kxConfigFunc::WriteFloat(kxMenuItemValueChanged& payload) {
    if (payload.Item == nullptr) {
        return;
    }
    ConsoleVariables.Set(payload.Item->IntName, FormatW(u"%f", payload.Value));
    ConfigChanged().MarkChanged();
}

void kxConfigFunc::DimWhenDisabled(kxMenuColor& payload) {
    kxMenuEnabled ask;
    ask.Item = payload.Item;
    // Asked through this object's own message handling, so a derived function that handles
    // kxMenuEnabled decides; the slots here have none for it. On 0, a red of 0.8 becomes 0.4 and
    // alpha stays.
    HandleMessage(kxMenuEnabledName.id, &ask, sizeof(ask), 0);
    if (ask.Enabled == 0) {
        payload.R *= 0.5f;
        payload.G *= 0.5f;
        payload.B *= 0.5f;
    }
}

void kxConfigChanged::MarkChanged() {
    if (tracking != 0) {
        changed = 1;
    }
}

void kxConfigChanged::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = changed;
}

void kxConfigChanged::OnColor(kxMenuColor& payload) {
    // With "Not" 1 and changed 1 the item gets alpha 0; with changed 0 it keeps its alpha.
    const bool shown = IntParam(payload.Params, u"Not") != 0 ? changed == 0 : changed != 0;
    if (!shown) {
        payload.A = 0.0f;
    }
}

bool kxConfigChanged::SaveSettings() {
    if (ConsoleVariables.Save(SettingsFileName)) {
        return true;
    }
    LogPrintf("kxConfigChanged: the settings file %s could not be written", SettingsFileName);
    return false;
}

// The order of the tests is their precedence: a binding with both SAVE and LOAD only saves.
// Neither of the two touches tracking, so later edits are marked again.
void kxConfigChanged::OnClicked(kxMenuClicked& payload) {
    const VarTree& params = payload.Params;
    if (IntParam(params, u"SAVE") != 0) {
        // A failed write keeps the changes marked as unsaved.
        if (SaveSettings()) {
            changed = 0;
        }
        return;
    }
    if (IntParam(params, u"LOAD") != 0) {
        ExecuteCommandFile(SettingsFileName, true);
        // Cleared after the call, so a mark made during it is dropped too.
        changed = 0;
        return;
    }
    if (IntParam(params, u"NOTRACKCHANGES") != 0) {
        tracking = 0;
        return;
    }
    if (IntParam(params, u"TRACKCHANGES") != 0) {
        background = params.GetString(u"Background", WString());
        tracking = 1;
        return;
    }
    if (params.Get(u"Link").isSet) {
        if (changed != 0 && payload.Stack != nullptr) {
            SwitchMenu(params.GetString(u"Link", WString()), *payload.Stack);
        }
        tracking = 0;
        return;
    }
    if (changed == 0) {
        return;
    }
    if (payload.Stack != nullptr) {
        SwitchMenu(background, *payload.Stack);
    }
    tracking = 0;
}

kxConfigChanged& ConfigChanged() {
    static kxConfigChanged tracker;
    return tracker;
}
