// The panel: input to its children in content coordinates with the acceptance counter, the wheel,
// shortcuts, the extent, its elements, drawing with and without clipping, and included files.

#include "ui/Panel.h"

#include "core/tests/LogCapture.h"
#include "ui/KeyControl.h"
#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t MOUSE = 255;

// A key control whose keys went down when `down` is set.
class FakeKeyControl : public EngineObject<FakeKeyControl, MessageHandler, kxKeyControlName>,
                       public KeyControlShortcut {
public:
    bool WentDown() override { return down; }
    bool down = false;
};

class PanelTest : public WidgetFixture {
protected:
    // Takes the payload by reference so that a test can see afterwards what the panel left in it.
    void Input(kxGameMenuItem* item, kxGameMenuInput& payload) {
        payload.Stack = &stack;
        item->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
    void Input(kxGameMenuItem* item, float x, float y) {
        kxGameMenuInput payload;
        payload.X = x;
        payload.Y = y;
        Input(item, payload);
    }
    static WidgetProbe* Child(kxPanel* panel, std::size_t i) {
        return static_cast<WidgetProbe*>(panel->Children.at(i));
    }

    MenuStack stack;
};

TEST_F(PanelTest, ChildrenSeeContentCoordinatesAndALoweredCounterOutside) {
    kxPanel* panel = Load<kxPanel>(R"(<kxPanel><Pos x="10" y="20"/><Size x="100" y="100"/>
        <Offset x0="5" y0="7"/><WidgetProbe/></kxPanel>)");
    ASSERT_NE(panel, nullptr);
    WidgetProbe* probe = Child(panel, 0);
    kxGameMenuInput inside;
    inside.X = 50;
    inside.Y = 60;
    Input(panel, inside);
    kxGameMenuInput outside;
    // 150 is past the right edge at 10 + 100 = 110. The child still gets the input, but with the
    // counter lowered to 0, and the panel has to undo its changes to the payload before it
    // returns.
    outside.X = 150;
    outside.Y = 60;
    Input(panel, outside);
    ASSERT_EQ(probe->inputs.size(), 2u);
    // Pos and the margins are taken off: 50 - 10 - 5 = 35 and 60 - 20 - 7 = 33.
    EXPECT_FLOAT_EQ(probe->inputs[0].x, 35);
    EXPECT_FLOAT_EQ(probe->inputs[0].y, 33);
    EXPECT_EQ(probe->inputs[0].inside, 1);
    EXPECT_EQ(probe->inputs[1].inside, 0);
    EXPECT_EQ(outside.Inside, 1); // restored
    EXPECT_FLOAT_EQ(outside.X, 150);
    EXPECT_EQ(panel->Active, 0);
}

TEST_F(PanelTest, TheWheelScrollsWithinTheRange) {
    kxPanel* panel =
        Load<kxPanel>(R"(<kxPanel><Size x="100" y="100"/><ScrollBar_Scroll Amount="30"/></kxPanel>)");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->HasScrollBar, 1);
    EXPECT_FLOAT_EQ(panel->ScrollBar.Amount, 30);
    input.move[2] = 1;
    Input(panel, 50, 50); // total = page after Init
    EXPECT_EQ(panel->ScrollOffset(), 0.0f);
    // A page of 100 in a total of 150 leaves a range of 50. With steps of 30 the offset goes to
    // 30, to 60 cut to 50, stays on 0, then to 20, to -10 cut to 0, and stays there.
    panel->ScrollBar.ScrollTotal[1] = 150;
    const float wheel[] = {1, 1, 0, -1, -1, -1};
    const float expected[] = {30, 50, 50, 20, 0, 0};
    for (std::size_t i = 0; i < std::size(wheel); ++i) {
        input.move[2] = wheel[i];
        Input(panel, 50, 50);
        EXPECT_FLOAT_EQ(panel->ScrollOffset(), expected[i]) << i;
    }
    // This step would give 30 if the panel took it, so an offset of 0 shows that the wheel is
    // ignored with the cursor outside.
    input.move[2] = 1;
    Input(panel, 150, 50); // outside
    EXPECT_FLOAT_EQ(panel->ScrollOffset(), 0);
}

