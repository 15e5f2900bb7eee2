/*
 * Binds keys to console commands by text and checks which command lines a poll queues. BIND parses
 * its arguments into the global KeyBindings list, PollKeyBindings compares that list with the
 * input system and appends lines to Engine.PendingCommandLines, and UNBIND removes entries again.
 * The tests steer the polls through a fake input whose key sets they fill by hand.
 */
#include "core/input/KeyBindings.h"

#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullInput.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// An input system whose keys are what the test says.
class FakeInput : public NullInput {
public:
    bool KeyWentUp(std::uint32_t code) override { return up.count(code) != 0; }
    // A held key reads as 0x80, not 1, so code that tests the state must look at the high bit or
    // at any nonzero value.
    std::uint8_t KeyState(std::uint32_t code) override { return held.count(code) != 0 ? 0x80 : 0; }
    bool KeyWentDown(std::uint32_t code) override { return down.count(code) != 0; }

    std::set<std::uint32_t> down, up, held;
};

constexpr std::uint32_t KEY_BINDINGS_TEST_KEY_F1 = 59;
constexpr std::uint32_t KEY_BINDINGS_TEST_KEY_A = 30;
constexpr std::uint32_t KEY_SPACE = 57;

// The bindings, the pending lines and the input pointer are global, so they are cleared on both
// sides of a test. The pointer must be dropped in TearDown because it refers to a member that dies
// with the fixture.
class KeyBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        KeyBindings.clear();
        Engine.PendingCommandLines.clear();
        Engine.input = &input;
    }
    void TearDown() override {
        KeyBindings.clear();
        Engine.PendingCommandLines.clear();
        Engine.input = nullptr;
    }
    void Bind(const char16_t* arguments) { GetBindCommand().Execute(arguments); }
    // One frame's poll: the lines it queued.
    std::vector<WString> Poll() {
        // Lines pile up until someone clears them; clearing first makes the result hold this
        // poll's lines alone.
        Engine.PendingCommandLines.clear();
        PollKeyBindings();
        return Engine.PendingCommandLines;
    }

    FakeInput input;
};

} // namespace

TEST(KeyNameTableTest, LookupsBothWays) {
    const KeyNameTable table;
    EXPECT_EQ(table.names.size(), 162u);
    const std::pair<std::uint32_t, const char16_t*> names[] = {
        {1, u"KXK_ESCAPE"},        {41, u"KXK_TILDE"},           {156, u"KXK_ENTER"},
        {183, u"KXK_PRINTSCREEN"}, {255, u"KXK_MOUSESTART"},     {262, u"KXK_MOUSE7"},
        {263, u"KXK_MOUSEEND"},    {268, u"KXK_MOUSEWHEELDOWN"}, {269, u"KXK_MOUSEAXISEND"},
        {237, u"KXK_MEDIASELECT"},
    };
    for (const auto& [code, name] : names) {
        WString found;
        ASSERT_TRUE(table.FindName(code, found)) << code;
        EXPECT_EQ(found, name);
    }
    WString unused;
    // Codes may have gaps: 84 has no name, and 270 lies just past 269, the highest code looked up
    // above.
    EXPECT_FALSE(table.FindName(84, unused));
    EXPECT_FALSE(table.FindName(270, unused));

    // Names match in either case, and two names can share a code. KXK_MOUSE0 gives 255, yet
    // FindName(255) answers KXK_MOUSESTART; KXK_MouseLeft gives 263, which reads back as
    // KXK_MOUSEEND.
    const std::pair<const char16_t*, std::uint32_t> codes[] = {
        {u"kxk_escape", 1}, {u"KXK_MOUSE0", 255}, {u"KXK_MouseLeft", 263},
        {u"KXK_KP0", 82},   {u"KXK_F15", 102},
    };
    for (const auto& [name, code] : codes) {
        std::uint32_t found = 0;
        ASSERT_TRUE(table.FindCode(name, found)) << ToNarrow(name);
        EXPECT_EQ(found, code);
    }
    // The 7 shows that a failed lookup leaves the output alone. The KXK_ prefix is part of the
    // name, so plain ESCAPE is not found.
    std::uint32_t code = 7;
    EXPECT_FALSE(table.FindCode(u"KXK_NOKEY", code));
    EXPECT_FALSE(table.FindCode(u"ESCAPE", code));
    EXPECT_EQ(code, 7u);
}

