#pragma once
// A mission being edited: a graph of editor nodes whose runtime halves live in a host space of the
// document's own, with its root mission node. The file is an ordinary mission script dump (and its
// byte-swapped copy beside it), so the game loads it without the editor; reading it back makes each
// record the editor node of its class through the palette's tools.

#include "editor/EditNode.h"
#include "editor/LinkIndex.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/Doc.h"

#include <cstdint>
#include <memory>
#include <vector>

class Scene;
class kxEditMission;

// The space of the document the mouse last moved over, and the scene ids of the runtime halves of the
// selected nodes, for the running game's placement keys. Main thread.
extern Scene* editorScene;
extern std::vector<std::uint32_t> selectedObjectIds;

class CRelationalEditorDoc : public mfc::CDocument, public NodeDocument {
    DECLARE_DYNCREATE(CRelationalEditorDoc)

public:
    CRelationalEditorDoc();
    ~CRelationalEditorDoc() override;

    // A mission node at (100, 100) of its own size.
    mfc::BOOL OnNewDocument() override;
    // Reads the file through the palette's tools and the root tool. Opens with what was read; a file not
    // read whole is marked incomplete, and a file without a root gets a new mission node.
    mfc::BOOL OnOpenDocument(mfc::LPCTSTR pathName) override;
    // Refuses to write over a file not read whole; warns of the nodes no root reaches; then both dumps,
    // "Mission saved" only when both were written. FALSE keeps the old file and the modified flag.
    mfc::BOOL OnSaveDocument(mfc::LPCTSTR pathName) override;

    // The dump of the roots and its swapped copy at "%sWII"; false when either could not be written.
    bool SaveMission(const WString& path);
    // One dump of the given roots, no swapped copy.
    bool SaveNodes(const WString& path, const std::vector<std::uint32_t>& rootIds);
    // Test runs in the game: the whole mission as Temp.kxScript beside the document (in the working
    // folder when it was never saved), or the given nodes as roots of Temp.kxScript in the working
    // folder. Nothing without a game root.
    void RunMission();
    void RunSelection(const std::vector<EditNode*>& selection);

    // The view's edits; each marks the document modified.
    void AddNode(EditNode* node) override;
    // Places a new node at the point with its own size, adds it and registers it in the scene.
    void PlaceNode(EditNode* node, int x, int y);
    // The mission root is never deleted ("Root mission node cannot be deleted"); false then.
    bool DeleteNode(EditNode* node);
    std::vector<EditNode*> Paste(NodeClipboard& clipboard);
    // The view's link checks; true when a link was added.
    bool Link(GraphNode& source, GraphNode& target, std::uint32_t kind);
    void Unlink(GraphNode& source, GraphNode& target, std::uint32_t kind);
    // The node's properties dialog; true after OK.
    bool EditSettings(EditNode& node, mfc::CWnd* parent);

    // The nodes that no root reaches along links of any kind.
    int CountUnreached() const;
    bool IsIncomplete() const { return incomplete; }

    std::unique_ptr<Scene> scene;
    EditNode* rootNode = nullptr;
    // The roots of the file, saved as they came; the first is the mission node's.
    std::vector<std::uint32_t> roots;
    std::vector<EditNode*> nodes;
    // The links by where they run, for the view's hit test; every edit here marks it stale, and so
    // must whatever else moves nodes.
    LinkIndex linkIndex;

private:
    // A mission node at (100, 100), registered and made the first root.
    void MakeRootNode();
    // Nodes read with an empty rectangle get their own size in a column right of the others.
    void PlaceEmptyNodes();

    MissionRootTool rootTool;
    bool incomplete = false;
};
