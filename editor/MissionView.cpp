/*
 * Turns mouse, keyboard and menu input into edits of the mission document and draws its nodes and
 * links. Input points are converted from device to logical units first, and the current palette
 * tool then decides whether a press places a node, selects or starts a link. Selection keeps the
 * picked nodes and links and makes the edits on them through the document. After each change of
 * the picked nodes it republishes their ids and scene in globals that the running game reads, so
 * code that changes the node list must publish again. Copies go through one clipboard shared by
 * all views.
 */
#include "editor/MissionView.h"

#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "editor/EditNode.h"
#include "editor/MissionDocument.h"
#include "editor/PaletteTool.h"
#include "editor/SettingsDialogs.h"
#include "editor/ShellResources.h"
#include "game/GameMLP.h"
#include "platform/mfc/App.h"
#include "platform/mfc/Frame.h"

#include <algorithm>
#include <cmath>

using namespace mfc;

// Set by Paste and used up by the next press with the select tool.
std::uint8_t justPasted = 0;
// The scene in which the published selectedObjectIds are to be looked up; the two are set together
// in PublishSelection.
Scene* selectionScene = nullptr;

IMPLEMENT_DYNCREATE(CRelationalEditorView, CScrollView)

namespace {

// The document the clipboard's copies came from.
CRelationalEditorDoc* clipboardDocument = nullptr;
// Counts the views so that the last one to go can detach the palette's zoom controls.
int liveViews = 0;

// The palette's zoom controls act on whichever view is in front.
class ActiveViewZoom : public ZoomTarget {
public:
    void ZoomIn() override {
        // The view is looked up at each call, so no pointer to a closed view is kept here.
        if (CRelationalEditorView* view = ActiveMissionView()) {
            view->ZoomIn();
        }
    }
    void ZoomOut() override {
        if (CRelationalEditorView* view = ActiveMissionView()) {
            view->ZoomOut();
        }
    }
    void SetZoom(int percent) override {
        if (CRelationalEditorView* view = ActiveMissionView()) {
            view->SetZoom(percent);
        }
    }
};
ActiveViewZoom activeViewZoom;

RECT NodeRect(const GraphNode& node) {
    RECT r;
    node.GetRect(r);
    return r;
}

bool Overlaps(const RECT& a, const RECT& b) {
    // Strict comparisons: rectangles that only share an edge, such as 0 to 10 and 10 to 20, do not
    // overlap.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

RECT Inflated(RECT r, LONG by) {
    return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// The box around a node and every node its links reach: no line of it leaves the box.
RECT LinkBounds(GraphNode& node, Scene* scene) {
    RECT box = NodeRect(node);
    for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
        for (std::uint32_t id : node.LinkIds(kind)) {
            // Ids that resolve to no node add nothing to the box.
            if (GraphNode* target = ResolveLinkNode(scene, id)) {
                const RECT t = NodeRect(*target);
                box = RECT{std::min(box.left, t.left), std::min(box.top, t.top), std::max(box.right, t.right),
                           std::max(box.bottom, t.bottom)};
            }
        }
    }
    return box;
}

GraphNode* NodeOfId(Scene* scene, std::uint32_t id) {
    // Id 0 stands for no node and is not looked up.
    return id != 0 ? ResolveLinkNode(scene, id) : nullptr;
}

} // namespace

NodeClipboard& EditorClipboard() {
    static NodeClipboard clipboard;
    return clipboard;
}

CRelationalEditorView* ActiveMissionView() {
    CWinApp* app = AfxGetApp();
    auto* frame = app != nullptr ? dynamic_cast<CMDIFrameWnd*>(app->m_pMainWnd) : nullptr;
    // During start-up and after closing there may be no main frame or no window behind it; callers
    // must expect null.
    if (frame == nullptr || frame->m_hWnd == nullptr) {
        return nullptr;
    }
    CFrameWnd* active = frame->GetActiveFrame();
    return active != nullptr ? dynamic_cast<CRelationalEditorView*>(active->GetActiveView()) : nullptr;
}

// ---- Selection

EditNode* Selection::SelectNodeAt(POINT point, bool exclusive) {
    EditNode* hit = nullptr;
    if (document != nullptr) {
        // Where nodes overlap, the first one in the document's order is taken.
        for (EditNode* node : document->nodes) {
            if (node->HitTest(point.x, point.y)) {
                hit = node;
                break;
            }
        }
    }
    if (hit == nullptr) {
        // With Ctrl the links stay: a link picked twice is listed twice.
        if (exclusive) {
            selectedLinks.clear();
        }
        // The selected nodes are dropped even with Ctrl; only the links depend on it.
        DeselectNodes();
        return nullptr;
    }
    SelectNode(hit, exclusive);
    return hit;
}

bool Selection::SelectLinkAt(POINT point, bool exclusive) {
    LinkRef link;
    // The index is asked with the document's current nodes, so whatever moves a node must have
    // marked it stale before this.
    if (document != nullptr &&
        document->linkIndex.FindAt(document->scene.get(), document->nodes, point.x, point.y, link)) {
        if (exclusive) {
            selectedLinks.clear();
        }
        selectedLinks.push_back(link);
        return true;
    }
    // A press that hits no link clears links and nodes, with or without Ctrl.
    selectedLinks.clear();
    DeselectNodes();
    return false;
}

bool Selection::SelectAt(POINT point, bool exclusive) {
    // Nodes take precedence over links. When no node is hit, SelectNodeAt has already dropped the
    // selected nodes, so a link is picked with no nodes left selected.
    return SelectNodeAt(point, exclusive) != nullptr || SelectLinkAt(point, exclusive);
}

void Selection::SelectInRect(POINT a, POINT b, bool exclusive) {
    if (exclusive) {
        ClearSelection();
    }
    if (document == nullptr) {
        return;
    }
    for (EditNode* node : document->nodes) {
        // The node's own mark and the list are both checked, so that a node already selected is
        // not listed twice.
        if (node->HitsRect(a.x, a.y, b.x, b.y, true) && node->IsSelected() == 0 &&
            std::find(selectedNodes.begin(), selectedNodes.end(), node) == selectedNodes.end()) {
            selectedNodes.push_back(node);
            node->SetSelected(1);
            PublishSelection();
        }
    }
}

void Selection::SelectNode(EditNode* node, bool exclusive) {
    if (node == nullptr) {
        return;
    }
    const bool listed = std::find(selectedNodes.begin(), selectedNodes.end(), node) != selectedNodes.end();
    // A plain press on a node that is already selected keeps the whole selection, so that a group
    // can be dragged by any of its nodes. A press on another node replaces it.
    if (exclusive && !listed) {
        ClearSelection();
    }
    if (!listed) {
        selectedNodes.push_back(node);
        node->SetSelected(1);
    }
    PublishSelection();
}

void Selection::ClearSelection() {
    selectedLinks.clear();
    DeselectNodes();
}

void Selection::DeselectNodes() {
    for (EditNode* node : selectedNodes) {
        node->SetSelected(0);
    }
    selectedNodes.clear();
    PublishSelection();
}

void Selection::PublishSelection() {
    // Rebuilt from the start at each call. Nodes without a runtime half are left out, so this list
    // can be shorter than selectedNodes.
    selectedObjectIds.clear();
    for (EditNode* node : selectedNodes) {
        if (node->GetHandler() != nullptr) {
            selectedObjectIds.push_back(node->NodeId());
        }
    }
    selectionScene = document != nullptr ? document->scene.get() : nullptr;
}

void Selection::DragSelected(POINT from, POINT to) {
    for (EditNode* node : selectedNodes) {
        node->DragTo(from.x, from.y, to.x, to.y);
    }
    // The index holds where the links run, so it is stale once nodes are dragged. The document
    // counts as modified only when the point really moved, so a press with no motion does not lead
    // to a save prompt.
    if (!selectedNodes.empty() && document != nullptr) {
        document->linkIndex.Stale();
    }
    if (!selectedNodes.empty() && (from.x != to.x || from.y != to.y) && document != nullptr) {
        document->SetModifiedFlag();
    }
}

void Selection::MakeLink(POINT point, std::uint32_t kind) {
    // A link needs one definite source: with no node or several nodes selected nothing is linked.
    if (selectedNodes.size() != 1 || document == nullptr) {
        return;
    }
    // Read before SelectNodeAt, which replaces the selection with the node under the point or
    // empties it. After a link is made, the target is the selected node.
    EditNode* source = selectedNodes.front();
    EditNode* target = SelectNodeAt(point, true);
    if (target != nullptr && target != source) {
        document->Link(*source, *target, kind);
    }
}

void Selection::DeleteSelectedNodes() {
    if (document != nullptr) {
        for (EditNode* node : selectedNodes) {
            // The mark is cleared before the call, because the node may be gone after it. It also
            // matters for the mission root, which the document refuses to delete and which stays
            // on view unselected.
            node->SetSelected(0);
            document->DeleteNode(node);
        }
    }
    // The pointers may now refer to deleted nodes, so the list is emptied as a whole and published
    // again.
    selectedNodes.clear();
    PublishSelection();
}

void Selection::DeleteSelectedLinks() {
    if (document != nullptr) {
        Scene* scene = document->scene.get();
        for (const LinkRef& link : selectedLinks) {
            // A picked link is held as two ids, so its ends are looked up again; a link with an
            // end that no longer resolves is skipped.
            GraphNode* source = NodeOfId(scene, link.sourceId);
            GraphNode* target = NodeOfId(scene, link.targetId);
            if (source != nullptr && target != nullptr) {
                document->Unlink(*source, *target, link.kind);
            }
        }
    }
    selectedLinks.clear();
}

void Selection::DeleteSelection() {
    // Links go first, while the nodes at both ends can still be found in the scene.
    DeleteSelectedLinks();
    DeleteSelectedNodes();
}

// ---- CRelationalEditorView

CRelationalEditorView::CRelationalEditorView() {
    ++liveViews;
    thePaletteBar.Create();
}

CRelationalEditorView::~CRelationalEditorView() {
    --liveViews;
    if (liveViews == 0) {
        thePaletteBar.SetView(nullptr);
    }
    // The published ids are cleared only when they come from this view's document; a selection
    // published by another document stays. The document must still exist at this point, since its
    // scene is read.
    if (selectionScene != nullptr && selection.document != nullptr &&
        selectionScene == selection.document->scene.get() && !selection.selectedNodes.empty()) {
        selectedObjectIds.clear();
    }
}

CRelationalEditorDoc* CRelationalEditorView::GetDocument() const {
    // The document template pairs this view class with this document class, which is what the
    // unchecked cast relies on. It gives null while no document is attached.
    return static_cast<CRelationalEditorDoc*>(m_pDocument);
}

void CRelationalEditorView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    // The document is attached after construction, so the selection cannot get it in the
    // constructor.
    selection.document = GetDocument();
    SetScrollSizes(MM_TEXT, CSize{100, 100});
    UpdateScrollSizes();
}

