// The scroll bar: the thumb's size and place, the Up and Down elements, track clicks, dragging and
// the fraction, including an empty range.

#include "ui/ScrollBar.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t SCROLL_BAR_TEST_MOUSE = 255;

class ScrollBarTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        // The track over the whole area; the Up and Down elements near its bottom.
        bar = Load<kxScrollBar>(R"(<kxScrollBar><Element CoordPercX1="1" CoordPercY1="1"/>
            <Element Name="UpButton" CoordY0="180" CoordX1="20" CoordY1="190"/>
            <Element Name="DownButton" CoordY0="190" CoordX1="20" CoordY1="200"/>
            <Scroll Amount="25"/></kxScrollBar>)");
        ASSERT_NE(bar, nullptr);
        bar->ScrollArea = {0, 0, 20, 200};
    }
    // One frame of input at the point with the keys that went down and up.
    void Input(float x, float y, std::set<std::uint32_t> down = {}, std::set<std::uint32_t> up = {}) {
        input.Frame(std::move(down), std::move(up));
        kxGameMenuInput payload;
        payload.Stack = &stack;
        payload.X = x;
        payload.Y = y;
        bar->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }

    kxScrollBar* bar = nullptr;
    MenuStack stack;
};

TEST_F(ScrollBarTest, AnEmptyRangeKeepsTheValueAtZero) {
    bar->ScrollPage[1] = bar->ScrollTotal[1] = 100;
    bar->SetFraction(0.5f);
    EXPECT_EQ(bar->ScrollValue[1], 0.0f);
    EXPECT_EQ(bar->GetFraction(), 0.0f);
    EXPECT_EQ(bar->ThumbRect({0, 0, 20, 200}), (FloatRect{0, 0, 20, 100}));
    Input(5, 195, {SCROLL_BAR_TEST_MOUSE}); // Down
    Input(5, 150, {SCROLL_BAR_TEST_MOUSE}); // track below the thumb
    EXPECT_EQ(bar->ScrollValue[1], 0.0f);
    Input(5, 50, {SCROLL_BAR_TEST_MOUSE}); // drag on the thumb
    Input(5, 90);
    EXPECT_EQ(bar->ScrollValue[1], 0.0f);
}

TEST_F(ScrollBarTest, ANaturalThumbTallerThanTheProportionalOneStillReachesTheEnd) {
    bar->ThumbFrame.Elements.emplace_back().Coord[3] = 40; // 40 high
    float length = 0;
    float excess = 0;
    bar->ThumbMetrics(length, excess);
    EXPECT_FLOAT_EQ(length, 40); // page 100 of 1000 would give 10
    EXPECT_FLOAT_EQ(excess, 30);
    bar->SetFraction(1.0f);
    EXPECT_FLOAT_EQ(bar->ScrollValue[1], 900);
    EXPECT_FLOAT_EQ(bar->GetFraction(), 1.0f);
    const FloatRect thumb = bar->ThumbRect({0, 10, 20, 200});
    EXPECT_FLOAT_EQ(thumb.top, 70);
    EXPECT_FLOAT_EQ(thumb.bottom, 110); // track top + page
}

TEST_F(ScrollBarTest, ButtonsAndTrackClicksStepWithinTheRange) {
    struct Case {
        float value;
        float x, y;
        float expected;
        std::uint8_t active;
    };
    // Page 100 of 1000: the thumb is 10 high at value / 10.
    const Case cases[] = {
        {4, 5, 185, 0, 1},     // Up at 4 with step 10
        {400, 5, 185, 390, 1}, // Up
        {895, 5, 195, 900, 1}, // Down stops at total - page
        {400, 5, 20, 375, 1},  // track above the thumb: -Amount
        {400, 5, 120, 425, 1}, // track below it: +Amount
        {890, 5, 170, 900, 1}, // clamped
        {400, 25, 45, 400, 0}, // level with the thumb, beside the track
    };
    for (const Case& c : cases) {
        bar->ScrollValue[1] = c.value;
        Input(c.x, c.y, {SCROLL_BAR_TEST_MOUSE});
        EXPECT_FLOAT_EQ(bar->ScrollValue[1], c.expected) << c.value << " at " << c.y;
        EXPECT_EQ(bar->Active, c.active) << c.value << " at " << c.y;
    }
    bar->ScrollValue[1] = 400;
    Input(5, 20); // no press
    EXPECT_FLOAT_EQ(bar->ScrollValue[1], 400);
}

TEST_F(ScrollBarTest, DraggingFollowsTheCursorUntilTheButtonGoesUpAnywhere) {
    bar->ScrollValue[1] = 400; // thumb 40..50
    Input(5, 45, {SCROLL_BAR_TEST_MOUSE});
    EXPECT_EQ(bar->Dragging, 1);
    Input(5, 55); // 10 units of 100 visible are 100 of 1000
    EXPECT_FLOAT_EQ(bar->ScrollValue[1], 500);
    Input(60, 400); // outside the bar: still dragging, clamped at the end
    EXPECT_FLOAT_EQ(bar->ScrollValue[1], 900);
    EXPECT_EQ(bar->Active, 1);
    Input(60, 300, {}, {SCROLL_BAR_TEST_MOUSE}); // released outside
    EXPECT_EQ(bar->Dragging, 0);
    EXPECT_FLOAT_EQ(bar->ScrollValue[1], 900);
    Input(60, 55);
    EXPECT_EQ(bar->Active, 0);
    EXPECT_FLOAT_EQ(bar->ScrollValue[1], 900);
}

} // namespace
