// The button: its elements, hover activation, clicks and double clicks.

#include "ui/Button.h"

#include "ui/tests/MenuFixture.h"
#include "ui/tests/TestInput.h"

#include <gtest/gtest.h>

namespace {

// The code Frame puts among the pressed keys for a mouse press.
constexpr std::uint32_t MOUSE0 = 255;

class ButtonTest : public MenuFixture {
protected:
    // One input frame with the cursor at (x, y) and, when `press`, the first mouse button going down.
    void Frame(float x, float y, float time, bool press, std::int32_t inside = 1) {
        // Keys last for one frame only: without the clear a press would carry over into the next
        // call.
        input.down.clear();
        if (press) {
            input.down.insert(MOUSE0);
        }
        kxGameMenuInput payload;
        payload.Stack = &stack;
        payload.X = payload.ScreenX = x;
        payload.Y = payload.ScreenY = y;
        payload.Time = time;
        // With 0 the payload says that the input is not meant for this button, wherever the cursor
        // is.
        payload.Inside = inside;
        button.HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
    void Parse(const WString& element, const MenuAttributes& attributes) {
        MenuLoader loader;
        button.ParseElement(loader, element, attributes);
    }

    TestInput input;
    MenuStack stack;
    TestButton button; // rectangle 10, 20 to 110, 70
};

TEST_F(ButtonTest, HoverActivatesInsideTheRectangleWithItsLeftAndTopEdges) {
    RecordingFunc& on = Function(u"On");
    Parse(u"Activate", {{u"Func", u"On"}});
    struct Case {
        float x, y;
        std::uint8_t active;
    };
    // The right and bottom edges are outside, so neighbouring buttons never share a point. The
    // active cases are kept apart by inactive ones, which makes the first and the fourth two
    // separate entries and gives the two activations counted below.
    const Case cases[] = {{10.0f, 20.0f, 1}, {110.0f, 30.0f, 0}, {50.0f, 70.0f, 0}, {109.9f, 69.9f, 1},
                          {9.5f, 30.0f, 0},  {-0.5f, 30.0f, 0},  {60.0f, 19.0f, 0}};
    for (const Case& c : cases) {
        Frame(c.x, c.y, 0.0f, false);
        EXPECT_EQ(button.Active, c.active) << c.x << "," << c.y;
    }
    // One activation per entry.
    EXPECT_EQ(on.Of(kxMenuActivateName).size(), 2u);
    // Input not meant for the button deactivates it.
    Frame(50.0f, 30.0f, 0.0f, false);
    // The cursor has not moved; Inside alone ends the activation.
    Frame(50.0f, 30.0f, 0.0f, false, 0);
    EXPECT_EQ(button.Active, 0);
}

// A double-click function alone does not make a button react: it is never activated, so even two
// presses 0.1 seconds apart reach nothing.
TEST_F(ButtonTest, AButtonWithoutClickOrActivationFunctionsIgnoresTheMouse) {
    RecordingFunc& twice = Function(u"Twice");
    Parse(u"DoubleClicked", {{u"Func", u"Twice"}});
    Frame(50.0f, 30.0f, 0.0f, true);
    Frame(50.0f, 30.0f, 0.1f, true);
    EXPECT_EQ(button.Active, 0);
    EXPECT_TRUE(twice.received.empty());
}

TEST_F(ButtonTest, ADisabledButtonWithTotalClearKeepsItsActivationUntilTheCursorLeaves) {
    RecordingFunc& click = Function(u"Click");
    RecordingFunc& gate = Function(u"Gate");
    Parse(u"Clicked", {{u"Func", u"Click"}});
    Frame(50.0f, 30.0f, 0.0f, false);
    ASSERT_EQ(button.Active, 1);
    // Disabled only after the button became active, to see what happens to an activation that
    // already exists.
    gate.enabled = 0;
    Parse(u"Enabled", {{u"Func", u"Gate"}, {u"Total", u"0"}});
    // With Total 0 the press is swallowed, yet the activation stays.
    Frame(50.0f, 30.0f, 0.0f, true);
    EXPECT_EQ(button.Active, 1);
    EXPECT_TRUE(click.Of(kxMenuClickedName).empty());
    Frame(500.0f, 30.0f, 0.0f, false);
    EXPECT_EQ(button.Active, 0);
    // Back inside, the disabled button is not activated again.
    Frame(50.0f, 30.0f, 0.0f, true);
    EXPECT_EQ(button.Active, 0); // not activatable while disabled
    EXPECT_TRUE(click.Of(kxMenuClickedName).empty());

    // With Total 1 a disabled button is deactivated at once.
    gate.enabled = 1;
    Frame(50.0f, 30.0f, 0.0f, false);
    ASSERT_EQ(button.Active, 1);
    gate.enabled = 0;
    // Set directly on the field, as the attribute was read from the element before.
    button.Total = 1;
    Frame(50.0f, 30.0f, 0.0f, false);
    EXPECT_EQ(button.Active, 0);
}

TEST_F(ButtonTest, PressesWithinHalfASecondOfTheLastSingleClickAreDoubleClicks) {
    RecordingFunc& click = Function(u"Click");
    RecordingFunc& twice = Function(u"Twice");
    Parse(u"Clicked", {{u"Func", u"Click"}});
    // Without DoubleClicked functions every press is a single click.
    Frame(50.0f, 30.0f, 0.0f, true);
    Frame(50.0f, 30.0f, 0.3f, true);
    EXPECT_EQ(click.Of(kxMenuClickedName).size(), 2u);

    Parse(u"DoubleClicked", {{u"Func", u"Twice"}, {u"After", u"1"}});
    // Drops the two single clicks from above, so the counts below start at zero.
    click.received.clear();
    // 10.0 is the single click. 10.3 and 10.45 are measured from it, not from each other: 0.45 is
    // still below 0.5, so both are double clicks and neither starts a new interval.
    for (float time : {10.0f, 10.3f, 10.45f}) {
        Frame(50.0f, 30.0f, time, true);
    }
    EXPECT_EQ(click.Of(kxMenuClickedName).size(), 1u);
    const auto doubles = twice.Of(kxMenuClickedName);
    ASSERT_EQ(doubles.size(), 2u);
    EXPECT_EQ(doubles[0].stack, &stack);
    // The parameters hold the attributes up to Func; After comes later and is missing.
    EXPECT_EQ(NamesOf(doubles[0].params), "Func");
    // Each double click first asks the function whether it is enabled.
    EXPECT_EQ(twice.Of(kxMenuEnabledName).size(), 2u);
    // A double-click function that disables itself is not clicked.
    twice.enabled = 0;
    // 0.49 seconds after the single click, so only the disabled function stops this one.
    Frame(50.0f, 30.0f, 10.49f, true);
    EXPECT_EQ(twice.Of(kxMenuClickedName).size(), 2u);
    // Leaving the button forgets the last click.
    Frame(500.0f, 30.0f, 10.5f, false);
    // -1 stands for no earlier click, so the next press is a single click.
    EXPECT_FLOAT_EQ(button.LastClickTime, -1.0f);
}

// Two elements and one function added by message share one click list. A function's parameters
// depend on where Func stands among the attributes: Sound before it is passed on, Sound after it
// is not.
TEST_F(ButtonTest, ClickedElementsAndAddedFunctionsRunInOrderWithTheirParameters) {
    RecordingFunc& fromFile = Function(u"FromFile");
    RecordingFunc& soundFirst = Function(u"SoundFirst");
    RecordingFunc added;
    Parse(u"Clicked", {{u"Func", u"FromFile"}, {u"Sound", u"click.wav"}});
    Parse(u"Clicked", {{u"Sound", u"other.wav"}, {u"Func", u"SoundFirst"}});
    kxAddMenuFunc add{u"Clicked", &added};
    SendAddMenuFunc(&button, add, 0);
    // The button has no list of this name, so the message adds nothing and the size below stays 3.
    kxAddMenuFunc ignored{u"Hovered", &added};
    SendAddMenuFunc(&button, ignored, 0);
    ASSERT_EQ(button.ClickedFunctions.size(), 3u);
    // A function added by message goes in front of those from the elements.
    EXPECT_EQ(button.ClickedFunctions[0].Function, &added);
    // The button has one click sound, and the last element read sets it.
    EXPECT_EQ(button.ClickSound, u"other.wav");

    button.Init();
    EXPECT_EQ(fromFile.Of(kxMenuItemInitName).size(), 1u);
    Frame(50.0f, 30.0f, 0.0f, true);
    ASSERT_EQ(fromFile.Of(kxMenuClickedName).size(), 1u);
    EXPECT_EQ(NamesOf(fromFile.Of(kxMenuClickedName)[0].params), "Func");
    EXPECT_EQ(fromFile.Of(kxMenuClickedName)[0].item, &button);
    EXPECT_EQ(NamesOf(soundFirst.Of(kxMenuClickedName)[0].params), "Func Sound");
    EXPECT_EQ(added.Of(kxMenuClickedName).size(), 1u);
    // A function added by message has no element and so no parameters.
    EXPECT_TRUE(added.Of(kxMenuClickedName)[0].params.entries.empty());
}

TEST_F(ButtonTest, ElementsSetPositionAlignmentAndColours) {
    // y is not a number and leaves Pos.y at 0; since it follows Func it is not among the
    // function's parameters either.
    Parse(u"Pos", {{u"x", u"12.5"}, {u"Func", u"Where"}, {u"y", u"oops"}});
    Parse(u"Align", {{u"x", u"Center"}, {u"y", u"Max"}});
    // This value does not move the alignment away from the centre set before.
    Parse(u"Align", {{u"x", u"Middle"}});
    Parse(u"SelectedColor", {{u"r", u"0.1"}, {u"Extra", u"1"}});
    // Both colour names write the same field, so 0.2 replaces 0.1.
    Parse(u"HighlightedColor", {{u"r", u"0.2"}});
    Parse(u"Color", {{u"g", u"0.5"}, {u"Func", u"Paint"}, {u"Shade", u"3"}});
    EXPECT_FLOAT_EQ(button.Pos.x, 12.5f);
    EXPECT_FLOAT_EQ(button.Pos.y, 0.0f);
    EXPECT_EQ(button.PosFunction.Name, u"Where");
    EXPECT_EQ(NamesOf(button.PosFunction.Params), "Func x");
    EXPECT_EQ(button.AlignX, kxButton::ALIGN_CENTER);
    EXPECT_EQ(button.AlignY, kxButton::ALIGN_MAX);
    EXPECT_FLOAT_EQ(button.SelectedColor[0], 0.2f);
    EXPECT_FLOAT_EQ(button.Color[1], 0.5f);
    EXPECT_EQ(button.ColorFunction.Name, u"Paint");
    // Unlike Pos, Color passes on just the attribute it has no use for itself: g and Func are left
    // out.
    EXPECT_EQ(NamesOf(button.ColorFunction.Params), "Shade");

    kxMenuColor colour;
    button.HandleMessage(kxMenuColorName.id, &colour, sizeof(colour), 0);
    EXPECT_FLOAT_EQ(colour.G, 0.5f);
    EXPECT_EQ(colour.Active, 0u);
    // An active button answers with its selected colour and reports itself active.
    button.Active = 1;
    button.HandleMessage(kxMenuColorName.id, &colour, sizeof(colour), 0);
    EXPECT_FLOAT_EQ(colour.R, 0.2f);
    EXPECT_EQ(colour.Active, 1u);
    EXPECT_EQ(colour.Item, &button);
    // Without hover activation the button answers with its normal colour although Active is still
    // 1.
    button.HoverActivation = 0;
    button.HandleMessage(kxMenuColorName.id, &colour, sizeof(colour), 0);
    EXPECT_FLOAT_EQ(colour.R, 1.0f);
}

} // namespace
