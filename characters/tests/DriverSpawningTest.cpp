// The driver commands over real cars and characters: the human player, the AI and traffic drivers.

#include "triggers/DriverSpawning.h"

#include "characters/tests/SpawnCommandFixture.h"
#include "characters/traffic/TrafficDriver.h"
#include "core/tests/LogCapture.h"
#include "game/ScriptGame.h"
#include "game/drivers/AIDriver.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"

#include <gtest/gtest.h>

namespace {

// Three minimums, then three maximums, in the order x, y, z. The nodes placed below reach x =
// 1500, well inside.
constexpr float NET_BOUNDS[6] = {-5000.0f, -100.0f, -5000.0f, 5000.0f, 100.0f, 5000.0f};

} // namespace

class DriverSpawningTest : public SpawnCommandFixture {};

TEST_F(DriverSpawningTest, AHumanPlayerOverACarAndACharacterOwnsBothWithTheCarCurrent) {
    kxCar* car = SpawnCar();
    kxCharacterImpl* runner = SpawnCharacter({100.0f, 0.0f, 0.0f});
    TestSpawner* cars = AddSpawner({car->id});
    TestSpawner* characters = AddSpawner({runner->id});
    TestCounter* after = AddCounter();
    auto* command = AddCommand(new kxCreateHumanDriver());
    // The links name spawners, not entities. The command asks each spawner for its ids, so the car
    // comes through the first link and the character through the second.
    command->EntityLinks = {cars->id, characters->id};
    command->targets = {after->id};

    Fire(*command);

    // The player is reached through the car, which shows that the car itself was told its owner.
    kxPlayer* player = car->owningPlayer;
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(scene->Find(player->id), player);
    EXPECT_EQ(player->entities, (std::vector<std::uint32_t>{car->id, runner->id}));
    EXPECT_EQ(player->current, car->id);
    EXPECT_EQ(runner->Player(), player);
    auto* driver = dynamic_cast<kxHumanDriver*>(scene->Find(command->DriverId));
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetPlayer(), player);
    EXPECT_EQ(player->driver, driver->id);
    EXPECT_EQ(car->GetOwner(), driver);
    EXPECT_EQ(game->scriptGame->CurrentPlayer(), player);
    EXPECT_EQ(game->camera->target, car->id);
    EXPECT_EQ(after->fired, 1);
    // The human command answers with its player's id, not with the car's or the driver's.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{player->id}));

    // A reset takes the driver; the player and its entities stay.
    const std::uint32_t driverId = driver->id;
    command->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(scene->Find(driverId), nullptr);
    EXPECT_EQ(scene->Find(player->id), player);
    EXPECT_EQ(scene->Find(car->id), car);
}

TEST_F(DriverSpawningTest, TheHumanPlayerTakesTheLastIdAndTheFirerWithoutLinks) {
    kxCar* first = SpawnCar();
    kxCar* second = SpawnCar({100.0f, 0.0f, 0.0f});
    kxCar* third = SpawnCar({200.0f, 0.0f, 0.0f});
    TestSpawner* spawner = AddSpawner({first->id, second->id, third->id});

    auto* linked = AddCommand(new kxCreateHumanDriver());
    linked->EntityLinks = {spawner->id};
    Fire(*linked);
    // The spawner answers with three ids and only the last is taken. In the test above two
    // entities were owned because each came through a link of its own.
    ASSERT_NE(third->owningPlayer, nullptr);
    EXPECT_EQ(third->owningPlayer->entities, (std::vector<std::uint32_t>{third->id}));
    EXPECT_EQ(first->owningPlayer, nullptr);
    EXPECT_EQ(second->owningPlayer, nullptr);

    // Without links the firer is asked.
    TestSpawner* firer = AddSpawner({first->id});
    auto* unlinked = AddCommand(new kxCreateHumanDriver());
    // The firer's id travels as the sender of the message. The first car had no player until now,
    // so the one it gets comes from this firing.
    Fire(*unlinked, firer->id);
    ASSERT_NE(first->owningPlayer, nullptr);
    EXPECT_EQ(first->owningPlayer->current, first->id);
}

