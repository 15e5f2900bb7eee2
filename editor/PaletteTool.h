#pragma once
// The factory of one node type: makes nodes empty for the dump reader, new for a click on the canvas,
// and as copies for Copy and Paste. Every node points back to the tool that made it.

#include "core/EngineString.h"
#include "core/objects/CreatableClasses.h"
#include "editor/EditNode.h"

#include <cstdint>
#include <vector>

class Scene;
class SerialReader;
class TriggerOwner;

// What a tool appends the nodes it makes for the reader to (the mission document).
class NodeDocument {
public:
    virtual ~NodeDocument() = default;
    virtual void AddNode(EditNode* node) = 0;
};

class PaletteTool : public Factory {
public:
    PaletteTool(const WString& toolName, NameId runtimeId, NameId alias = 0);

    // An empty node for the reader, appended to `document`; answers its handler part.
    MessageHandler* Create() override;
    // A new node whose runtime half belongs to the owner; neither placed nor added anywhere.
    virtual EditNode* CreateNew(TriggerOwner* owner);
    // A copy of the source with its type's looks, the tool's name as title and this tool; in no document
    // and no scene.
    virtual EditNode* Clone(EditNode& source);

    // Points the node's runtime half at the game that owns it.
    virtual void SetOwner(EditNode& node, TriggerOwner* owner) = 0;

    WString name;
    NodeDocument* document = nullptr;

protected:
    virtual EditNode* Make() = 0;
    virtual EditNode* Copy(EditNode& source) = 0;
};

// The tool of node type Node.
template <typename Node>
class NodeTool : public PaletteTool {
public:
    NodeTool(const WString& toolName, NameId alias = 0)
        : PaletteTool(toolName, Node::Class().classId, alias) {}

protected:
    EditNode* Make() override { return new Node; }
    EditNode* Copy(EditNode& source) override {
        Node* copy = new Node(static_cast<Node&>(source));
        // The copy rule keeps default looks; a clone shows its type's, as a new node of the type would.
        const Node fresh;
        copy->CopyLooksFrom(fresh);
        copy->nodeKind = fresh.nodeKind;
        copy->UpdateCaption();
        return copy;
    }

public:
    void SetOwner(EditNode& node, TriggerOwner* owner) override {
        static_cast<Node&>(node).header.owner = owner;
    }
};

// The factory of the mission root node, not on the palette: the document registers it for the start
// trigger's records after the palette's tools. Its name is empty, so nodes keep the title "Mission".
class MissionRootTool : public PaletteTool {
public:
    MissionRootTool();

protected:
    EditNode* Make() override;
    EditNode* Copy(EditNode& source) override;

public:
    void SetOwner(EditNode& node, TriggerOwner* owner) override;
};

// Registers every tool of the palette, in index order, as a factory of the reader (the first tool of a
// class id wins), pointing it at the document; then the root tool, when given.
void RegisterNodeFactories(SerialReader& reader, NodeDocument* document, PaletteTool* rootTool = nullptr);

// The clones of the last Copy and the scene ids of their sources, position by position.
struct NodeClipboard {
    NodeClipboard() = default;
    NodeClipboard(const NodeClipboard&) = delete;
    NodeClipboard& operator=(const NodeClipboard&) = delete;
    ~NodeClipboard() { Clear(); }
    // Frees the clones never pasted.
    void Clear();

    std::vector<EditNode*> clones;
    std::vector<std::uint32_t> sourceIds;
};

// Clones each selected node through its tool, in selection order; the mission node and nodes without a
// tool are skipped. Clones of an earlier Copy that were never pasted are freed.
void CopyNodes(NodeClipboard& clipboard, const std::vector<EditNode*>& selection);
// Appends each clone to the document and adds it to the scene (a fresh id), then points links between
// copied nodes at the copies. Answers the pasted nodes and empties the clipboard.
std::vector<EditNode*> PasteNodes(NodeClipboard& clipboard, NodeDocument& document, Scene& scene);
// Replaces, in every bound list and field of the node, each id of `from` by the id at its position in
// `to`; other ids stay.
void RemapLinks(EditNode& node, const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to);
