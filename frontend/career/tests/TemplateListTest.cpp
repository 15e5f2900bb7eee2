/*
 * Checks how RefillTemplateList makes a list's rows match a source, by loading copies of a
 * template menu or by dropping rows. The fixture passes the template's name, the list panel and
 * the row vector in one payload, and Refill adds a callback that writes the key and the label of a
 * row. The tests refill and compare row pointers, texts and positions, which tells a kept row from
 * a newly loaded one. Rows still in the vector are deleted by the test.
 */
#include "frontend/career/TemplateList.h"

#include "frontend/career/tests/CareerFixture.h"
#include "ui/Button.h"
#include "ui/Panel.h"

#include <gtest/gtest.h>

namespace {

const char* ROW = R"(<Menu><kxPanel><Pos x="10" y="5"/><Size x="100" y="24"/>
<kxTextButton><Pos x="4" y="2"/></kxTextButton><kxTextButton><Pos x="50" y="2"/></kxTextButton>
</kxPanel></Menu>)";

class TemplateListTest : public CareerFixture {
protected:
    void SetUp() override {
        CareerFixture::SetUp();
        Menu("Row.kxMenu", ROW);
        payload.Params.Set(u"Template", u"Row.kxMenu");
        payload.List = &list;
        payload.Children = &rows;
    }
    void TearDown() override {
        for (kxGameMenuItem* row : rows) {
            delete row;
        }
        CareerFixture::TearDown();
    }
    // A refill keyed and labelled by the source's texts.
    void Refill(const std::vector<std::string>& source, TemplateListRule rule = {}) {
        RefillTemplateList(payload, source.size(), rule, [&source](kxGameMenuItem& row, std::size_t i) {
            row.IntName = WidenString(source[i].c_str());
            SetRowText(row, 0, row.IntName);
            // The template has two children, so index 5 names none; a refill with rows thus also
            // covers a text without a target.
            SetRowText(row, 5, u"no such child");
        });
    }
    static Vec2 PosOf(kxGameMenuItem* row) { return static_cast<kxButton*>(row)->Pos; }

    kxPanel list;
    std::vector<kxGameMenuItem*> rows;
    kxMenuItemUpdateItems payload;
};

TEST_F(TemplateListTest, ShrinkingRemovesFromTheEndAndRewrites) {
    Refill({"a", "b", "c", "d", "e"});
    const std::vector<kxGameMenuItem*> before = rows;
    Refill({"x", "y", "z"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::vector<kxGameMenuItem*>(before.begin(), before.begin() + 3), rows)
        << "the first three stay";
    EXPECT_EQ(ToNarrow(RowText(*rows[2], 0)), "z");
    // The third row stays at 5 + 48 = 53, where the first refill put it.
    EXPECT_EQ(PosOf(rows[2]).y, 5.0f + 2 * 24.0f) << "rows do not move";
}

TEST_F(TemplateListTest, GrowingLoadsCopiesPlacedAfterTheRowsBefore) {
    TemplateListRule byHeight;
    byHeight.placement = PLACE_BELOW_BY_PANEL_HEIGHT;
    Refill({"a", "b"}, byHeight);
    const std::vector<kxGameMenuItem*> before = rows;
    Refill({"a", "b", "c", "d"}, byHeight);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], before[0]);
    EXPECT_EQ(rows[1], before[1]);
    EXPECT_EQ(PosOf(rows[0]).y, 5.0f) << "the template's own position is the first row's";
    // Three panel heights below the template's place: 5 + 72 = 77.
    EXPECT_EQ(PosOf(rows[3]).y, 5.0f + 3 * 24.0f);
    EXPECT_EQ(PosOf(rows[3]).x, 10.0f);
    EXPECT_EQ(ToNarrow(RowText(*rows[3], 0)), "d");
    // Clicks on a row reach the list.
    auto* row = static_cast<kxButton*>(rows[2]);
    ASSERT_FALSE(row->ClickedFunctions.empty());
    EXPECT_EQ(row->ClickedFunctions.front().Function, &list);
}

TEST_F(TemplateListTest, PlacementRules) {
    TemplateListRule offsets;
    offsets.placement = PLACE_BY_OFFSETS;
    offsets.defaultOffsetY = 24.0f;
    offsets.bindClicked = false;
    Refill({"a", "b", "c"}, offsets);
    EXPECT_EQ(PosOf(rows[1]).y, 29.0f);
    EXPECT_EQ(PosOf(rows[2]).y, 53.0f) << "24 units apart from the template's place";
    EXPECT_TRUE(static_cast<kxButton*>(rows[2])->ClickedFunctions.empty());
    // Kept rows do not move, so the next placement can be seen only on a list that starts empty.
    for (kxGameMenuItem* r : rows) {
        delete r;
    }
    rows.clear();
    payload.Params.Set(u"OffsetX", u"7");
    payload.Params.Set(u"OffsetY", u"-2");
    Refill({"a", "b", "c"}, offsets);
    // The parameters win over the default offset: two steps of 7 and -2 from (10, 5) give (24, 1).
    EXPECT_EQ(PosOf(rows[2]).x, 24.0f);
    EXPECT_EQ(PosOf(rows[2]).y, 1.0f);
    for (kxGameMenuItem* r : rows) {
        delete r;
    }
    rows.clear();
    TemplateListRule fixed;
    fixed.placement = PLACE_BELOW_FIXED_STEP;
    Refill({"a", "b"}, fixed);
    // The step is 20 here, neither the panel's height of 24 nor the OffsetY of -2 that is still
    // set.
    EXPECT_EQ(PosOf(rows[1]).y, 25.0f);
}

TEST_F(TemplateListTest, KeyedRemovalMovesKeysNotRows) {
    Refill({"a", "b", "c", "d"});
    const std::vector<kxGameMenuItem*> before = rows;
    Refill({"b", "c", "d"});
    ASSERT_EQ(rows.size(), 3u);
    // The object that showed "a" now carries "b"; the row dropped is the last one, not the one
    // whose key vanished.
    EXPECT_EQ(rows[0], before[0]);
    EXPECT_EQ(ToNarrow(rows[0]->IntName), "b");
    EXPECT_EQ(ToNarrow(rows[2]->IntName), "d");
    EXPECT_EQ(ToNarrow(RowText(*rows[1], 0)), "c");
}

TEST_F(TemplateListTest, MissingTemplateAddsNoRowLoggedOncePerList) {
    payload.Params.Set(u"Template", u"Nowhere.kxMenu");
    LogCapture log;
    Refill({"a", "b"});
    Refill({"a", "b"});
    EXPECT_TRUE(rows.empty());
    int count = 0;
    // Both refills ask for two rows, yet the message may appear once.
    for (const WString& line : log.lines) {
        count += line.find(u"does not load") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(count, 1);
}

} // namespace
