// The demo races the content builder wrote, read back with the engine's readers from the build's data
// folder: the commands each script holds and fires, the figures' placements, the watchers' sight of the
// first car, and the demo world's visibility file with its traffic lists over the world's traffic net.

#include "cars/CarsSubsystem.h"
#include "cars/commands/CreateCar.h"
#include "characters/CharactersSubsystem.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "characters/pedestrians/PedDefinition.h"
#include "characters/pedestrians/ScriptPed.h"
#include "characters/tests/PedFixture.h"
#include "characters/traffic/SpawnTraffic.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "data/builder/tests/BuiltContent.h"
#include "data/builder/tests/BuiltScript.h"
#include "game/GameSubsystem.h"
#include "game/race/RushPlayer.h"
#include "platform/win32/CodePage.h"
#include "render/Model.h"
#include "tools/lobby-service/LobbyData.h"
#include "triggers/EndGame.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "world/game/MapCache.h"
#include "world/roads/CarNet.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

TEST(RaceContentTest, TheRaceHoldsTrafficTheRunnerAndFiveWalkersAndTheRiderDrives) {
    BuiltContent content;
    BuiltScript race(u"Scripts\\Demo\\Race.kxScript");
    ASSERT_TRUE(race.ok);

    const std::vector<kxSpawnTraffic*> traffic = race.All<kxSpawnTraffic>();
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_EQ(traffic[0]->count, 16u);
    EXPECT_TRUE(race.Started(*traffic[0]));

    const std::vector<kxCreateCar*> cars = race.All<kxCreateCar>();
    ASSERT_EQ(cars.size(), 3u);
    for (const kxCreateCar* car : cars) {
        EXPECT_EQ(car->DriverName, u"Rider");
    }
    // The first car: the one at the front of the grid, which the first player drives.
    const kxCreateCar* first = *std::max_element(
        cars.begin(), cars.end(), [](auto* a, auto* b) { return a->Position.x < b->Position.x; });

    // The Runner stands on the grass by the grid, facing the street (+z).
    const std::vector<kxCreateCharacter*> runners = race.All<kxCreateCharacter>();
    ASSERT_EQ(runners.size(), 1u);
    const CharacterSpawnData& runner = runners[0]->spawnData;
    EXPECT_EQ(runner.name, u"Runner");
    EXPECT_EQ(runner.position.y, 0.0f);
    EXPECT_LT(std::fabs(runner.position.x - first->Position.x), 50.0f);
    EXPECT_GT(std::fabs(runner.position.z), 40.0f); // off the street
    EXPECT_TRUE(race.Started(*runners[0]));

    // Five Walkers by the road, placed on the ground.
    const std::vector<kxCreatePed*> walkers = race.All<kxCreatePed>();
    ASSERT_EQ(walkers.size(), 5u);
    int watching = 0;
    int praying = 0;
    int dead = 0;
    for (const kxCreatePed* walker : walkers) {
        SCOPED_TRACE(walker->position.x);
        EXPECT_EQ(walker->pedType, u"Walker");
        EXPECT_EQ(walker->position.y, 0.0f);
        EXPECT_GT(std::fabs(walker->position.z), 40.0f);
        EXPECT_TRUE(race.Started(*walker));
        if (walker->targetLink != 0) {
            EXPECT_EQ(walker->targetLink, first->id);
            EXPECT_EQ(walker->mode, 0u);
            ++watching;
        } else if (walker->mode == 0) {
            EXPECT_EQ(walker->animationName, u"Pray.KXA");
            ++praying;
        } else {
            EXPECT_EQ(walker->mode, 3u);
            ++dead;
        }
    }
    EXPECT_EQ(watching, 3);
    EXPECT_EQ(praying, 1);
    EXPECT_EQ(dead, 1);
}

// The race's watchers where the script places them, beside the built Walker kind: each stands with its
// soles on the ground and, its sight ray cast from 10 units up over the ground, sees the first car on
// its grid place and turns to it.
class RaceWalkersTest : public PedFixture {};

