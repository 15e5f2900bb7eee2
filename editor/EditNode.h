#pragma once
// The base of every node type: a GraphNode with caption lines drawn in its body, a node kind, the size
// rule of editor nodes and permissive link rules. A node type derives from EditNode and from the runtime
// class it stands for, keeps its rectangle in the runtime half's header and rewrites its caption lines
// from the runtime fields (its UpdateCaption).

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "core/NameId.h"
#include "editor/GraphNode.h"

#include <cstdint>

class Scene;

// The node kind of the mission root node, which the view never deletes.
inline constexpr std::uint32_t NODE_KIND_MISSION = 4;

class EditNode : public GraphNode {
public:
    EditNode() = default;
    // GraphNode's copy rule and every caption line; the node kind starts at 0.
    EditNode(const EditNode& source) : GraphNode(source), captionLines(source.captionLines) {}
    ~EditNode() override = default;

    // Width 150; the title band, one line height per caption line and 5.
    mfc::CSize GetSize() const override;
    bool CanLinkTo(GraphNode* target, std::uint32_t kind) override;
    bool AcceptsLinkFrom(GraphNode* source, std::uint32_t kind) override;
    // GraphNode's drawing, then the caption lines in the text area.
    void Draw(mfc::CDC& dc) override;
    // Called on each fresh clone.
    virtual void AfterClone() {}
    // Runs the editor class's own handler of the message, never its runtime half's; false when the
    // editor class has none.
    virtual bool HandleOwnMessage(NameId, void*, std::uint32_t, std::uint32_t) { return false; }

    void DrawCaptionLines(mfc::CDC& dc);

    std::uint32_t nodeKind = 0;
    DynArray<WString> captionLines;
};

// Sends the message to every editor node of the scene, in ascending id order, answered only by the
// editor classes' own handlers; returns how many answered.
std::uint32_t SendToEditorClasses(Scene& scene, NameId messageId, void* payload, std::uint32_t size,
                                  std::uint32_t flags);

// "True" or "False".
void FormatBool(WString& out, bool value);
WString FormatBool(bool value);
