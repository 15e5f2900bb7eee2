// The text entry field: limits, keys, submitting, the blink, clicks with their parameters, activation
// over other fields and dialogs, and handing the menu's messages on to the entry before it.

#include "ui/TextField.h"

#include "render/Font.h"
#include "ui/ConsoleInput.h"
#include "ui/Dialog.h"
#include "ui/FontTable.h"
#include "ui/GdiFont.h"
#include "ui/tests/FontFixture.h"
#include "ui/tests/MenuFixture.h"
#include "ui/tests/TestInput.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Keys that go down this frame also answer the repeat query; listeners are counted.
class KeyInput : public TestInput {
public:
    bool KeyRepeat(std::uint32_t code, float, float) override { return down.count(code) != 0; }
    // Duplicates are kept, so a field that registered twice would show up in the listener counts.
    void AddListener(InputTextListener* listener) override { listeners.push_back(listener); }
    // std::erase returns how many entries it removed, so the result tells whether the listener was
    // registered.
    bool RemoveListener(InputTextListener* listener) override { return std::erase(listeners, listener) != 0; }
    std::vector<InputTextListener*> listeners;
};

const RegistryName RecordingFieldName("RecordingField");

// A field that records what it submits.
class RecordingField : public EngineObject<RecordingField, kxTextField, RecordingFieldName> {
public:
    // A submitting field sends kxTextChanged to itself. Handling that message in the derived class
    // records each submission in order, without a menu or a receiver around the field.
    RecordingField() {
        HandlerTable<RecordingField>::Get().FillOnce([](HandlerTable<RecordingField>& table) {
            table.Add(kxTextChangedName.id,
                      &DispatchMenuMessage<RecordingField, kxTextChanged, &RecordingField::OnTextChanged>);
        });
    }
    void OnTextChanged(kxTextChanged& payload) { submitted.push_back(payload.Text); }
    std::vector<WString> submitted;
};

class TextFieldTest : public ::testing::Test {
protected:
    // Sends one input step with the given keys down and clears them again, so a key counts for
    // that single message. Without keys it is a plain frame, enough to trigger the limits and
    // AutoChanged.
    void Input(kxTextField& target, std::set<std::uint32_t> keys = {}) {
        input.down = std::move(keys);
        kxGameMenuInput payload;
        payload.Stack = &stack;
        target.HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
        input.down.clear();
    }
    // Sends the click straight to the field. The parameters travel in the payload, and the stack
    // goes with it because activation adds the field there.
    void Click(kxTextField& target, VarTree params) {
        kxMenuClicked payload;
        payload.Params = std::move(params);
        payload.Stack = &stack;
        target.HandleMessage(kxMenuClickedName.id, &payload, sizeof(payload), 0);
    }
    // Asks the field for its text as a menu would and returns what it wrote into the payload.
    // Drawing 1 asks for the cursor's mark as well, 0 for the bare text. Asking is not free of
    // effects: the field may shorten its own text to its limits.
    static WString Shown(kxTextField& target, std::uint8_t drawing = 1, Font* font = nullptr) {
        kxMenuText payload;
        payload.Font = font;
        payload.Drawing = drawing;
        target.HandleMessage(kxMenuTextName.id, &payload, sizeof(payload), 0);
        return payload.Text;
    }
    static void Advance(kxTextField& target, float dt) {
        kxGameMenuUpdate payload;
        payload.DeltaTime = dt;
        target.HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    }

    KeyInput input;
    MenuStack stack;
    // Declared last and therefore destroyed first, while the input system and the stack still
    // exist.
    RecordingField field;
};

TEST_F(TextFieldTest, StartsEmptyWithItsDefaults) {
    EXPECT_TRUE(field.text.empty());
    EXPECT_EQ(field.cursorPosition, 0);
    EXPECT_EQ(field.focused, 0);
    EXPECT_EQ(field.MinChars, 0);
    EXPECT_EQ(field.MaxChars, 64);
    EXPECT_EQ(field.MaxSize, 1000.0f);
    EXPECT_EQ(field.AutoFocus, 1);
    EXPECT_EQ(field.AutoChanged, 0);
    EXPECT_EQ(field.AutoDeactivate, 1);
    // The derived class must still answer to the base's name.
    EXPECT_TRUE(field.IsA(kxTextFieldName.id));
}

