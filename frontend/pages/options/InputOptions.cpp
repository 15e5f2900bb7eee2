/*
 * Fills the input device list and edits the settings kept per device. OnChange makes the key
 * controls listen again and renames the variables behind kxInputType and kxFFLevel, so their later
 * reads and writes go to the variables DeviceVariable then gives. The accessors at the end hand
 * out one shared object each, which is how OnChange reaches the objects it must rebind. Type
 * changes and restored defaults are only marked as unsaved, while a level change writes the
 * settings file at once.
 */
#include "frontend/pages/options/InputOptions.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/console/CommandQueue.h"
#include "core/input/InputSystem.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <algorithm>

const RegistryName kxInputDeviceName("kxInputDevice");
const RegistryName kxInputTypeName("kxInputType");
const RegistryName kxFFLevelName("kxFFLevel");
const RegistryName kxDefaultInputName("kxDefaultInput");

namespace {

constexpr std::uint32_t KEYBOARD_TEXT = 1330020;

// The template's root items, taken over from the menu store, with the first child's text (unless
// null) and the IntName set.
void AppendEntries(const WString& templateName, const WString* text, const WString& intName,
                   std::vector<kxGameMenuItem*>& entries) {
    for (kxGameMenuItem* root : LoadMenuItems(templateName, false, VarTree())) {
        // A root the store does not hand over is skipped. Otherwise owned holds it until release()
        // passes the raw pointer to entries, whose holder then owns the item.
        std::unique_ptr<kxGameMenuItem> owned = TakeFromMenuStore(root);
        if (owned == nullptr) {
            continue;
        }
        // Only a panel whose first child is a text button takes the text; a root of another shape
        // keeps its own wording but still gets the IntName.
        auto* panel = dynamic_cast<kxPanel*>(root);
        if (text != nullptr && panel != nullptr && !panel->Children.empty()) {
            if (auto* first = dynamic_cast<kxTextButton*>(panel->Children.front())) {
                first->Text = *text;
            }
        }
        root->IntName = intName;
        entries.push_back(owned.release());
    }
}

} // namespace

void RebindDeviceSetting(DeviceSetting& setting, const WString& suffix) {
    setting.variable = DeviceVariable(suffix);
}

// Both arguments are ignored: the rebinds ask DeviceVariable again instead of taking a value from
// here.
bool kxInputDevice::OnChange(const WString&, const WString&) {
    for (KeyControl* control : KeyControlList()) {
        control->Listen();
    }
    InputTypeFunc().Rebind();
    FFLevelFunc().Rebind();
    return true;
}

void kxInputDevice::BuildInputDeviceList(kxMenuItemUpdateItems& payload) {
    // Only an empty list is filled, so a repeated update neither duplicates the entries nor shifts
    // them a second time.
    if (payload.List == nullptr || payload.Children == nullptr || !payload.Children->empty()) {
        return;
    }
    std::vector<kxGameMenuItem*>& entries = *payload.Children;
    const WString templateName =
        payload.Params.GetString(u"Template", u"Options_Controls_ListBoxTemplate.kxMenu");
    const WString keyboard = Engine.language.GetText(KEYBOARD_TEXT);
    AppendEntries(templateName, &keyboard, u"Keyboard", entries);
    // Without an input system the count is 0, which leaves the keyboard as the sole device and
    // keeps the loop from using the null pointer.
    const std::int32_t count = TheInputSystem != nullptr ? TheInputSystem->JoystickCount() : 0;
    for (std::int32_t j = 0; j < count; ++j) {
        WString name;
        std::uint32_t product = 0;
        std::uint32_t instance = 0;
        if (!TheInputSystem->GetJoystickInfo(j, name, product, instance)) {
            // The template's texts stay.
            AppendEntries(templateName, nullptr, WString(), entries);
            continue;
        }
        // The shown text keeps its spaces while the IntName gets underscores: "Game Pad 2" becomes
        // "Game_Pad_2".
        WString intName = name;
        std::replace(intName.begin(), intName.end(), u' ', u'_');
        AppendEntries(templateName, &name, intName, entries);
    }
    // The offset follows the index in the whole list: entry 0 stays where the template put it,
    // entry 3 gets 60 added to y. A root that is no button is not moved but still uses up an
    // index, and it gets the Clicked function as well.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto* button = dynamic_cast<kxButton*>(entries[i])) {
            button->Pos.y += 20.0f * static_cast<float>(i);
        }
        kxAddMenuFunc add;
        add.Name = u"Clicked";
        add.Function = payload.List;
        entries[i]->HandleMessage(kxAddMenuFuncName.id, &add, sizeof(add), 0);
    }
}

kxInputType::kxInputType() : setting(InputTypeSetting) {}

void kxInputType::Rebind() {
    RebindDeviceSetting(setting, u"InputType");
}

void kxInputType::OnClicked(kxMenuClicked&) {
    // Any non-zero value counts as on, so 0 becomes 1 and both 1 and 2 become 0.
    ConsoleVariables.Set(setting.variable, FormatW(u"%d", ReadIntSetting(setting) == 0 ? 1 : 0));
    ConfigChanged().MarkChanged();
}

void kxInputType::OnText(kxMenuText& payload) {
    const bool analog = ReadIntSetting(setting) != 0;
    // The parameter holds the number of a language text, not the text; when it is absent, text 0
    // is asked for.
    const std::int32_t key = IntParam(payload.Params, analog ? u"Analog" : u"Digital");
    payload.Text = Engine.language.GetText(static_cast<std::uint32_t>(key));
}

kxFFLevel::kxFFLevel() : setting(FFLevelSetting) {}

void kxFFLevel::Rebind() {
    RebindDeviceSetting(setting, u"FFLevel");
}

void kxFFLevel::OnValue(kxMenuValue& payload) {
    payload.Value = ReadFloatSetting(setting);
}

void kxFFLevel::OnValueChanged(kxMenuItemValueChanged& payload) {
    ConsoleVariables.Set(setting.variable, FormatW(u"%f", payload.Value));
    // Saving here replaces MarkChanged, so changed stays as it was, and a failed write is logged
    // but not reported to the caller.
    kxConfigChanged::SaveSettings();
}

void kxDefaultInput::OnClicked(kxMenuClicked&) {
    // Slots 0 and 1 are emptied before the file runs, so no old key stays beside the defaults; the
    // reverse order would wipe whatever the file binds.
    for (KeyControl* control : KeyControlList()) {
        control->Unbind(0);
        control->Unbind(1);
    }
    ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
    ConfigChanged().MarkChanged();
}

// Here and below, the object is built on the first call, so OnChange may be what creates the type
// and level functions.
kxInputDevice& InputDeviceFunc() {
    static kxInputDevice function;
    return function;
}

kxInputType& InputTypeFunc() {
    static kxInputType function;
    return function;
}

kxFFLevel& FFLevelFunc() {
    static kxFFLevel function;
    return function;
}

kxDefaultInput& DefaultInputFunc() {
    static kxDefaultInput function;
    return function;
}
