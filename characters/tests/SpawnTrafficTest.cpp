// The traffic spawner on the flat fixture world with a fixture traffic net and vis data made in code:
// its pool, placements and removals, listeners, dump record, replay playback and the network client.

#include "characters/traffic/SpawnTraffic.h"

#include "cars/tests/CarFileFixtures.h"
#include "cars/tests/CarWorldFixture.h"
#include "characters/CharactersSubsystem.h"
#include "characters/traffic/TrafficDriver.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/game/GameServices.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/TempFolder.h"
#include "core/tests/TestScene.h"
#include "game/GameNet.h"
#include "game/drivers/Player.h"
#include "game/tests/LoopbackNet.h"
#include "triggers/tests/DumpBytes.h"
#include "world/WorldMessages.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// Lowest x, y, z, then highest x, y, z. The fixture's nodes run from x = 500 to x = 2500, well
// inside.
constexpr float NET_BOUNDS[6] = {-5000.0f, -100.0f, -5000.0f, 5000.0f, 100.0f, 5000.0f};

const RegistryName noteRecorderName("NoteRecorder");

// Scene object and game recorder in one: the scene owns it, while the context holds a plain
// pointer to it. Events stay in memory, so a test can check them and feed their bytes back to a
// spawner as a playback would.
class NoteRecorder : public EngineObject<NoteRecorder, MessageHandler, noteRecorderName>,
                     public GameRecorder {
public:
    // One recorded message: when, to which scene object, which message, and a copy of its bytes.
    struct Event {
        float time;
        std::uint32_t sceneId;
        NameId messageId;
        std::vector<std::uint8_t> payload;
    };
    float Time() const override { return clock; }
    void AddTime(float dt) override { clock += dt; }
    bool RecordEvent(float time, std::uint32_t sceneId, NameId messageId, const void* payload,
                     std::uint32_t size) override {
        // The bytes are copied because the caller's message may be gone by the time a test plays
        // the event back.
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        events.push_back({time, sceneId, messageId, std::vector<std::uint8_t>(bytes, bytes + size)});
        return true;
    }
    void Close() override {}

    float clock = 0.0f;
    std::vector<Event> events;
};

// A replay that does nothing by itself. Its presence in the context is what puts the spawner into
// playback; the test sends the recorded events by hand.
class StillReplay : public GameReplay {
public:
    void Restart() override {}
};

class SpawnTrafficTest : public CarWorldFixture {
protected:
    void SetUp() override {
        CarWorldFixture::SetUp();
        // The definition list is global, so its pointers are kept here and put back in TearDown.
        // For the length of a test the list holds a single definition with a traffic weight.
        savedDefinitions.assign(CarDefinitions().data, CarDefinitions().data + CarDefinitions().count);
        trafficDefinition = MakeWorldCarDefinition();
        trafficDefinition.Name = u"TrafficCoupe";
        trafficDefinition.Id = CarNameId(trafficDefinition.Name);
        trafficDefinition.TrafficMult = 2;
        CarDefinition* list[] = {&trafficDefinition};
        CarDefinitions().Assign(1, list);

        // Five traffic nodes in a ring-linked row 500 apart, away from the player car at the origin.
        net = std::make_unique<kxCarNet>(NET_BOUNDS);
        // The nodes are sized once, before any links are made: links are pointers into this
        // vector, and a later resize could move the nodes away from under them.
        net->nodes.resize(5);
        for (std::size_t i = 0; i < net->nodes.size(); ++i) {
            net->nodes[i].position = {500.0f * static_cast<float>(i + 1), 0.0f, 0.0f};
        }
        for (std::size_t i = 0; i < net->nodes.size(); ++i) {
            // Next and previous node around the ring: node 0 links to 1 and 4, node 4 to 0 and 3.
            // Adding 4 instead of subtracting 1 keeps the unsigned index from wrapping at node 0.
            net->nodes[i].links = {&net->nodes[(i + 1) % 5], &net->nodes[(i + 4) % 5]};
        }
        game->carNets.traffic = net.get();
        playerNode.trafficNodes = {&net->nodes[0], &net->nodes[1], &net->nodes[2], &net->nodes[3],
                                   &net->nodes[4]};
        playerNode.GetOrAddRecord(0);

        // The slot names the player's car by id, and the car's visibility node lists the five
        // traffic nodes. Both links have to be in place before a spawner is stepped.
        player = SpawnCar();
        player->visNode = &playerNode;
        PlayerSlot slot;
        slot.entityId = player->id;
        context.slots = {slot};
    }
    void TearDown() override {
        // The recorder is an object of the scene, so the context's plain pointer is cleared before
        // the scene can delete it.
        context.recorder = nullptr;
        CarWorldFixture::TearDown();
        context.game.reset();
        // Done after the game is gone. Free drops the list but not the definitions, which is why a
        // fixture member can stand in it. Nothing is assigned back when the list was empty at the
        // start.
        CarDefinitions().Free();
        if (!savedDefinitions.empty()) {
            CarDefinitions().Assign(static_cast<std::uint32_t>(savedDefinitions.size()),
                                    savedDefinitions.data());
        }
    }

