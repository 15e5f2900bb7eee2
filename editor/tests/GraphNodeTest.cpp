// Node geometry, drawing on a memory DC, link bindings, link drawing and link hits.

#include "NodeFixture.h"
#include "core/objects/HostSpace.h"
#include "platform/mfc/Testing.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace mfc;

// Tests the base behaviour of graph nodes at three levels: plain rectangle arithmetic, pixels read
// back from a memory bitmap, and links between nodes registered in a scene. Links are stored as
// ids in each node's runtime half, so drawing and hit tests need the scene to turn an id back into
// a node. The Graph fixture registers three nodes for this, and the tests then add links and look
// at the stored ids, the pixels or the hits. Expected coordinates follow from the rectangles
// chosen here, so moving a fixture node means working them out again.
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF BLACK = RGB(0, 0, 0);

// A white drawing surface whose pixels can be read back. Anything not white after a Draw call was
// put there by the code under test.
struct Canvas {
    CDC dc;
    CBitmap bitmap;
    Canvas(int w, int h) {
        dc.CreateCompatibleDC(nullptr);
        // At 32 bits a pixel the colours come back exactly, which the equality checks on RGB
        // values rely on.
        bitmap.CreateBitmap(w, h, 1, 32, nullptr);
        // A fresh memory DC holds a one-pixel bitmap, so this must come before the fill or the
        // canvas would not be whitened.
        dc.SelectObject(&bitmap);
        const RECT all{0, 0, w, h};
        dc.FillSolidRect(&all, WHITE);
    }
};

