// The mission view on the editor's own frames: zoom, coordinates, placing, selecting, the band, links,
// deleting, copy and paste; the game's selection hook and the owners of the nodes.

#include "editor/MissionView.h"

#include "core/objects/Scene.h"
#include "editor/MissionDocument.h"
#include "editor/MissionEditor.h"
#include "editor/Palette.h"
#include "editor/ShellResources.h"
#include "editor/nodes/EditMission.h"
#include "editor/nodes/Timing.h"
#include "game/GameMLP.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Testing.h"

#include <gtest/gtest.h>
#include <utility>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

constexpr int TIME_TOOL = 8;
constexpr int COUNT_TOOL = 9;

class MissionViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = new kxMissionEditor;
        ASSERT_TRUE(app->InitInstance());
        RegisterEditorSubsystem();
    }
    static void TearDownTestSuite() {
        app->CloseAllDocuments(FALSE);
        // Not as the main window, whose end would post a quit to the next loop.
        if (CWnd* frame = std::exchange(app->m_pMainWnd, nullptr)) {
            frame->DestroyWindow();
        }
        ui::Pump();
        delete app;
        app = nullptr;
    }
    void SetUp() override {
        app->OnFileNew();
        view = Active();
        ASSERT_NE(view, nullptr);
        document = view->GetDocument();
        view->SetZoom(100);
        SetCurrentTool(TOOL_SELECT);
        justPasted = 0;
        ui::ClearMessageBoxLog();
    }
    void TearDown() override { ui::DropPendingAnswers(); }

    static CRelationalEditorView* Active() {
        ui::Pump();
        return dynamic_cast<CRelationalEditorView*>(
            CWnd::FromHandle(ui::ActiveView(app->m_pMainWnd->m_hWnd)));
    }
    void Send(UINT message, WPARAM flags, int x, int y) {
        view->SendMessage(message, flags, win32::MAKELPARAM(x, y));
    }
    void Click(int x, int y, WPARAM flags = 0) {
        Send(win32::WM_LBUTTONDOWN, win32::MK_LBUTTON | flags, x, y);
        Send(win32::WM_LBUTTONUP, flags, x, y);
    }
    void Drag(POINT from, POINT to, WPARAM flags = 0) {
        Send(win32::WM_LBUTTONDOWN, win32::MK_LBUTTON | flags, from.x, from.y);
        Send(win32::WM_MOUSEMOVE, win32::MK_LBUTTON | flags, to.x, to.y);
        Send(win32::WM_LBUTTONUP, flags, to.x, to.y);
    }
    // A node of the tool with its top-left corner at the point (zoom 100, no scrolling).
    EditNode* Place(int tool, int x, int y) {
        SetCurrentTool(tool);
        Click(x, y);
        SetCurrentTool(TOOL_SELECT);
        return document->nodes.back();
    }
    static RECT Rect(const GraphNode& node) {
        RECT r;
        node.GetRect(r);
        return r;
    }

    static kxMissionEditor* app;
    CRelationalEditorView* view = nullptr;
    CRelationalEditorDoc* document = nullptr;
};

kxMissionEditor* MissionViewTest::app = nullptr;

