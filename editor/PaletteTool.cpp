/*
 * Makes, copies and pastes mission nodes through one factory per node type. For loading,
 * RegisterNodeFactories hands the tools to the reader, whose calls to Create append nodes to the
 * document set there. For Copy and Paste, CopyNodes fills a clipboard with clones that belong to
 * no document, and PasteNodes moves them into a document and scene and then redirects their links.
 */
#include "editor/PaletteTool.h"

#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "editor/Palette.h"

#include <algorithm>

PaletteTool::PaletteTool(const WString& toolName, NameId runtimeId, NameId alias) : name(toolName) {
    // Both ids are inherited from Factory, so they are assigned here and cannot stand in the
    // initializer list.
    classId = runtimeId;
    aliasId = alias;
}

MessageHandler* PaletteTool::Create() {
    EditNode* node = Make();
    if (document != nullptr) {
        document->AddNode(node);
    }
    node->tool = this;
    return node->GetHandler();
}

EditNode* PaletteTool::CreateNew(TriggerOwner* owner) {
    EditNode* node = Make();
    SetOwner(*node, owner);
    node->tool = this;
    return node;
}

EditNode* PaletteTool::Clone(EditNode& source) {
    EditNode* copy = Copy(source);
    copy->AfterClone();
    if (!name.empty()) {
        copy->caption = name;
    }
    copy->tool = this;
    return copy;
}

void RegisterNodeFactories(SerialReader& reader, NodeDocument* document, PaletteTool* rootTool) {
    BuildPalette();
    for (int index = 0; index < PALETTE_ENTRIES; ++index) {
        if (PaletteTool* tool = PaletteAt(index).tool) {
            // The tools are shared by all documents, so each registration redirects them: nodes
            // made by Create go to the document registered last.
            tool->document = document;
            reader.RegisterFactory(tool);
        }
    }
    if (rootTool != nullptr) {
        rootTool->document = document;
        reader.RegisterFactory(rootTool);
    }
}

void NodeClipboard::Clear() {
    for (EditNode* clone : clones) {
        MessageHandler* handler = clone->GetHandler();
        if (handler != nullptr) {
            delete handler; // the whole node
        } else {
            delete clone;
        }
    }
    clones.clear();
    sourceIds.clear();
}

void CopyNodes(NodeClipboard& clipboard, const std::vector<EditNode*>& selection) {
    clipboard.Clear();
    for (EditNode* node : selection) {
        if (node == nullptr || node->nodeKind == NODE_KIND_MISSION || node->tool == nullptr) {
            continue;
        }
        clipboard.clones.push_back(node->tool->Clone(*node));
        clipboard.sourceIds.push_back(node->NodeId());
    }
}

std::vector<EditNode*> PasteNodes(NodeClipboard& clipboard, NodeDocument& document, Scene& scene) {
    std::vector<EditNode*> pasted = std::move(clipboard.clones);
    const std::vector<std::uint32_t> sources = std::move(clipboard.sourceIds);
    clipboard.clones.clear();
    clipboard.sourceIds.clear();
    std::vector<std::uint32_t> newIds;
    // Two passes are needed: a link may point to a node later in the list, whose new id is known
    // only once the scene has taken it.
    for (EditNode* clone : pasted) {
        document.AddNode(clone);
        MessageHandler* handler = clone->GetHandler();
        if (handler != nullptr) {
            scene.Add(handler);
        }
        newIds.push_back(clone->NodeId());
    }
    for (EditNode* clone : pasted) {
        RemapLinks(*clone, sources, newIds);
    }
    return pasted;
}

// With from {5, 9} and to {21, 22}, a link to 9 becomes 22, while a link to 7 stays. Id 0 means no
// link and is never looked up.
void RemapLinks(EditNode& node, const std::vector<std::uint32_t>& from,
                const std::vector<std::uint32_t>& to) {
    node.MapLinkIds([&](std::uint32_t id) {
        if (id == 0) {
            return id;
        }
        const auto found = std::find(from.begin(), from.end(), id);
        if (found == from.end()) {
            return id;
        }
        const std::size_t j = static_cast<std::size_t>(found - from.begin());
        return j < to.size() ? to[j] : id;
    });
}