void CRelationalEditorView::OnUpdate(CView*, LPARAM, CCmdTarget*) {
    // Every view passes the same object, which finds the view in front itself, so it does not
    // matter which view was updated last.
    thePaletteBar.SetView(&activeViewZoom);
    Invalidate();
}

POINT CRelationalEditorView::DeviceToLogical(POINT point) const {
    const CPoint scrolled = GetDeviceScrollPosition();
    // Multiplied before dividing, so that a whole result stays whole (410 / 100 * 100 is 409.99...).
    auto axis = [](LONG pixels, LONG scroll, LONG viewport, LONG window) {
        // With a window extent of 100 and a viewport extent of 50, pixel 30 in a view scrolled by
        // 40 becomes 60 + 80 = 140. The two parts are cut to whole units separately.
        return static_cast<LONG>(std::trunc(static_cast<double>(pixels) * window / viewport)) +
               static_cast<LONG>(std::trunc(static_cast<double>(scroll) * window / viewport));
    };
    return POINT{axis(point.x, scrolled.x, viewportExtent.cx, windowExtent.cx),
                 axis(point.y, scrolled.y, viewportExtent.cy, windowExtent.cy)};
}

void CRelationalEditorView::UpdateScrollSizes() {
    // Starts at 0, so an empty document still gets the margin of 100 units added below.
    LONG right = 0;
    LONG bottom = 0;
    if (CRelationalEditorDoc* document = GetDocument()) {
        for (EditNode* node : document->nodes) {
            const RECT r = DrawableRect(NodeRect(*node));
            right = std::max(right, r.right);
            bottom = std::max(bottom, r.bottom);
        }
    }
    auto pixels = [](LONG value, LONG window, LONG viewport) {
        // The reverse of DeviceToLogical, since scroll sizes are in pixels. With a right edge of
        // 700, a window extent of 100 and a viewport extent of 50, the width is (700 + 100) * 50 /
        // 100 = 400.
        return static_cast<LONG>(std::trunc(static_cast<double>(value) * viewport / window));
    };
    SetScrollSizes(MM_TEXT, CSize{pixels(right + 100, windowExtent.cx, viewportExtent.cx),
                                  pixels(bottom + 100, windowExtent.cy, viewportExtent.cy)});
}

