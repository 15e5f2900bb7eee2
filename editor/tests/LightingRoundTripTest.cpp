// A mission holding a node of every sky, light, lighting and post effect type (both spotlight entries,
// and a spot light the game's writer wrote as its own class): saved, opened and saved again it gives
// the same file, the fast light keeps the creation time its live lights are found by, and the game's
// factories read every node as its runtime class.

#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/nodes/Lighting.h"
#include "editor/tests/GameRead.h"
#include "editor/tests/NodeDocumentFixture.h"
#include "lighting/LightingSubsystem.h"
#include "platform/mfc/Testing.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DemoData.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Tests that carry lighting nodes along one path: game classes written to a file, opened as editor
// nodes, saved, opened and saved again, then read by the game's factories. Files pass between the
// stages through the fixture's folder, and each stage closes its document before the next begins,
// so nothing but the file can carry a value over.
class LightingRoundTrip : public NodeDocumentFixture {
protected:
    // Hands over a single OK, enough for a save whose one box is the closing message. A save that
    // warns about unlinked nodes first would need a second answer.
    BOOL Save(CRelationalEditorDoc& doc, const WString& path) { return SaveAnswering(doc, path, {IDOK}); }
};

TEST_F(LightingRoundTrip, SavedOpenedSavedAndReadByTheGame) {
    // The game's own spot light command, linked from a start trigger.
    {
        PlainHostSpace scene;
        auto* start = new kxStartTrigger;
        auto* spot = new kxCreateSpotLight;
        scene.Add(start);
        scene.Add(spot);
        // The rectangle is left, top, right, bottom, so the start node covers 120 by 60 from the
        // origin. The spot light is given none, as a script written outside the editor would leave
        // it.
        start->header.rect[2] = 120;
        start->header.rect[3] = 60;
        // Links are held as ids and resolved through the scene, not as pointers.
        start->targets = {spot->id};
        spot->params.name = u"Gate";
        spot->params.zFar = 300.0f;
        SerialWriter writer;
        writer.scene = &scene;
        // The start trigger is the one root passed in; the spot light gets into the file through
        // the link from it.
        ASSERT_TRUE(writer.Write(u"Game.kxScript", {start->id}));
    }
    // Declared outside the blocks because the value is compared after the first document is gone,
    // both in the reopened mission and in the game's objects.
    std::int64_t creationTime = 0;
    {
        CRelationalEditorDoc document;
        ASSERT_TRUE(document.OnOpenDocument(Path("Game.kxScript").c_str()));
        ASSERT_EQ(document.nodes.size(), 2u);
        // The file named the game's class, so this cast shows that opening made the editor's node
        // for it instead.
        auto* gate = dynamic_cast<kxEditSpotLight*>(document.nodes[1]);
        ASSERT_NE(gate, nullptr);
        EXPECT_EQ(gate->params.name, u"Gate");
        EXPECT_EQ(gate->captionLines.data[0], u"Gate");

        // Each new node is linked from the one before, starting at the opened spot light. A node
        // that nothing reaches from a root would be left out of the save.
        GraphNode* previous = gate;
        int x = 300;
        std::map<int, EditNode*> nodes;
        // Tool 51 makes the sky, 70 and 71 both make spot lights, 72 the global lighting, 73 the
        // post effect, 74 the fast light and 75 the lighting settings.
        for (int tool : {51, 70, 71, 72, 73, 74, 75}) {
            EditNode* node = PaletteAt(tool).tool->CreateNew(nullptr);
            document.PlaceNode(node, x, 200);
            x += 170;
            nodes[tool] = node;
            ASSERT_TRUE(document.Link(*previous, *node, LINK_NORMAL)) << tool;
            previous = node;
        }
        auto* sky = dynamic_cast<kxEditLoadSky*>(nodes[51]);
        sky->skyName = u"Night";
        sky->Rotation = 1.25f;
        sky->weather = 1;
        sky->Texture = u"Rain";
        // This light keeps the name it was created with, which is the SpotLight_1 expected at the
        // end; the other one is renamed.
        dynamic_cast<kxEditSpotLight*>(nodes[70])->params.fov = 0.5f;
        dynamic_cast<kxEditSpotLight*>(nodes[71])->params.name = u"Porch";
        auto* global = dynamic_cast<kxEditGlobalLighting*>(nodes[72]);
        global->lights[1].position = {1.0f, 2.0f, 3.0f};
        global->zBias = 0.25f;
        dynamic_cast<kxEditCreatePostEffect*>(nodes[73])->kind = 1;
        auto* fast = dynamic_cast<kxEditFastLight*>(nodes[74]);
        fast->light.fogIntensity = 0.5f;
        fast->light.shaderName = u"kxSpotLight.KXS";
        // Taken from the node as it was created. The test never sets it, so it has to survive as
        // the node made it.
        creationTime = fast->light.creationTime;
        auto* settings = dynamic_cast<kxEditLightingSettings*>(nodes[75]);
        settings->bloomRepeatY = 4;
        settings->bloomShaderX = u"Blur.KXS";
        ASSERT_TRUE(Save(document, Path("First.kxScript")));
    }
    const std::string first = folder.Read("First.kxScript");
    {
        CRelationalEditorDoc document;
        ASSERT_TRUE(document.OnOpenDocument(Path("First.kxScript").c_str()));
        EXPECT_FALSE(document.IsIncomplete());
        // Nine is the start trigger, the Gate light and the seven nodes placed from the palette.
        ASSERT_EQ(document.nodes.size(), 9u);
        int spots = 0;
        for (EditNode* node : document.nodes) {
            if (auto* fast = dynamic_cast<kxEditFastLight*>(node)) {
                EXPECT_EQ(fast->light.creationTime, creationTime);
                EXPECT_EQ(fast->light.fogIntensity, 0.5f);
            }
            spots += dynamic_cast<kxEditSpotLight*>(node) != nullptr ? 1 : 0;
            if (auto* effect = dynamic_cast<kxEditCreatePostEffect*>(node)) {
                EXPECT_EQ(effect->captionLines.data[0], u"Effect: Cartoon");
            }
            if (auto* sky = dynamic_cast<kxEditLoadSky*>(node)) {
                EXPECT_EQ(sky->captionLines.data[0], u"Night");
                EXPECT_EQ(sky->Rotation, 1.25f);
            }
        }
        // Gate and the lights from tools 70 and 71 all open as one editor class.
        EXPECT_EQ(spots, 3);
        ASSERT_TRUE(Save(document, Path("Second.kxScript")));
    }
    // Comparing whole files also covers the fields that have no check of their own, such as the
    // bloom settings in the reopened document.
    EXPECT_EQ(folder.Read("Second.kxScript"), first);

    // The game's own factories.
    PlainHostSpace scene;
    // Starts as true so that a read which never reports its result counts as a failure.
    bool failed = true;
    std::map<NameId, std::vector<MessageHandler*>> byClass;
    for (MessageHandler* object : ReadAsTheGame(u"First.kxScript", scene, failed)) {
        // The file must name the game's classes; an object that is also an EditNode would mean an
        // editor class got into it.
        EXPECT_EQ(dynamic_cast<EditNode*>(object), nullptr);
        byClass[object->GetClassID()].push_back(object);
    }
    EXPECT_FALSE(failed);
    // These sizes are asserted because the sky is taken with an unchecked index below. The later
    // lookups use at(0), which throws and fails the test when a class is missing.
    ASSERT_EQ(byClass[HashName("kxCreateSpotLight")].size(), 3u);
    ASSERT_EQ(byClass[HashName("kxLoadSky")].size(), 1u);
    auto* sky = dynamic_cast<kxLoadSky*>(byClass[HashName("kxLoadSky")][0]);
    EXPECT_EQ(sky->skyName, u"Night");
    EXPECT_EQ(sky->weather, 1);
    auto* global = dynamic_cast<kxGlobalLighting*>(byClass[HashName("kxGlobalLighting")].at(0));
    EXPECT_EQ(global->lights[1].position.y, 2.0f);
    EXPECT_EQ(global->zBias, 0.25f);
    auto* effect = dynamic_cast<kxCreatePostEffect*>(byClass[HashName("kxCreatePostEffect")].at(0));
    EXPECT_EQ(effect->kind, 1u);
    auto* fast = dynamic_cast<kxCreateFastLight*>(byClass[HashName("kxCreateFastLight")].at(0));
    EXPECT_EQ(fast->light.creationTime, creationTime);
    EXPECT_EQ(fast->light.shaderName, u"kxSpotLight.KXS");
    auto* settings = dynamic_cast<kxLightingSettings*>(byClass[HashName("kxLightingSettings")].at(0));
    EXPECT_EQ(settings->bloomRepeatY, 4);
    EXPECT_EQ(settings->bloomShaderX, u"Blur.KXS");
    std::vector<WString> names;
    for (MessageHandler* object : byClass[HashName("kxCreateSpotLight")]) {
        names.push_back(dynamic_cast<kxCreateSpotLight*>(object)->params.name);
    }
    // Sorted so that the check doesn't depend on the order in which the lights were read.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<WString>{u"Gate", u"Porch", u"SpotLight_1"}));
}