TEST_F(MissionViewTest, ZoomRangeAndCoordinates) {
    CRelationalEditorView* fresh = view;
    app->OnFileNew();
    fresh = Active();
    EXPECT_EQ(fresh->Zoom(), 80);
    for (int i = 0; i < 3; ++i) {
        fresh->ZoomIn();
    }
    EXPECT_EQ(fresh->Zoom(), 155);
    // One range for every control: 6 to 800.
    struct Case {
        int start;
        int action; // 0 ZoomOut, 1 ZoomIn, 2 SetZoom(argument), 3 wheel(argument)
        int argument;
        int expected;
    };
    const Case cases[] = {{30, 0, 0, 6},      {6, 0, 0, 6},       {790, 1, 0, 800},   {100, 2, 5, 100},
                          {100, 2, 801, 100}, {100, 2, 300, 300}, {100, 2, 800, 800}, {10, 3, -120, 6},
                          {795, 3, 120, 800}, {100, 3, 240, 124}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.action << " " << c.argument);
        fresh->SetZoom(c.start);
        switch (c.action) {
            case 0:
                fresh->ZoomOut();
                break;
            case 1:
                fresh->ZoomIn();
                break;
            case 2:
                fresh->SetZoom(c.argument);
                break;
            default:
                fresh->SendMessage(win32::WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(c.argument)),
                                   win32::MAKELPARAM(5, 5));
        }
        EXPECT_EQ(fresh->Zoom(), c.expected);
    }
    // The palette's combo box acts on the view in front.
    fresh->SetZoom(100);
    static_cast<CComboBox*>(thePaletteBar.GetDlgItem(1060))->SetCurSel(8); // "300"
    thePaletteBar.SendMessage(WM_COMMAND, MAKEWPARAM(1060, CBN_SELENDOK), 0);
    EXPECT_EQ(Active()->Zoom(), 300);

    // Each quotient is truncated on its own; the scroll position counts.
    fresh->SetZoom(80);
    EXPECT_EQ(fresh->DeviceToLogical(POINT{45, 45}).x, 56);
    fresh->SetZoom(30);
    EXPECT_EQ(fresh->DeviceToLogical(POINT{10, 1}).x, 33);
    EXPECT_EQ(fresh->DeviceToLogical(POINT{10, 1}).y, 3);
}

TEST_F(MissionViewTest, PlacingSelectingAndTheBand) {
    // A new node of one caption line: its own size at the point.
    EditNode* time = Place(TIME_TOOL, 10, 20);
    const RECT r = Rect(*time);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 160);
    EXPECT_EQ(r.bottom, 57);
    EXPECT_TRUE(document->IsModified());
    // The scroll size covers the nodes and 100 more.
    EXPECT_GE(view->GetTotalSize().cx, 260);

    // Placed on an older node: placed, then the click selects the older one alone.
    EditNode* count = Place(COUNT_TOOL, 30, 30);
    ASSERT_EQ(view->selection.selectedNodes.size(), 1u);
    EXPECT_EQ(view->selection.selectedNodes[0], time);
    EXPECT_EQ(time->IsSelected(), 1);
    EXPECT_EQ(count->IsSelected(), 0);
    // The overlap belongs to the node first in the list (drawn underneath).
    Click(40, 40);
    EXPECT_EQ(view->selection.selectedNodes[0], time);
    ASSERT_EQ(selectedObjectIds.size(), 1u);
    EXPECT_EQ(selectedObjectIds[0], time->NodeId());

    // The band: all four corners inside, from any corner; Ctrl keeps what was selected.
    EditNode* far = Place(TIME_TOOL, 400, 300);
    struct Band {
        POINT from;
        POINT to;
        WPARAM flags;
        std::size_t selected;
    };
    const Band bands[] = {{{390, 290}, {600, 400}, 0, 1},
                          {{600, 400}, {390, 290}, 0, 1},
                          {{600, 290}, {390, 400}, 0, 1},
                          {{390, 290}, {500, 330}, 0, 0}};
    for (const Band& band : bands) {
        Click(1000, 1000); // clears
        Drag(band.from, band.to, band.flags);
        EXPECT_EQ(view->selection.selectedNodes.size(), band.selected);
        EXPECT_EQ(view->banding, 0);
    }
    Click(20, 30); // the time node
    Send(win32::WM_LBUTTONDOWN, win32::MK_LBUTTON | win32::MK_CONTROL, 1000, 1000);
    Send(win32::WM_MOUSEMOVE, win32::MK_LBUTTON | win32::MK_CONTROL, 390, 290);
    Send(win32::WM_LBUTTONUP, win32::MK_CONTROL, 390, 290);
    // The miss at the press cleared the time node (also with Ctrl); the band added the far one.
    ASSERT_EQ(view->selection.selectedNodes.size(), 1u);
    EXPECT_EQ(view->selection.selectedNodes[0], far);

    // Dragging the selection moves it and marks the document.
    document->SetModifiedFlag(FALSE);
    Drag({410, 310}, {430, 320});
    EXPECT_EQ(Rect(*far).left, 420);
    EXPECT_EQ(Rect(*far).top, 310);
    EXPECT_TRUE(document->IsModified());

    // The right button picks the arrow.
    SetCurrentTool(TIME_TOOL);
    ui::MouseClick(view->m_hWnd, POINT{900, 900}, 1);
    EXPECT_EQ(GetCurrentTool(), TOOL_SELECT);
}