    // Brings a spawner to its running state: into the scene, which owns it, then precached, then
    // fired. The count is set before the messages because the pool is sized from it. Sender 0
    // stands for no particular object.
    kxSpawnTraffic* AddSpawner(std::uint32_t count) {
        auto* spawner = new kxSpawnTraffic();
        spawner->header.owner = game;
        spawner->count = count;
        game->scene->Add(spawner);
        spawner->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        std::uint32_t sender = 0;
        spawner->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
        return spawner;
    }
    // Sends the update to the spawner alone. Cars, drivers and physics are not stepped, so placed
    // cars keep the place and speed they were given, and a dt of 0 lets the spawner act without
    // any time passing.
    static void Step(kxSpawnTraffic& spawner, float dt) {
        kxUpdatePayload update{dt};
        spawner.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    // The driver the car reports to, if any.
    static kxTrafficDriver* DriverOf(kxCar& car) { return dynamic_cast<kxTrafficDriver*>(car.GetOwner()); }

    std::vector<CarDefinition*> savedDefinitions;
    // Definitions a test loaded from files: they outlive the fixture's cars.
    std::vector<std::unique_ptr<CarDefinition>> loadedDefinitions;
    // The list and the pooled cars point at this member, so a test that changes its weight changes
    // what the next spawner sees.
    CarDefinition trafficDefinition;
    std::unique_ptr<kxCarNet> net;
    VisNode playerNode;
    kxCar* player = nullptr;
};

TEST_F(SpawnTrafficTest, ThePoolHoldsHalfAgainTheCountAndCountZeroPlacesNothing) {
    kxSpawnTraffic* none = AddSpawner(0);
    EXPECT_TRUE(none->pool.empty());
    for (int i = 0; i < 5; ++i) {
        Step(*none, 0.1f);
    }
    EXPECT_TRUE(none->active.empty());

    kxSpawnTraffic* three = AddSpawner(3);
    // Half again is rounded up: 3 gives 4.5, so 5 cars. Elsewhere in these tests 2 gives 3 and 4
    // gives 6.
    ASSERT_EQ(three->pool.size(), 5u);
    for (kxCar* car : three->pool) {
        EXPECT_EQ(car->traffic, 1);
        EXPECT_EQ(car->owner, nullptr);
        // Every pooled car reports its kill to the spawner.
        EXPECT_NE(std::find(car->entityListeners.begin(), car->entityListeners.end(), three->id),
                  car->entityListeners.end());
    }
    // No definition with a traffic weight: no pool.
    trafficDefinition.TrafficMult = 0;
    EXPECT_TRUE(AddSpawner(4)->pool.empty());
}

// A definition no car can be built from (a version-7 car file: no box, no wheels) is no traffic: the
// pool holds only the usable one's cars, and a pool message naming the old one, or no car at all, adds
// a usable one or nothing.
TEST_F(SpawnTrafficTest, ThePoolSkipsADefinitionWithoutAUsableBox) {
    CarDefinition old;
    old.Name = u"OldCoupe";
    old.Id = CarNameId(old.Name);
    // The weight of 50 against the usable definition's 2 makes the check strong: if the old one
    // took part in the draw, it would be picked about 25 times in 26, and six cars without it
    // would be next to impossible.
    old.TrafficMult = 50;
    old.Mass = 1000.0f;
    CarDefinition* list[] = {&old, &trafficDefinition};
    CarDefinitions().Assign(2, list);
    kxSpawnTraffic* spawner = AddSpawner(4);
    ASSERT_EQ(spawner->pool.size(), 6u);
    for (kxCar* car : spawner->pool) {
        EXPECT_EQ(car->definition, &trafficDefinition);
    }
    kxTrafficCarPool named;
    // A known definition that cannot be built adds nothing, so the pool stays at 6. The unknown id
    // below falls back to a usable definition instead, and its car goes to the end as the seventh.
    named.definitionId = old.Id;
    spawner->HandleMessage(kxTrafficCarPoolName.id, &named, sizeof named, 0);
    EXPECT_EQ(spawner->pool.size(), 6u);
    kxTrafficCarPool unknown;
    unknown.definitionId = 12345;
    spawner->HandleMessage(kxTrafficCarPoolName.id, &unknown, sizeof unknown, 0);
    ASSERT_EQ(spawner->pool.size(), 7u);
    EXPECT_EQ(spawner->pool.back()->definition, &trafficDefinition);

    // A weight of 2^31 - 1 from the file fills the pool like any other.
    old.BoxHalfSize = trafficDefinition.BoxHalfSize;
    // The old definition now has a box and may be drawn. Two such weights add up to 4294967294,
    // which is past a signed 32-bit total but still fits an unsigned one.
    old.TrafficMult = std::numeric_limits<std::int32_t>::max();
    trafficDefinition.TrafficMult = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(AddSpawner(2)->pool.size(), 3u);
}

TEST_F(SpawnTrafficTest, ThePoolLoadsTheCarFilesWhenNoneAreLoadedYet) {
    CarDefinitions().Free();
    TempFolder folder;
    FolderProvider provider(folder.Prefix());
    // Put first so that this folder is searched before the others. The provider is a local object,
    // so it has to leave the global list again before the test returns.
    FileProviders.insert(FileProviders.begin(), &provider);
    folder.Write("Vehicles/Traffic.KXC", carfile::CarFileBytes(13));
    kxSpawnTraffic* spawner = AddSpawner(2);
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &provider));
    for (std::uint32_t i = 0; i < CarDefinitions().count; ++i) {
        // The pooled cars still point at the loaded definitions, and the list does not delete
        // them. The fixture takes them over and frees them after TearDown has ended the game.
        loadedDefinitions.emplace_back(CarDefinitions().data[i]);
    }
    ASSERT_EQ(loadedDefinitions.size(), 1u);
    EXPECT_EQ(spawner->pool.size(), 3u);
}