bool Equal(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(GraphNode, Geometry) {
    struct Case {
        const char* name;
        bool selected;
        int x;
        int y;
        bool hit;
    };
    // The rectangle is half-open: x = 100 is inside and x = 220 is not. Handles are six-pixel
    // squares outside the corners and count only while the node is selected, so the bottom-right
    // one covers 220 to 225 across and 160 to 165 down, which makes (225, 165) a hit and (226,
    // 166) a miss.
    const std::vector<Case> hits = {
        {"top-left corner is inside", false, 100, 100, true},
        {"top-left handle while not selected", false, 99, 99, false},
        {"top-left handle while selected", true, 99, 99, true},
        {"left edge", false, 100, 130, true},
        {"right edge is outside", false, 220, 130, false},
        {"bottom edge is outside", false, 150, 160, false},
        {"bottom-right handle while selected", true, 225, 165, true},
        {"beyond the handle", true, 226, 166, false},
    };
    FixtureNode node(100, 100, 220, 160);
    for (const Case& c : hits) {
        node.SetSelected(c.selected);
        EXPECT_EQ(node.HitTest(c.x, c.y), c.hit) << c.name;
    }
    EXPECT_TRUE(Equal(node.HandleRect(GraphNode::TOP_LEFT), RECT{94, 94, 100, 100}));
    EXPECT_TRUE(Equal(node.HandleRect(GraphNode::TOP_RIGHT), RECT{220, 94, 226, 100}));
    EXPECT_TRUE(Equal(node.HandleRect(GraphNode::BOTTOM_LEFT), RECT{94, 160, 100, 166}));
    EXPECT_TRUE(Equal(node.HandleRect(GraphNode::BOTTOM_RIGHT), RECT{220, 160, 226, 166}));
    // The middle of the rectangle: (100 + 220) / 2 = 160 and (100 + 160) / 2 = 130.
    EXPECT_EQ(node.GetCenter().x, 160);
    EXPECT_EQ(node.GetCenter().y, 130);

    struct Band {
        const char* name;
        RECT band;
        bool all;
        bool hit;
    };
    // The band is tested against the node's corners. A band ending at y = 150 holds the two top
    // corners but not those at y = 160, so it passes for any and fails for all. The band's right
    // and bottom are excluded, and a band dragged from bottom right to top left is put in order
    // first.
    const std::vector<Band> bands = {
        {"two corners, any", {90, 90, 300, 150}, false, true},
        {"two corners, all", {90, 90, 300, 150}, true, false},
        {"right corners on the band's excluded edge", {90, 90, 220, 170}, true, false},
        {"every corner, reversed band", {230, 170, 90, 90}, true, true},
        {"no corner", {0, 0, 50, 50}, false, false},
    };
    for (const Band& b : bands) {
        EXPECT_EQ(node.HitsRect(b.band.left, b.band.top, b.band.right, b.band.bottom, b.all), b.hit)
            << b.name;
    }

    struct Drag {
        const char* name;
        POINT from;
        POINT to;
        RECT after;
    };
    // The starting point picks the part that is dragged, and the difference to the end point is
    // applied to it. In the second row the difference is (153, 103), so the top-left corner goes
    // to (253, 203), past the fixed corner at (220, 160); the result is put in order again so that
    // left stays below right.
    const std::vector<Drag> drags = {
        {"body moves the node", {150, 130}, {160, 120}, {110, 90, 230, 150}},
        {"top-left handle past the opposite corner", {97, 97}, {250, 200}, {220, 160, 253, 203}},
        {"top-right handle", {222, 97}, {232, 87}, {100, 90, 230, 160}},
        {"bottom-left handle", {97, 162}, {87, 172}, {90, 100, 220, 170}},
        {"bottom-right handle", {222, 162}, {232, 172}, {100, 100, 230, 170}},
    };
    for (const Drag& d : drags) {
        FixtureNode dragged(100, 100, 220, 160); // handles work unselected too
        dragged.DragTo(d.from.x, d.from.y, d.to.x, d.to.y);
        RECT r;
        EXPECT_TRUE(Equal(dragged.GetRect(r), d.after)) << d.name;
    }
}

TEST(GraphNode, SizeAndDefaults) {
    FixtureNode node(0, 0, 10, 10);
    const struct {
        std::uint32_t lines;
        // 21 pixels plus 16 for each caption line, so three lines give 21 + 48 = 69.
        LONG height;
    } sizes[] = {{0, 21}, {1, 37}, {3, 69}};
    for (const auto& s : sizes) {
        node.captionLines.SetSize(s.lines);
        // The size comes from the caption lines and a fixed width, not from the node's present 10
        // by 10 rectangle.
        EXPECT_EQ(node.GetSize().cx, 150);
        EXPECT_EQ(node.GetSize().cy, s.height) << s.lines;
    }
    EXPECT_EQ(node.handleSize, 6);
    EXPECT_EQ(node.nodeKind, 0u);
    EXPECT_TRUE(node.CanLinkTo(&node, 0));
    EXPECT_TRUE(node.AcceptsLinkFrom(&node, 0));
    EXPECT_EQ(FormatBool(true), u"True");
    EXPECT_EQ(FormatBool(false), u"False");
    RECT area = node.TextArea();
    // The text starts 18 below the top and stays one pixel inside the other edges. On a node this
    // small the top falls below the bottom, and the rectangle is returned like that, so users of
    // it must cope with an inverted area.
    EXPECT_TRUE(Equal(area, RECT{1, 18, 9, 9}));
}

TEST(GraphNode, DrawsBandsHandlesAndLines) {
    Canvas canvas(200, 100);
    FixtureNode node(20, 20, 120, 80);
    node.Draw(canvas.dc);
    EXPECT_EQ(canvas.dc.GetPixel(60, 24), RGB(0, 0, 100));
    EXPECT_EQ(canvas.dc.GetPixel(60, 70), RGB(200, 200, 0));
    EXPECT_EQ(canvas.dc.GetPixel(20, 50), BLACK); // outline
    // This point lies in the place of the top-left handle, (14, 14) to (20, 20), and turns black
    // once the node is selected.
    EXPECT_EQ(canvas.dc.GetPixel(16, 16), WHITE); // no handles
    node.SetSelected(1);
    node.Draw(canvas.dc);
    EXPECT_EQ(canvas.dc.GetPixel(60, 24), RGB(0, 0, 196));
    EXPECT_EQ(canvas.dc.GetPixel(60, 70), RGB(255, 255, 0));
    EXPECT_EQ(canvas.dc.GetPixel(16, 16), BLACK);
    EXPECT_EQ(canvas.dc.GetPixel(125, 85), BLACK);

    // A caption line in black inside the text area, nothing of it past the node's right edge.
    auto inked = [&](int x0, int x1) {
        // Counts black pixels in rows 40 to 59, below the title band and clear of the outline's
        // top and bottom.
        int n = 0;
        for (int y = 40; y < 60; ++y) {
            for (int x = x0; x < x1; ++x) {
                n += canvas.dc.GetPixel(x, y) == BLACK ? 1 : 0;
            }
        }
        return n;
    };
    node.SetSelected(0);
    // The baseline before any text: the range stops short of the side outlines, so black found
    // later must come from the caption.
    EXPECT_EQ(inked(22, 118), 0);
    node.captionLines.SetSize(2);
    node.captionLines.SetAt(0, u"Time: 2.50");
    node.captionLines.SetAt(1, u"WWWWWWWWWWWWWWWWWWWWWWWW");
    node.Draw(canvas.dc);
    // A loose lower bound, because the exact number of inked pixels depends on the font.
    EXPECT_GT(inked(22, 118), 20);
    EXPECT_EQ(inked(121, 200), 0);
}

TEST(GraphNode, SettingsOfATypeWithoutDialog) {
    FixtureNode node(0, 0, 10, 10);
    FixtureNode other(0, 0, 10, 10);
    scripted::ClearMessageBoxLog();
    // Queued before the call, since OpenSettings shows its box and needs the answer while it runs.
    scripted::AnswerMessageBoxes({IDOK});
    // The node is listed twice to show that a single call takes out one entry and leaves the rest.
    std::vector<GraphNode*> pending = {&other, &node, &node};
    EXPECT_FALSE(node.OpenSettings(nullptr, pending));
    ASSERT_EQ(scripted::MessageBoxLog().size(), 1u);
    EXPECT_EQ(scripted::MessageBoxLog()[0].text, u"No settings available for this object.");
    EXPECT_EQ(scripted::MessageBoxLog()[0].caption, u"Settings");
    EXPECT_EQ(pending, (std::vector<GraphNode*>{&other, &node}));
}

// Three nodes in a scene: a at (0, 0)-(100, 50), b at (300, 0)-(400, 50), c below a.
struct Graph : ::testing::Test {
    // Declared before the nodes, so it is destroyed after them; TearDown therefore has to take the
    // nodes' halves out while they still exist.
    PlainHostSpace scene;
    FixtureNode a{0, 0, 100, 50};
    FixtureNode b{300, 0, 400, 50};
    FixtureNode c{0, 200, 100, 250};
    void SetUp() override {
        scene.RegisterNew(&a.half);
        scene.RegisterNew(&b.half);
        scene.RegisterNew(&c.half);
    }
    void TearDown() override {
        for (FixtureNode* n : {&a, &b, &c}) {
            // One test removes b itself, so Remove must also accept an object that is no longer in
            // the scene.
            scene.Remove(&n->half);
        }
    }
};

TEST_F(Graph, ArrowByPixels) {
    a.AddLink(&b, LINK_NORMAL);
    Canvas canvas(420, 60);
    a.DrawLinks(&scene, {}, canvas.dc);
    // The line runs at the common centre height 25, from a's right edge at 100 up to but not
    // including b's left edge at 300.
    for (int x : {100, 200, 299}) {
        EXPECT_EQ(canvas.dc.GetPixel(x, 25), BLACK) << x;
    }
    EXPECT_EQ(canvas.dc.GetPixel(99, 25), WHITE);
    EXPECT_EQ(canvas.dc.GetPixel(200, 24), WHITE);
    // Head strokes from (280, 21) and toward (280, 29).
    EXPECT_EQ(canvas.dc.GetPixel(280, 21), BLACK);
    // The head reaches 20 pixels back and 4 to either side, so halfway along, at x = 290, its
    // strokes are 2 pixels off the line.
    EXPECT_EQ(canvas.dc.GetPixel(290, 23), BLACK);
    EXPECT_EQ(canvas.dc.GetPixel(290, 27), BLACK);
    EXPECT_EQ(canvas.dc.GetPixel(275, 20), WHITE);

    // The picked link is red and two wide.
    Canvas picked(420, 60);
    a.DrawLinks(&scene, {LinkRef{a.half.id, b.half.id, LINK_NORMAL}}, picked.dc);
    EXPECT_EQ(picked.dc.GetPixel(200, 25), RGB(255, 0, 0));
    const int wide =
        (picked.dc.GetPixel(200, 24) == RGB(255, 0, 0)) + (picked.dc.GetPixel(200, 26) == RGB(255, 0, 0));
    // A two-pixel pen cannot be centred on a row, so the extra row may lie above or below, but not
    // on both sides.
    EXPECT_EQ(wide, 1);

    // A subject link in its own colour.
    a.half.targets.clear();
    a.AddLink(&b, LINK_SUBJECT);
    Canvas subject(420, 60);
    a.DrawLinks(&scene, {}, subject.dc);
    EXPECT_EQ(subject.dc.GetPixel(200, 25), RGB(0, 192, 0));
}

TEST(Links, BorderPoint) {
    const RECT r{0, 0, 100, 50};
    const struct {
        const char* name;
        POINT toward;
        POINT exit;
    } cases[] = {
        {"horizontal right", {300, 25}, {100, 25}},
        {"horizontal left", {-100, 25}, {0, 25}},
        {"vertical down", {50, 200}, {50, 50}},
        {"vertical up", {50, -200}, {50, 0}},
        {"steep", {60, 125}, {52, 50}},
        {"steep up-left", {40, -75}, {47, 0}},
        {"coincident", {50, 25}, {100, 25}},
    };
    for (const auto& c : cases) {
        // The exit lies on the line from the rectangle's centre (50, 25) to the given point. For
        // the steep row the direction is (10, 100); reaching the bottom edge takes 25 down and so
        // 2.5 across, and 52.5 becomes 52. When both points coincide there is no direction, and
        // the middle of the right edge is used.
        const POINT p = BorderPoint(r, c.toward);
        EXPECT_EQ(p.x, c.exit.x) << c.name;
        EXPECT_EQ(p.y, c.exit.y) << c.name;
    }
    // A flat rectangle seen straight on gives the middle of its edge, not a wild coordinate.
    const POINT flat = BorderPoint(RECT{50, 0, 50, 50}, POINT{50, 200});
    EXPECT_EQ(flat.x, 50);
    // With no width the answer is the middle height, not the bottom edge that the "vertical down"
    // row gives for a normal rectangle.
    EXPECT_EQ(flat.y, 25);
}

TEST_F(Graph, ExtremeRectanglesFromFiles) {
    // Rectangles read from a file may hold any values: nothing overflows, nothing is drawn wild.
    a.SetRect(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647);
    b.SetRect(2147483600, 2147483600, 2147483647, 2147483647);
    a.AddLink(&b, LINK_NORMAL);
    Canvas canvas(50, 50);
    a.Draw(canvas.dc);
    a.SetSelected(1);
    a.Draw(canvas.dc);
    a.DrawLinks(&scene, {}, canvas.dc);
    // The two extremes add up to -1, and half of that is cut to 0; a sum or width that wrapped
    // could give something else.
    EXPECT_EQ(a.GetCenter().x, 0);
    a.DragTo(0, 0, 2147483647, 2147483647);
    RECT r;
    a.GetRect(r);
    // The right edge was already at the maximum, so the move has to stop there instead of wrapping
    // to a negative number.
    EXPECT_EQ(r.right, 2147483647);
    EXPECT_FALSE(a.FindLinkAt(&scene, 5, 5, nullptr, nullptr));
}

TEST_F(Graph, HitsAlongTheLine) {
    // a and c share x = 50: a vertical line from (50, 25) to (50, 225).
    const struct {
        int x;
        int y;
        bool hit;
    } vertical[] = {{50, 100, true},  {52, 100, true}, {48, 100, true},  {53, 100, false},
                    {47, 100, false}, {50, 225, true}, {50, 230, false}, {50, 20, false}};
    for (const auto& v : vertical) {
        // The tolerance is two pixels to either side, and the line tested runs from centre to
        // centre. It is thus longer than the drawn one: (50, 225) is inside c and still a hit.
        // Swapping the ends must change nothing.
        EXPECT_EQ(LinkHitTest(a, c, v.x, v.y), v.hit) << v.x << "," << v.y;
        EXPECT_EQ(LinkHitTest(c, a, v.x, v.y), v.hit) << v.x << "," << v.y;
    }
    const struct {
        int x;
        int y;
        bool hit;
    } horizontal[] = {{200, 25, true}, {200, 27, true}, {200, 22, false}, {360, 25, false}};
    for (const auto& h : horizontal) {
        EXPECT_EQ(LinkHitTest(a, b, h.x, h.y), h.hit) << h.x << "," << h.y;
    }
    FixtureNode same(0, 0, 100, 50);
    // Both centres are the same point, so there is no line to hit, not even at that point.
    EXPECT_FALSE(LinkHitTest(a, same, 50, 25));

    // A drawn link of the two-node graph is found by kind.
    a.AddLink(&c, LINK_SUBJECT);
    std::uint32_t id = 0;
    // Starts outside the range of link kinds, so the check below proves that the call wrote it.
    std::uint32_t kind = 9;
    ASSERT_TRUE(a.FindLinkAt(&scene, 51, 120, &id, &kind));
    EXPECT_EQ(id, c.half.id);
    EXPECT_EQ(kind, 1u);
    EXPECT_FALSE(a.FindLinkAt(&scene, 200, 25, &id, &kind));
}

TEST_F(Graph, SingleFieldAndLists) {
    EXPECT_TRUE(a.HasLinkKind(LINK_NORMAL));
    EXPECT_TRUE(a.HasLinkKind(LINK_SUBJECT));
    EXPECT_FALSE(a.HasLinkKind(LINK_TARGET));
    a.AddLink(&b, LINK_SUBJECT);
    a.AddLink(&c, LINK_SUBJECT);
    EXPECT_EQ(a.half.subject, c.half.id);
    a.RemoveLink(&b, LINK_SUBJECT);
    // The field held c, not b; removing any subject link empties the single field.
    EXPECT_EQ(a.half.subject, 0u);
    a.AddLink(&b, LINK_TARGET); // unbound: nothing
    EXPECT_TRUE(a.LinkIds(LINK_TARGET).empty());

    // Two lists on one kind: both count, new links and removals use the first only.
    a.BindLinkVector(&a.half.more, LINK_NORMAL);
    // Put in directly, because AddLink would choose the first list bound to the kind.
    a.half.more.push_back(c.half.id);
    a.AddLink(&b, LINK_NORMAL);
    EXPECT_EQ(a.half.targets, (LinkIdList{b.half.id}));
    EXPECT_EQ(a.LinkIds(LINK_NORMAL), (std::vector<std::uint32_t>{b.half.id, c.half.id}));
    EXPECT_FALSE(a.IsNewLink(&c, LINK_NORMAL));
    EXPECT_TRUE(a.IsNewLink(&c, LINK_ALTERNATE));
    // c is only in the second list, so this removes nothing, and the link is still hit and drawn
    // below.
    a.RemoveLink(&c, LINK_NORMAL);
    EXPECT_EQ(a.half.more, (LinkIdList{c.half.id}));
    std::uint32_t id = 0;
    std::uint32_t kind = 0;
    EXPECT_TRUE(a.FindLinkAt(&scene, 50, 120, &id, &kind));
    EXPECT_EQ(id, c.half.id);
    Canvas canvas(420, 260);
    a.DrawLinks(&scene, {}, canvas.dc);
    EXPECT_EQ(canvas.dc.GetPixel(50, 120), BLACK);
    EXPECT_EQ(canvas.dc.GetPixel(200, 25), BLACK);
}

TEST_F(Graph, DeletedTargetAndEmptyField) {
    a.AddLink(&b, LINK_NORMAL);
    scene.Remove(&b.half);
    Canvas canvas(420, 60);
    a.DrawLinks(&scene, {}, canvas.dc);
    EXPECT_EQ(canvas.dc.GetPixel(200, 25), WHITE);
    EXPECT_FALSE(a.FindLinkAt(&scene, 200, 25, nullptr, nullptr));
    EXPECT_EQ(a.half.targets.size(), 1u); // the id stays
    // An empty single field is reported as one id of 0, not as an empty list, so code walking
    // these ids must expect 0; it resolves to no node.
    EXPECT_EQ(a.LinkIds(LINK_SUBJECT), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(ResolveLinkNode(&scene, 0), nullptr);
    EXPECT_EQ(ResolveLinkNode(&scene, 999), nullptr);
    EXPECT_EQ(ResolveLinkNode(&scene, a.half.id), &a);
}

TEST_F(Graph, CopyBindsItsOwnFields) {
    a.SetBrush2(RGB(1, 2, 3));
    a.caption = u"Source";
    a.nodeKind = NODE_KIND_MISSION;
    a.captionLines.SetSize(1);
    a.captionLines.SetAt(0, u"Time: 1.00");
    a.AddLink(&b, LINK_NORMAL);
    // The copy takes the rectangle, caption lines and stored links, but starts with an empty
    // caption, kind 0 and default colours.
    auto copy = std::make_unique<FixtureNode>(a);
    EXPECT_TRUE(copy->caption.empty());
    EXPECT_EQ(copy->nodeKind, 0u);
    ASSERT_EQ(copy->captionLines.count, 1u);
    EXPECT_EQ(copy->captionLines.data[0], u"Time: 1.00");
    EXPECT_EQ(copy->half.targets, (LinkIdList{b.half.id}));
    RECT r;
    EXPECT_TRUE(Equal(copy->GetRect(r), RECT{0, 0, 100, 50}));
    // Bindings point at fields of a runtime half. Had they been copied as they are, these links
    // would end up in a, which the checks on a rule out.
    copy->AddLink(&c, LINK_NORMAL);
    copy->AddLink(&c, LINK_SUBJECT);
    EXPECT_EQ(copy->half.targets, (LinkIdList{b.half.id, c.half.id}));
    EXPECT_EQ(copy->half.subject, c.half.id);
    EXPECT_EQ(a.half.targets, (LinkIdList{b.half.id}));
    EXPECT_EQ(a.half.subject, 0u);
    // Default colours in the copy.
    Canvas canvas(120, 60);
    copy->Draw(canvas.dc);
    EXPECT_EQ(canvas.dc.GetPixel(50, 40), RGB(200, 200, 0));
    EXPECT_EQ(canvas.dc.GetPixel(50, 4), RGB(0, 0, 100));
}

} // namespace