TEST_F(MissionViewTest, LinksAndDeleting) {
    EditNode* mission = document->rootNode;
    const RECT m = Rect(*mission);
    EditNode* time = Place(TIME_TOOL, 400, 100);
    EditNode* count = Place(COUNT_TOOL, 400, 300);
    auto link = [&](int tool, POINT from, POINT to) {
        SetCurrentTool(tool);
        Drag(from, to);
        SetCurrentTool(TOOL_SELECT);
    };
    const POINT inMission{m.left + 5, m.top + 20};
    // Normal from the mission to the timer; again: stored once; to itself: nothing.
    link(2, inMission, {410, 120});
    link(2, inMission, {410, 120});
    link(2, inMission, {m.left + 10, m.top + 30});
    EXPECT_EQ(mission->LinkIds(LINK_NORMAL), std::vector<std::uint32_t>{time->NodeId()});
    // The timer's Normal links to the count; the timer has no Target links.
    link(2, {410, 120}, {410, 320});
    link(3, {410, 120}, {410, 320});
    EXPECT_EQ(time->LinkIds(LINK_NORMAL), std::vector<std::uint32_t>{count->NodeId()});
    EXPECT_TRUE(time->LinkIds(LINK_TARGET).empty());
    EXPECT_EQ(LinkKindOfTool(3), static_cast<int>(LINK_TARGET));
    EXPECT_EQ(LinkKindOfTool(4), static_cast<int>(LINK_SUBJECT));
    // Subject links green, Target links blue.
    EXPECT_TRUE(GetGValue(LinkColour(LINK_SUBJECT)) > 0 && GetRValue(LinkColour(LINK_SUBJECT)) == 0 &&
                GetBValue(LinkColour(LINK_SUBJECT)) == 0);
    EXPECT_TRUE(GetBValue(LinkColour(LINK_TARGET)) > 0 && GetRValue(LinkColour(LINK_TARGET)) == 0 &&
                GetGValue(LinkColour(LINK_TARGET)) == 0);

    // A refused link beeps and changes nothing: the mission links only to plain nodes.
    auto* second = new kxEditMission;
    document->PlaceNode(second, 700, 100);
    const int beeps = ui::BeepCount();
    link(2, inMission, {710, 120});
    EXPECT_EQ(ui::BeepCount(), beeps + 1);
    EXPECT_EQ(mission->LinkIds(LINK_NORMAL).size(), 1u);

    // Ctrl on the same link twice lists it twice; Delete takes one occurrence each.
    const GraphNode* timer = time;
    const RECT t = Rect(*timer);
    const RECT c = Rect(*count);
    const POINT onLink{(t.left + t.right) / 2, (t.bottom + c.top) / 2};
    Click(onLink.x, onLink.y);
    Click(onLink.x, onLink.y, win32::MK_CONTROL);
    ASSERT_EQ(view->selection.selectedLinks.size(), 2u);
    EXPECT_EQ(view->selection.selectedLinks[0].sourceId, time->NodeId());
    EXPECT_EQ(view->selection.selectedLinks[0].kind, LINK_NORMAL);
    view->SendMessage(win32::WM_KEYDOWN, win32::VK_DELETE, 0);
    EXPECT_TRUE(time->LinkIds(LINK_NORMAL).empty());

    // The mission and two others: one message, the two others gone.
    Click(1000, 1000);
    Drag({m.left - 10, m.top - 10}, {800, 400});
    ASSERT_EQ(view->selection.selectedNodes.size(), 3u);
    ui::AnswerMessageBoxes({IDOK, IDOK});
    document->SetModifiedFlag(FALSE);
    view->SendMessage(win32::WM_KEYDOWN, win32::VK_DELETE, 0);
    EXPECT_EQ(ui::MessageBoxLog().size(), 1u);
    ASSERT_EQ(document->nodes.size(), 2u);
    EXPECT_EQ(document->nodes[0], mission);
    EXPECT_TRUE(document->IsModified());
    EXPECT_TRUE(view->selection.selectedNodes.empty());
}

