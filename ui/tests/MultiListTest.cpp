// The item list: the initial selection, Prev and Next, Cycle, clicks that close a pop-up list, the
// layout's scroll bar and an Items function that runs at every update.

#include "ui/MultiList.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// A template argument of the class below, so it needs static storage and has to be declared ahead
// of it.
inline const RegistryName SelectionFuncName("SelectionFunc");

// The Ref and Items function of a list: answers the initial selection, records every change and
// appends a probe for every Items message while `append` is set.
class SelectionFunc : public EngineObject<SelectionFunc, MessageHandler, SelectionFuncName> {
public:
    SelectionFunc() {
        // The table belongs to the class and its handlers capture nothing: the object they act on
        // comes in as self. The payload casts are unchecked, so each id must stay paired with its
        // own payload type.
        HandlerTable<SelectionFunc>::Get().FillOnce([](HandlerTable<SelectionFunc>& table) {
            // The answer goes back through the payload, in SelectName.
            table.Add(kxMenuItemInitSelectionName.id,
                      [](SelectionFunc& self, void* payload, std::uint32_t, std::uint32_t) {
                          static_cast<kxMenuItemInitSelection*>(payload)->SelectName = self.initial;
                      });
            table.Add(kxMenuItemSelectionChangedName.id,
                      [](SelectionFunc& self, void* payload, std::uint32_t, std::uint32_t) {
                          self.changes.push_back(static_cast<kxMenuItemSelectionChanged*>(payload)->NewItem);
                      });
            table.Add(kxMenuItemUpdateItemsName.id, [](SelectionFunc& self, void* payload, std::uint32_t,
                                                       std::uint32_t) {
                // Children leads to the list's own vector, so the new probe is in the list at
                // once. The flag is off while the lists load, which keeps them at the probes in
                // their XML.
                if (self.append) {
                    static_cast<kxMenuItemUpdateItems*>(payload)->Children->push_back(new WidgetProbe);
                }
            });
        });
    }
    WString initial;
    std::vector<kxGameMenuItem*> changes;
    bool append = false;
};

class MultiListTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        Register(selection, u"Selection");
    }
    // A list of three probes named One, Two and Three, 20 high each, in an area of the height.
    kxMultiList* List(const char* initial, int height = 100) {
        // Has to be set before Load, because the function is asked for the initial selection while
        // the list loads.
        selection.initial = ToWide(initial);
        return Load<kxMultiList>("<kxMultiList><Ref Func=\"Selection\"/><Items Func=\"Selection\"/>"
                                 "<Size x=\"100\" y=\"" +
                                 std::to_string(height) +
                                 "\"/><Next x=\"3\"/>"
                                 "<WidgetProbe><Ref IntName=\"One\"/></WidgetProbe>"
                                 "<WidgetProbe><Ref IntName=\"Two\"/></WidgetProbe>"
                                 "<WidgetProbe><Ref IntName=\"Three\"/></WidgetProbe></kxMultiList>");
    }
    void Click(kxMultiList* list, VarTree params, kxGameMenuItem* item = nullptr) {
        kxMenuClicked click;
        click.Params = std::move(params);
        click.Stack = &stack;
        click.Item = item;
        list->HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
    }
    static kxGameMenuItem* At(kxMultiList* list, std::size_t i) { return list->ItemArea.Children.at(i); }

    SelectionFunc selection;
    MenuStack stack;
};

TEST_F(MultiListTest, TheInitialSelectionIsTheChildOfThatName) {
    // The name matches without regard to case: two selects the child Two. The initial selection is
    // reported as a change like a later one, so one entry is expected.
    kxMultiList* list = List("two");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Next[0], 3);
    EXPECT_EQ(list->CurrentItem, At(list, 1));
    EXPECT_EQ(selection.changes, (std::vector<kxGameMenuItem*>{At(list, 1)}));
    selection.changes.clear();
    kxMultiList* none = List("Four");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->CurrentItem, nullptr);
    EXPECT_TRUE(selection.changes.empty());
    // Index 0 comes back for no selection as well as for the first item, so CurrentItem is what
    // tells the two apart.
    EXPECT_EQ(none->GetCurrentIndex(), 0);
}

TEST_F(MultiListTest, PrevAndNextStopAtTheEndsWhileCycleWraps) {
    kxMultiList* list = List("One");
    ASSERT_NE(list, nullptr);
    // Drops the change reported for the initial selection, so that the checks below see the
    // clicks' changes alone.
    selection.changes.clear();
    Click(list, Params({{u"Prev", u"1"}}));
    EXPECT_TRUE(selection.changes.empty());
    Click(list, Params({{u"Next", u"1"}}));
    Click(list, Params({{u"Next", u"1"}}));
    Click(list, Params({{u"Next", u"1"}})); // on the last
    // Three Next clicks give two changes, to Two and to Three. The third has nowhere to go, and a
    // click that moves nothing is not reported.
    EXPECT_EQ(selection.changes, (std::vector<kxGameMenuItem*>{At(list, 1), At(list, 2)}));
    EXPECT_EQ(list->GetCurrentIndex(), 2);
    struct Case {
        std::int32_t from; // -1: none
        std::int32_t direction;
        std::int32_t expected; // -1: none
    };
    // With three items the index wraps at both ends: 2 + 1 gives 0 and 0 - 1 gives 2. No selection
    // counts as index 0, so a step of 1 lands on 1 and a step of -1 on 2. A step of 0 stays.
    const Case cases[] = {{2, 1, 0}, {0, -1, 2}, {-1, 1, 1}, {-1, -1, 2}, {1, 1, 2}, {1, 0, 1}};
    for (const Case& c : cases) {
        list->CurrentItem = c.from < 0 ? nullptr : At(list, static_cast<std::size_t>(c.from));
        list->Cycle(&stack, c.direction);
        EXPECT_EQ(list->CurrentItem,
                  c.expected < 0 ? nullptr : At(list, static_cast<std::size_t>(c.expected)))
            << c.from << " by " << c.direction;
    }
}

