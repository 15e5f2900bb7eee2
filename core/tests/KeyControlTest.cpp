/*
 * Exercises key controls, which hold two key codes each and take them from console variables named
 * after device, control and slot. Listen ties a control to its variables, so setting a variable
 * changes the code, and a capture works the other way by writing the variable. The queries then
 * turn the codes into values through the input system. The fixture puts fake input and video
 * devices in global pointers, and the controls depend on both the video device and InputDevice
 * being set before Listen runs.
 */
#include "core/input/KeyControl.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/FakeKeyInput.h"
#include "core/tests/NullVideo.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::uint32_t KEY_W = 17;
// Joystick codes start here, 144 to a joystick. Within a block the buttons come first and axis
// directions start at 128, negative before positive: axis 2 positive is 128 + 2 * 2 + 1 = 133. The
// further axes follow the first three from 134, so the fifth one negative is 134 + 2 * 4 = 142.
constexpr std::uint32_t KEY_CONTROL_TEST_JOYSTICK0 = 269;

class KeyControlTest : public ::testing::Test {
public:
    void SetUp() override {
        TheInputSystem = &input;
        Engine.video = &video;
        // The device name is part of the variable names, so it has to be set before Listen looks
        // them up.
        ConsoleVariables.Set(u"InputDevice", u"Keyboard");
        first.SetBindingNames(u"TestFirstKey");
        second.SetBindingNames(u"TestSecondKey");
        first.Listen();
        second.Listen();
    }
    void TearDown() override {
        // The global store refers to the two controls as listeners; they are taken out before the
        // fixture destroys them, and before the erased variables could matter to a later test.
        ConsoleVariables.RemoveListenerFromAll(&first);
        ConsoleVariables.RemoveListenerFromAll(&second);
        for (const char16_t* name : {u"Keyboard_TestFirstKey_0", u"Keyboard_TestFirstKey_1",
                                     u"Keyboard_TestSecondKey_0", u"Keyboard_TestSecondKey_1",
                                     u"Pad_2_TestFirstKey_0", u"Pad_2_TestFirstKey_1", u"InputDevice"}) {
            ConsoleVariables.entries.erase(name);
        }
        Engine.video = nullptr;
        TheInputSystem = nullptr;
    }
    static std::string Var(const WString& name) {
        return ToNarrow(ConsoleVariables.GetString(name, u"<unset>"));
    }

    FakeKeyInput input;
    NullVideo video;
    KeyControl first;
    KeyControl second;
};

TEST_F(KeyControlTest, BindingVariablesSetTheCodesByNameOrDecimalText) {
    // A value is a key name in either case or decimal text, with leading blanks allowed. Zero,
    // empty text and words that are neither leave the slot unbound.
    const struct {
        const char16_t* value;
        std::uint32_t code;
    } cases[] = {
        {u"KXK_W", KEY_W},   {u"kxk_w", KEY_W},  {u"1400", 1400},           {u"  42", 42},
        {u"0", UNBOUND_KEY}, {u"", UNBOUND_KEY}, {u"Nothing", UNBOUND_KEY},
    };
    for (const auto& c : cases) {
        // Binding Escape first proves that the new value replaced the code; otherwise the unbound
        // cases would pass on a slot that was never set.
        ConsoleVariables.Set(u"Keyboard_TestFirstKey_1", u"KXK_ESCAPE");
        ConsoleVariables.Set(u"Keyboard_TestFirstKey_1", c.value);
        EXPECT_EQ(first.keys[1], c.code) << ToNarrow(c.value);
        EXPECT_EQ(first.keys[0], UNBOUND_KEY);
    }
}