void CRelationalEditorView::ApplyZoom(int percent) {
    viewportExtent = CSize{percent, percent};
    // The same drawing takes a different number of pixels at each zoom, so the scroll range has to
    // follow.
    UpdateScrollSizes();
    Invalidate();
}

void CRelationalEditorView::ZoomIn() {
    ApplyZoom(std::min(MAX_ZOOM, viewportExtent.cx + 25));
}

void CRelationalEditorView::ZoomOut() {
    ApplyZoom(std::max(MIN_ZOOM, viewportExtent.cx - 25));
}

void CRelationalEditorView::SetZoom(int percent) {
    // A percentage outside the range is ignored here, whereas the zoom steps and the wheel stop at
    // the limits.
    if (percent >= MIN_ZOOM && percent <= MAX_ZOOM) {
        ApplyZoom(percent);
    }
}

BOOL CRelationalEditorView::OnMouseWheel(UINT flags, short zDelta, CPoint point) {
    // One wheel notch is 120, so it changes the zoom by 12; a movement of less than 10 changes
    // nothing. The base class still gets the message afterwards.
    ApplyZoom(std::clamp(viewportExtent.cx + zDelta / 10, MIN_ZOOM, MAX_ZOOM));
    return CScrollView::OnMouseWheel(flags, zDelta, point);
}

