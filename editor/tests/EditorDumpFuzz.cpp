// Fuzz target: a mission script opened by the editor: read from memory with the palette's tools as the
// factories, so every node type loads its fields and refreshes its caption, then every node drawn. The
// seeds are graphs of the editor's node types written by the engine's writer.
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "editor/nodes/Timing.h"
#include "editor/tests/EditorFuzzInit.h"
#include "platform/mfc/Gdi.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"
#include "triggers/StartTrigger.h"

#include <vector>

namespace {

struct Document : NodeDocument {
    void AddNode(EditNode* node) override { nodes.push_back(node); }
    std::vector<EditNode*> nodes;
};

// Every node type of the palette, each linked to the next; the last links back to the first.
std::string Graph() {
    PlainHostSpace scene;
    std::vector<EditNode*> nodes;
    for (int index = 0; index < PALETTE_ENTRIES; ++index) {
        if (PaletteTool* tool = PaletteAt(index).tool) {
            EditNode* node = tool->CreateNew(nullptr);
            node->SetRect(index * 10, 0, index * 10 + 150, 37);
            scene.Add(node->GetHandler());
            nodes.push_back(node);
        }
    }
    if (nodes.empty()) {
        return std::string();
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->AddLink(nodes[(i + 1) % nodes.size()], LINK_NORMAL);
    }
    FuzzWriteFolder folder;
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Graph.kxScript", nodes[0]->NodeId()) ? folder.Read("Graph.kxScript")
                                                                  : std::string();
}

} // namespace

void FuzzInit() {
    InitEditorFuzz("fuzz_editor_dump");
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Fuzz.kxScript", std::string(reinterpret_cast<const char*>(data), size));
    PlainHostSpace scene;
    Document document;
    SerialReader reader;
    reader.scene = &scene;
    RegisterNodeFactories(reader, &document);
    std::vector<std::uint32_t> roots;
    reader.Read(u"Fuzz.kxScript", roots, READ_FOLLOWS_LINKS);
    reader.Clear();
    mfc::CDC dc;
    mfc::CBitmap bitmap;
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateBitmap(64, 64, 1, 32, nullptr);
    dc.SelectObject(&bitmap);
    for (EditNode* node : document.nodes) {
        node->Draw(dc);
        node->DrawLinks(&scene, {}, dc);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // Seeds are written before the first input: the palette's tools come from the set-up.
    RunFuzzInit();
    seeds.push_back({"graph.kxScript", Graph()});
}