TEST_F(SpawnTrafficTest, PlacedCarsDriveFromAFreeNodeWithADriverOfTheirOwn) {
    kxSpawnTraffic* spawner = AddSpawner(3);
    // Before the spawner is fired nothing happens; the traffic switch at 0 stops it too.
    spawner->running = 0;
    Step(*spawner, 0.1f);
    EXPECT_TRUE(spawner->active.empty());
    spawner->running = 1;
    // The spawner's own flag is on again here, so it is the switch alone that holds the traffic
    // back. Setting it to -1 afterwards lets the spawner work again.
    context.trafficSwitch = 0;
    Step(*spawner, 0.1f);
    EXPECT_TRUE(spawner->active.empty());
    context.trafficSwitch = -1;

    // Far more steps than cars, to show that placing stops at the count. The test marks the cars
    // as seen itself, so unseen time cannot take one away.
    for (int i = 0; i < 40; ++i) {
        Step(*spawner, 0.1f);
        for (auto& entry : spawner->active) {
            entry.car->visibleInMainView = 1;
        }
    }
    ASSERT_EQ(spawner->active.size(), 3u);
    // Placing takes cars out of the pool: 5 less 3 leaves 2.
    EXPECT_EQ(spawner->pool.size(), 2u);
    std::vector<Vec3> places;
    for (const auto& entry : spawner->active) {
        kxCar* car = entry.car;
        EXPECT_EQ(game->scene->Find(car->id), car);
        kxTrafficDriver* driver = DriverOf(*car);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->net, net.get());
        EXPECT_EQ(driver->GetEntity(), car);
        // Never two cars on one node: the probe finds the first.
        const Vec3 at = Position(*car);
        // Nodes are 500 apart and the cars have not moved since they were placed, so a gap above
        // 100 means two different nodes.
        for (const Vec3& other : places) {
            EXPECT_GT(Vec3::Length(Vec3Sub(at, other)), 100.0f);
        }
        places.push_back(at);
        // No physics step has run, so this is still the speed given at placing.
        EXPECT_NEAR(ForwardSpeed(*car), 50.0f, 1.0f);
    }
    // The targets: the active cars, then the pooled ones.
    kxGetTriggerTarget ask;
    spawner->HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    // 3 active and 2 pooled. The order matters to the next check, which expects an active car
    // first.
    EXPECT_EQ(ask.ids.size(), 5u);
    EXPECT_EQ(ask.ids[0], spawner->active[0].car->id);
}