TEST_F(KeyBindingsTest, BindSplitsItsArgumentsAtTheFirstThreeBlanks) {
    struct Case {
        const char16_t* arguments;
        std::uint32_t code;
        std::int32_t mode;
        const char16_t* command;
        const char16_t* commandArguments;
    };
    // Blanks after the third belong to the command's arguments, so "hello  world " keeps its
    // double and its trailing blank. A missing or unknown mode is no error: it becomes MODE_OTHER,
    // and a missing command stays empty.
    const Case cases[] = {
        {u"KXK_F1 DOWN SCREENSHOT", KEY_BINDINGS_TEST_KEY_F1, KeyBinding::MODE_DOWN, u"SCREENSHOT", u""},
        {u"kxk_space up JUMP now", KEY_SPACE, KeyBinding::MODE_UP, u"JUMP", u"now"},
        {u"KXK_A Pressed SAY hello  world ", KEY_BINDINGS_TEST_KEY_A, KeyBinding::MODE_PRESSED, u"SAY",
         u"hello  world "},
        {u"KXK_F1 HOLD X", KEY_BINDINGS_TEST_KEY_F1, KeyBinding::MODE_OTHER, u"X", u""},
        {u"KXK_A", KEY_BINDINGS_TEST_KEY_A, KeyBinding::MODE_OTHER, u"", u""},
    };
    LogCapture log;
    for (const Case& c : cases) {
        Bind(c.arguments);
        ASSERT_FALSE(KeyBindings.empty());
        const KeyBinding& b = KeyBindings.back();
        // The key name is stored as typed, lower case included, beside the code it resolved to.
        EXPECT_EQ(b.keyName, WString(c.arguments).substr(0, WString(c.arguments).find(u' ')));
        EXPECT_EQ(b.keyCode, c.code) << ToNarrow(c.arguments);
        EXPECT_EQ(b.mode, c.mode) << ToNarrow(c.arguments);
        EXPECT_EQ(b.command, c.command) << ToNarrow(c.arguments);
        EXPECT_EQ(b.arguments, c.commandArguments) << ToNarrow(c.arguments);
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(KeyBindings.size(), std::size(cases));

    // An unknown key name is what makes a bind fail: it is logged with the full arguments and the
    // list keeps its size.
    Bind(u"KXK_NOKEY DOWN X");
    EXPECT_EQ(log.lines, (std::vector<WString>{u"BIND ^1KXK_NOKEY DOWN X^7 failed "}));
    EXPECT_EQ(KeyBindings.size(), std::size(cases));

    // Six Execute calls must leave one listener entry. A second entry would poll twice in a frame
    // and queue each fired command twice.
    const InputListener* listener = &GetBindCommand();
    EXPECT_EQ(std::count(Engine.inputListeners.begin(), Engine.inputListeners.end(), listener), 1);
}

TEST_F(KeyBindingsTest, ModesFireOnDownUpAndWhileHeld) {
    Bind(u"KXK_F1 DOWN SCREENSHOT");
    Bind(u"KXK_F1 UP RELEASED f1");
    Bind(u"KXK_SPACE PRESSED JUMP");
    // HOLD is no known mode, so this binding stays silent while F1 goes down, is held and goes up
    // below.
    Bind(u"KXK_F1 HOLD NEVER");
    EXPECT_TRUE(Poll().empty());

    input.down = {KEY_BINDINGS_TEST_KEY_F1};
    input.held = {KEY_BINDINGS_TEST_KEY_F1, KEY_SPACE};
    // Lines follow the order of binding, not of keys. Each is command, blank, arguments, so a
    // command without arguments ends in a blank.
    EXPECT_EQ(Poll(), (std::vector<WString>{u"SCREENSHOT ", u"JUMP "}));
    input.down.clear();
    EXPECT_EQ(Poll(), (std::vector<WString>{u"JUMP "}));
    input.held.clear();
    input.up = {KEY_BINDINGS_TEST_KEY_F1};
    EXPECT_EQ(Poll(), (std::vector<WString>{u"RELEASED f1"}));

    // The engine's listener call polls the same way; without an input system nothing fires.
    Engine.PendingCommandLines.clear();
    GetBindCommand().OnInputFrame();
    EXPECT_EQ(Engine.PendingCommandLines, (std::vector<WString>{u"RELEASED f1"}));
    Engine.input = nullptr;
    EXPECT_TRUE(Poll().empty());
}

TEST_F(KeyBindingsTest, UnbindRemovesByTheStoredName) {
    Bind(u"KXK_A DOWN FIRST");
    Bind(u"KXK_A DOWN SECOND");
    Bind(u"KXK_MOUSESTART DOWN CLICK");
    Bind(u"KXK_F1 DOWN HELP");
    input.down = {KEY_BINDINGS_TEST_KEY_A, 255};
    EXPECT_EQ(Poll(), (std::vector<WString>{u"FIRST ", u"SECOND ", u"CLICK "}));

    // The name is compared without regard to case and every match goes, so both KXK_A bindings
    // disappear with one call.
    GetUnbindCommand().Execute(u"kxk_a");
    GetUnbindCommand().Execute(u"KXK_MOUSE0"); // same code, another name: stays
    ASSERT_EQ(KeyBindings.size(), 2u);
    EXPECT_EQ(KeyBindings[0].command, u"CLICK");
    EXPECT_EQ(KeyBindings[1].command, u"HELP");
    GetUnbindCommand().Execute(u"All");
    EXPECT_TRUE(KeyBindings.empty());
}