TEST_F(RaceWalkersTest, TheWatchersStandOnTheGroundAndTurnToTheFirstCar) {
    BuiltScript race(u"Scripts\\Demo\\Race.kxScript");
    ASSERT_TRUE(race.ok);
    walker.reset(LoadPedDefinition(u"Walker"));
    ASSERT_NE(walker, nullptr);
    PedDefinitionList().data[0] = walker.get();
    // The box as a shader-skinned body gives it (the processor-skinned one, without a device, has none).
    Model body(u"Pedestrians\\Walker\\Body.KXM");
    walker->boxCentre = {-body.centre.x, body.centre.y, -body.centre.z};
    walker->boxSize = Vec3Scale(body.halfExtents, 2.0f);
    const float soles = body.centre.y - body.halfExtents.y;
    game->collisionMesh = ground.get();

    const std::vector<kxCreateCar*> cars = race.All<kxCreateCar>();
    ASSERT_FALSE(cars.empty());
    const kxCreateCar* first = *std::max_element(
        cars.begin(), cars.end(), [](auto* a, auto* b) { return a->Position.x < b->Position.x; });
    // The demo car's body, its centre 10 units up.
    SightTarget* car = AddTarget(Vec3Add(first->Position, {0.0f, 10.0f, 0.0f}));
    car->box.SetHalfExtents({8.5f, 7.0f, 21.0f});

    std::vector<kxScriptPed*> watchers;
    for (const kxCreatePed* command : race.All<kxCreatePed>()) {
        if (command->targetLink == first->id) {
            kxScriptPed* pedestrian = Spawn(command->position, command->rotation);
            kxPedScript script;
            script.hasMode = 1;
            script.target = car->id;
            Script(*pedestrian, script);
            watchers.push_back(pedestrian);
        }
    }
    ASSERT_EQ(watchers.size(), 3u);
    std::vector<std::uint32_t> ids;
    for (const kxScriptPed* pedestrian : watchers) {
        ids.push_back(pedestrian->id);
    }
    Frames(180, ids);
    for (kxScriptPed* pedestrian : watchers) {
        SCOPED_TRACE(pedestrian->Position().x);
        EXPECT_NEAR(pedestrian->RenderOrigin().y + soles * PedScale, 0.0f, 1e-3f);
        EXPECT_TRUE(pedestrian->targetInSight);
        Vec3 toCar = Vec3Sub(car->position, pedestrian->Position());
        toCar.y = 0.0f;
        Vec3Normalize(toCar);
        Matrix44 frame;
        pedestrian->GetRotationMatrix(frame);
        EXPECT_GT(frame.At(2, 0) * toCar.x + frame.At(2, 2) * toCar.z, 0.99f);
    }
    game->collisionMesh = nullptr;
}

// The sprint is a duel on a clear street: no traffic and no figures.
TEST(RaceContentTest, TheSprintHoldsNoTrafficAndNoFigures) {
    BuiltContent content;
    BuiltScript sprint(u"Scripts\\Demo\\Sprint.kxScript");
    ASSERT_TRUE(sprint.ok);
    EXPECT_TRUE(sprint.All<kxSpawnTraffic>().empty());
    for (const kxCreateCar* car : sprint.All<kxCreateCar>()) {
        EXPECT_EQ(car->DriverName, u"Rider");
    }
    EXPECT_TRUE(sprint.All<kxCreateCharacter>().empty());
    EXPECT_TRUE(sprint.All<kxCreatePed>().empty());
}

