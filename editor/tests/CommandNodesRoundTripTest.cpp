// A mission holding a node of every entity, HUD, spawner and Rush type with every bound link kind:
// saved, opened and saved again it gives the same file, and the game's factories read every node as
// its runtime class with the same fields and targets.

#include "characters/CharactersSubsystem.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/nodes/Entities.h"
#include "editor/nodes/Hud.h"
#include "editor/nodes/Rush.h"
#include "editor/nodes/Spawners.h"
#include "editor/tests/GameRead.h"
#include "editor/tests/NodeDocumentFixture.h"
#include "game/GameSubsystem.h"
#include "platform/mfc/Testing.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/GameFactoryRead.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// The palette entries of the twenty types.
const int TOOLS[] = {46, 45, 20, 25, 43, 34, 36, 41, 6, 24, 33, 42, 52, 23, 47, 50, 49, 61, 63, 62};

class CommandNodesRoundTrip : public NodeDocumentFixture {
protected:
    // The scripted answer list holds a single OK, for the one dialog a save is expected to bring
    // up.
    BOOL Save(CRelationalEditorDoc& doc, const WString& path) { return SaveAnswering(doc, path, {IDOK}); }
};

template <typename T>
T* Node(std::map<int, EditNode*>& nodes, int tool) {
    // An unknown tool number throws from at(), and a wrong type gives null, which most uses below
    // dereference at once. Number and type must therefore agree with the palette.
    return dynamic_cast<T*>(nodes.at(tool));
}