TEST_F(MultiListTest, AClickSelectsTheItemAndClosesTheListOnTopOfTheStack) {
    kxMultiList* list = List("One");
    ASSERT_NE(list, nullptr);
    MessageHandler* below = At(list, 0);
    // The back of the vector is the top of the stack. With the list there, the click removes it
    // and leaves below; with the list at the bottom the selection still changes but the stack does
    // not.
    stack = {below, list};
    Click(list, VarTree(), At(list, 2));
    EXPECT_EQ(list->CurrentItem, At(list, 2));
    EXPECT_EQ(stack, (MenuStack{below}));
    stack = {list, below};
    Click(list, VarTree(), At(list, 1));
    EXPECT_EQ(list->CurrentItem, At(list, 1));
    EXPECT_EQ(stack.size(), 2u); // not the top: stays
}

TEST_F(MultiListTest, UpdatesRefreshTheItemsAndSwitchTheScrollBar) {
    kxMultiList* list = List("One", 100);
    ASSERT_NE(list, nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
        static_cast<WidgetProbe*>(At(list, i))->rect = {0, 20.0f * i, 100, 20.0f * i + 20};
    }
    // The items end at 60 in an area 100 high, so the update switches the bar off and the offset
    // must read 0 in spite of this value.
    list->ItemArea.ScrollBar.ScrollValue[1] = 5;
    kxGameMenuUpdate update;
    list->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    EXPECT_EQ(list->ItemArea.HasScrollBar, 0);
    EXPECT_EQ(list->ItemArea.ScrollOffset(), 0.0f);
    EXPECT_EQ(static_cast<WidgetProbe*>(At(list, 0))->updates, 1);

    static_cast<WidgetProbe*>(At(list, 2))->rect = {0, 40, 100, 120}; // one item more than fits
    list->UpdateLayout();
    EXPECT_EQ(list->ItemArea.HasScrollBar, 1);
    EXPECT_EQ(list->ItemArea.ScrollBar.ScrollPage[1], 100.0f);
    EXPECT_EQ(list->ItemArea.ScrollBar.ScrollTotal[1], 120.0f);

    // The Items function is asked again at each update, so two updates add two probes to the three
    // loaded.
    selection.append = true;
    for (int i = 0; i < 2; ++i) {
        list->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    }
    EXPECT_EQ(list->ItemArea.Children.size(), 5u);
    list->ClearItems();
    EXPECT_TRUE(list->ItemArea.Children.empty());
    // Has to be reset together with the items, or it would point at one that has left the list.
    EXPECT_EQ(list->CurrentItem, nullptr);
}

// A strip wider than high whose items lie beside one another past its width scrolls along x; a list
// higher than wide along y. The offset shows in where the items receive the cursor.
TEST_F(MultiListTest, AWideStripScrollsAlongXAndAHighListAlongY) {
    struct Case {
        int width;
        int height;
        bool beside;
        float expectedX;
        float expectedY;
    };
    // The items cover 150 along their direction, so an offset of 30 turns the cursor's 5 into 35
    // on the scrolled axis and leaves 5 on the other. The second row has the shape of a strip but
    // stacked items and scrolls along y: the shape alone does not decide.
    const Case cases[] = {
        {100, 20, true, 35.0f, 5.0f}, {100, 20, false, 5.0f, 35.0f}, {20, 100, false, 5.0f, 35.0f}};
    for (const Case& c : cases) {
        kxMultiList* list = Load<kxMultiList>("<kxMultiList><Size x=\"" + std::to_string(c.width) +
                                              "\" y=\"" + std::to_string(c.height) +
                                              "\"/><WidgetProbe/><WidgetProbe/><WidgetProbe/></kxMultiList>");
        ASSERT_NE(list, nullptr);
        for (std::size_t i = 0; i < 3; ++i) {
            const float k = static_cast<float>(i);
            static_cast<WidgetProbe*>(At(list, i))->rect =
                c.beside ? FloatRect{50 * k, 0, 50 * k + 50, 20} : FloatRect{0, 50 * k, 20, 50 * k + 50};
        }
        // Must follow the rectangles set above, because the scroll axis depends on them, and
        // precede the offset, which applies along that axis.
        list->UpdateLayout();
        EXPECT_EQ(list->ItemArea.ScrollAlongX, c.beside ? 1 : 0) << c.width << "x" << c.height;
        list->SetScrollOffset(30.0f);
        kxGameMenuInput input;
        input.X = 5.0f;
        input.Y = 5.0f;
        list->HandleMessage(kxGameMenuInputName.id, &input, sizeof(input), 0);
        const auto& seen = static_cast<WidgetProbe*>(At(list, 0))->inputs;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().x, c.expectedX) << c.width << "x" << c.height;
        EXPECT_EQ(seen.back().y, c.expectedY) << c.width << "x" << c.height;
    }
}

} // namespace
