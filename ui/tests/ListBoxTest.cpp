// The list box: choosing through its Ref function, opening and closing on the stack, the wheel, the
// menu below an open list, and the list's scroll bar.

#include "ui/ListBox.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Drives a list box of three entries with faked input and checks which entry is chosen and whether
// the list is open. Input sends one frame of keys, wheel and cursor position, and the box opens
// its list on the test's menu stack; Click then sends an entry the message that chooses it, which
// closes the list again. ChoiceFunc is what the box asks for the chosen name and tells about a
// change, and tests that need its answers register it before loading the box.
inline const RegistryName ChoiceFuncName("ChoiceFunc");

// Answers the chosen name and records every change.
class ChoiceFunc : public EngineObject<ChoiceFunc, MessageHandler, ChoiceFuncName> {
public:
    ChoiceFunc() {
        HandlerTable<ChoiceFunc>::Get().FillOnce([](HandlerTable<ChoiceFunc>& table) {
            table.Add(kxMenuItemInitSelectionName.id,
                      [](ChoiceFunc& self, void* payload, std::uint32_t, std::uint32_t) {
                          // The selection is answered by name, while a change arrives as the entry
                          // itself.
                          static_cast<kxMenuItemInitSelection*>(payload)->SelectName = self.chosen;
                      });
            table.Add(kxMenuItemSelectionChangedName.id,
                      [](ChoiceFunc& self, void* payload, std::uint32_t, std::uint32_t) {
                          self.changes.push_back(static_cast<kxMenuItemSelectionChanged*>(payload)->NewItem);
                      });
        });
    }
    WString chosen;
    std::vector<kxGameMenuItem*> changes;
};

class ListBoxTest : public WidgetFixture {
protected:
    // A list box of 100 x 20 at (10, 10) with the entries a, b and c.
    kxListBox* Box(const std::string& ref = R"(<Ref Func="Choice"/>)") {
        kxListBox* box = Load<kxListBox>(R"(<kxListBox><Pos x="10" y="10"/><Size x="100" y="20"/>)" + ref +
                                         R"(<WidgetProbe><Ref IntName="a"/></WidgetProbe>
            <WidgetProbe><Ref IntName="b"/></WidgetProbe><WidgetProbe><Ref IntName="c"/></WidgetProbe>
            </kxListBox>)");
        if (box != nullptr) {
            // A fresh stack with just the root, so a box from an earlier call is not left on it.
            stack = {&root};
        }
        return box;
    }
    static WidgetProbe* Entry(kxListBox* box, std::size_t i) {
        // at throws on an index past the list; the cast relies on Box filling the list with
        // WidgetProbe entries.
        return static_cast<WidgetProbe*>(box->List.Children.at(i));
    }
    void Input(kxListBox* box, float x, float y, std::set<std::uint32_t> down, float wheel = 0.0f) {
        input.Frame(std::move(down));
        input.move[2] = wheel;
        kxGameMenuInput payload;
        payload.Stack = &stack;
        payload.X = x;
        payload.Y = y;
        box->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
    void Click(kxGameMenuItem* entry) {
        kxMenuClicked click;
        click.Stack = &stack;
        entry->HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
    }
    WidgetProbe root; // the menu the list box stands in
    MenuStack stack;
    ChoiceFunc choice;
};

TEST_F(ListBoxTest, AClickOpensTheListAndAnEntryChosenClosesIt) {
    Register(choice, u"Choice");
    choice.chosen = u"B";
    kxListBox* box = Box();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->List.Children.size(), 3u);
    // The entries of the XML go to List, and the closed part gets none of them.
    EXPECT_TRUE(box->Box.Children.empty());
    EXPECT_EQ(box->GetSelection(), Entry(box, 1)); // names compared ignoring case
    // (50, 15) lies in the box, which spans 10 to 110 across and 10 to 30 down.
    Input(box, 50, 15, {255});
    ASSERT_TRUE(box->IsOpen(&stack));
    Click(Entry(box, 1)); // the chosen one again: closes without a change
    EXPECT_FALSE(box->IsOpen(&stack));
    EXPECT_TRUE(choice.changes.empty());
    Input(box, 50, 15, {255});
    Click(Entry(box, 2));
    EXPECT_FALSE(box->IsOpen(&stack));
    ASSERT_EQ(choice.changes.size(), 1u);
    EXPECT_EQ(choice.changes[0], Entry(box, 2));
    Input(box, 50, 15, {255});
    Input(box, 500, 500, {255}); // outside the list
    EXPECT_FALSE(box->IsOpen(&stack));
}