void CRelationalEditorView::OnPrepareDC(CDC* dc, CPrintInfo* info) {
    CScrollView::OnPrepareDC(dc, info);
}

BOOL CRelationalEditorView::OnPreparePrinting(CPrintInfo* info) {
    return DoPreparePrinting(info);
}

void CRelationalEditorView::OnDraw(CDC* dc) {
    CRelationalEditorDoc* document = GetDocument();
    if (dc == nullptr || document == nullptr) {
        return;
    }
    // The mapping mode comes first, because the extents take effect only in a mode that allows
    // them.
    dc->SetMapMode(MM_ANISOTROPIC);
    dc->SetWindowExt(windowExtent);
    dc->SetViewportExt(viewportExtent);
    if (banding != 0) {
        dc->SetBkMode(TRANSPARENT);
        dc->Rectangle(&bandRect);
    }
    RECT clip{};
    // Asked for after the mapping is set, so the box is in the same logical units as the nodes. If
    // it cannot be had, everything is drawn.
    const bool clipped = dc->GetClipBox(&clip) != ERROR;
    // Handles, pen widths and arrow heads reach a little outside the rectangles.
    const LONG margin = 16;
    Scene* scene = document->scene.get();
    for (EditNode* node : document->nodes) {
        // Tested with the box of all the node's links, because a line can cross the visible part
        // while both of its nodes lie outside it.
        if (!clipped || Overlaps(Inflated(LinkBounds(*node, scene), margin), clip)) {
            node->DrawLinks(scene, selection.selectedLinks, *dc);
        }
    }
    // A second pass, so that nodes lie over the links of every other node.
    for (EditNode* node : document->nodes) {
        if (!clipped || Overlaps(Inflated(NodeRect(*node), node->handleSize + margin), clip)) {
            node->Draw(*dc);
        }
    }
}

void CRelationalEditorView::PlaceNode(EditNode* node, POINT point) {
    CRelationalEditorDoc* document = GetDocument();
    if (node == nullptr || document == nullptr) {
        return;
    }
    // The document takes the node into its scene before it is selected, because the published id
    // is looked up there.
    document->PlaceNode(node, point.x, point.y);
    selection.SelectNode(node, true);
    Invalidate();
}

