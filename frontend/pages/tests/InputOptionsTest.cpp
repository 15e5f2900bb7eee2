/*
 * Drives the input option handlers by setting console variables and sending menu messages, then
 * reads back the key controls, the setting variables and the saved config. The InputDevice
 * variable decides which prefix the bindings and settings use, so the fixture selects Keyboard
 * before each test, and switching device re-points the same global controls. Those controls
 * outlive a test, which is why the tear-down unbinds their keys as well as dropping the prefixed
 * variables.
 */
#include "frontend/pages/options/InputOptions.h"

#include "frontend/pages/PageCommands.h"
#include "frontend/pages/tests/PagesFixture.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <gtest/gtest.h>

namespace {

class InputOptionsTest : public PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        LoadOptionsFunctions();
        // Forced: the controls listen to the device's variables afresh.
        ConsoleVariables.Set(u"InputDevice", u"Keyboard", true);
    }
    // Erasing entries directly does not go through Set, so the controls' key arrays are unbound by
    // hand. The menu cache is cleared because the device list test supplies its own row template.
    void TearDown() override {
        for (const NamedKeyControl& named : KeyControlTable()) {
            named.control->keys[0] = named.control->keys[1] = UNBOUND_KEY;
        }
        std::erase_if(ConsoleVariables.entries, [](const auto& entry) {
            return StartsWithNoCase(entry.first, u"Keyboard_") || StartsWithNoCase(entry.first, u"Pad_2_");
        });
        ClearMenuCache();
        PagesFixture::TearDown();
    }
};

TEST_F(InputOptionsTest, EachDeviceHasItsOwnBindingsInputTypeAndForceFeedback) {
    ConsoleVariables.Set(u"Keyboard_ForwardKey_0", u"KXK_UP");
    EXPECT_EQ(ForwardKey.keys[0], 200u);
    EXPECT_EQ(InputTypeSetting.variable, u"Keyboard_InputType");

    // Selecting a device swaps the prefix: slot 0 of ForwardKey becomes Pad_2_ForwardKey_0, and
    // both settings use Pad_2_ variables from here on.
    ConsoleVariables.Set(u"InputDevice", u"Pad_2");
    EXPECT_EQ(ForwardKey.BindingVariable(0), u"Pad_2_ForwardKey_0");
    EXPECT_EQ(InputTypeSetting.variable, u"Pad_2_InputType");
    EXPECT_EQ(FFLevelSetting.variable, u"Pad_2_FFLevel");
    ConsoleVariables.Set(u"Pad_2_ForwardKey_0", u"400");
    EXPECT_EQ(ForwardKey.keys[0], 400u);
    ConsoleVariables.Set(u"Pad_2_InputType", u"1");
    EXPECT_EQ(ReadIntSetting(InputTypeSetting), 1);

    // Going back restores key 200 from the keyboard's variable, while the 400 bound meanwhile
    // stays stored under the pad's. The input type reads 0 because the 1 was written for the pad
    // alone.
    ConsoleVariables.Set(u"InputDevice", u"Keyboard");
    EXPECT_EQ(ForwardKey.keys[0], 200u);
    EXPECT_EQ(ReadIntSetting(InputTypeSetting), 0);
    EXPECT_EQ(Var(u"Pad_2_ForwardKey_0"), "400");
}

TEST_F(InputOptionsTest, TheInputTypeTogglesAndMarksEachClick) {
    ConfigChanged().tracking = 1;
    kxMenuClicked click;
    Send(InputTypeFunc(), kxMenuClickedName, click);
    EXPECT_EQ(Var(u"Keyboard_InputType"), "1");
    EXPECT_EQ(ConfigChanged().changed, 1);
    // The mark is cleared by hand so that the second click has to set it again.
    ConfigChanged().changed = 0;
    Send(InputTypeFunc(), kxMenuClickedName, click);
    EXPECT_EQ(Var(u"Keyboard_InputType"), "0");
    EXPECT_EQ(ConfigChanged().changed, 1);

    Engine.textTable[7] = u"Analog";
    Engine.textTable[8] = u"Digital";
    kxMenuText text;
    // The parameters carry text table ids, not words. After two clicks the type is 0, so id 8
    // gives Digital; one more click makes it 1 and id 7 gives Analog.
    text.Params.Set(u"Analog", u"7");
    text.Params.Set(u"Digital", u"8");
    Send(InputTypeFunc(), kxMenuTextName, text);
    EXPECT_EQ(text.Text, u"Digital");
    Send(InputTypeFunc(), kxMenuClickedName, click);
    Send(InputTypeFunc(), kxMenuTextName, text);
    EXPECT_EQ(text.Text, u"Analog");
    Engine.textTable.clear();
}