TEST_F(ListBoxTest, TheWheelStepsWithoutWrappingAndSkipsADisabledEntry) {
    struct Case {
        const char16_t* chosen;
        float wheel;
        std::size_t clicked; // 3: none
        bool disable = false;
    };
    // A positive wheel steps down the list, a negative one up. At an end the same entry is clicked
    // again, c for 1 and a for -1; an unknown choice starts at the first entry. With b disabled, a
    // step from a clicks nothing and does not go on to c.
    const Case cases[] = {
        {u"c", 1.0f, 2},    {u"a", -1.0f, 0},      {u"a", 1.0f, 1}, {u"c", -1.0f, 1},
        {u"none", 1.0f, 0}, {u"a", 1.0f, 3, true}, {u"a", 0.0f, 3},
    };
    Register(choice, u"Choice");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clicked) + " " + std::to_string(c.wheel));
        choice.chosen = c.chosen;
        // A new box for each case, so that click counts start at zero and a disabled entry does
        // not carry over.
        kxListBox* box = Box();
        ASSERT_NE(box, nullptr);
        if (c.disable) {
            Entry(box, 1)->enabled = 0;
        }
        Input(box, 50, 15, {}, c.wheel);
        EXPECT_FALSE(box->IsOpen(&stack));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Entry(box, i)->clicks, i == c.clicked ? 1 : 0);
        }
    }
}

TEST_F(ListBoxTest, WithoutARefFunctionTheFirstUnnamedEntryIsChosenAndClicksStillClose) {
    kxListBox* box = Box("");
    ASSERT_NE(box, nullptr);
    // Without a function the wanted name is empty, and the three entries have names, so none
    // matches; clearing c's name below makes it the selection.
    EXPECT_EQ(box->GetSelection(), nullptr);
    Input(box, 50, 15, {}, 1.0f);
    EXPECT_EQ(Entry(box, 0)->clicks, 1);
    Input(box, 50, 15, {255});
    ASSERT_TRUE(box->IsOpen(&stack));
    Click(Entry(box, 1));
    EXPECT_FALSE(box->IsOpen(&stack));
    Entry(box, 2)->IntName.clear();
    EXPECT_EQ(box->GetSelection(), Entry(box, 2));
}

TEST_F(ListBoxTest, TheMenuBelowAnOpenListIsUpdatedAndDrawnFirst) {
    kxListBox* box = Box();
    ASSERT_NE(box, nullptr);
    WidgetProbe below;
    // The box lies on top of the stack, so handling its own messages has to include updating and
    // drawing the menu below it.
    stack = {&below, box};
    kxGameMenuUpdate update;
    update.Stack = &stack;
    box->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    EXPECT_EQ(below.updates, 1);
    EXPECT_EQ(Entry(box, 0)->updates, 1);
    kxGameMenuRender render;
    render.Stack = &stack;
    box->HandleMessage(kxGameMenuRenderName.id, &render, sizeof(render), 0);
    // One draw for the menu below plus three for the entries.
    ASSERT_EQ(drawOrder.size(), 4u);
    EXPECT_EQ(drawOrder[0], &below);
    EXPECT_EQ(drawOrder[1], Entry(box, 0));
}

TEST_F(ListBoxTest, ATallListGetsAScrollBarThatGoesBackToTheTopWhenItFits) {
    kxListBox* box = Box();
    ASSERT_NE(box, nullptr);
    // With the automatic height on, the 15 set next could be replaced by the layout.
    box->List.AutoSize[1] = 0;
    box->List.Size = {100.0f, 15.0f};
    for (std::size_t i = 0; i < 3; ++i) {
        // Entries stacked 10 high reach from 0 to 30, twice the list's height of 15, so a scroll
        // bar is needed.
        Entry(box, i)->rect = {0.0f, 10.0f * static_cast<float>(i), 100.0f,
                               10.0f * static_cast<float>(i + 1)};
    }
    kxGameMenuUpdate update;
    box->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    EXPECT_EQ(box->List.HasScrollBar, 1);
    EXPECT_EQ(box->List.ScrollBar.ScrollStep[1], 20.0f);
    EXPECT_EQ(box->List.ScrollBar.ScrollTotal[1], 30.0f);
    box->List.ScrollBar.ScrollValue[1] = 10.0f;
    // 40 is more than the entries' 30: the bar goes, and the 10 scrolled so far must go with it or
    // the entries would stay shifted.
    box->List.Size.y = 40.0f;
    box->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    EXPECT_EQ(box->List.HasScrollBar, 0);
    EXPECT_EQ(box->List.ScrollBar.ScrollValue[1], 0.0f);
}

} // namespace