TEST_F(SpawnTrafficTest, UnseenCarsGoAfterFiveSecondsOneAFrameAndReturnLastToThePool) {
    kxSpawnTraffic* spawner = AddSpawner(2);
    // Steps of zero seconds place both cars without adding unseen time, so both start their count
    // at 0.
    Step(*spawner, 0.0f);
    Step(*spawner, 0.0f);
    ASSERT_EQ(spawner->active.size(), 2u);
    kxCar* first = spawner->active[0].car;
    kxCar* second = spawner->active[1].car;
    kxTrafficDriver* firstDriver = DriverOf(*first);
    ASSERT_NE(firstDriver, nullptr);
    // The id is kept because the driver is destroyed later, and its pointer must not be used after
    // that.
    const std::uint32_t firstDriverId = firstDriver->id;
    // Ten steps of 0.5 s: exactly 5.0 unseen, both stay.
    for (int i = 0; i < 10; ++i) {
        Step(*spawner, 0.5f);
    }
    ASSERT_EQ(spawner->active.size(), 2u);
    // 0.5 is exact in binary, so ten steps add up to exactly 5.0 and can be compared for equality.
    // The limit itself does not remove a car; the time has to go past it.
    EXPECT_EQ(spawner->active[0].unseenTime, 5.0f);
    // The next step: only the first goes, and it is last in the pool.
    spawner->count = 0; // no new placements in between
    // Both cars are now at 5.5 s, yet one leaves in this step and the other in the next, which
    // shows the limit of one removal a frame.
    Step(*spawner, 0.5f);
    ASSERT_EQ(spawner->active.size(), 1u);
    EXPECT_EQ(spawner->active[0].car, second);
    EXPECT_EQ(spawner->pool.back(), first);
    EXPECT_EQ(first->owner, nullptr);
    // Destroyed objects leave the scene at the flush, so the lookup comes after it.
    game->scene->FlushDestroyed();
    EXPECT_EQ(game->scene->Find(firstDriverId), nullptr);
    Step(*spawner, 0.5f);
    EXPECT_TRUE(spawner->active.empty());
    EXPECT_EQ(spawner->pool.back(), second);
    // A seen car stays.
    spawner->count = 1;
    Step(*spawner, 0.0f);
    ASSERT_EQ(spawner->active.size(), 1u);
    // 20 steps of 0.5 s make 10 s, twice the limit, with the car marked as seen before each step.
    for (int i = 0; i < 20; ++i) {
        spawner->active[0].car->visibleInMainView = 1;
        Step(*spawner, 0.5f);
    }
    EXPECT_EQ(spawner->active.size(), 1u);
}

