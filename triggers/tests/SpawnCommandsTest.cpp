// The records of the driver, modifier and player-car commands by content version, the near event, and
// the commands without a game or its hooks.

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "triggers/DriverSpawning.h"
#include "triggers/LogicTriggers.h"
#include "triggers/Modifiers.h"
#include "triggers/PlayerCarTrigger.h"
#include "triggers/TriggerHooks.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

// The record tests read into the fixture's scene without any game; the tests that send messages
// make their own FakeTriggerGame.
class SpawnCommandsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
    }
    // Reads the one-root dump; the root, null when none was read.
    template <typename T>
    T* ReadRoot(const DumpBytes& dump) {
        // Each call overwrites the same file, while the scene keeps what earlier calls read. The
        // returned object belongs to the scene.
        folder.Write("Spawn.kxScript", dump.bytes);
        // Starts as true, so the check below passes only if ReadDump clears it.
        bool failed = true;
        std::vector<std::uint32_t> roots = ReadDump(u"Spawn.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        // Also null when the root is of another class than T, so callers assert on the pointer
        // before using it.
        return roots.size() == 1 ? dynamic_cast<T*>(scene.Find(roots[0])) : nullptr;
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }

    TestScene scene;
};

TEST_F(SpawnCommandsTest, OldHumanDriverRecordsHoldOneOrTwoLinksNullOnesKept) {
    const struct {
        std::uint32_t version;
        std::size_t links;
    } cases[] = {{1, 1}, {2, 2}, {8, 2}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.version);
        DumpBytes dump;
        // The first link is null. It is kept as id 0, which leaves the second link at index 1
        // instead of moving it to the front.
        dump.Header(entry.version, 1).Object(1, kxCreateHumanDriverName.id).Empty(2);
        if (entry.links == 2) {
            dump.Object(3, kxDummyTriggerName.id).Base(0);
        }
        // Linked objects are nested whole in the record, so the Base above closes the dummy
        // trigger and this one the command. Version 1 goes straight from the null link to this
        // point.
        dump.Base(0);
        auto* command = ReadRoot<kxCreateHumanDriver>(dump);
        ASSERT_NE(command, nullptr);
        ASSERT_EQ(command->EntityLinks.size(), entry.links);
        EXPECT_EQ(command->EntityLinks[0], 0u);
        if (entry.links == 2) {
            EXPECT_NE(dynamic_cast<kxDummyTrigger*>(scene.Find(command->EntityLinks[1])), nullptr);
        }
        // The base part is read last. A wrong number of links for the version would shift it, and
        // rect[3] would not be 4.
        EXPECT_EQ(command->header.rect[3], 4);
    }
}

TEST_F(SpawnCommandsTest, AVersion2AIDriverKeepsTheDefaultsOfTheLaterFields) {
    DumpBytes dump;
    dump.Header(2, 1).Object(1, kxCreateAIDriverName.id).Object(2, kxDummyTriggerName.id).Base(0);
    // In order: the weapon level, four single bytes with FollowPath among them, and the first path
    // node. A version 2 record has nothing between this string and the target links.
    dump.U32(3).U8(1).U8(1).U8(1).U8(1).Str("Node7");
    dump.U32(0); // target links
    dump.Base(0);
    auto* command = ReadRoot<kxCreateAIDriver>(dump);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->CarLinks.size(), 1u);
    EXPECT_EQ(command->WeaponLevel, 3u);
    EXPECT_EQ(command->FollowPath, 1);
    EXPECT_EQ(command->FirstPathNode, u"Node7");
    // The six values from here to DriverModel are not in the record; they are what a newly made
    // command holds.
    EXPECT_FLOAT_EQ(command->MaxVelocity, 1000000.0f);
    EXPECT_FLOAT_EQ(command->MaxAcceleration, 1.0f);
    EXPECT_FLOAT_EQ(command->Priority, 0.5f);
    EXPECT_EQ(command->AllowWeaponControl, 1);
    EXPECT_EQ(command->AllowBoostControl, 1);
    EXPECT_EQ(command->DriverModel, u"");
    EXPECT_EQ(command->header.rect[0], 1);
}