TEST_F(TextFieldTest, ClickActivatesAndTakesTheTyping) {
    field.text = u"abc";
    Click(field, VarTree());
    EXPECT_EQ(field.focused, 1);
    // Activation puts the cursor behind the existing text, here after three characters.
    EXPECT_EQ(field.cursorPosition, 3);
    EXPECT_EQ(stack, (MenuStack{&field}));
    EXPECT_EQ(input.listeners, (std::vector<InputTextListener*>{&field}));
    // A second activation changes nothing.
    Click(field, VarTree());
    EXPECT_EQ(stack.size(), 1u);
    // Undoes both effects of the activation, the stack entry and the listener, but leaves the text
    // alone.
    DeactivateMenuItem(&field, &stack);
    EXPECT_EQ(field.focused, 0);
    EXPECT_TRUE(stack.empty());
    EXPECT_TRUE(input.listeners.empty());
    EXPECT_EQ(field.text, u"abc");
}

TEST_F(TextFieldTest, CursorKeysDeleteAndEscape) {
    field.text = u"abcd";
    field.cursorPosition = 4;
    struct Case {
        std::uint32_t key;
        const char16_t* text;
        std::int32_t cursor;
    };
    // The cases build on one another and cannot be reordered. From "abcd" with the cursor at 4,
    // Left goes to 3 and Delete takes the "d" behind it; after the way down to 0, Delete takes the
    // "a". The last key, 1, is Escape: it empties the text and resets the cursor.
    const Case cases[] = {
        {211, u"abcd", 4}, // Delete at the end does nothing
        {205, u"abcd", 4}, // Right stops at the end
        {203, u"abcd", 3}, {211, u"abc", 3}, {203, u"abc", 2},
        {203, u"abc", 1},  {203, u"abc", 0}, {203, u"abc", 0}, // Left stops at 0
        {211, u"bc", 0},   {205, u"bc", 1},  {1, u"", 0},
    };
    for (const Case& c : cases) {
        Input(field, {c.key});
        EXPECT_EQ(field.text, c.text) << c.key;
        EXPECT_EQ(field.cursorPosition, c.cursor) << c.key;
    }
    // None of these keys submits, not even Escape, which changes the whole text.
    EXPECT_TRUE(field.submitted.empty());
}

TEST_F(TextFieldTest, BelowMinCharsNoKeyWorksAndNothingIsHandedOn) {
    TestItem below;
    stack = {&below, &field};
    field.MinChars = 3;
    field.text = u"ab";
    field.cursorPosition = 2;
    // Both Enter codes, 28 and 156, then Escape, Left and Delete. With two characters against a
    // minimum of three, all of them must be ignored, and the entry below must not see the input
    // either.
    for (std::uint32_t key : {28u, 156u, 1u, 203u, 211u}) {
        Input(field, {key});
    }
    EXPECT_EQ(field.text, u"ab");
    EXPECT_EQ(field.cursorPosition, 2);
    EXPECT_TRUE(field.submitted.empty());
    EXPECT_TRUE(below.inputs.empty());
    // The minimum is inclusive: with exactly three characters Enter submits, and the input reaches
    // the entry below again.
    field.text = u"abc";
    Input(field, {28});
    EXPECT_EQ(field.submitted, (std::vector<WString>{u"abc"}));
    EXPECT_EQ(below.inputs.size(), 1u);
}