TEST_F(PanelTest, ShortcutsClickThePanelOrAChild) {
    std::uint32_t keyA = 0;
    ASSERT_TRUE(input.keyNames.FindCode(u"KXK_A", keyA));
    FakeKeyControl control;
    Register(control, u"Control");
    Function(u"Plain");
    RecordingFunc& panelClicks = Function(u"PanelClick");
    struct Case {
        const char* shortcuts;
        std::set<std::uint32_t> down;
        bool controlDown;
        int panel, first, second;
    };
    // A shortcut without Item or Index clicks the panel and lets later ones run; one that clicks a
    // child ends the search, so two shortcuts on KXK_A reach child 0 alone. Index is another
    // spelling of Item. Positions 2 and -2 match no child and do nothing. A shortcut with neither
    // key nor function takes any key, but an unknown key name or a function that is no key control
    // does not fall back to that.
    const Case cases[] = {
        {R"(<Shortcut Item="1"/>)", {MOUSE}, false, 0, 0, 1}, // any key
        {R"(<Shortcut Key="KXK_A" Item="0"/><Shortcut Key="KXK_A" Item="1"/>)", {keyA}, false, 0, 1, 0},
        {R"(<Shortcut Key="KXK_A"/><Shortcut Key="KXK_A" Index="0"/><Shortcut Key="KXK_A" Index="1"/>)",
         {keyA},
         false,
         1,
         1,
         0}, // index -1 goes on
        {R"(<Shortcut Key="KXK_A" Item="2"/><Shortcut Key="KXK_A" Item="-2"/>)", {keyA}, false, 0, 0, 0},
        {R"(<Shortcut Key="NoSuchKey" Item="0"/>)", {keyA, MOUSE}, false, 0, 0, 0}, // never fires
        {R"(<Shortcut Key="KXK_A" Item="0"/>)", {MOUSE}, false, 0, 0, 0},
        {R"(<Shortcut Func="Control" Item="1"/>)", {}, true, 0, 0, 1},
        {R"(<Shortcut Func="Control" Item="1"/>)", {keyA}, false, 0, 0, 0},
        {R"(<Shortcut Func="Plain" Item="1"/>)", {keyA}, false, 0, 0, 0}, // not a key control
    };
    for (const Case& c : cases) {
        // The function is shared by the cases, so its record is emptied here; the children come
        // new from each Load.
        panelClicks.received.clear();
        kxPanel* panel = Load<kxPanel>(std::string(R"(<kxPanel><Clicked Func="PanelClick"/>)") + c.shortcuts +
                                       "<WidgetProbe/><WidgetProbe/></kxPanel>");
        ASSERT_NE(panel, nullptr);
        control.down = c.controlDown;
        input.Frame(c.down);
        Input(panel, 500, 500);
        EXPECT_EQ(static_cast<int>(panelClicks.Of(kxMenuClickedName).size()), c.panel) << c.shortcuts;
        EXPECT_EQ(Child(panel, 0)->clicks, c.first) << c.shortcuts;
        EXPECT_EQ(Child(panel, 1)->clicks, c.second) << c.shortcuts;
    }
    // A disabled child lets the next shortcut on its key run.
    kxPanel* panel =
        Load<kxPanel>(R"(<kxPanel><Shortcut Key="KXK_A" Item="0"/><Shortcut Key="KXK_A" Item="1"/>
        <WidgetProbe/><WidgetProbe/></kxPanel>)");
    ASSERT_NE(panel, nullptr);
    // With child 0 enabled the same two shortcuts stop at it, as in the second row above.
    Child(panel, 0)->enabled = 0;
    input.Frame({keyA});
    Input(panel, 500, 500);
    EXPECT_EQ(Child(panel, 0)->clicks, 0);
    EXPECT_EQ(Child(panel, 1)->clicks, 1);
}