TEST_F(DriverSpawningTest, NothingIsMadeForADisabledCommandOrAnIdTheSceneLacks) {
    kxCar* car = SpawnCar();
    TestSpawner* spawner = AddSpawner({car->id});
    // An id far beyond those handed out so far, so the spawner answers but the scene finds nothing
    // under it.
    TestSpawner* stale = AddSpawner({car->id + 1000});
    // The first pass has enabled commands and a stale id, the second disabled commands and a real
    // car. In the second only the enabled flag stands between the car and a driver.
    for (int disabled = 0; disabled < 2; ++disabled) {
        SCOPED_TRACE(disabled);
        TestCounter* after = AddCounter();
        auto* human = AddCommand(new kxCreateHumanDriver());
        auto* ai = AddCommand(new kxCreateAIDriver());
        human->EntityLinks = {disabled != 0 ? spawner->id : stale->id};
        ai->CarLinks = human->EntityLinks;
        // Both commands fire the same counter, which is why the enabled pass expects 2: one from
        // each.
        human->targets = ai->targets = {after->id};
        human->enabled = ai->enabled = disabled != 0 ? 0 : 1;
        Fire(*human);
        Fire(*ai);
        EXPECT_EQ(car->owningPlayer, nullptr);
        EXPECT_EQ(human->DriverId, 0u);
        // A disabled command fires nothing; one that found nothing still fires.
        EXPECT_EQ(after->fired, disabled != 0 ? 0 : 2);
    }
}

TEST_F(DriverSpawningTest, TheAIDriverTakesTheSettingsAndTheCommandDropsDestroyedCars) {
    kxCar* chaser = SpawnCar();
    kxCar* other = SpawnCar({100.0f, 0.0f, 0.0f});
    TestSpawner* chasers = AddSpawner({chaser->id});
    TestSpawner* others = AddSpawner({other->id});
    // A spawner with no ids. The driver must keep the link to it and not the answer, which would
    // be an empty list.
    TestSpawner* quarry = AddSpawner({});
    auto* command = AddCommand(new kxCreateAIDriver());
    command->CarLinks = {chasers->id, others->id};
    command->TargetLinks = {quarry->id};
    command->MaxVelocity = 40.0f;
    command->MaxAcceleration = 0.5f;
    command->AllowWeaponControl = 0;
    command->RespawnNearTarget = 1;
    command->CrushTraffic = 1;
    command->TurnOnLights = 1;
    command->Priority = 0.8f;
    // Switched off first, so that finding the lights on proves the command did it.
    chaser->lightsOn = 0;

    Fire(*command);

    auto* driver = dynamic_cast<kxAIDriver*>(chaser->GetOwner());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(chaser->owningPlayer, driver->GetPlayer());
    EXPECT_EQ(driver->GetPlayer()->entities, (std::vector<std::uint32_t>{chaser->id}));
    EXPECT_EQ(driver->GetPlayer()->current, chaser->id);
    EXPECT_FLOAT_EQ(driver->maxSpeed, 40.0f);
    // MaxAcceleration ends up as the driver's throttle level, unchanged at 0.5.
    EXPECT_FLOAT_EQ(driver->throttleLevel, 0.5f);
    EXPECT_EQ(driver->targetLinks, (std::vector<std::uint32_t>{quarry->id}));
    EXPECT_EQ(driver->weaponControl, 0);
    // The command's boost setting was left alone, so it stays on although weapon control was
    // turned off.
    EXPECT_EQ(driver->boostControl, 1);
    EXPECT_EQ(driver->respawnNearTarget, 1);
    EXPECT_EQ(driver->crushTraffic, 1);
    EXPECT_FLOAT_EQ(chaser->priority, 0.8f);
    EXPECT_EQ(chaser->lightsOn, 1);
    EXPECT_NE(dynamic_cast<kxAIDriver*>(other->GetOwner()), nullptr);
    // Unlike the human command, this one answers with the cars, in the order of its links.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{chaser->id, other->id}));

    // A second firing replaces the drivers and appends the cars again.
    const std::uint32_t firstDriver = driver->id;
    Fire(*command);
    EXPECT_EQ(scene->Find(firstDriver), nullptr);
    EXPECT_NE(dynamic_cast<kxAIDriver*>(chaser->GetOwner()), nullptr);
    // The list is appended to without a check for duplicates, so two firings over two cars give
    // four entries.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{chaser->id, other->id, chaser->id, other->id}));

    // A destroyed car leaves the answer for good.
    const std::uint32_t otherId = other->id;
    scene->DestroyById(otherId);
    // Both entries of the destroyed car go, while the living car keeps its two: four entries
    // become two.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{chaser->id, chaser->id}));
    EXPECT_EQ(command->DrivenCars, (std::vector<std::uint32_t>{chaser->id, chaser->id}));
}