TEST_F(SpawnCommandsTest, AVersion4AIDriverDropsANullCarLink) {
    DumpBytes dump;
    // The same null link that a human driver keeps as 0 is dropped here, so CarLinks ends up
    // empty.
    dump.Header(4, 1).Object(1, kxCreateAIDriverName.id).Empty(2);
    dump.U32(0).U8(0).U8(0).U8(0).U8(0).Str("");
    // Version 4 puts three bytes and two floats between the path node and the target links. The
    // values 50 and 0.25 differ from the defaults 1000000 and 1, so they must have been read.
    dump.U8(1).U8(1).U8(0).F32(50.0f).F32(0.25f);
    dump.U32(0).Base(0);
    auto* command = ReadRoot<kxCreateAIDriver>(dump);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->CarLinks.empty());
    EXPECT_EQ(command->RespawnNearTarget, 1);
    EXPECT_EQ(command->TurnOnLights, 1);
    EXPECT_FLOAT_EQ(command->MaxVelocity, 50.0f);
    EXPECT_FLOAT_EQ(command->MaxAcceleration, 0.25f);
}

TEST_F(SpawnCommandsTest, AModifyPedBelowVersion12KeepsItsPriority) {
    // The two versions lie on either side of the change: 12 is the first to store SetPriority and
    // Priority.
    for (std::uint32_t version : {11u, 12u}) {
        SCOPED_TRACE(version);
        DumpBytes dump;
        dump.Header(version, 1).Object(1, kxModifyPedName.id);
        dump.U8(1).U32(2).U8(1).Str("Wave.KXA").U8(1).F32(10.0f).U8(1).F32(20.0f);
        dump.Empty(2).U32(0);
        if (version >= 12) {
            // The pair stands right before the base part. Expecting it in a version 11 record
            // would eat into the base, which the check on rect[1] would show.
            dump.U8(1).F32(0.75f);
        }
        dump.Base(0);
        auto* command = ReadRoot<kxModifyPed>(dump);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->Mode, 2u);
        EXPECT_EQ(command->Animation, u"Wave.KXA");
        EXPECT_FLOAT_EQ(command->HP, 10.0f);
        EXPECT_FLOAT_EQ(command->MaxHP, 20.0f);
        EXPECT_EQ(command->SetPriority, version >= 12 ? 1 : 0);
        // 0.35 is the value of a new command and stays when the record brings none.
        EXPECT_FLOAT_EQ(command->Priority, version >= 12 ? 0.75f : 0.35f);
        EXPECT_EQ(command->header.rect[1], 2);
    }
}

TEST_F(SpawnCommandsTest, APlayerCarTriggerBelowVersion50KeepsItsSpeed) {
    for (std::uint32_t version : {49u, 50u}) {
        SCOPED_TRACE(version);
        DumpBytes dump;
        // The four leading words are 9, 8, 7, 6, unlike the 1, 2, 3, 4 of the base part, so a
        // rect[0] of 1 can only come from the base.
        dump.Header(version, 1).Object(1, kxPlayerCarTriggerName.id).U32(9).U32(8).U32(7).U32(6);
        if (version >= 50) {
            dump.F32(120.0f);
        }
        dump.Base(0);
        auto* watch = ReadRoot<kxPlayerCarTrigger>(dump);
        ASSERT_NE(watch, nullptr);
        EXPECT_FLOAT_EQ(watch->Speed, version >= 50 ? 120.0f : 0.0f);
        // The base record's rect comes last and stands.
        EXPECT_EQ(watch->header.rect[0], 1);
    }
}