void CRelationalEditorView::OnLButtonDown(UINT flags, CPoint point) {
    const POINT at = DeviceToLogical(point);
    // Set for every tool and before any early return: the anchor fixes the band's first corner,
    // and lastPoint is where a drag starts.
    anchor = at;
    lastPoint = at;
    const bool exclusive = (flags & win32::MK_CONTROL) == 0;
    const int tool = GetCurrentTool();
    bool hit = false;
    // Tool numbers above 5 are palette entries that can make nodes. An entry without a maker falls
    // through to the branches below.
    PaletteTool* maker = tool > 5 ? PaletteAt(tool).tool : nullptr;
    if (maker != nullptr) {
        PlaceNode(maker->CreateNew(static_cast<TriggerOwner*>(CurrentGame())), at);
        hit = selection.SelectAt(at, exclusive);
    } else if (tool == TOOL_SELECT) {
        // The first press after a paste selects nothing, so the pasted nodes stay selected, and
        // moving with the button held drags them all together.
        if (justPasted != 0) {
            justPasted = 0;
            return;
        }
        hit = selection.SelectAt(at, exclusive);
        if (!hit) {
            // Nothing was hit, so the selection is now empty and the press starts a rubber band of
            // no size.
            banding = 1;
            bandRect = RECT{at.x, at.y, at.x, at.y};
        }
    } else if (LinkKindOfTool(tool) >= 0) {
        // The press picks the source of the link and the release picks the target. Ctrl is
        // ignored, since MakeLink needs a single selected node.
        hit = selection.SelectAt(at, true);
    }
    if (hit) {
        Invalidate();
    }
}

void CRelationalEditorView::OnMouseMove(UINT flags, CPoint point) {
    CRelationalEditorDoc* document = GetDocument();
    if (document != nullptr) {
        // Done on every move, with or without a button, so the game's placement keys work on the
        // document under the mouse.
        editorScene = document->scene.get();
    }
    if ((flags & win32::MK_LBUTTON) == 0 || GetCurrentTool() != TOOL_SELECT) {
        return;
    }
    const POINT at = DeviceToLogical(point);
    // Each call passes only the step since the last message: positions 10, 14 and 20 give 10 to
    // 14, then 14 to 20. During banding the selection is empty, so this moves nothing.
    selection.DragSelected(lastPoint, at);
    Invalidate();
    lastPoint = at;
    UpdateScrollSizes();
    if (banding != 0) {
        bandRect = RECT{anchor.x, anchor.y, at.x, at.y};
    }
}

void CRelationalEditorView::OnLButtonUp(UINT flags, CPoint point) {
    const POINT at = DeviceToLogical(point);
    const int tool = GetCurrentTool();
    const int kind = LinkKindOfTool(tool);
    if (kind >= 0) {
        selection.MakeLink(at, static_cast<std::uint32_t>(kind));
        Invalidate();
    } else if (tool == TOOL_SELECT && banding != 0) {
        // Nodes are picked only on release; until then the band is just drawn.
        selection.SelectInRect(anchor, at, (flags & win32::MK_CONTROL) == 0);
        banding = 0;
        Invalidate();
    }
}

void CRelationalEditorView::OnLButtonDblClk(UINT, CPoint) {
    // A work list, since OpenSettings may add nodes to it or remove them. It starts with the
    // selected nodes, and the last one is opened first.
    std::vector<GraphNode*> pending(selection.selectedNodes.begin(), selection.selectedNodes.end());
    while (!pending.empty()) {
        GraphNode* node = pending.back();
        const std::size_t before = pending.size();
        if (node->OpenSettings(this, pending) && GetDocument() != nullptr) {
            GetDocument()->SetModifiedFlag();
        }
        // The node is removed only if the call left the list as it was. With A and B pending, B is
        // opened and popped, then A. If B adds C, the size goes from 2 to 3 and B stays: C is
        // handled next, and B is opened again after it.
        if (pending.size() == before && !pending.empty() && pending.back() == node) {
            pending.pop_back();
        }
        Invalidate();
    }
}

