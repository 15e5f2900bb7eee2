#pragma once
// The canvas of a mission document: draws its nodes and links at a zoom, scrolls, and turns the mouse
// and keys into edits by the palette's current tool (placing, selecting, moving and resizing, the
// rubber band, the four link kinds, deleting, properties, copy and paste, the test runs).

#include "editor/GraphNode.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/Doc.h"

#include <cstdint>
#include <vector>

class CRelationalEditorDoc;
class EditNode;
class Scene;

// The zoom range of every zoom control, in per cent.
inline constexpr int MIN_ZOOM = 6;
inline constexpr int MAX_ZOOM = 800;

// The nodes and links picked in one view.
class Selection {
public:
    virtual ~Selection() = default;

    // The first node under the point; a miss clears the whole selection.
    EditNode* SelectNodeAt(mfc::POINT point, bool exclusive);
    bool SelectLinkAt(mfc::POINT point, bool exclusive);
    bool SelectAt(mfc::POINT point, bool exclusive);
    // Adds every node lying wholly inside the rectangle of the two corners.
    void SelectInRect(mfc::POINT a, mfc::POINT b, bool exclusive);
    void SelectNode(EditNode* node, bool exclusive);
    void ClearSelection();
    void DeselectNodes();
    // The selected nodes' scene ids become the game's selection, resolved in this document's scene.
    void PublishSelection();
    void DragSelected(mfc::POINT from, mfc::POINT to);
    // A link from the one selected node to the node under the point (which becomes the selection).
    void MakeLink(mfc::POINT point, std::uint32_t kind);
    void DeleteSelectedNodes();
    void DeleteSelectedLinks();
    void DeleteSelection();

    std::vector<EditNode*> selectedNodes;
    std::vector<LinkRef> selectedLinks;
    CRelationalEditorDoc* document = nullptr;
};

class CRelationalEditorView : public mfc::CScrollView, public ZoomTarget {
    DECLARE_DYNCREATE(CRelationalEditorView)

public:
    CRelationalEditorView();
    ~CRelationalEditorView() override;

    void OnDraw(mfc::CDC* dc) override;
    void OnInitialUpdate() override;
    void OnUpdate(mfc::CView* sender, mfc::LPARAM hint, mfc::CCmdTarget* hintObject) override;
    CRelationalEditorDoc* GetDocument() const;

    // Client pixels to the canvas's logical units, the scroll position included.
    mfc::POINT DeviceToLogical(mfc::POINT point) const;
    void UpdateScrollSizes();
    void ZoomIn() override;
    void ZoomOut() override;
    // Ignored outside MIN_ZOOM to MAX_ZOOM.
    void SetZoom(int percent) override;
    int Zoom() const { return viewportExtent.cx; }

    // Places the node with its top-left corner at the point and selects it alone.
    void PlaceNode(EditNode* node, mfc::POINT point);
    // The clipboard's nodes into this document, selected, with the links among them remapped.
    void Paste();
    void OnEditCopy();
    void OnEditCut();
    void OnRunMission();
    void OnRunSelection();
    void OnCarSettings();
    void OnCharacterSettings();
    void OnLightingSettings();

    mfc::POINT anchor{0, 0};
    mfc::POINT lastPoint{0, 0};
    Selection selection;
    mfc::CSize windowExtent{100, 100};
    mfc::CSize viewportExtent{80, 80};
    mfc::RECT bandRect{0, 0, 0, 0};
    std::uint8_t banding = 0;

    DECLARE_MESSAGE_MAP()

protected:
    void OnLButtonDown(mfc::UINT flags, mfc::CPoint point) override;
    void OnLButtonUp(mfc::UINT flags, mfc::CPoint point) override;
    void OnLButtonDblClk(mfc::UINT flags, mfc::CPoint point) override;
    void OnMouseMove(mfc::UINT flags, mfc::CPoint point) override;
    void OnRButtonDown(mfc::UINT flags, mfc::CPoint point) override;
    void OnKeyDown(mfc::UINT nChar, mfc::UINT repeatCount, mfc::UINT flags) override;
    mfc::BOOL OnMouseWheel(mfc::UINT flags, short zDelta, mfc::CPoint point) override;
    void OnPrepareDC(mfc::CDC* dc, mfc::CPrintInfo* info = nullptr) override;
    mfc::BOOL OnPreparePrinting(mfc::CPrintInfo* info) override;
    void OnEditPaste() { Paste(); }
    void OnFilePrint() { mfc::CView::OnFilePrint(); }
    void OnFilePrintPreview() { mfc::CView::OnFilePrintPreview(); }

private:
    // Both extents become the zoom, then the scroll sizes and a full repaint.
    void ApplyZoom(int percent);
};

// The view in front: the active view of the editor's main frame, or null.
CRelationalEditorView* ActiveMissionView();

// The copies of the last Copy and their sources' ids; they stay until pasted once.
NodeClipboard& EditorClipboard();
// Set by a paste: the next press of the arrow only clears it, so a drag moves the pasted copies.
extern std::uint8_t justPasted;
// The scene of the document whose view published selectedObjectIds.
extern Scene* selectionScene;
