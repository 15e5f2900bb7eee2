// The checkpoint: its record by revision, the radius, the gate, activation and deactivation, the
// host's forwarding to a client, the crossing message in every finish, and the near nodes.

#include "game/race/Checkpoint.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "game/tests/LoopbackNet.h"
#include "game/tests/RaceFixture.h"
#include "triggers/LogicTriggers.h"
#include "triggers/tests/DumpBytes.h"

#include <gtest/gtest.h>

namespace {

// Drives a checkpoint by messages and frame updates and reads the effects off the objects around
// it. Fire puts entities on the checkpoint's watch list and the checkpoint on each car's pending
// list; a later Update tests the watched entities against the gate and, on a crossing, undoes both
// entries, counts the pass and fires the targets. Most tests build their scene with Arrange and
// then step through that order by hand. The pre-cache tests use a car net instead, the record
// tests go through script files, and the client test joins two games over a loopback net.
class CheckpointTest : public RaceFixture {
protected:
    // A checkpoint at the origin facing +z (its gate's normal is -z), radius 10, watching a car; the
    // probes are its target and its alternate target.
    void Arrange(const Vec3& carAt) {
        // Each call adds a new checkpoint, car and probes and points the members at them, so a
        // test that calls this in a loop starts each case with empty lists and zero counts.
        checkpoint = race.AddCheckpoint({0, 0, 0}, 10.0f);
        car = race.AddCar(carAt, true);
        target = race.AddProbe();
        alternate = race.AddProbe();
        checkpoint->targets = {target->id};
        checkpoint->alternateTargets = {alternate->id};
    }

