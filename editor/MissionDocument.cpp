/*
 * Holds an open mission: its editor nodes, the scene their runtime halves live in, and the root
 * ids from which files are written. Opening reads into the scene, makes a root node if none was
 * found and gives nodes with empty rectangles a place. Saving starts from the roots, so the links
 * are walked first to warn of nodes that would be left out; the run commands write a temporary
 * file and start the game on it. Edits mark the link index stale, because it keeps node pointers
 * and the cells of earlier positions.
 */
#include "editor/MissionDocument.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/game/GameServices.h"
#include "core/objects/HostSpace.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "editor/Palette.h"
#include "editor/nodes/EditMission.h"
#include "game/GameMLP.h"
#include "platform/mfc/CommonDialogs.h"

#include <algorithm>
#include <cstring>
#include <set>

using namespace mfc;

// Borrowed from the document constructed last, which owns the scene; null again once that document
// is destroyed.
Scene* editorScene = nullptr;
std::vector<std::uint32_t> selectedObjectIds;

IMPLEMENT_DYNCREATE(CRelationalEditorDoc, CDocument)

namespace {

constexpr const char16_t* SAVED_CAPTION = u"Ironmile Run";

GameRoot* CurrentRoot() {
    GameFlow* flow = GetGameFlow();
    return flow != nullptr ? flow->CurrentGameRoot() : nullptr;
}

void RestoreFolderForGame() {
    if (CurrentRoot() != nullptr) {
        Engine.RestoreWorkingFolder();
    }
}

// Whether the file has a dump's header the reader takes: 10 bytes or more, the tag, version 5.
bool HasDumpHeader(const WString& path) {
    ReadStream* stream = OpenFile(path);
    char header[11] = {};
    const bool whole = stream->size >= 10 && stream->Read(header, 11) == 11;
    delete stream;
    std::uint32_t version = 0;
    std::memcpy(&version, header + 7, 4); // little-endian on every target
    return whole && std::memcmp(header, "KX2", 3) == 0 && version == SERIAL_DUMP_VERSION;
}

void Message(const WString& text, UINT type) {
    MessageBoxW(nullptr, text.c_str(), SAVED_CAPTION, type);
}

} // namespace

CRelationalEditorDoc::CRelationalEditorDoc() : scene(CreateHostSpace()) {
    // With the plain space as a fallback the scene is never null after construction, and the other
    // methods use it unchecked.
    if (scene == nullptr) {
        scene = std::make_unique<PlainHostSpace>();
    }
    editorScene = scene.get();
}

CRelationalEditorDoc::~CRelationalEditorDoc() {
    // A document constructed later may have put its own scene here, and that one must stay.
    if (editorScene == scene.get()) {
        editorScene = nullptr;
    }
    for (int index = 0; index < PALETTE_ENTRIES; ++index) {
        // The palette's tools are reached from outside this document, so those still pointing at
        // it are detached; tools of another document are left alone.
        if (PaletteTool* tool = PaletteAt(index).tool; tool != nullptr && tool->document == this) {
            tool->document = nullptr;
        }
    }
    scene.reset(); // every node with it
    nodes.clear();
}

// Makes the mission node at (100, 100) in its own size, enters it in the scene and makes it the
// first root. The id is read after the handler has been added, since it is the node's id in that
// scene.
void CRelationalEditorDoc::MakeRootNode() {
    auto* root = new kxEditMission;
    root->tool = &rootTool;
    const CSize size = root->GetSize();
    root->SetRect(100, 100, 100 + size.cx, 100 + size.cy);
    scene->Add(root->GetHandler());
    const std::uint32_t id = root->NodeId();
    nodes.push_back(root);
    linkIndex.Stale();
    rootNode = root;
    if (roots.empty()) {
        roots.push_back(id);
    } else {
        // Only the first root is replaced: roots of 0 and 7 become the new id and 7, so whatever
        // hangs from the second is still saved.
        roots[0] = id;
    }
}

BOOL CRelationalEditorDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument()) {
        return FALSE;
    }
    MakeRootNode();
    return TRUE;
}