TEST_F(TextFieldTest, MaxCharsCutsAtTheNextInputOrText) {
    field.MaxChars = 32;
    const WString forty(40, u'x');
    // Assigning the text directly goes past the limit; the cut happens at the next input message.
    field.text = forty;
    Input(field);
    EXPECT_EQ(field.text, WString(32, u'x'));
    field.text = forty;
    // A request for the text cuts as well, and the cursor has to follow from 40 to 32, or it would
    // point behind the end.
    field.cursorPosition = 40;
    EXPECT_EQ(Shown(field, 0), WString(32, u'x'));
    EXPECT_EQ(field.text.size(), 32u);
    EXPECT_EQ(field.cursorPosition, 32);
}

TEST_F(TextFieldTest, EnterSubmitsAndKeepsTheKeyboardOnlyWithAutoFocus) {
    for (std::uint8_t autoFocus : {1, 0}) {
        RecordingField entry;
        stack.clear();
        Click(entry, VarTree());
        entry.AutoFocus = autoFocus;
        entry.text = u"go";
        // The two rounds also cover both Enter codes: 28 with AutoFocus, 156 without.
        Input(entry, {autoFocus ? 28u : 156u});
        // The cast makes the message show a number; a std::uint8_t would be printed as a
        // character.
        EXPECT_EQ(entry.submitted, (std::vector<WString>{u"go"})) << int(autoFocus);
        EXPECT_EQ(entry.focused, autoFocus);
        EXPECT_EQ(stack.size(), autoFocus ? 1u : 0u);
        EXPECT_EQ(input.listeners.size(), autoFocus ? 1u : 0u);
        // The entry ends with this round, so the one that kept the focus must leave the stack and
        // the listeners first.
        DeactivateMenuItem(&entry, &stack);
    }
}

TEST_F(TextFieldTest, AutoChangedSubmitsOnEveryInput) {
    field.AutoChanged = 1;
    field.text = u"a";
    // No key is down and the text does not change between the two steps, yet each of them submits.
    Input(field);
    Input(field);
    EXPECT_EQ(field.submitted, (std::vector<WString>{u"a", u"a"}));
}

TEST_F(TextFieldTest, CursorBlinksWithTheSineOfTenTimesTheTime) {
    field.text = u"ab";
    Click(field, VarTree());
    // Set after the click, because activation moves the cursor to the end.
    field.cursorPosition = 1;
    // The mark's place is kept in the dark phase by a blank, so the text after it does not jump as
    // the cursor blinks.
    EXPECT_EQ(Shown(field), u"a b"); // sin 0 is not above 0
    Advance(field, 0.1f);            // sin 1 > 0
    EXPECT_EQ(Shown(field), u"a_b");
    EXPECT_EQ(Shown(field, 0), u"ab"); // not asked for the cursor
    // The times add up: 0.1 + 0.3 = 0.4 gives sin 4, about -0.76, and another 0.3 gives sin 7,
    // about 0.66.
    Advance(field, 0.3f);              // sin 4 < 0
    EXPECT_EQ(Shown(field), u"a b");
    Advance(field, 0.3f); // sin 7 > 0
    EXPECT_EQ(Shown(field), u"a_b");
    DeactivateMenuItem(&field, &stack);
    EXPECT_EQ(Shown(field), u"ab");
}