// The builder's night atmosphere, laid out: every root opens as its node where the builder put it, and
// the save is the builder's file.
TEST_F(LightingRoundTrip, TheNightAtmosphereOpensWhole) {
    DemoData demo;
    CRelationalEditorDoc document;
    ASSERT_TRUE(document.OnOpenDocument(u"Scripts\\Atmosphere\\Night.kxScript"));
    EXPECT_FALSE(document.IsIncomplete());
    std::map<WString, int> names;
    // Holds the lower edge of the previous node. The nodes must therefore be listed from top to
    // bottom, and since the comparison is strict, two that merely touch fail as well.
    int bottom = 0;
    for (EditNode* node : document.nodes) {
        ++names[node->GetHandler()->GetClassName()];
        RECT r;
        node->GetRect(r);
        EXPECT_EQ(r.left, 20);
        EXPECT_EQ(r.bottom - r.top, node->GetSize().cy);
        // One column, no node over another.
        EXPECT_GT(r.top, bottom);
        bottom = r.bottom;
    }
    EXPECT_EQ(names[u"kxEditLoadSky"], 1);
    EXPECT_EQ(names[u"kxEditLightingSettings"], 1);
    EXPECT_EQ(names[u"kxEditGlobalLighting"], 1);
    EXPECT_EQ(names[u"kxEditFastLight"], 2);
    for (EditNode* node : document.nodes) {
        if (auto* sky = dynamic_cast<kxEditLoadSky*>(node)) {
            EXPECT_EQ(sky->captionLines.data[0], u"Demo");
            EXPECT_EQ(sky->weather, 1);
        }
    }
    ASSERT_TRUE(Save(document, Path("Night.kxScript")));
    std::ifstream built(std::string(KX_DATA_DIR) + "/Scripts/Atmosphere/Night.kxScript", std::ios::binary);
    const std::string builtBytes((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
    // A file that can't be opened reads as an empty string, so this stops a missing built file
    // from being compared as if it had contents.
    ASSERT_FALSE(builtBytes.empty());
    EXPECT_EQ(folder.Read("Night.kxScript"), builtBytes);
}

} // namespace