// A game reset destroys the spawner after it deleted the players: its driving cars leave the scene with
// their drivers and players, so nothing left in the scene points at a deleted player.
TEST_F(SpawnTrafficTest, AGameResetTakesTheDrivingCarsOutWithTheirDrivers) {
    kxSpawnTraffic* spawner = AddSpawner(2);
    Step(*spawner, 0.0f);
    Step(*spawner, 0.0f);
    ASSERT_EQ(spawner->active.size(), 2u);
    // Ids are collected before the reset, since the objects cannot be asked afterwards: the
    // spawner, then car, driver and player for both cars, seven in all.
    std::vector<std::uint32_t> gone = {spawner->id};
    for (const auto& entry : spawner->active) {
        kxTrafficDriver* driver = DriverOf(*entry.car);
        ASSERT_NE(driver, nullptr);
        gone.insert(gone.end(), {entry.car->id, driver->id, driver->GetPlayer()->id});
    }
    std::vector<MessageHandler*> snapshot;
    game->Reset(snapshot);
    game->EndReset();
    for (std::uint32_t id : gone) {
        EXPECT_EQ(game->scene->Find(id), nullptr) << id;
    }
    // The next frame reaches only what stayed.
    kxUpdatePayload update{0.1f};
    // There is no expectation here: the test passes if the update reaches no object that still
    // points at something deleted.
    game->scene->Broadcast(kxUpdateName.id, &update, sizeof update, 0);
}

TEST_F(SpawnTrafficTest, RecordsAndPlaysBackOnlyTheRecordedEventsWithFreshIds) {
    auto* recorder = new NoteRecorder();
    game->scene->Add(recorder);
    context.recorder = recorder;
    // A clock value that is easy to recognise, so the check below shows that the event's time came
    // from the recorder.
    recorder->clock = 7.5f;
    kxSpawnTraffic* spawner = AddSpawner(1);
    Step(*spawner, 0.0f);
    ASSERT_EQ(spawner->active.size(), 1u);
    const std::uint32_t placedId = spawner->active[0].car->id;
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].messageId, kxAddCarMessageName.id);
    EXPECT_EQ(recorder->events[0].payload.size(), ADD_CAR_MESSAGE_SIZE);
    EXPECT_EQ(recorder->events[0].time, 7.5f);
    // The event is filed under the spawner's id, so a playback can send it back to the same
    // object.
    EXPECT_EQ(recorder->events[0].sceneId, spawner->id);
    kxDelCarMessage remove{8.0f, 0};
    spawner->HandleMessage(kxDelCarMessageName.id, &remove, sizeof remove, 0);
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[1].payload.size(), DEL_CAR_MESSAGE_SIZE);
    // The clock still stands at 7.5, so 8.0 must come from the removal message itself.
    EXPECT_EQ(recorder->events[1].time, 8.0f);

    // Playing back: the update places and removes nothing; the recorded event places the car again.
    context.recorder = nullptr;
    context.replay = new StillReplay();
    const std::size_t pooled = spawner->pool.size();
    // Ten seconds with a count of 1 and no active car would normally place one. During playback
    // the spawner waits for the event.
    for (int i = 0; i < 20; ++i) {
        Step(*spawner, 0.5f);
    }
    EXPECT_TRUE(spawner->active.empty());
    EXPECT_EQ(spawner->pool.size(), pooled);
    spawner->HandleMessage(kxAddCarMessageName.id, recorder->events[0].payload.data(), ADD_CAR_MESSAGE_SIZE,
                           0);
    ASSERT_EQ(spawner->active.size(), 1u);
    // The recorded message carries no scene id, so the car gets a new one on being placed again.
    EXPECT_NE(spawner->active[0].car->id, placedId);
    // Ten unseen seconds are past the limit, but in playback a removal must come from a recorded
    // event too.
    for (int i = 0; i < 20; ++i) {
        Step(*spawner, 0.5f);
    }
    EXPECT_EQ(spawner->active.size(), 1u);
    context.ReleaseReplay();
}