TEST_F(TextFieldTest, ClickParametersAndActions) {
    field.text = u"abc";
    // Set to 0 beforehand to show that a click without this parameter puts it back to 1, unlike
    // the other settings, which stay as they are.
    field.AutoDeactivate = 0;
    Click(field, Params({{u"MinChars", u"2"},
                         {u"MaxChars", u"10"},
                         {u"MaxSize", u"90.7"},
                         {u"AutoFocus", u"0"},
                         {u"AutoChanged", u"1"},
                         {u"Clear", u"1"}}));
    EXPECT_EQ(field.MinChars, 2);
    EXPECT_EQ(field.MaxChars, 10);
    // The fraction of 90.7 is dropped, not rounded.
    EXPECT_EQ(field.MaxSize, 90.0f);
    EXPECT_EQ(field.AutoFocus, 0);
    EXPECT_EQ(field.AutoChanged, 1);
    EXPECT_EQ(field.AutoDeactivate, 1); // not set: back to 1
    // Clear=1 empties without focusing.
    EXPECT_TRUE(field.text.empty());
    EXPECT_EQ(field.focused, 0);
    EXPECT_TRUE(stack.empty());
    // Unset parameters keep their values.
    Click(field, Params({{u"Toggle", u"1"}}));
    EXPECT_EQ(field.MaxChars, 10);
    EXPECT_EQ(field.focused, 1);
    // The same parameter works both ways: the first Toggle gave the field the focus, the second
    // takes it away.
    Click(field, Params({{u"Toggle", u"1"}}));
    EXPECT_EQ(field.focused, 0);
    Click(field, VarTree());
    Click(field, Params({{u"Deselect", u"1"}}));
    EXPECT_EQ(field.focused, 0);
    EXPECT_TRUE(stack.empty());
    field.text = u"sent";
    Click(field, Params({{u"Submit", u"1"}}));
    EXPECT_EQ(field.submitted, (std::vector<WString>{u"sent"}));
    // Submitting through a click sends the text without activating the field.
    EXPECT_EQ(field.focused, 0);
}

TEST_F(TextFieldTest, ActivationDeactivatesOtherFieldsAndRootsButNotDialogs) {
    TestItem root;
    // Set by hand, since nothing in this test activates the root.
    root.Active = 1;
    kxDialog dialog;
    RecordingField first;
    stack = {&root, &dialog};
    Click(first, VarTree());
    // The root is only deactivated; the dialog is left alone.
    EXPECT_EQ(root.deactivations, 1);
    // The deactivated root keeps its place in the stack, unlike another text field, which the next
    // activation removes.
    EXPECT_EQ(stack, (MenuStack{&root, &dialog, &first}));
    Click(field, VarTree());
    EXPECT_EQ(first.focused, 0);
    EXPECT_EQ(stack, (MenuStack{&root, &dialog, &field}));
    // Each of the two activations deactivated the root once.
    EXPECT_EQ(root.deactivations, 2);
    EXPECT_EQ(input.listeners, (std::vector<InputTextListener*>{&field}));
    // Without AutoDeactivate the others keep the focus.
    first.AutoDeactivate = 0;
    kxMenuActivate activate;
    activate.Stack = &stack;
    // Called directly, because a click without the parameter would set AutoDeactivate back to 1
    // first.
    first.OnActivate(activate);
    EXPECT_EQ(stack, (MenuStack{&root, &dialog, &field, &first}));
    EXPECT_EQ(field.focused, 1);
    DeactivateMenuItem(&first, &stack);
    DeactivateMenuItem(&field, &stack);
}

TEST_F(TextFieldTest, InputUpdateAndRenderGoToTheEntryBefore) {
    TestItem below;
    stack = {&below};
    // Without this parameter the activation would also deactivate the entry below.
    Click(field, Params({{u"AutoDeactivate", u"0"}}));
    ASSERT_EQ(stack, (MenuStack{&below, &field}));
    Input(field);
    kxGameMenuRender render;
    render.Stack = &stack;
    field.HandleMessage(kxGameMenuRenderName.id, &render, sizeof(render), 0);
    EXPECT_EQ(below.inputs.size(), 1u);
    EXPECT_EQ(below.renders.size(), 1u);
    // First in the list: nothing is handed on.
    stack = {&field, &below};
    Input(field);
    EXPECT_EQ(below.inputs.size(), 1u);
    DeactivateMenuItem(&field, &stack);
}

using TextFieldFontTest = FontFixture;