    kxCheckpoint* checkpoint = nullptr;
    RaceCar* car = nullptr;
    RaceProbe* target = nullptr;
    RaceProbe* alternate = nullptr;
};

TEST_F(CheckpointTest, TheGateCrossesBehindThePlaneInsideTheSphere) {
    struct Case {
        const char* name;
        Vec3 at;
        bool crosses;
    };
    // With radius 10 the sphere includes its surface and the plane does not count as behind: z =
    // -10 crosses, z = 0 does not. The point (9, 0, -9) is behind the plane but about 12.7 away,
    // so it stays out.
    const Case cases[] = {
        {"in front", {0, 0, 5}, false},
        {"behind", {0, 0, -5}, true},
        {"on the plane", {5, 0, 0}, false},
        {"on the sphere, behind", {0, 0, -10}, true},
        {"round the back, outside the sphere", {0, 0, -10.5f}, false},
        {"behind and beside, outside", {9, 0, -9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arrange(c.at);
        RaceGame::Fire(*checkpoint, car->id);
        // Firing only starts the watch, even for a car already behind the gate; the crossing test
        // waits for Update.
        ASSERT_EQ(checkpoint->watchList, std::vector<std::uint32_t>{car->id});
        RaceGame::Update(*checkpoint, 0.25f);
        EXPECT_EQ(checkpoint->watchList.empty(), c.crosses);
        EXPECT_EQ(target->fired,
                  c.crosses ? std::vector<std::uint32_t>{car->id} : std::vector<std::uint32_t>{});
        // The two kinds of target get different ids: the target is fired with the car's, the
        // alternate with the checkpoint's own.
        EXPECT_EQ(alternate->alternates,
                  c.crosses ? std::vector<std::uint32_t>{checkpoint->id} : std::vector<std::uint32_t>{});
        EXPECT_EQ(car->checkpointsPassed, c.crosses ? 1 : 0);
        EXPECT_EQ(car->pendingCheckpoints.empty(), c.crosses);
        // The spin advances by the whole frame in either outcome, so the frame in which the last
        // entity crosses still counts.
        EXPECT_FLOAT_EQ(checkpoint->spinTime, 0.25f);
    }
}

TEST_F(CheckpointTest, AnEntityActivatedTwiceCrossesTwiceOnSuccessiveFrames) {
    Arrange({0, 0, -5});
    RaceGame::Fire(*checkpoint, car->id);
    RaceGame::Fire(*checkpoint, car->id);
    // Neither list drops duplicates: each activation adds an entry that needs a crossing of its
    // own.
    EXPECT_EQ(car->pendingCheckpoints, (std::vector<std::uint32_t>{checkpoint->id, checkpoint->id}));
    RaceGame::Update(*checkpoint, 0.1f);
    EXPECT_EQ(target->fired.size(), 1u);
    // One update takes out a single entry for the car, though the second entry would pass the same
    // test.
    EXPECT_EQ(checkpoint->watchList.size(), 1u);
    RaceGame::Update(*checkpoint, 0.1f);
    EXPECT_EQ(target->fired.size(), 2u);
    EXPECT_EQ(car->checkpointsPassed, 2);
    // Idle again: the spin stops.
    RaceGame::Update(*checkpoint, 0.1f);
    // Two frames of 0.1 with something watched give 0.2; the third finds the list empty and adds
    // nothing.
    EXPECT_FLOAT_EQ(checkpoint->spinTime, 0.2f);
}

TEST_F(CheckpointTest, ATriggerSenderActivatesItsEntitiesAndDeactivationFiresNothing) {
    Arrange({0, 0, 50});
    RaceCar* second = race.AddCar({0, 0, 60}, true);
    // This sender stands for the two cars, so firing with its id watches both of them in its
    // order. The probe without entities adds nothing, not even itself.
    RaceProbe* spawner = race.AddProbe({car->id, second->id});
    RaceProbe* empty = race.AddProbe();
    RaceGame::Fire(*checkpoint, empty->id);
    EXPECT_TRUE(checkpoint->watchList.empty());
    RaceGame::Fire(*checkpoint, spawner->id);
    EXPECT_EQ(checkpoint->watchList, (std::vector<std::uint32_t>{car->id, second->id}));

    // Deactivation also names the sender by id, and the checkpoint looks up that sender's entities
    // to know whom to drop.
    std::uint32_t value = spawner->id;
    checkpoint->HandleMessage(kxTriggerAlternateMessageName.id, &value, sizeof value, 0);
    EXPECT_TRUE(checkpoint->watchList.empty());
    // The car at z = 50 never went through the gate, yet being dropped raises its count just as a
    // crossing does. Only the firing of the targets is left out.
    EXPECT_EQ(car->checkpointsPassed, 1);
    EXPECT_TRUE(second->pendingCheckpoints.empty());
    EXPECT_TRUE(target->fired.empty());
    EXPECT_TRUE(alternate->alternates.empty());
}

TEST_F(CheckpointTest, DisabledItActivatesNothingButStillTestsWhatItWatches) {
    Arrange({0, 0, -5});
    RaceGame::Fire(*checkpoint, car->id);
    // Switched off only after the car is on the list, so that the update below has something to
    // test.
    checkpoint->enabled = 0;
    RaceProbe* other = race.AddProbe({car->id});
    RaceGame::Fire(*checkpoint, car->id);
    std::uint32_t value = other->id;
    checkpoint->HandleMessage(kxTriggerAlternateMessageName.id, &value, sizeof value, 0);
    // One entry shows both halves: the second Fire added no duplicate and the deactivation removed
    // nothing.
    EXPECT_EQ(checkpoint->watchList.size(), 1u);
    RaceGame::Update(*checkpoint, 0.1f);
    EXPECT_EQ(target->fired, std::vector<std::uint32_t>{car->id});
}

TEST_F(CheckpointTest, AnEntityThatIsGoneOrSilentStaysWatchedAndIsSkipped) {
    Arrange({0, 0, -5});
    RaceProbe* silent = race.AddProbe();
    // AddEntity is called directly, which puts ids on the list without a sender having to name
    // them.
    checkpoint->AddEntity(silent->id);
    checkpoint->AddEntity(4242);
    RaceGame::Update(*checkpoint, 0.1f);
    // An entry that cannot be tested is kept in its place rather than cleaned out, and it does not
    // stop the update.
    EXPECT_EQ(checkpoint->watchList, (std::vector<std::uint32_t>{silent->id, 4242}));
    EXPECT_TRUE(target->fired.empty());
}

TEST_F(CheckpointTest, TheCrossingIsLoggedWithTheCountBeforeIt) {
    race.EchoLog();
    Arrange({0, 0, -5});
    car->playerNumber = 3;
    // Starting from 4 tells the two possible counts apart: the line must say 4, while a count
    // taken after the crossing would say 5.
    car->checkpointsPassed = 4;
    LogCapture log;
    RaceGame::Fire(*checkpoint, car->id);
    RaceGame::Update(*checkpoint, 0.1f);
    const WString line =
        Format("Entity %d owned by player 3 crosses checkpoint 4", static_cast<int>(car->id));
    EXPECT_TRUE(log.Contains(line));
}

TEST_F(CheckpointTest, TheLocalPlayersCrossingShowsTheMessageInEveryFinish) {
    Arrange({0, 0, -5});
    RaceCar* other = race.AddCar({0, 0, -6}, true);
    kxFinish* first = race.AddFinish();
    kxFinish* second = race.AddFinish();
    FinishList() = {first, second};
    race.SetLocal(car->id);
    // The other car crosses first and must leave the message alone, as it is not the local
    // player's.
    RaceGame::Fire(*checkpoint, other->id);
    RaceGame::Update(*checkpoint, 0.1f);
    EXPECT_EQ(first->messageTimer, 0.0f);

    RaceGame::Fire(*checkpoint, car->id);
    RaceGame::Update(*checkpoint, 0.1f);
    for (kxFinish* finish : {first, second}) {
        EXPECT_EQ(finish->messageTimer, 1.0f);
        EXPECT_EQ(finish->messageText, Engine.language.GetText(kxCheckpoint::CHECKPOINT_TEXT));
        EXPECT_EQ(finish->messageIcon, nullptr);
    }
}

TEST_F(CheckpointTest, TheRadiusIsTheFieldTheModelsOr100) {
    // AUTO_RADIUS leaves the choice to GetRadius, which comes to 100 for this checkpoint. The
    // field is looked at on each call, so setting it to 25 takes effect at once.
    kxCheckpoint* checkpoint = race.AddCheckpoint({0, 0, 0}, kxCheckpoint::AUTO_RADIUS);
    EXPECT_EQ(checkpoint->GetRadius(), 100.0f);
    checkpoint->radius = 25.0f;
    EXPECT_EQ(checkpoint->GetRadius(), 25.0f);
}

TEST_F(CheckpointTest, PreCacheCollectsTheNodesBehindTheGateAndTheClosest) {
    // Pre-cache gathers nodes only with a setting such as this one. The variables are global, so
    // the test erases it at the end to keep it from later tests.
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    // Of the six nodes, the first is in front, the fifth is 30 away and the last lies on the
    // plane, which leaves the ones at index 1, 2 and 3.
    race.UseNet({{0, 0, 5}, {0, 0, -8}, {0, 0, -3}, {3, 0, -3}, {0, 0, -30}, {0, 0, 0}}, false);
    kxCheckpoint* checkpoint = race.AddCheckpoint({0, 0, 0}, 10.0f);
    checkpoint->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    const std::vector<kxCarNet::Node>& nodes = race.net->nodes;
    // The list holds pointers into the net's own vector, in net order and not by distance, so they
    // hold only while that vector keeps its elements in place.
    EXPECT_EQ(checkpoint->nearNodes, (std::vector<kxCarNet::Node*>{const_cast<kxCarNet::Node*>(&nodes[1]),
                                                                   const_cast<kxCarNet::Node*>(&nodes[2]),
                                                                   const_cast<kxCarNet::Node*>(&nodes[3])}));
    // Distances are 8, 3 and about 4.2, so index 2 wins. The node at the origin is nearer still
    // but is not behind the gate.
    EXPECT_EQ(checkpoint->closestNode, &nodes[2]);
    // A second pre-cache appends them again.
    checkpoint->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    EXPECT_EQ(checkpoint->nearNodes.size(), 6u);
    ConsoleVariables.entries.erase(u"TESTBUILD");
}

TEST_F(CheckpointTest, WithoutANodeBehindItTakesTheNearestAndLogs) {
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    race.UseNet({{0, 0, 50}, {0, 0, 20}}, false);
    kxCheckpoint* checkpoint = race.AddCheckpoint({0, 0, 0}, 10.0f);
    LogCapture log;
    checkpoint->PreCache();
    EXPECT_TRUE(log.Contains("Checkpoint has no closest node! AI will fail here"));
    // Both nodes are in front, so the fallback goes by distance alone and takes the one at 20 over
    // the one at 50. It is put in nearNodes as well, which is why that list has one entry.
    EXPECT_EQ(checkpoint->closestNode, &race.net->nodes[1]);
    EXPECT_EQ(checkpoint->nearNodes.size(), 1u);

    // An empty net leaves it without one.
    race.net->nodes.clear();
    // A new checkpoint is needed here, since the first already has its closest node from the
    // pre-cache above.
    kxCheckpoint* bare = race.AddCheckpoint({0, 0, 0}, 10.0f);
    bare->PreCache();
    EXPECT_EQ(bare->closestNode, nullptr);
    EXPECT_TRUE(bare->nearNodes.empty());
    ConsoleVariables.entries.erase(u"TESTBUILD");
}

TEST_F(CheckpointTest, WithoutDisplayOrTestBuildPreCacheCollectsNothing) {
    // This node would qualify by position, so an empty list can only come from the missing
    // setting. The absent log line shows that the search for a closest node is skipped too.
    race.UseNet({{0, 0, -3}}, false);
    kxCheckpoint* checkpoint = race.AddCheckpoint({0, 0, 0}, 10.0f);
    LogCapture log;
    checkpoint->PreCache();
    EXPECT_TRUE(checkpoint->nearNodes.empty());
    EXPECT_FALSE(log.Contains("closest node"));
}

TEST_F(CheckpointTest, RecordsReadByRevision) {
    struct Case {
        std::uint32_t revision;
        float radius;
        const char16_t* visual;
    };
    // The revisions sit on both sides of each change in the layout: 42 brings the radius, 46 the
    // visual texture, and 41 is the last with the extra bytes after the flag. A field that the
    // record lacks keeps its default, -1 for the radius and an empty name for the texture.
    for (const Case& c :
         {Case{41, -1.0f, u""}, Case{42, 30.0f, u""}, Case{45, 30.0f, u""}, Case{46, 30.0f, u"Icon.KXT"}}) {
        SCOPED_TRACE(c.revision);
        DumpBytes bytes;
        bytes.Header(c.revision, 1).Object(0, kxCheckpointName.id);
        bytes.F32(1).F32(2).F32(3).F32(0).F32(0.6f).F32(0).F32(0.8f);
        if (c.revision >= 42) {
            bytes.F32(30.0f);
        }
        bytes.Str("Ring.KXM").Str("Ding.WAV").Str("Hud.KXT");
        if (c.revision >= 46) {
            bytes.Str("Icon.KXT");
        }
        bytes.U8(1);
        if (c.revision <= 41) {
            // The reader has to step over these six bytes. If it did not, the count of alternate
            // targets that follows would be read from the wrong place.
            bytes.U8(7).U8(7).U32(77);
        }
        // One alternate target, written in place as object 1 with a base part of its own; the
        // checkpoint's base part comes after it.
        bytes.U32(1).Object(1, kxDummyTriggerName.id).Base(0);
        bytes.Base(0);
        folder.Write("Checkpoint.kxScript", bytes.bytes);
        TestScene scene;
        // Starts as true so that the check below passes only if ReadDump clears it.
        bool failed = true;
        const std::vector<std::uint32_t> roots =
            ReadDump(u"Checkpoint.kxScript", scene, static_cast<TriggerOwner*>(race.game), &failed);
        EXPECT_FALSE(failed);
        // Two objects are read but only the checkpoint is a root; the nested trigger is reached
        // through alternateTargets.
        ASSERT_EQ(roots.size(), 1u);
        auto* read = FindCheckpoint(&scene, roots[0]);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->position.z, 3.0f);
        EXPECT_EQ(read->rotation.y, 0.6f);
        EXPECT_EQ(read->rotation.w, 0.8f);
        EXPECT_EQ(read->radius, c.radius);
        EXPECT_EQ(read->modelName, u"Ring.KXM");
        EXPECT_EQ(read->hudTextureName, u"Hud.KXT");
        EXPECT_EQ(read->visualTextureName, c.visual);
        EXPECT_EQ(read->AlwaysRender, 1);
        ASSERT_EQ(read->alternateTargets.size(), 1u);
        EXPECT_NE(scene.Find(read->alternateTargets[0]), nullptr);
        EXPECT_EQ(read->header.owner, static_cast<TriggerOwner*>(race.game));
        EXPECT_EQ(read->header.rect[3], 4);
    }
}

TEST_F(CheckpointTest, ASavedRecordReadsBackWhole) {
    TestScene scene;
    auto* checkpoint = new kxCheckpoint();
    auto* link = new kxDummyTrigger();
    scene.Add(checkpoint);
    scene.Add(link);
    checkpoint->position = {4, 5, 6};
    checkpoint->rotation = {0, 0.6f, 0, 0.8f};
    checkpoint->radius = 12.5f;
    checkpoint->visualTextureName = u"Icon.KXT";
    checkpoint->AlwaysRender = 1;
    // The same trigger is put in both lists, so reading back has to yield one object with one id
    // for both, not two copies.
    checkpoint->alternateTargets = {link->id};
    checkpoint->targets = {link->id};
    SerialWriter writer;
    writer.scene = &scene;
    ASSERT_TRUE(writer.WriteOne(u"Saved.kxScript", checkpoint->id));
    // Reading into a second scene makes sure that what is found comes from the file and not from
    // the objects just saved.
    TestScene again;
    const std::vector<std::uint32_t> roots = ReadDump(u"Saved.kxScript", again);
    auto* read = FindCheckpoint(&again, roots.at(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->position.y, 5.0f);
    EXPECT_EQ(read->radius, 12.5f);
    // The test never sets the model and sound names, so these are the defaults of a new
    // checkpoint, carried through the file.
    EXPECT_EQ(read->modelName, u"Checkpoint.KXM");
    EXPECT_EQ(read->soundName, u"Checkpoint.WAV");
    EXPECT_EQ(read->visualTextureName, u"Icon.KXT");
    ASSERT_EQ(read->alternateTargets.size(), 1u);
    EXPECT_EQ(read->alternateTargets, read->targets);
}

TEST_F(CheckpointTest, AClientFollowsTheHostsAddsAndDeletesAndNeverFires) {
    LoopbackNet net;
    RaceGame host;
    host.context.server = net.MakeServer();
    host.Start();
    RaceGame client;
    client.context.client = net.MakeClient(2);
    client.Start();
    // Both read the same script: the same objects under the same ids.
    constexpr std::uint32_t CAR = 0x10001;
    // The messages between the games name objects by id, so the numbers have to agree on both
    // sides.
    constexpr std::uint32_t CHECKPOINT = 0x10002;
    constexpr std::uint32_t TARGET = 0x10003;
    RaceCar* hostCar = host.AddCar({0, 0, 50}, false, CAR);
    kxCheckpoint* hostCheckpoint = host.AddCheckpoint({0, 0, 0}, 10.0f, CHECKPOINT);
    RaceProbe* hostTarget = host.AddProbe({}, TARGET);
    hostCheckpoint->targets = {TARGET};
    // The client's car is behind the gate from the start while the host's is at z = 50, so a
    // client that judged crossings itself would give itself away at its first update.
    RaceCar* clientCar = client.AddCar({0, 0, -5}, false, CAR);
    kxCheckpoint* clientCheckpoint = client.AddCheckpoint({0, 0, 0}, 10.0f, CHECKPOINT);
    RaceProbe* clientTarget = client.AddProbe({}, TARGET);
    clientCheckpoint->targets = {TARGET};
    kxFinish* clientFinish = client.AddFinish();
    // The list is shared by both games in this process; only the client's finish is put in it.
    FinishList() = {clientFinish};
    client.SetLocal(CAR);

    // The client's own activation is a trigger firing it: it would watch, but never crosses.
    RaceGame::Fire(*hostCheckpoint, CAR);
    net.Deliver();
    EXPECT_EQ(clientCheckpoint->watchList, std::vector<std::uint32_t>{CAR});
    EXPECT_EQ(clientCar->pendingCheckpoints, std::vector<std::uint32_t>{CHECKPOINT});
    // The client spins its checkpoint while something is watched but leaves the car on the list,
    // although the car is inside the gate's reach.
    RaceGame::Update(*clientCheckpoint, 0.1f);
    EXPECT_EQ(clientCheckpoint->watchList.size(), 1u);
    EXPECT_FLOAT_EQ(clientCheckpoint->spinTime, 0.1f);

    // From here the host alone decides: its update crosses the car and fires its target, and the
    // client learns of it only when the net delivers.
    hostCar->position = {0, 0, -5};
    RaceGame::Update(*hostCheckpoint, 0.1f);
    EXPECT_EQ(hostTarget->fired, std::vector<std::uint32_t>{CAR});
    net.Deliver();
    EXPECT_TRUE(clientCheckpoint->watchList.empty());
    // Following the host's delete counts the pass and shows the local player's message, but the
    // client's target stays unfired.
    EXPECT_EQ(clientCar->checkpointsPassed, 1);
    EXPECT_TRUE(clientTarget->fired.empty());
    EXPECT_EQ(clientFinish->messageTimer, 1.0f);
    EXPECT_EQ(net.SentWith(kxTriggerAddCheckpointName.id).size(), 1u);
    EXPECT_EQ(net.SentWith(kxTriggerDelCheckpointName.id).size(), 1u);
}

TEST_F(CheckpointTest, AShortPeerPayloadIsIgnored) {
    Arrange({0, 0, 50});
    // Two bytes cannot hold a 32-bit id, so both handlers must drop the message before reading one
    // from it.
    std::uint8_t shortPayload[2] = {1, 0};
    checkpoint->HandleMessage(kxTriggerAddCheckpointName.id, shortPayload, sizeof shortPayload, 0);
    checkpoint->HandleMessage(kxTriggerDelCheckpointName.id, shortPayload, sizeof shortPayload, 0);
    EXPECT_TRUE(checkpoint->watchList.empty());
    EXPECT_TRUE(car->pendingCheckpoints.empty());
}

} // namespace