TEST_F(KeyControlTest, CapturesTakeTheFirstCountingCodeAndClearConflicts) {
    // One capture: arrange prepares bindings and input, slot is the slot of the first control that
    // receives the code, and the two strings give both controls' variables afterwards as "slot
    // 0|slot 1".
    struct Case {
        const char* what;
        std::function<void(KeyControlTest&)> arrange;
        bool captured;
        std::uint32_t code;
        std::int32_t slot;
        const char* firstVariables; // slot 0 and 1 after the capture
        const char* secondVariables;
    };
    const Case cases[] = {
        {"a key taken from another control",
         [](KeyControlTest& t) {
             ConsoleVariables.Set(u"Keyboard_TestSecondKey_0", u"KXK_W");
             t.input.down = {KEY_W};
         },
         true, KEY_W, 0, "KXK_W|", "|"},
        {"an exempt control keeps its key",
         [](KeyControlTest& t) {
             // Exemption works in both directions: an exempt control neither loses its key to
             // another capture nor, in the next case, takes a key from others.
             t.second.exempt = 1;
             ConsoleVariables.Set(u"Keyboard_TestSecondKey_0", u"KXK_W");
             t.input.down = {KEY_W};
         },
         true, KEY_W, 0, "KXK_W|", "KXK_W|"},
        {"an exempt capture takes nothing away",
         [](KeyControlTest& t) {
             t.first.exempt = 1;
             ConsoleVariables.Set(u"Keyboard_TestSecondKey_1", u"KXK_W");
             t.input.down = {KEY_W};
         },
         true, KEY_W, 0, "KXK_W|", "|KXK_W"},
        {"slot 1 takes slot 0's key",
         [](KeyControlTest& t) {
             // Conflicts are also cleared inside one control, so the key moves from slot 0 to slot
             // 1 and is not held twice.
             ConsoleVariables.Set(u"Keyboard_TestFirstKey_0", u"KXK_W");
             t.input.down = {KEY_W};
         },
         true, KEY_W, 1, "|KXK_W", "|"},
        {"joystick 0 X negative past 0.5",
         [](KeyControlTest& t) {
             // X negative is the first axis direction, so the code is 269 + 128 = 397. It has no
             // key name and is stored as the text "397".
             t.input.joysticks.resize(1);
             t.input.joysticks[0].axes[0] = -0.6f;
         },
         true, KEY_CONTROL_TEST_JOYSTICK0 + 128, 0, "397|", "|"},
        {"a mouse move of 2.5 does not count", [](KeyControlTest& t) { t.input.mouse[0] = 2.5f; }, false, 0,
         0, "|", "|"},
        {"a mouse move of 3 binds X positive", [](KeyControlTest& t) { t.input.mouse[0] = 3.0f; }, true, 264,
         0, "KXK_MOUSERIGHT|", "|"},
        {"a held joystick button counts, a held key does not",
         [](KeyControlTest& t) {
             // KEY_W is held but did not go down in this frame, so it is passed over, while button
             // 3 counts as held: 269 + 3 = 272.
             t.input.joysticks.resize(1);
             t.input.held = {KEY_W, KEY_CONTROL_TEST_JOYSTICK0 + 3};
         },
         true, KEY_CONTROL_TEST_JOYSTICK0 + 3, 0, "272|", "|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty text unbinds both controls through their listeners. Together with the fresh input
        // and cleared exempt flags this keeps a case from inheriting the one before.
        for (const char16_t* name : {u"Keyboard_TestFirstKey_0", u"Keyboard_TestFirstKey_1",
                                     u"Keyboard_TestSecondKey_0", u"Keyboard_TestSecondKey_1"}) {
            ConsoleVariables.Set(name, u"");
        }
        first.exempt = second.exempt = 0;
        input = FakeKeyInput();
        c.arrange(*this);

        std::uint32_t code = 0;
        ASSERT_EQ(FindCapturedCode(code), c.captured);
        if (c.captured) {
            EXPECT_EQ(code, c.code);
            EXPECT_TRUE(first.BindCaptured(c.slot, code));
            EXPECT_EQ(first.keys[c.slot], c.code);
        }
        // Codes the key-name table lacks are stored as decimal codes, which read back to the same code.
        EXPECT_EQ(Var(u"Keyboard_TestFirstKey_0") + "|" + Var(u"Keyboard_TestFirstKey_1"), c.firstVariables);
        EXPECT_EQ(Var(u"Keyboard_TestSecondKey_0") + "|" + Var(u"Keyboard_TestSecondKey_1"),
                  c.secondVariables);
        if (c.captured) {
            // Writing 0 first unbinds the slot, so the code seen afterwards can only come from
            // reading the decimal text.
            ConsoleVariables.Set(first.BindingVariable(c.slot), u"0");
            ConsoleVariables.Set(first.BindingVariable(c.slot),
                                 FormatW(u"%d", static_cast<std::int32_t>(c.code)));
            EXPECT_EQ(first.keys[c.slot], c.code);
        }
    }
}

TEST_F(KeyControlTest, SlotsOutsideTheTwoKeysBindNothing) {
    input.down = {KEY_W};
    // One below, one above and one far above the valid slots 0 and 1: each is refused and neither
    // key changes.
    for (std::int32_t slot : {-1, 2, 50}) {
        EXPECT_FALSE(first.BindCaptured(slot, KEY_W));
    }
    EXPECT_FALSE(first.IsBound());
}

TEST_F(KeyControlTest, AnalogValuesFollowTheDirections) {
    // A mouse move is divided by 5 and clamped to 1, so -10 gives 1 and 2 gives 0.4. Every
    // direction has its own code and reports a positive amount, with 0 for the opposite direction.
    input.mouse[0] = -10.0f;
    input.mouse[1] = 2.0f;
    input.mouse[2] = 0.0f;
    input.joysticks.resize(2);
    input.joysticks[1].axes[2] = 0.75f;
    input.joysticks[1].extra[4] = -0.25f;
    input.held = {KEY_W};
    const struct {
        std::uint32_t code;
        float value;
    } cases[] = {
        {UNBOUND_KEY, 0.0f},
        {KEY_W, 1.0f},
        {30, 0.0f},
        {263, 1.0f}, // X negative, clamped
        {264, 0.0f},
        {265, 0.0f},
        {266, 0.4f}, // Y positive: 2 / 5
        {268, 0.0f},
        {KEY_CONTROL_TEST_JOYSTICK0 + 144 + 132, 0.0f},
        {KEY_CONTROL_TEST_JOYSTICK0 + 144 + 133, 0.75f}, // joystick 1 Z positive
        {KEY_CONTROL_TEST_JOYSTICK0 + 144 + 142, 0.25f}, // fifth further axis negative
        {KEY_CONTROL_TEST_JOYSTICK0 + 144 + 143, 0.0f},
        {KEY_CONTROL_TEST_JOYSTICK0 + 2 * 144 + 133, 0.0f}, // no third joystick
        {KEY_CONTROL_TEST_JOYSTICK0 + 5, 0.0f},             // an idle button
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(KeyAnalogValue(c.code), c.value) << c.code;
    }
}

TEST_F(KeyControlTest, QueriesReadBothKeys) {
    EXPECT_FALSE(first.WentDown());
    EXPECT_EQ(first.GetValue(), 0.0f);
    EXPECT_FALSE(first.IsActive());
    EXPECT_FALSE(first.IsBound());

    // The two keys add up without a clamp, so two held keys give 2. WentDown needs just one of
    // them, here the second.
    ConsoleVariables.Set(u"Keyboard_TestFirstKey_0", u"KXK_W");
    ConsoleVariables.Set(u"Keyboard_TestFirstKey_1", u"KXK_A");
    input.held = {KEY_W, 30};
    input.down = {30};
    EXPECT_TRUE(first.WentDown());
    EXPECT_EQ(first.GetValue(), 2.0f);
    EXPECT_TRUE(first.IsActive());
    input.held.clear();
    // The threshold is on the analog value, not on the raw move: 0.2 / 5 = 0.04 is idle, while
    // 0.25 / 5 = 0.05 already counts as active.
    input.mouse[0] = 0.2f; // 0.04: not active
    ConsoleVariables.Set(u"Keyboard_TestFirstKey_1", u"264");
    EXPECT_FALSE(first.IsActive());
    input.mouse[0] = 0.25f;
    EXPECT_TRUE(first.IsActive());
}

TEST_F(KeyControlTest, EachDeviceKeepsItsOwnVariables) {
    ConsoleVariables.Set(u"Keyboard_TestFirstKey_0", u"KXK_W");
    ConsoleVariables.Set(u"InputDevice", u"Pad_2");
    // Changing InputDevice is followed by a new Listen call, which moves the control to the
    // variables of the new device.
    first.Listen();
    EXPECT_EQ(first.BindingVariable(0), u"Pad_2_TestFirstKey_0");
    ConsoleVariables.Set(u"Pad_2_TestFirstKey_0", u"1000");
    EXPECT_EQ(first.keys[0], 1000u);
    EXPECT_EQ(Var(u"Keyboard_TestFirstKey_0"), "KXK_W");

    ConsoleVariables.Set(u"InputDevice", u"Keyboard");
    first.Listen();
    // Listen also reads the present text: W returns although the keyboard variable was not set
    // again.
    EXPECT_EQ(first.keys[0], KEY_W);
    EXPECT_EQ(Var(u"Pad_2_TestFirstKey_0"), "1000");
    // The pad's variable no longer reaches the control.
    ConsoleVariables.Set(u"Pad_2_TestFirstKey_0", u"1001");
    EXPECT_EQ(first.keys[0], KEY_W);
}

TEST_F(KeyControlTest, NothingIsListenedToWithoutAVideoDevice) {
    KeyControl idle;
    idle.SetBindingNames(u"TestFirstKey");
    // The variable already holds a key, so Listen would pick it up at once if it did its work
    // without a video device.
    ConsoleVariables.Set(u"Keyboard_TestFirstKey_0", u"KXK_W");
    Engine.video = nullptr;
    idle.Listen();
    EXPECT_FALSE(idle.IsBound());
}

TEST(KeyControlTableTest, NamesTheFortyFiveControlsOnce) {
    const auto& table = KeyControlTable();
    ASSERT_EQ(table.size(), 45u);
    // Positions count as well as contents: the gear keys start at entry 15 and the third fire key
    // closes the table at entry 44.
    EXPECT_EQ(table.front().control, &ForwardKey);
    EXPECT_EQ(table[15].control, &GearKeys[0]);
    EXPECT_EQ(table.back().control, &FireKeys[2]);
    // Each pair is compared once. Binding variables are built from names, so two controls under
    // one name would share their keys.
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            EXPECT_NE(table[i].control, table[j].control);
            EXPECT_NE(WString(table[i].name), WString(table[j].name));
        }
    }
}

TEST(DeviceSettingTest, ReadsTheDeviceVariableOrZero) {
    DeviceSetting setting;
    // A setting that has not been given a variable reads as zero instead of failing.
    EXPECT_EQ(ReadIntSetting(setting), 0);
    EXPECT_EQ(ReadFloatSetting(setting), 0.0f);
    ConsoleVariables.Set(u"InputDevice", u"Pad_2");
    setting.variable = DeviceVariable(u"FFLevel");
    EXPECT_EQ(setting.variable, u"Pad_2_FFLevel");
    ConsoleVariables.Set(setting.variable, u"0.750000");
    EXPECT_FLOAT_EQ(ReadFloatSetting(setting), 0.75f);
    // The integer read of "0.750000" drops the fraction and does not round up to 1.
    EXPECT_EQ(ReadIntSetting(setting), 0);
    ConsoleVariables.entries.erase(u"Pad_2_FFLevel");
    ConsoleVariables.entries.erase(u"InputDevice");
}

} // namespace