TEST_F(MissionViewTest, CopyPasteAndCut) {
    EditNode* a = Place(TIME_TOOL, 300, 100);
    EditNode* b = Place(COUNT_TOOL, 300, 300);
    EditNode* outside = Place(TIME_TOOL, 600, 100);
    document->Link(*a, *b, LINK_NORMAL);
    document->Link(*a, *outside, LINK_NORMAL);
    Click(1000, 1000);
    Drag({290, 90}, {500, 400});
    ASSERT_EQ(view->selection.selectedNodes.size(), 2u);
    app->m_pMainWnd->SendMessage(WM_COMMAND, ID_EDIT_COPY, 0);
    EXPECT_EQ(EditorClipboard().clones.size(), 2u);

    view->SendMessage(WM_COMMAND, ID_EDIT_PASTE, 0);
    ASSERT_EQ(document->nodes.size(), 6u);
    EditNode* a2 = document->nodes[4];
    EditNode* b2 = document->nodes[5];
    EXPECT_EQ(a2->LinkIds(LINK_NORMAL), (std::vector<std::uint32_t>{b2->NodeId(), outside->NodeId()}));
    EXPECT_EQ(view->selection.selectedNodes.size(), 2u);
    EXPECT_EQ(justPasted, 1);
    // The first press after a paste only clears the flag: the copies stay selected.
    Click(1000, 1000);
    EXPECT_EQ(justPasted, 0);
    EXPECT_EQ(view->selection.selectedNodes.size(), 2u);
    // A second paste adds nothing.
    view->SendMessage(WM_COMMAND, ID_EDIT_PASTE, 0);
    EXPECT_EQ(document->nodes.size(), 6u);

    // Into another document the links to the node left behind are dropped (the band takes both pairs).
    Click(1000, 1000);
    Drag({290, 90}, {500, 400});
    ASSERT_EQ(view->selection.selectedNodes.size(), 4u);
    view->SendMessage(WM_COMMAND, ID_EDIT_COPY, 0);
    app->OnFileNew();
    CRelationalEditorView* other = Active();
    ASSERT_NE(other, view);
    other->SendMessage(WM_COMMAND, ID_EDIT_PASTE, 0);
    CRelationalEditorDoc* otherDocument = other->GetDocument();
    ASSERT_EQ(otherDocument->nodes.size(), 5u);
    std::vector<std::uint32_t> pastedLinks;
    for (EditNode* node : otherDocument->nodes) {
        for (std::uint32_t id : node->LinkIds(LINK_NORMAL)) {
            pastedLinks.push_back(id);
        }
    }
    EXPECT_EQ(pastedLinks.size(), 2u);

    // The selection hook answers the handlers of the view that published them, in order, whatever
    // document the mouse crossed last.
    MissionEditorHooks& hooks = MissionEditor();
    std::vector<MessageHandler*> handlers = hooks.selection();
    ASSERT_EQ(handlers.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(handlers[i], otherDocument->nodes[i + 1]->GetHandler());
    }
    view->SendMessage(win32::WM_MOUSEMOVE, 0, win32::MAKELPARAM(5, 5));
    EXPECT_EQ(hooks.scene(), document->scene.get());
    EXPECT_EQ(hooks.selection(), handlers);

    // A game change points every node's runtime half at the new game (none here).
    auto* start = dynamic_cast<kxEditMission*>(otherDocument->rootNode);
    ASSERT_NE(start, nullptr);
    start->header.owner = reinterpret_cast<TriggerOwner*>(start);
    hooks.ownerChanged(nullptr);
    EXPECT_EQ(start->header.owner, nullptr);

    // Cut copies, then deletes.
    view = other;
    Click(1000, 1000);
    Drag({290, 90}, {500, 400});
    ASSERT_EQ(other->selection.selectedNodes.size(), 4u);
    other->SendMessage(WM_COMMAND, ID_EDIT_CUT, 0);
    EXPECT_EQ(otherDocument->nodes.size(), 1u);
    EXPECT_EQ(EditorClipboard().clones.size(), 4u);
    EditorClipboard().Clear();
}

} // namespace