TEST_F(SpawnCommandsTest, TheEditorNodesClassesAreReadAndCreatePlayerIsNot) {
    // The factory list makes the three classes only the mission editor's nodes save.
    for (NameId classId : {kxNearEventName.id, kxModifyCharacterName.id, kxCreateCharacterAIName.id,
                           HashName("kxCreatePlayer")}) {
        DumpBytes dump;
        dump.Header(64, 1).Object(1, classId).Base(0);
        folder.Write("Spawn.kxScript", dump.bytes);
        // A fresh capture for each class, opened before the read, keeps one class's complaint from
        // counting for the next.
        LogCapture log;
        std::vector<std::uint32_t> roots = ReadDump(u"Spawn.kxScript", scene);
        EXPECT_EQ(log.Contains("Unknown ClassID"), classId == HashName("kxCreatePlayer"));
    }
    // A registered name is not enough to make an object: kxCreatePlayer is known by name, yet
    // reading it logs an unknown class.
    EXPECT_NE(NameRegistry().count(HashName("kxCreatePlayer")), 0u);
}

TEST_F(SpawnCommandsTest, TheNearEventRecordsPerModeAndAnswersOnlyOnceItHas) {
    FakeTriggerGame game;
    const struct {
        std::uint32_t mode;
        std::uint32_t recorded;
    } cases[] = {{0, 22}, {1, 11}, {2, 0}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.mode);
        auto& near = game.Make<kxNearEvent>();
        near.NearMode = entry.mode;
        near.targets = {game.Make<Recorder>("t").id};
        kxGetTriggerTarget before;
        near.HandleMessage(kxGetTriggerTargetName.id, &before, sizeof before, 0);
        // With nothing recorded the answer is an empty list, not a list holding 0.
        EXPECT_TRUE(before.ids.empty());
        ReceivedLog().clear();
        kxVolumeNear message;
        message.first = 11;
        message.second = 22;
        near.HandleMessage(kxVolumeNearName.id, &message, sizeof message, 0);
        EXPECT_EQ(ReceivedLog().size(), 1u);
        kxGetTriggerTarget after;
        near.HandleMessage(kxGetTriggerTargetName.id, &after, sizeof after, 0);
        EXPECT_EQ(after.ids, entry.recorded != 0 ? std::vector<std::uint32_t>{entry.recorded}
                                                 : std::vector<std::uint32_t>{});
        // Disabled: nothing recorded, nothing fired.
        near.enabled = 0;
        ReceivedLog().clear();
        // 33 appears nowhere else, so it would stand out in NearEntity. The earlier record
        // survives being disabled.
        message.first = message.second = 33;
        near.HandleMessage(kxVolumeNearName.id, &message, sizeof message, 0);
        EXPECT_TRUE(ReceivedLog().empty());
        EXPECT_EQ(near.NearEntity, entry.recorded);
    }
}

TEST_F(SpawnCommandsTest, WithoutHooksTheCommandsLogMakeNothingAndStillFire) {
    FakeTriggerGame game;
    const TriggerHooks saved = TriggerCreationHooks();
    // The hooks are shared by the whole process. They are emptied for this test only and put back
    // at its end.
    TriggerCreationHooks() = TriggerHooks();
    FakeCar& car = MakeCar(game);
    auto& spawner = game.Make<FakeSpawner>();
    spawner.entities = {car.id};
    auto& human = game.Make<kxCreateHumanDriver>();
    auto& ai = game.Make<kxCreateAIDriver>();
    human.targets = ai.targets = {game.Make<Recorder>("t").id};
    LogCapture log;
    // The firing's value is the spawner's id, which gives both commands a sender that has a car.
    Fire(human, spawner.id);
    Fire(ai, spawner.id);
    EXPECT_TRUE(log.Contains("kxCreateHumanDriver: no player was made"));
    EXPECT_TRUE(log.Contains("kxCreateAIDriver: no AI driver was made"));
    EXPECT_EQ(human.DriverId, 0u);
    // Both commands share one recorder, so two entries mean one firing each, although neither made
    // a driver.
    EXPECT_EQ(ReceivedLog().size(), 2u);
    // The current player is 0 without a game flow.
    kxGetTriggerTarget ask;
    human.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    // Unlike the near event, this command always names someone: without a game flow the list holds
    // a single 0.
    EXPECT_EQ(ask.ids, (std::vector<std::uint32_t>{0}));
    TriggerCreationHooks() = saved;
}

} // namespace
