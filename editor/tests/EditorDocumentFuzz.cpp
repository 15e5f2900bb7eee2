// Fuzz target: a mission file opened as a document (the palette's tools and the root tool as the
// factories, roots kept, empty rectangles placed), its unlinked nodes counted, then saved below a
// temporary folder; and the same bytes read as a swapped copy. The seeds are documents the editor saved.
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/nodes/Timing.h"
#include "editor/tests/EditorFuzzInit.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"
#include "triggers/StartTrigger.h"

#include <vector>

namespace {

// A mission linked to one node of each timing type, saved with its swapped copy.
void SavedMission(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    CRelationalEditorDoc document;
    document.OnNewDocument();
    GraphNode* previous = document.rootNode;
    for (int index : {8, 9, 15, 16, 7, 10, 11, 12}) {
        EditNode* node = PaletteAt(index).tool->CreateNew(nullptr);
        document.PlaceNode(node, index * 20, 200);
        document.Link(*previous, *node, LINK_NORMAL);
        previous = node;
    }
    if (document.SaveMission(u"Seed.kxScript")) {
        seeds.push_back({"mission.kxScript", folder.Read("Seed.kxScript")});
        seeds.push_back({"mission.kxScriptWII", folder.Read("Seed.kxScriptWII")});
    }
}

// A mission of the volume, driver, screen and item types, every bound kind linked, events through the
// volume.
void SavedPlacementTypes(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    CRelationalEditorDoc document;
    document.OnNewDocument();
    EditNode* spare = PaletteAt(7).tool->CreateNew(nullptr);
    document.PlaceNode(spare, 0, 400);
    document.Link(*document.rootNode, *spare, LINK_NORMAL);
    EditNode* volume = nullptr;
    int x = 0;
    for (int index :
         {13, 26, 27, 14, 18, 19, 22, 29, 30, 31, 32, 35, 37, 48, 28, 54, 39, 40, 53, 55, 56, 57, 58}) {
        EditNode* node = PaletteAt(index).tool->CreateNew(nullptr);
        document.PlaceNode(node, x += 160, 200);
        if (index == 13) {
            volume = node;
        }
        document.Link(index == 26 || index == 27 ? *volume : *document.rootNode, *node, LINK_NORMAL);
        for (std::uint32_t kind = LINK_SUBJECT; kind < LINK_KINDS; ++kind) {
            document.Link(*node, *spare, kind);
        }
    }
    if (document.SaveMission(u"Seed.kxScript")) {
        seeds.push_back({"placement-types.kxScript", folder.Read("Seed.kxScript")});
    }
}

// A mission linked to one node of each entity, HUD, spawner and Rush type, with their own link kinds.
void SavedCommandMission(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    CRelationalEditorDoc document;
    document.OnNewDocument();
    GraphNode* previous = document.rootNode;
    std::vector<EditNode*> nodes;
    for (int index : {46, 45, 20, 25, 43, 34, 36, 41, 6, 24, 33, 42, 52, 23, 47, 50, 49, 61, 63, 62}) {
        EditNode* node = PaletteAt(index).tool->CreateNew(nullptr);
        document.PlaceNode(node, index * 20, 300);
        if (document.Link(*previous, *node, LINK_NORMAL)) {
            previous = node;
        }
        nodes.push_back(node);
    }
    document.Link(*nodes[4], *nodes[2], LINK_SUBJECT); // Hurt Entity's source and victim
    document.Link(*nodes[4], *nodes[3], LINK_TARGET);
    document.Link(*nodes[7], *nodes[17], LINK_SUBJECT); // Show Model at the Rush player
    document.Link(*nodes[10], *nodes[4], LINK_SUBJECT); // HUD Link's text source
    document.Link(*nodes[18], *nodes[17], LINK_TARGET); // Rush start's car creator
    if (document.SaveMission(u"Commands.kxScript")) {
        seeds.push_back({"commands.kxScript", folder.Read("Commands.kxScript")});
    }
}

} // namespace

void FuzzInit() {
    InitEditorFuzz("fuzz_editor_document");
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Fuzz.kxScript", std::string(reinterpret_cast<const char*>(data), size));
    {
        FuzzWriteFolder folder;
        CRelationalEditorDoc document;
        document.OnOpenDocument(u"Fuzz.kxScript");
        document.CountUnreached();
        document.SaveMission(u"Saved.kxScript");
    }
    PlainHostSpace scene;
    SerialReader reader;
    reader.swap = true;
    reader.scene = &scene;
    MissionRootTool rootTool;
    RegisterNodeFactories(reader, nullptr, &rootTool);
    std::vector<std::uint32_t> roots;
    reader.Read(u"Fuzz.kxScript", roots, READ_FOLLOWS_LINKS);
    reader.Clear();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    RunFuzzInit();
    SavedMission(seeds);
    SavedPlacementTypes(seeds);
    SavedCommandMission(seeds);
}