// Answers TRUE even when the file was read only in part. The shortfall is kept in incomplete,
// which OnSaveDocument checks before it writes over the same path.
BOOL CRelationalEditorDoc::OnOpenDocument(LPCTSTR pathName) {
    const WString path(pathName != nullptr ? pathName : u"");
    RestoreFolderForGame();
    SerialReader reader;
    reader.context = static_cast<TriggerOwner*>(CurrentGame());
    // The factories and the scene must be set before Read, which creates the nodes.
    RegisterNodeFactories(reader, this, &rootTool);
    reader.scene = scene.get();
    roots.clear();
    reader.Read(path, roots, READ_FOLLOWS_LINKS);
    incomplete = reader.Failed() || !HasDumpHeader(path);
    reader.Clear();
    if (incomplete) {
        LogPrintf("%s was not read whole; it opens with what was read", path);
    }

    rootNode = nullptr;
    if (!roots.empty() && roots[0] != 0) {
        // The cast also yields null when the id resolves to no node, so an empty root list, a zero
        // id and an unknown id all end in a new mission node.
        rootNode = dynamic_cast<EditNode*>(ResolveLinkNode(scene.get(), roots[0]));
    }
    if (rootNode == nullptr) {
        LogPrintf("%s has no mission root; a new mission node is made", path);
        MakeRootNode();
    }
    PlaceEmptyNodes();
    linkIndex.Stale();
    // Placing nodes or adding a root while opening does not count as a change by the user.
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Stacks the nodes that have an empty rectangle in one column to the right of all the others. With
// the rightmost edge at 500 and nodes 40 high, x is 520 and the tops are 20, 80 and 140.
void CRelationalEditorDoc::PlaceEmptyNodes() {
    LONG right = 0;
    for (EditNode* node : nodes) {
        RECT r;
        node->GetRect(r);
        if (r.right > r.left && r.bottom > r.top) {
            // The cap keeps one far-flung rectangle from pushing the column beyond the drawable
            // range.
            right = std::max(right, std::min<LONG>(r.right, DRAWABLE_LIMIT / 2));
        }
    }
    const int x = static_cast<int>(right) + 20;
    int y = 20;
    for (EditNode* node : nodes) {
        RECT r;
        node->GetRect(r);
        if (r.right <= r.left || r.bottom <= r.top) {
            const CSize size = node->GetSize();
            node->SetRect(x, y, x + size.cx, y + size.cy);
            y += size.cy + 20;
        }
    }
}

// Walks the links of all kinds from the roots with an explicit stack and counts the document's
// nodes it never met.
int CRelationalEditorDoc::CountUnreached() const {
    std::set<GraphNode*> reached;
    std::vector<GraphNode*> pending;
    auto visit = [&](std::uint32_t id) {
        GraphNode* node = id != 0 ? ResolveLinkNode(scene.get(), id) : nullptr;
        // A node is pushed only on its first visit, so links that form a circle still let the walk
        // end.
        if (node != nullptr && reached.insert(node).second) {
            pending.push_back(node);
        }
    };
    for (std::uint32_t id : roots) {
        visit(id);
    }
    while (!pending.empty()) {
        GraphNode* node = pending.back();
        pending.pop_back();
        for (std::uint32_t kind = 0; kind < LINK_KINDS; ++kind) {
            for (std::uint32_t id : node->LinkIds(kind)) {
                visit(id);
            }
        }
    }
    int count = 0;
    for (EditNode* node : nodes) {
        count += reached.count(node) == 0 ? 1 : 0;
    }
    return count;
}

BOOL CRelationalEditorDoc::OnSaveDocument(LPCTSTR pathName) {
    const WString path(pathName != nullptr ? pathName : u"");
    // Writing a partly read document over its own file would lose whatever was not read. Another
    // name is allowed, and a successful save clears the flag.
    if (incomplete && !GetPathName().empty() && path == GetPathName()) {
        Message(Format("%s was not read whole; save it under another name", path),
                MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    const int unreached = CountUnreached();
    if (unreached > 0 &&
        MessageBoxW(
            nullptr,
            Format("%d nodes are not linked from the mission and will not be saved", unreached).c_str(),
            SAVED_CAPTION, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) {
        return FALSE;
    }
    if (!SaveMission(path)) {
        Message(Format("Mission could not be saved: %s", path), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    incomplete = false;
    SetModifiedFlag(FALSE);
    Message(u"Mission saved", MB_OK);
    return TRUE;
}

// Writes the mission twice: to the path itself and, with swap set, to the path with WII appended,
// so a.kxScript gets a.kxScriptWII beside it. The second is tried only after the first succeeded,
// and both must succeed for true. The working folder is restored either way.
bool CRelationalEditorDoc::SaveMission(const WString& path) {
    SerialWriter writer;
    writer.scene = scene.get();
    writer.dataRevision = SERIAL_DATA_REVISION;
    bool saved = writer.Write(path, roots);
    if (saved) {
        SerialWriter swapped;
        swapped.scene = scene.get();
        swapped.dataRevision = SERIAL_DATA_REVISION;
        swapped.swap = true;
        saved = swapped.Write(Format("%sWII", path), roots);
    }
    RestoreFolderForGame();
    return saved;
}

// Writes a single file from the given ids instead of the document's roots, with no swapped twin
// and the writer's own default data revision.
bool CRelationalEditorDoc::SaveNodes(const WString& path, const std::vector<std::uint32_t>& rootIds) {
    SerialWriter writer;
    writer.scene = scene.get();
    const bool saved = writer.Write(path, rootIds);
    RestoreFolderForGame();
    return saved;
}

// Does nothing without a game root. Unlike OnSaveDocument it does not ask about unlinked nodes,
// and it leaves the modified flag and the incomplete flag as they are.
void CRelationalEditorDoc::RunMission() {
    GameRoot* root = CurrentRoot();
    if (root == nullptr) {
        return;
    }
    const WString& documentPath = GetPathName();
    const std::size_t cut = documentPath.find_last_of(u"\\/");
    // The separator stays with the folder, so C:\\m\\a.kxScript gives C:\\m\\Temp.kxScript. A
    // document without a path gives an empty folder and thus a relative name.
    const WString folder = cut == WString::npos ? WString() : documentPath.substr(0, cut + 1);
    const WString path = folder + u"Temp.kxScript";
    if (!SaveMission(path)) {
        Message(Format("Mission could not be saved: %s", path), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    root->StartGame(path, 1, true, true);
}

// Starts the game on the selected nodes as roots in place of the mission. Null entries and nodes
// without a handler are passed over.
void CRelationalEditorDoc::RunSelection(const std::vector<EditNode*>& selection) {
    GameRoot* root = CurrentRoot();
    if (root == nullptr) {
        return;
    }
    std::vector<std::uint32_t> ids;
    for (EditNode* node : selection) {
        if (node != nullptr && node->GetHandler() != nullptr) {
            ids.push_back(node->GetHandler()->id);
        }
    }
    const WString path = u"Temp.kxScript";
    if (!SaveNodes(path, ids)) {
        Message(Format("Mission could not be saved: %s", path), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    root->StartGame(path, 1, true, true);
}

// Only lists the node. Its rectangle, its place in the scene and the modified flag are left to the
// caller; PlaceNode does all of these.
void CRelationalEditorDoc::AddNode(EditNode* node) {
    nodes.push_back(node);
    linkIndex.Stale();
}

void CRelationalEditorDoc::PlaceNode(EditNode* node, int x, int y) {
    const CSize size = node->GetSize();
    node->SetRect(x, y, x + size.cx, y + size.cy);
    nodes.push_back(node);
    linkIndex.Stale();
    if (MessageHandler* handler = node->GetHandler()) {
        scene->Add(handler);
    }
    SetModifiedFlag();
}

bool CRelationalEditorDoc::DeleteNode(EditNode* node) {
    if (node == nullptr) {
        return false;
    }
    if (node->nodeKind == NODE_KIND_MISSION) {
        MessageBoxW(nullptr, u"Root mission node cannot be deleted",
                    u"Error: There must always be a mission node", MB_OK | MB_ICONERROR);
        return false;
    }
    const auto found = std::find(nodes.begin(), nodes.end(), node);
    // A node this document does not list is refused before anything is changed or freed.
    if (found == nodes.end()) {
        return false;
    }
    nodes.erase(found);
    linkIndex.Stale();
    if (MessageHandler* handler = node->GetHandler()) {
        // The handler leaves the scene before it is deleted, so the scene is not left holding a
        // freed object.
        scene->Remove(handler);
        delete handler; // the whole node
    } else {
        delete node;
    }
    SetModifiedFlag();
    return true;
}

std::vector<EditNode*> CRelationalEditorDoc::Paste(NodeClipboard& clipboard) {
    std::vector<EditNode*> pasted = PasteNodes(clipboard, *this, *scene);
    linkIndex.Stale();
    if (!pasted.empty()) {
        SetModifiedFlag();
    }
    return pasted;
}

// A link to itself, a kind the source lacks and a link that already exists are refused silently; a
// refusal by either node beeps. Nonzero freeLinks on the source skips the target's say, but never
// the source's own CanLinkTo.
bool CRelationalEditorDoc::Link(GraphNode& source, GraphNode& target, std::uint32_t kind) {
    if (&source == &target || !source.HasLinkKind(kind)) {
        return false;
    }
    if (!source.CanLinkTo(&target, kind) ||
        (source.freeLinks == 0 && !target.AcceptsLinkFrom(&source, kind))) {
        MessageBeep(MB_ICONEXCLAMATION);
        return false;
    }
    if (!source.IsNewLink(&target, kind)) {
        return false;
    }
    source.AddLink(&target, kind);
    linkIndex.Stale();
    SetModifiedFlag();
    return true;
}

void CRelationalEditorDoc::Unlink(GraphNode& source, GraphNode& target, std::uint32_t kind) {
    source.RemoveLink(&target, kind);
    linkIndex.Stale();
    SetModifiedFlag();
}

// Settings may alter any field of the node, including bound link ids, so an accepted dialog marks
// the index stale. A false answer leaves the index and the modified flag untouched.
bool CRelationalEditorDoc::EditSettings(EditNode& node, CWnd* parent) {
    if (!node.Settings(parent)) {
        return false;
    }
    linkIndex.Stale();
    SetModifiedFlag();
    return true;
}