TEST_F(DriverSpawningTest, FollowPathPutsATrafficDriverOnTheNearestNodeHeadingForItsFirstLink) {
    kxCarNet net(NET_BOUNDS);
    // Sized before any link is set, because the links point into this vector and a later resize
    // could move the nodes.
    net.nodes.resize(4);
    for (std::size_t i = 0; i < net.nodes.size(); ++i) {
        net.nodes[i].position = {500.0f * static_cast<float>(i), 0.0f, 0.0f};
    }
    net.nodes[0].links = {&net.nodes[1]};
    // Node 1 lists node 3 before node 0, so heading for the first link can be told from heading
    // for the next node along the row or the one before.
    net.nodes[1].links = {&net.nodes[3], &net.nodes[0]};
    net.nodes[2].links = {};
    net.nodes[3].links = {&net.nodes[2]};
    game->carNets.race = &net;
    game->carNets.traffic = &net;

    // This car is 20 off node 1 in x and 30 in z, about 36 in all. The stranded one is 10 from
    // node 2, the node without links.
    kxCar* car = SpawnCar({520.0f, 0.0f, 30.0f});
    kxCar* stranded = SpawnCar({990.0f, 0.0f, 0.0f});
    TestSpawner* spawner = AddSpawner({car->id});
    TestSpawner* strandedSpawner = AddSpawner({stranded->id});
    TestSpawner* quarry = AddSpawner({});
    auto* command = AddCommand(new kxCreateAIDriver());
    command->CarLinks = {spawner->id, strandedSpawner->id};
    command->FollowPath = 1;
    // Unlike the priority, this speed must not reach the traffic driver, which keeps its own
    // default.
    command->MaxVelocity = 5.0f;
    command->TargetLinks = {quarry->id};
    command->Priority = 0.7f;

    LogCapture log;
    Fire(*command);

    auto* driver = dynamic_cast<kxTrafficDriver*>(car->GetOwner());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->net, &net);
    EXPECT_EQ(driver->fromNode, &net.nodes[1]);
    EXPECT_EQ(driver->toNode, &net.nodes[3]);
    EXPECT_EQ(driver->seed, 0u);
    EXPECT_EQ(car->owningPlayer, driver->GetPlayer());
    EXPECT_EQ(driver->GetPlayer()->entities, (std::vector<std::uint32_t>{car->id}));
    EXPECT_EQ(driver->GetPlayer()->current, car->id);
    EXPECT_FLOAT_EQ(car->priority, 0.7f);
    // The AI settings do not reach a traffic driver.
    EXPECT_FLOAT_EQ(driver->maxSpeed, kxTrafficDriver::DEFAULT_MAX_SPEED);

    // The node nearest the second car has no link: it is skipped, with a log line.
    EXPECT_EQ(stranded->GetOwner(), nullptr);
    EXPECT_EQ(stranded->owningPlayer, nullptr);
    EXPECT_TRUE(log.Contains("no linked road node"));
    // The stranded car is still in the answer, although it got neither a driver nor a player.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{car->id, stranded->id}));
    // The net is local to this test while the game belongs to the fixture, so the game must let go
    // of the pointers before the net is gone.
    game->carNets = {};
}

TEST_F(DriverSpawningTest, TheCharacterAICommandDoesNothing) {
    TestCounter* after = AddCounter();
    auto* command = AddCommand(new kxCreateCharacterAI());
    command->targets = {after->id};
    Fire(*command);
    // The command does not even pass the trigger on, whereas the other driver commands fire their
    // targets when they find no car.
    EXPECT_EQ(after->fired, 0);
}