TEST_F(SpawnTrafficTest, BadMessagesAreIgnored) {
    kxSpawnTraffic* spawner = AddSpawner(2);
    const std::size_t pooled = spawner->pool.size();
    kxRemoteAddCarMessage remote;
    remote.sceneId = 0x30000;
    // Each case breaks one thing and keeps the rest valid: a pool index past the 3 cars, a node
    // index past the 5 nodes, and a message one byte short of its 20.
    const struct {
        std::uint32_t pool;
        std::uint32_t node;
        std::uint32_t size;
    } cases[] = {{99, 0, 20}, {0, 99, 20}, {0, 0, 19}};
    for (const auto& c : cases) {
        remote.add.poolIndex = c.pool;
        remote.add.nodeIndex = c.node;
        spawner->HandleMessage(kxRemoteAddCarMessageName.id, &remote, c.size, 0);
    }
    EXPECT_TRUE(spawner->active.empty());
    // A scene id the scene already holds.
    remote.add.poolIndex = 0;
    remote.add.nodeIndex = 0;
    // The indices are valid now, so the id already taken by the player's car is the sole reason to
    // refuse.
    remote.sceneId = player->id;
    spawner->HandleMessage(kxRemoteAddCarMessageName.id, &remote, sizeof remote, 0);
    EXPECT_TRUE(spawner->active.empty());
    EXPECT_EQ(spawner->pool.size(), pooled);
    // No car is active, so index 0 is already out of range.
    kxDelCarMessage remove{0.0f, 0};
    spawner->HandleMessage(kxDelCarMessageName.id, &remove, sizeof remove, 0);
    kxAddParked parked{0, 0x30001};
    spawner->HandleMessage(kxAddParkedName.id, &parked, sizeof parked, 0);
    kxDelParked unparked{3};
    spawner->HandleMessage(kxDelParkedName.id, &unparked, sizeof unparked, 0);
    EXPECT_EQ(spawner->pool.size(), pooled);
}

TEST_F(SpawnTrafficTest, AClientPlacesOnlyTheHostsCarsUnderTheHostsIdsWithoutADriver) {
    LoopbackNet loop;
    // A client link without a server makes this context a pure client.
    context.client = loop.MakeClient(2);
    ASSERT_TRUE(context.IsClientOnly());
    kxSpawnTraffic* spawner = AddSpawner(2);
    for (int i = 0; i < 10; ++i) {
        Step(*spawner, 0.5f);
    }
    EXPECT_TRUE(spawner->active.empty());
    kxRemoteAddCarMessage remote;
    // Pool car 1 goes to node 2, which lies at x = 1500. The host's id replaces the one the car
    // would have had.
    remote.add.poolIndex = 1;
    remote.add.nodeIndex = 2;
    remote.sceneId = 0x30005;
    spawner->HandleMessage(kxRemoteAddCarMessageName.id, &remote, sizeof remote, 0);
    ASSERT_EQ(spawner->active.size(), 1u);
    kxCar* car = spawner->active[0].car;
    EXPECT_EQ(car->id, 0x30005u);
    EXPECT_EQ(car->GetOwner(), nullptr);
    EXPECT_NEAR(Position(*car).x, net->nodes[2].position.x, 1e-3f);
    // The client does not remove it either: the host's removal does.
    for (int i = 0; i < 20; ++i) {
        Step(*spawner, 0.5f);
    }
    EXPECT_EQ(spawner->active.size(), 1u);
    kxDelCarMessage remove{0.0f, 0};
    spawner->HandleMessage(kxDelCarMessageName.id, &remove, sizeof remove, 0);
    EXPECT_TRUE(spawner->active.empty());
    // The link is closed and dropped here because the loopback is a local object and ends before
    // TearDown runs.
    context.client->Close();
    context.client.reset();
}