void CRelationalEditorView::OnRButtonDown(UINT, CPoint) {
    // A right press drops whatever tool is active and returns to selecting.
    SetCurrentTool(TOOL_SELECT);
}

void CRelationalEditorView::OnKeyDown(UINT nChar, UINT, UINT) {
    if (nChar == win32::VK_DELETE) {
        selection.DeleteSelection();
        Invalidate();
    }
}

void CRelationalEditorView::OnEditCopy() {
    NodeClipboard& clipboard = EditorClipboard();
    CopyNodes(clipboard, selection.selectedNodes);
    // Remembered so that Paste can tell whether the copied link ids still belong to the document
    // it pastes into.
    clipboardDocument = GetDocument();
}

void CRelationalEditorView::OnEditCut() {
    // The copy must come first, as the deletion ends the selected nodes.
    OnEditCopy();
    selection.DeleteSelection();
    Invalidate();
}

void CRelationalEditorView::Paste() {
    CRelationalEditorDoc* document = GetDocument();
    if (document == nullptr) {
        return;
    }
    justPasted = 1;
    selection.ClearSelection();
    NodeClipboard& clipboard = EditorClipboard();
    // Within the same document, links to nodes that were not copied stay valid and are kept. In
    // another one only links among the copies survive: with 5 and 6 copied, a link from 5 to 6
    // stays and one from 5 to 9 is dropped. This changes the clipboard's own clones, so later
    // pastes lack those links too.
    if (clipboardDocument != document) {
        // Ids of nodes left behind mean nothing, or something else, here.
        const std::vector<std::uint32_t>& copied = clipboard.sourceIds;
        for (EditNode* clone : clipboard.clones) {
            clone->DropLinkIds([&](std::uint32_t id) {
                return std::find(copied.begin(), copied.end(), id) == copied.end();
            });
        }
    }
    std::vector<EditNode*> pasted = document->Paste(clipboard);
    for (EditNode* node : pasted) {
        // Added one by one without Ctrl's opposite, the exclusive mode, which would leave only the
        // last node selected.
        selection.SelectNode(node, false);
    }
    Invalidate();
}

void CRelationalEditorView::OnRunMission() {
    if (CRelationalEditorDoc* document = GetDocument()) {
        document->RunMission();
    }
}

void CRelationalEditorView::OnRunSelection() {
    if (CRelationalEditorDoc* document = GetDocument()) {
        document->RunSelection(selection.selectedNodes);
    }
}

void CRelationalEditorView::OnCarSettings() {
    OpenCarSettings();
}

void CRelationalEditorView::OnCharacterSettings() {
    OpenCharacterSettings();
}

void CRelationalEditorView::OnLightingSettings() {}

// Routes menu, tool bar and accelerator commands only; the mouse and key handlers have no entries
// here. Both print commands share one handler.
BEGIN_MESSAGE_MAP(CRelationalEditorView, CScrollView)
ON_COMMAND(ID_EDIT_COPY, &CRelationalEditorView::OnEditCopy)
ON_COMMAND(ID_EDIT_CUT, &CRelationalEditorView::OnEditCut)
ON_COMMAND(ID_EDIT_PASTE, &CRelationalEditorView::OnEditPaste)
ON_COMMAND(ID_RUN_MISSION, &CRelationalEditorView::OnRunMission)
ON_COMMAND(ID_RUN_SELECTION, &CRelationalEditorView::OnRunSelection)
ON_COMMAND(ID_CAR_SETTINGS, &CRelationalEditorView::OnCarSettings)
ON_COMMAND(ID_CHARACTER_SETTINGS, &CRelationalEditorView::OnCharacterSettings)
ON_COMMAND(ID_LIGHTING_SETTINGS, &CRelationalEditorView::OnLightingSettings)
ON_COMMAND(ID_FILE_PRINT, &CRelationalEditorView::OnFilePrint)
ON_COMMAND(ID_FILE_PRINT_DIRECT, &CRelationalEditorView::OnFilePrint)
ON_COMMAND(ID_FILE_PRINT_PREVIEW, &CRelationalEditorView::OnFilePrintPreview)
END_MESSAGE_MAP()