TEST_F(PanelTest, ElementsShapeTheExtentAndTheMargins) {
    kxPanel* panel = Load<kxPanel>(R"(<kxPanel><Pos x="10" y="10"/><Size x="200" y="100"/>
        <AutoSize x="1" y="1"/><AutoSizeOffset x="10" y="5"/><Offset x="4" y1="3"/>
        <Align x="Center"/><AutoActivateChildren/><DisableMouseScrolling/><WidgetProbe/></kxPanel>)");
    ASSERT_NE(panel, nullptr);
    // Offset holds x0, y0, x1 and y1 in that order; a plain x sets both horizontal margins.
    EXPECT_EQ(panel->Offset[0], 4.0f);
    EXPECT_EQ(panel->Offset[2], 4.0f);
    EXPECT_EQ(panel->Offset[3], 3.0f);
    EXPECT_EQ(panel->AutoActivateChildren, 1);
    EXPECT_EQ(panel->MouseScrolling, 0);
    WidgetProbe* probe = Child(panel, 0);
    struct Case {
        FloatRect child;
        FloatRect expected;
    };
    // The extent is that of the child plus AutoSizeOffset, capped by Size, and Center puts Pos in
    // the middle of the width. First row: 300 + 10 is cut to 200, which runs from 10 - 100 = -90
    // to 110, and 40 + 5 = 45 ends at 55. Second row: 50 + 10 = 60 runs from -20 to 40, and 205 is
    // cut to 100. The margins are not added.
    const Case cases[] = {
        {{0, 0, 300, 40}, {-90, 10, 110, 55}}, // never above Size
        {{0, 0, 50, 200}, {-20, 10, 40, 110}},
    };
    for (const Case& c : cases) {
        probe->rect = c.child;
        FloatRect r;
        panel->GetRect(r);
        EXPECT_EQ(r, c.expected) << c.child;
    }
    EXPECT_EQ(panel->ContentBounds(), (FloatRect{0, 0, 50, 200}));
    // Clearing a vector of raw pointers frees nothing, so the probe is deleted by hand, after it
    // has left the vector and the panel no longer reaches it there.
    panel->Children.clear();
    delete probe;
    // Without children the rectangle is inside out, with left greater than right, so a width taken
    // from it would be negative.
    EXPECT_EQ(panel->ContentBounds(), (FloatRect{1e8f, 1e8f, -1e8f, -1e8f}));
}

TEST_F(PanelTest, DrawsTheChildrenInOrderInsideTwoClipsOrShiftedWithout) {
    const char* panels[] = {
        R"(<kxPanel><Pos x="30" y="40"/><Size x="100" y="100"/><Offset x0="5" y0="6"/><WidgetProbe/><WidgetProbe/></kxPanel>)",
        R"(<kxPanel><Pos x="30" y="40"/><Size x="100" y="100"/><Offset x0="5" y0="6"/><NoClipping/><WidgetProbe/><WidgetProbe/></kxPanel>)",
    };
    for (const char* xml : panels) {
        drawOrder.clear();
        kxPanel* panel = Load<kxPanel>(xml);
        ASSERT_NE(panel, nullptr);
        const bool clipping = panel->Clipping != 0;
        kxGameMenuRender payload;
        panel->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
        ASSERT_EQ(drawOrder, (std::vector<const WidgetProbe*>{Child(panel, 0), Child(panel, 1)}));
        const ProbeSeen& seen = Child(panel, 0)->renders.at(0);
        // With clipping the child is drawn under two clips and no renderer offset. Without, the
        // shift is Pos plus the margins: 30 + 5 = 35 and 40 + 6 = 46.
        EXPECT_EQ(seen.clipDepth, clipping ? 2u : 0u);
        EXPECT_FLOAT_EQ(seen.offsetX, clipping ? 0 : 35);
        EXPECT_FLOAT_EQ(seen.offsetY, clipping ? 0 : 46);
        // The clips and the offset set for the children must be undone, or later drawing would be
        // cut or shifted.
        EXPECT_TRUE(ClipStack.empty());
        EXPECT_FLOAT_EQ(renderer->drawOffsetX, 0);
        EXPECT_FLOAT_EQ(renderer->drawOffsetY, 0);
    }
}

TEST_F(PanelTest, FileElementsReadAnotherMenuIntoThePanel) {
    WriteMenu("Part.kxMenu", "<Menu><WidgetProbe/><WidgetProbe/></Menu>");
    // Has to exist before Load, during which the message checked below is logged.
    LogCapture log;
    kxPanel* panel =
        Load<kxPanel>(R"(<kxPanel><WidgetProbe/><File Name="Part.kxMenu"/><File Name="Gone.kxMenu"/>
        <NoSuchClass/></kxPanel>)");
    ASSERT_NE(panel, nullptr);
    // One probe of the panel's own and two from Part.kxMenu. The missing file and the unknown
    // class add no child and do not make the load fail.
    EXPECT_EQ(panel->Children.size(), 3u);
    EXPECT_TRUE(log.Contains("Cannot find menu Gone.kxMenu"));
}

} // namespace