TEST_F(SpawnTrafficTest, ListenersAreUniqueAndHearTheKills) {
    kxSpawnTraffic* spawner = AddSpawner(0);
    // The player's id is sent twice and kept once. 77 names no object of the test and is accepted
    // all the same: ids are stored without a lookup.
    for (std::uint32_t listener : {player->id, player->id, 77u}) {
        spawner->HandleMessage(kxAddEntityListenerName.id, &listener, sizeof listener, 0);
    }
    EXPECT_EQ(spawner->listeners, (std::vector<std::uint32_t>{player->id, 77u}));
    std::uint32_t gone = 77;
    spawner->HandleMessage(kxDelEntityListenerName.id, &gone, sizeof gone, 0);
    EXPECT_EQ(spawner->listeners, std::vector<std::uint32_t>{player->id});
    // Removing an id that is no longer listed reports false.
    EXPECT_FALSE(spawner->OnDelEntityListener(77));
}

// Needs no car world: the registered classes let the reader create a spawner by name, and one
// temporary folder serves both for reading and, through WritePath, for writing.
class SpawnTrafficDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterCharactersSubsystem();
        provider = new FolderProvider(folder.Prefix());
        FileProviders.insert(FileProviders.begin(), provider);
        ConsoleVariables.Set(u"WritePath", folder.Prefix());
    }
    void TearDown() override {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
        ConsoleVariables.Set(u"WritePath", u"");
    }
    TempFolder folder;
    FolderProvider* provider = nullptr;
};

