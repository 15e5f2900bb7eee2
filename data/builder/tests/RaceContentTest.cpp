// The demo races the content builder wrote, read back with the engine's readers from the build's data
// folder: the commands each script holds and fires, the figures' placements, and the demo world's
// visibility file with its traffic lists over the world's traffic net.

#include "cars/CarsSubsystem.h"
#include "cars/commands/CreateCar.h"
#include "characters/CharactersSubsystem.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "characters/pedestrians/PedDefinition.h"
#include "characters/traffic/SpawnTraffic.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "data/builder/tests/BuiltContent.h"
#include "data/builder/tests/BuiltScript.h"
#include "game/GameSubsystem.h"
#include "platform/win32/CodePage.h"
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

    // Five Walkers by the road, their feet on the ground: placed 10 x PedScale below it, where a
    // pedestrian draws its model's origin (the Walker's feet) back on it.
    const std::vector<kxCreatePed*> walkers = race.All<kxCreatePed>();
    ASSERT_EQ(walkers.size(), 5u);
    int watching = 0;
    int praying = 0;
    int dead = 0;
    for (const kxCreatePed* walker : walkers) {
        SCOPED_TRACE(walker->position.x);
        EXPECT_EQ(walker->pedType, u"Walker");
        EXPECT_FLOAT_EQ(walker->position.y + 10.0f * PedScale, 0.0f);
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

TEST(RaceContentTest, TheSprintHoldsEightTrafficCarsAndNoFigures) {
    BuiltContent content;
    BuiltScript sprint(u"Scripts\\Demo\\Sprint.kxScript");
    ASSERT_TRUE(sprint.ok);
    const std::vector<kxSpawnTraffic*> traffic = sprint.All<kxSpawnTraffic>();
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_EQ(traffic[0]->count, 8u);
    EXPECT_TRUE(sprint.Started(*traffic[0]));
    for (const kxCreateCar* car : sprint.All<kxCreateCar>()) {
        EXPECT_EQ(car->DriverName, u"Rider");
    }
    EXPECT_TRUE(sprint.All<kxCreateCharacter>().empty());
    EXPECT_TRUE(sprint.All<kxCreatePed>().empty());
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