// The link index picks what a test of every link in the document's order picks, wherever the point is:
// lines of every slope and length, one far beyond the grid's reach, crossings (the earlier link wins),
// and after links are added, removed and their nodes dragged.
TEST_F(MissionViewTest, LinkHitsFollowTheDocumentsOrderBeforeAndAfterEdits) {
    std::vector<EditNode*> grid;
    for (const POINT at :
         std::vector<POINT>{{300, 100}, {700, 120}, {320, 600}, {900, 700}, {40, 900}, {1000, 130}}) {
        grid.push_back(Place(at.x < 500 ? TIME_TOOL : COUNT_TOOL, at.x, at.y));
    }
    auto* far = new kxEditCountTrigger;
    document->PlaceNode(far, 900000, 700000);
    const auto link = [&](GraphNode& a, GraphNode& b) { EXPECT_TRUE(document->Link(a, b, LINK_NORMAL)); };
    link(*document->rootNode, *grid[0]);
    link(*grid[0], *grid[1]);
    link(*grid[0], *grid[2]);
    link(*grid[1], *grid[3]);
    link(*grid[2], *grid[1]);
    link(*grid[4], *grid[5]);
    link(*grid[3], *far);
    link(*grid[5], *grid[2]);

    // Every link each node holds, in the nodes' order, tested one by one.
    const auto expected = [&](POINT p, LinkRef& found) {
        for (EditNode* node : document->nodes) {
            std::uint32_t target = 0, kind = 0;
            if (node->FindLinkAt(document->scene.get(), p.x, p.y, &target, &kind)) {
                found = LinkRef{node->NodeId(), target, kind};
                return true;
            }
        }
        return false;
    };
    const auto agrees = [&](const char* step) {
        int hits = 0;
        for (int y = -20; y <= 1000; y += 4) {
            for (int x = -20; x <= 1200; x += 4) {
                LinkRef want, got;
                const bool hit = expected({x, y}, want);
                ASSERT_EQ(document->linkIndex.FindAt(document->scene.get(), document->nodes, x, y, got), hit)
                    << step << " at " << x << ", " << y;
                if (hit) {
                    ++hits;
                    EXPECT_EQ(got.sourceId, want.sourceId) << step << " at " << x << ", " << y;
                    EXPECT_EQ(got.targetId, want.targetId) << step << " at " << x << ", " << y;
                }
            }
        }
        EXPECT_GT(hits, 500) << step;
    };
    agrees("built");
    document->Unlink(*grid[0], *grid[1], LINK_NORMAL);
    link(*grid[3], *grid[4]);
    agrees("linked and unlinked");
    // Dragging a node through the view moves its links with it.
    view->selection.SelectNode(grid[2], true);
    view->selection.DragSelected({330, 610}, {630, 410});
    agrees("dragged");
    EXPECT_TRUE(document->DeleteNode(grid[1]));
    agrees("deleted");
}