// An end game fired on a host closes its server: a network race's start fires none, its finish one. The
// main menu's races show their in-game menu through one at the start.
TEST(RaceContentTest, ANetworkRacesStartFiresNoEndGame) {
    BuiltContent content;
    const struct {
        const char16_t* script;
        bool networked;
    } cases[] = {
        {u"Scripts\\Demo\\NetSprint.kxScript", true},     {u"Scripts\\Demo\\NetRace.kxScript", true},
        {u"Scripts\\MP\\Track1\\Street1.kxScript", true}, {u"Scripts\\MP\\Track1\\City1.kxScript", true},
        {u"Scripts\\Demo\\Sprint.kxScript", false},       {u"Scripts\\Demo\\Race.kxScript", false},
        {u"Scripts\\Halvorne\\Sprint.kxScript", true},    {u"Scripts\\Halvorne\\Race.kxScript", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(c.script));
        BuiltScript script(c.script);
        ASSERT_TRUE(script.ok);
        const std::vector<kxEndGame*> ends = script.All<kxEndGame>();
        const auto started =
            std::count_if(ends.begin(), ends.end(), [&](auto* end) { return script.Started(*end); });
        EXPECT_EQ(started, c.networked ? 0 : 1);
        EXPECT_EQ(ends.size() - static_cast<std::size_t>(started), 1u); // the finish's
        EXPECT_FALSE(script.All<kxRushCreatePlayer>().empty());
    }
}

// The dedicated server runs a room's "Scripts\<City>\<Track>.kxScript"; the room page shows the track's
// picture and the room's.
TEST(RaceContentTest, EveryDefaultRoomRacesANetworkScriptWithItsPictures) {
    BuiltContent content;
    for (const lobby::RoomConfig& room : lobby::DefaultRooms()) {
        SCOPED_TRACE(room.id);
        const std::string script = "Scripts\\" + room.city + "\\" + room.track + ".kxScript";
        BuiltScript built(WidenString(script.c_str()));
        ASSERT_TRUE(built.ok) << script;
        for (kxEndGame* end : built.All<kxEndGame>()) {
            EXPECT_FALSE(built.Started(*end));
            EXPECT_EQ(end->MenuName, u"GameRoom.kxMenu");
        }
        // Each player drives the car and setup the room's car page chose.
        for (kxRushCreatePlayer* player : built.All<kxRushCreatePlayer>()) {
            EXPECT_EQ(player->AllowCarselect, 1);
        }
        const std::string picture = "Menu\\Images\\" + room.city + "_" + room.track +
                                    (room.section == lobby::REAL_MONEY ? "_RealMoney" : "") + ".KXT";
        for (const std::string& file : {"Scripts\\" + room.track + "\\Image.KXT", picture}) {
            EXPECT_TRUE(FileExists(WidenString(file.c_str()))) << file;
        }
    }
}

TEST(RaceContentTest, EveryVisNodeListsTrafficNodesOfTheWorldsTrafficNet) {
    BuiltContent content;
    const std::unique_ptr<MapData> world = MapData::Load(u"Maps\\Demo.KXW");
    ASSERT_NE(world->traffic, nullptr);
    const kxCarNet& net = *world->traffic;
    // One lane each way on both streets, the crossing left out.
    ASSERT_EQ(net.nodes.size(), 64u);
    for (const kxCarNet::Node& node : net.nodes) {
        EXPECT_FALSE(node.links.empty());
        EXPECT_LE(std::fabs(std::min(std::fabs(node.position.x), std::fabs(node.position.z))), 20.0f);
    }

    FakeWorldGame game(u"Maps\\Demo.KXW");
    game.scene = &game.contextScene;
    game.carNets.traffic = world->traffic.get();
    game.carNets.race = world->race.get();
    kxRacingScene scene(game);
    LogCapture log;
    scene.LoadVisFile(u"Maps\\Demo.KXV");
    // The world's objects are not in this scene; every traffic index lies in the net.
    EXPECT_FALSE(log.Contains("can not be matched -> max"));
    ASSERT_GT(scene.nodes.size(), 10u);
    std::set<const kxCarNet::Node*> listed;
    for (const VisNode* node : scene.nodes) {
        SCOPED_TRACE(node->index);
        EXPECT_FALSE(node->trafficNodes.empty());
        EXPECT_EQ(node->nearestNodes.size(), node->trafficNodes.size());
        for (const kxCarNet::Node* road : node->trafficNodes) {
            ASSERT_NE(road, nullptr);
            listed.insert(road);
        }
    }
    // Both streets' lanes are seen from somewhere.
    EXPECT_EQ(listed.size(), net.nodes.size());
}

} // namespace