TEST_F(SpawnTrafficDumpTest, TheRecordRoundTripsAndTheDistancesKeepTheirDefaults) {
    DumpBytes bytes;
    bytes.Header(SERIAL_DATA_REVISION, 1).Object(0, HashName("kxSpawnTraffic"));
    // In order: the reserved list as a count and its ids, three distances, count, type, fullStart,
    // instantEmpty, then the base record. The distances 1, 2 and 3 differ from the defaults on
    // purpose, so the checks can tell that the stored values are read past but not used.
    bytes.U32(2).U32(11).U32(12).F32(1.0f).F32(2.0f).F32(3.0f).U32(16).U32(5).U8(0).U8(1).Base(0);
    folder.Write("Traffic.kxScript", bytes.bytes);
    TestScene loaded;
    bool failed = true;
    const std::vector<std::uint32_t> roots = ReadDump(u"Traffic.kxScript", loaded, nullptr, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(roots.size(), 1u);
    auto* spawner = dynamic_cast<kxSpawnTraffic*>(loaded.Find(roots[0]));
    ASSERT_NE(spawner, nullptr);
    EXPECT_EQ(spawner->reservedList, (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(spawner->spawnIn, 1500.0f);
    EXPECT_EQ(spawner->spawnOut, 1000.0f);
    EXPECT_EQ(spawner->removeDistance, 2000.0f);
    EXPECT_EQ(spawner->count, 16u);
    EXPECT_EQ(spawner->type, 5u);
    EXPECT_EQ(spawner->fullStart, 0);
    EXPECT_EQ(spawner->instantEmpty, 1);
    EXPECT_EQ(spawner->header.rect[3], 4);
    EXPECT_TRUE(spawner->IsA(kxTriggerName.id));

    SerialWriter writer;
    writer.scene = &loaded;
    ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", roots[0]));
    DumpBytes expected;
    expected.Header(SERIAL_DATA_REVISION, 1).Object(0, HashName("kxSpawnTraffic"));
    // The same record except for the distances: the writer stores the values in use, so 1, 2 and 3
    // come back as 1500, 1000 and 2000.
    expected.U32(2).U32(11).U32(12).F32(1500.0f).F32(1000.0f).F32(2000.0f).U32(16).U32(5).U8(0).U8(1).Base(0);
    EXPECT_EQ(folder.Read("Again.kxScript"), expected.bytes);
}

} // namespace

namespace {

// A networked game of its own: the context connected through the loopback, a collision space, the
// fixture's traffic net and a spawner under a fixed id.
struct NetGame {
    NetGame(std::unique_ptr<NetServerLink> server, std::unique_ptr<NetClientLink> client, kxCarNet& net) {
        // The links go in and are connected before the game is made, and the collision space is
        // ready before any car is built in it.
        context.server = std::move(server);
        context.client = std::move(client);
        context.Connect();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        context.game->physicsSpace->CreateCollisionSpace();
        context.game->physicsSpace->FinishLoading();
        // Host and client share one net, so a node index in a message means the same node on both
        // sides.
        context.game->carNets.traffic = &net;
        spawner = new kxSpawnTraffic();
        spawner->header.owner = context.game.get();
        spawner->count = 2;
        // The same id in both games, so that a message the host addresses to its spawner finds the
        // client's.
        context.scene->AddWithId(spawner, SPAWNER_ID);
        spawner->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        std::uint32_t sender = 0;
        spawner->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }
    ~NetGame() {
        // The game holds on to the context, so it ends first, while the context and its links are
        // still there.
        context.game.reset();
        if (context.client != nullptr) {
            context.client->Close();
        }
    }
    static constexpr std::uint32_t SPAWNER_ID = 500;
    kxGameContext context;
    kxSpawnTraffic* spawner = nullptr;
};

TEST_F(SpawnTrafficTest, TheHostsCarsReachTheClientUnderTheHostsIdsWithoutADriver) {
    LoopbackNet loop;
    // The host has a server and a client link of its own; the other game has a client link alone.
    auto host = std::make_unique<NetGame>(loop.MakeServer(), loop.MakeClient(1), *net);
    auto client = std::make_unique<NetGame>(nullptr, loop.MakeClient(2), *net);
    GameMLP& hostGame = *host->context.game;
    auto* hostPlayer = new kxCar(&hostGame, &trafficDefinition, &block);
    hostPlayer->SpawnAt({}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
    hostPlayer->visNode = &playerNode;
    PlayerSlot slot;
    slot.entityId = hostPlayer->id;
    host->context.slots = {slot};

    // One second in all, too short for an unseen car to be removed. Messages are delivered after
    // both spawners have stepped.
    for (int i = 0; i < 10; ++i) {
        Step(*host->spawner, 0.1f);
        Step(*client->spawner, 0.1f);
        loop.Deliver();
    }
    ASSERT_EQ(host->spawner->active.size(), 2u);
    // One network message for each car, and the form used for recording is not sent at all.
    EXPECT_EQ(loop.SentWith(kxRemoteAddCarMessageName.id).size(), 2u);
    EXPECT_TRUE(loop.SentWith(kxAddCarMessageName.id).empty());
    ASSERT_EQ(client->spawner->active.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        kxCar* onClient = client->spawner->active[k].car;
        // Both lists are in the same order, which matters because a removal names a car by its
        // index among the active ones.
        EXPECT_EQ(onClient->id, host->spawner->active[k].car->id);
        EXPECT_EQ(onClient->GetOwner(), nullptr);
        EXPECT_NE(host->spawner->active[k].car->GetOwner(), nullptr);
    }
    // The host's removal removes the client's copy.
    host->spawner->count = 0;
    for (int i = 0; i < 60; ++i) {
        Step(*host->spawner, 0.1f);
        Step(*client->spawner, 0.1f);
        loop.Deliver();
    }
    EXPECT_TRUE(host->spawner->active.empty());
    EXPECT_TRUE(client->spawner->active.empty());
    // Both games end while the loopback, the net and the definition they use still exist.
    client.reset();
    host.reset();
}

} // namespace