TEST_F(InputOptionsTest, TheForceFeedbackSliderSavesAtEveryStepUnmarked) {
    // Tracking is off for the first step and on for the second, to show that the slider writes
    // Config.cfg in both states and still leaves changed at 0. The file holds the value with six
    // decimals.
    ConfigChanged().tracking = 0;
    kxMenuItemValueChanged changed;
    changed.Value = 0.5f;
    Send(FFLevelFunc(), kxMenuItemValueChangedName, changed);
    EXPECT_NE(folder.Read("Config.cfg").find("VAR Keyboard_FFLevel 0.500000\r\n"), std::string::npos);
    ConfigChanged().tracking = 1;
    changed.Value = 0.75f;
    Send(FFLevelFunc(), kxMenuItemValueChangedName, changed);
    EXPECT_NE(folder.Read("Config.cfg").find("VAR Keyboard_FFLevel 0.750000\r\n"), std::string::npos);
    EXPECT_EQ(ConfigChanged().changed, 0);
    kxMenuValue value;
    Send(FFLevelFunc(), kxMenuValueName, value);
    EXPECT_FLOAT_EQ(value.Value, 0.75f);
    EXPECT_FLOAT_EQ(ReadFloatSetting(FFLevelSetting), 0.75f);
}

TEST_F(InputOptionsTest, DefaultInputBindsWhatTheScriptNamesAndNothingElse) {
    // The script below names neither of these two bindings, so the click has to clear them: the
    // second forward slot becomes UNBOUND_KEY and the horn variable reads empty.
    ConsoleVariables.Set(u"Keyboard_HornKey_0", u"KXK_H");
    ConsoleVariables.Set(u"Keyboard_ForwardKey_1", u"KXK_W");
    folder.Write("Misc/DefaultInput.cfg",
                 "VAR Keyboard_ForwardKey_0 KXK_UP\r\nVAR Keyboard_LeftKey_0 KXK_LEFT\r\n");
    ConfigChanged().tracking = 1;
    kxMenuClicked click;
    Send(DefaultInputFunc(), kxMenuClickedName, click);
    EXPECT_EQ(ForwardKey.keys[0], 200u);
    EXPECT_EQ(ForwardKey.keys[1], UNBOUND_KEY);
    EXPECT_EQ(LeftKey.keys[0], 203u);
    EXPECT_FALSE(HornKey.IsBound());
    EXPECT_EQ(Var(u"Keyboard_HornKey_0"), "");
    EXPECT_EQ(ConfigChanged().changed, 1);
}

TEST_F(InputOptionsTest, TheDeviceListHoldsTheKeyboardThenEachJoystick) {
    // Rows are made from this template. The checks below rely on a text button being the panel's
    // first child.
    folder.Write("Menu/Options_Controls_ListBoxTemplate.kxMenu",
                 "<Menu><kxPanel><kxTextButton><Text Key=\"1\"/></kxTextButton></kxPanel></Menu>");
    Engine.textTable[1330020] = u"Keyboard and mouse";
    input.joysticks.resize(2);
    input.joysticks[0].name = u"Pad 2";
    input.joysticks[1].name = u"Wheel";
    kxPanel list;
    kxMenuItemUpdateItems update;
    update.List = &list;
    update.Children = &list.Children;
    Send(InputDeviceFunc(), kxMenuItemUpdateItemsName, update);
    ASSERT_EQ(list.Children.size(), 3u);
    const char* names[] = {"Keyboard", "Pad_2", "Wheel"};
    const char16_t* texts[] = {u"Keyboard and mouse", u"Pad 2", u"Wheel"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* entry = dynamic_cast<kxPanel*>(list.Children[i]);
        ASSERT_NE(entry, nullptr);
        // An entry's name ends up as a variable prefix, so the space in "Pad 2" turns into an
        // underscore, while the visible text keeps it.
        EXPECT_EQ(ToNarrow(entry->IntName), names[i]);
        EXPECT_EQ(static_cast<kxTextButton*>(entry->Children.at(0))->Text, texts[i]);
        EXPECT_FLOAT_EQ(entry->Pos.y, 20.0f * static_cast<float>(i));
    }
    // Built once.
    Send(InputDeviceFunc(), kxMenuItemUpdateItemsName, update);
    EXPECT_EQ(list.Children.size(), 3u);

    // Choosing an entry switches the device.
    kxGameMenuItem devices;
    // The message carries a list named InputDevice and the entry Pad_2. Handling it must have the
    // same effect as setting the variable, which shows in the re-pointed InputTypeSetting.
    devices.IntName = u"InputDevice";
    kxMenuItemSelectionChanged chosen;
    chosen.List = &devices;
    chosen.NewItem = list.Children[1];
    Send(InputDeviceFunc(), kxMenuItemSelectionChangedName, chosen);
    EXPECT_EQ(InputTypeSetting.variable, u"Pad_2_InputType");
    Engine.textTable.clear();
}

} // namespace