TEST_F(CommandNodesRoundTrip, SavedOpenedSavedAndReadByTheGame) {
    // Has to run first, since PaletteAt below takes its tools from the built palette.
    BuildPalette();
    {
        // Lives in its own block, so this document is gone before the file is opened again and
        // nothing can carry over in memory.
        CRelationalEditorDoc document;
        ASSERT_TRUE(document.OnNewDocument());
        std::map<int, EditNode*> nodes;
        GraphNode* previous = document.rootNode;
        int x = 300;
        for (int tool : TOOLS) {
            EditNode* node = PaletteAt(tool).tool->CreateNew(nullptr);
            ASSERT_NE(node, nullptr) << tool;
            document.PlaceNode(node, x, 100);
            // Spreads the nodes along one row: the first stands at 300, the second at 470 and the
            // twentieth at 3530.
            x += 170;
            nodes[tool] = node;
            // A chain of Normal links; a Near Event takes one only from a volume, so it is passed by.
            if (tool != 34 && document.Link(*previous, *node, LINK_NORMAL)) {
                // The chain moves on only after a successful link. A node that refuses is left
                // out, and the next one is linked from the last node that accepted.
                previous = node;
            }
        }
        auto* hurt = Node<kxEditHurtEntity>(nodes, 43);
        // This node gets a link of each of the three kinds. The Normal one is added after the
        // chain's own links, so the Near Event ends up last in the target list, which is where the
        // check on the game side looks.
        ASSERT_TRUE(document.Link(*hurt, *nodes.at(20), LINK_SUBJECT));
        ASSERT_TRUE(document.Link(*hurt, *nodes.at(25), LINK_TARGET));
        ASSERT_TRUE(document.Link(*hurt, *nodes.at(34), LINK_NORMAL));
        ASSERT_TRUE(document.Link(*Node<kxEditShowModel>(nodes, 41), *nodes.at(61), LINK_SUBJECT));
        ASSERT_TRUE(document.Link(*Node<kxEditHUDLink>(nodes, 33), *nodes.at(43), LINK_SUBJECT));
        ASSERT_TRUE(document.Link(*Node<kxEditRushStart>(nodes, 63), *nodes.at(61), LINK_TARGET));
        hurt->Damage = 2.5f;
        hurt->DamageType = 3;
        Node<kxEditDestroyAIDriver>(nodes, 20)->KeepCar = 1;
        Node<kxEditNearEvent>(nodes, 34)->NearMode = 1;
        Node<kxEditPlayerCarTrigger>(nodes, 36)->Speed = 90.0f;
        auto* model = Node<kxEditShowModel>(nodes, 41);
        model->Model = u"Models\\Crate.KXM";
        model->Offset = Vec3{1.0f, 2.0f, 3.0f};
        model->Collision = 1;
        Node<kxEditTextNote>(nodes, 6)->Text = u"Start here";
        auto* message = Node<kxEditCreateTextMessage>(nodes, 24);
        message->Key = 1203;
        message->Icon = u"Phone";
        auto* hud = Node<kxEditHUDLink>(nodes, 33);
        hud->Name = u"Cargo";
        hud->DisplayKind = 4;
        hud->Color = {0.5f, 0.25f, 1.0f, 1.0f};
        auto* music = Node<kxEditPlayMusic>(nodes, 52);
        music->TrackName = u"Music\\Chase.ogg";
        // Has no exact float form, unlike 2.5 or 0.25, so the exact comparison after loading also
        // shows that the file keeps every bit.
        music->Volume = 0.257f;
        auto* end = Node<kxEditEndGame>(nodes, 47);
        end->Success = 1;
        end->MenuName = u"Main";
        Node<kxEditSpawnPedestrians>(nodes, 50)->SpawnCount = 10;
        auto* traffic = Node<kxEditSpawnTraffic>(nodes, 49);
        traffic->count = 12;
        // Differs from the distance that the game's own class reports at the end, so the two
        // readings can be told apart.
        traffic->spawnIn = 1200.0f;
        auto* player = Node<kxEditRushCreatePlayer>(nodes, 61);
        player->Name = u"Player 2";
        player->AIName = 7;
        auto* rushEnd = Node<kxEditRushEndGame>(nodes, 62);
        rushEnd->Money = 500;
        rushEnd->EarnCars = {u"Tanker", u"Comet"};
        ASSERT_TRUE(Save(document, Path("First.kxScript")));
    }
    const std::string first = folder.Read("First.kxScript");
    {
        CRelationalEditorDoc document;
        ASSERT_TRUE(document.OnOpenDocument(Path("First.kxScript").c_str()));
        EXPECT_FALSE(document.IsIncomplete());
        // The twenty placed nodes and the document's root node.
        EXPECT_EQ(document.nodes.size(), 21u);
        std::map<std::u16string, EditNode*> byTitle;
        for (EditNode* node : document.nodes) {
            // Tool numbers are not at hand after loading, so nodes are found by title. Two nodes
            // with one title would leave only the later in the map.
            byTitle[node->caption] = node;
        }
        auto* traffic = dynamic_cast<kxEditSpawnTraffic*>(byTitle.at(u"Spawn Traffic"));
        ASSERT_NE(traffic, nullptr);
        EXPECT_EQ(traffic->spawnIn, 1200.0f);
        // Captions are not set by the test, so these checks show that loading rebuilds them from
        // the fields: a count of 12, display kind 4 as "Arrow" and a NearMode of 1 as "True".
        EXPECT_EQ(traffic->captionLines.data[0], u"Count = 12");
        auto* hud = dynamic_cast<kxEditHUDLink*>(byTitle.at(u"HUD Link"));
        ASSERT_NE(hud, nullptr);
        EXPECT_EQ(hud->captionLines.data[1], u"Arrow");
        auto* near = dynamic_cast<kxEditNearEvent*>(byTitle.at(u"Near Event"));
        ASSERT_NE(near, nullptr);
        EXPECT_EQ(near->captionLines.data[0], u"Refer target = True");
        ASSERT_TRUE(Save(document, Path("Second.kxScript")));
    }
    // Catches whatever changes between loading and saving. A field already lost in the first save
    // would be missing from both files and pass unseen, which is why the values are checked again
    // below.
    EXPECT_EQ(folder.Read("Second.kxScript"), first);

    // The game's own factories.
    PlainHostSpace scene;
    bool failed = false;
    const std::vector<std::uint32_t> roots = ReadByGameFactories(u"First.kxScript", scene, failed);
    EXPECT_FALSE(failed);
    std::map<NameId, MessageHandler*> byClass;
    std::size_t count = 0;
    // Tries 37 ids for 21 objects, which leaves room for gaps in the numbering. An object with an
    // id outside 3 to 39 would show up as a wrong count.
    for (std::uint32_t id = 3; id < 40; ++id) {
        if (MessageHandler* object = scene.Find(id)) {
            // The objects must be plain runtime classes; an editor node here would mean that the
            // wrong factory made it.
            EXPECT_EQ(dynamic_cast<EditNode*>(object), nullptr);
            // Keeps one object per class, which is enough because each type was placed once.
            byClass[object->GetClassID()] = object;
            ++count;
        }
    }
    EXPECT_EQ(count, 21u);
    auto get = [&](const char* name) {
        // The count comes first because operator[] would insert an empty entry for a missing
        // class.
        return byClass.count(HashName(name)) != 0 ? byClass[HashName(name)] : nullptr;
    };
    for (const char* name : {"kxNearEvent", "kxModifyCharacter", "kxCreateCharacterAI", "kxCutSceneBars",
                             "kxDestroyEntity", "kxDestroySound", "kxRushStart"}) {
        // Names a missing class in the failure output before later lines use the result of get
        // without a null check.
        EXPECT_NE(get(name), nullptr) << name;
    }
    auto* hurt = dynamic_cast<kxHurtEntity*>(get("kxHurtEntity"));
    ASSERT_NE(hurt, nullptr);
    EXPECT_EQ(hurt->Damage, 2.5f);
    EXPECT_EQ(hurt->DamageType, 3u);
    // Link kinds and field names cross over in this class: the Subject link, to tool 20, is read
    // into SourceTrigger, and the Target link, to tool 25, into Subjects.
    EXPECT_EQ(hurt->SourceTrigger, get("kxDestroyAIDriver")->id);
    EXPECT_EQ(hurt->Subjects, (std::vector<std::uint32_t>{get("kxDestroyEntity")->id}));
    // Only the last target is compared, since the chain may have put others ahead of it.
    EXPECT_EQ(hurt->targets.back(), get("kxNearEvent")->id);
    auto* near = dynamic_cast<kxNearEvent*>(get("kxNearEvent"));
    ASSERT_NE(near, nullptr);
    EXPECT_EQ(near->NearMode, 1u);
    EXPECT_EQ(dynamic_cast<kxDestroyAIDriver*>(get("kxDestroyAIDriver"))->KeepCar, 1);
    EXPECT_EQ(dynamic_cast<kxPlayerCarTrigger*>(get("kxPlayerCarTrigger"))->Speed, 90.0f);
    auto* model = dynamic_cast<kxShowModel*>(get("kxShowModel"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Model, u"Models\\Crate.KXM");
    // The three offsets differ, so checking the middle one also reveals swapped or shifted
    // components.
    EXPECT_EQ(model->Offset.y, 2.0f);
    EXPECT_EQ(model->Subjects, (std::vector<std::uint32_t>{get("kxRushCreatePlayer")->id}));
    EXPECT_EQ(dynamic_cast<kxTextNote*>(get("kxTextNote"))->Text, u"Start here");
    auto* message = dynamic_cast<kxCreateTextMessage*>(get("kxCreateTextMessage"));
    EXPECT_EQ(message->Key, 1203u);
    EXPECT_EQ(message->Icon, u"Phone");
    auto* hud = dynamic_cast<kxHUDLink*>(get("kxHUDLink"));
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->Name, u"Cargo");
    EXPECT_EQ(hud->DisplayKind, 4u);
    // 0.25 occurs once in the colour, so a shifted component would be noticed.
    EXPECT_EQ(hud->Color[1], 0.25f);
    // For this class the Subject link is read into Links; the whole list is compared, so an extra
    // entry would fail as well.
    EXPECT_EQ(hud->Links, (std::vector<std::uint32_t>{hurt->id}));
    auto* music = dynamic_cast<kxPlayMusic*>(get("kxPlayMusic"));
    EXPECT_EQ(music->TrackName, u"Music\\Chase.ogg");
    EXPECT_EQ(music->Volume, 0.257f);
    auto* end = dynamic_cast<kxEndGame*>(get("kxEndGame"));
    EXPECT_EQ(end->Success, 1);
    EXPECT_EQ(end->MenuName, u"Main");
    EXPECT_EQ(dynamic_cast<kxSpawnPedestrians*>(get("kxSpawnPedestrians"))->SpawnCount, 10u);
    // The game keeps its own distances.
    auto* traffic = dynamic_cast<kxSpawnTraffic*>(get("kxSpawnTraffic"));
    ASSERT_NE(traffic, nullptr);
    EXPECT_EQ(traffic->count, 12u);
    // The document was saved with 1200 and the reopened editor node still had it, yet the game's
    // object holds 1500. The editor's value is thus kept for the editor alone, while count reaches
    // both.
    EXPECT_EQ(traffic->spawnIn, 1500.0f);
    auto* player = dynamic_cast<kxRushCreatePlayer*>(get("kxRushCreatePlayer"));
    EXPECT_EQ(player->Name, u"Player 2");
    EXPECT_EQ(player->AIName, 7);
    // The Target link from Rush Start becomes its list of cars, holding the id of the player node.
    EXPECT_EQ(dynamic_cast<kxRushStart*>(get("kxRushStart"))->Cars, (std::vector<std::uint32_t>{player->id}));
    auto* rushEnd = dynamic_cast<kxRushEndGame*>(get("kxRushEndGame"));
    EXPECT_EQ(rushEnd->Money, 500);
    // Compares names and order, so a list that came back reversed or cut short would fail.
    EXPECT_EQ(rushEnd->EarnCars, (std::vector<WString>{u"Tanker", u"Comet"}));
}

} // namespace