TEST_F(TextFieldFontTest, MaxSizeCutsTheTextToItsWidthInTheFont) {
    GdiFont* font =
        MakeFont(1 | 2 | 4 | 8, u"Arial", 24, false, 0.0f, 0.0f, Colour4{1, 1, 1, 1}, Colour4{0, 0, 0, 1});
    ASSERT_NE(font, nullptr);
    kxTextField field;
    field.MaxSize = 110.0f;
    field.text = u"WWWWWWWWWWWWWWWWWWWW";
    // Makes sure the text really is too wide; otherwise the checks below would pass without a cut.
    ASSERT_GT(font->GetTextWidth(field.text), 110.0f);
    kxMenuText payload;
    payload.Font = font;
    // Called directly: the cut needs neither focus nor a stack, just a font in the payload.
    field.UpdateText(payload);
    EXPECT_FALSE(field.text.empty());
    EXPECT_LE(font->GetTextWidth(field.text), 110.0f);
    // Together with the check before it this pins down the longest fitting text: it fits, and one
    // more "W" would not.
    EXPECT_GT(font->GetTextWidth(field.text + u"W"), 110.0f);
    EXPECT_EQ(payload.Text, field.text);
    delete font;
}

// The console's line is not cut to its width: a longer line shows the part that fits, around the cursor.
TEST_F(TextFieldFontTest, TheConsoleLineShowsThePartAroundTheCursor) {
    GdiFont* font =
        MakeFont(1 | 2 | 4 | 8, u"Arial", 24, false, 0.0f, 0.0f, Colour4{1, 1, 1, 1}, Colour4{0, 0, 0, 1});
    ASSERT_NE(font, nullptr);
    kxConsoleInput field;
    EXPECT_EQ(field.MaxChars, CONSOLE_LINE_CHARS);
    // Set directly instead of by a click, so the test needs no stack and no input system.
    field.focused = 1;
    // Counting numbers: every shown part is found at one place only.
    WString line;
    // The last number may run past 300 characters; the resize afterwards trims the line to exactly
    // that length.
    for (int i = 0; line.size() < 300; ++i) {
        line += WidenString(std::to_string(i).c_str()) + u",";
    }
    line.resize(300);
    ASSERT_GT(font->GetTextWidth(line), field.MaxSize);
    for (const std::int32_t cursor : {300, 0, 150}) {
        SCOPED_TRACE(cursor);
        field.text = line;
        field.cursorPosition = cursor;
        // Drawing is not set, so no cursor mark is mixed in and the result can be searched for in
        // the line.
        kxMenuText payload;
        payload.Font = font;
        field.UpdateText(payload);
        EXPECT_EQ(field.text, line) << "the text keeps its length";
        EXPECT_LE(font->GetTextWidth(payload.Text), field.MaxSize);
        // Keeps a nearly empty part from passing, since the width check alone would accept it.
        EXPECT_GT(payload.Text.size(), 20u);
        // The shown part is the text around the cursor.
        const std::size_t at = line.find(payload.Text);
        ASSERT_NE(at, WString::npos) << ToNarrow(payload.Text);
        // The cursor must lie within the part or at its edge. For cursor 0 this forces the part to
        // start at 0; for 300 the next check forces it to reach the line's end; for 150 it must
        // begin at or before 150 and end at or after it.
        EXPECT_LE(at, static_cast<std::size_t>(cursor));
        EXPECT_GE(at + payload.Text.size(), static_cast<std::size_t>(cursor));
    }
    // Drawn: the cursor's mark ends the line shown while the cursor is at the end.
    field.cursorPosition = 300;
    kxMenuText drawn;
    drawn.Font = font;
    drawn.Drawing = 1;
    field.UpdateText(drawn);
    // The mark takes room of its own, so it has to fit into the width together with the text.
    EXPECT_LE(font->GetTextWidth(drawn.Text), field.MaxSize);
    ASSERT_FALSE(drawn.Text.empty());
    // Either character is right, depending on the phase of the blink.
    EXPECT_TRUE(drawn.Text.back() == u'_' || drawn.Text.back() == u' ');
    // The character before the mark is the line's last one, so the mark was added and did not
    // replace any text.
    EXPECT_EQ(drawn.Text[drawn.Text.size() - 2], line.back());
    delete font;
}

} // namespace
