/*
 * Checks which mission settings a start trigger publishes when its script is loaded, and what it
 * does when fired. The saving tests write a trigger out of a TestScene with SerialWriter, load the
 * file with LoadScriptDump and compare PublishedMissionSettings with what was set. The firing test
 * sends the trigger message by hand and reads the order of deliveries from ReceivedLog. A further
 * test runs LOADMAP and reads back the script it leaves behind. ReceivedLog and missionStarts
 * outlive a single test, so the fixture clears both before each one.
 */
#include "triggers/StartTrigger.h"

#include "core/Engine.h"
#include "core/Subsystems.h"
#include "core/console/GameCommands.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FakeGame.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/TestScene.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Atomic: the per-thread settings test fires start triggers on two threads.
std::atomic<int> missionStarts = 0;

const RegistryName screenImageName("kxScreenImage");

// Stands in for the screen image: records its firings.
class FakeScreenImage : public EngineObject<FakeScreenImage, kxTrigger, screenImageName> {
public:
    FakeScreenImage() {
        // The table belongs to the class, not to one object, so it is filled once and the handler
        // gets the instance as self.
        HandlerTable<FakeScreenImage>::Get().FillOnce([](HandlerTable<FakeScreenImage>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](FakeScreenImage& self, void* payload, std::uint32_t size, std::uint32_t) {
                          RecordMessage(self, "fire", payload, size);
                      });
        });
    }
    std::string name = "image";
};

// The host-space factory is global and is set for one test at a time; the start step is registered
// for the whole suite.
class StartTriggerTest : public FolderFixture {
protected:
    // Runs once for the suite, because the tests expect exact counts: a step added again before
    // each test could count one start several times.
    static void SetUpTestSuite() {
        RegisterMissionStartStep([] { ++missionStarts; });
    }
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        RegisterHostSpaceFactory(MakeTestScene);
        ReceivedLog().clear();
        missionStarts = 0;
    }
    // Takes the factory away before the folder goes, so that no later test loads through
    // MakeTestScene by accident.
    void TearDown() override {
        RegisterHostSpaceFactory(nullptr);
        FolderFixture::TearDown();
    }
};

TEST_F(StartTriggerTest, ThePreReadPublishesAndFiresNothing) {
    {
        // The inner block ends the scene before the load, so the settings checked below can only
        // come from the file.
        TestScene scene;
        auto* start = new kxStartTrigger();
        auto* count = new kxCountTrigger();
        scene.Add(start);
        scene.Add(count);
        start->MapPath = u"Maps\\Harbour.KXW";
        start->LoadScreen = u"Menu\\Wait.kxMenu";
        start->TextureDir = u"Textures\\Harbour";
        start->NameKey = 31;
        start->Money = 900;
        start->targets = {count->id};
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(u"Mission.kxScript", start->id));
    }
    // Blank settings first: whatever is found after the load was published by that load and not
    // left by an earlier test.
    PublishMissionSettings(MissionSettings());
    ASSERT_TRUE(LoadScriptDump(u"Mission.kxScript"));
    const MissionSettings settings = PublishedMissionSettings();
    EXPECT_EQ(settings.MissionMapPath, u"Maps\\Harbour.KXW");
    EXPECT_EQ(settings.MissionLoadScreen, u"Menu\\Wait.kxMenu");
    EXPECT_EQ(settings.MissionTextureDir, u"Textures\\Harbour");
    EXPECT_EQ(settings.MissionNameKey, 31);
    EXPECT_EQ(settings.MissionMoney, 900);
    EXPECT_EQ(missionStarts.load(), 1);
}

TEST_F(StartTriggerTest, WithAnOwnerItLogsFiresAndHoldsOnItsScreenImages) {
    FakeTriggerGame game;
    game.host = true;
    Recorder& plain = game.Make<Recorder>("plain");
    FakeScreenImage& image = game.Make<FakeScreenImage>();
    DelayRecorder& delay = game.Make<DelayRecorder>("delay");
    kxStartTrigger& start = game.Make<kxStartTrigger>();
    // The delay target stands first to show that it is still fired last, and 777 matches no object
    // made here, to show that an unknown id is passed over.
    start.targets = {delay.id, image.id, plain.id, 777};
    start.enabled = 0; // not tested by the start trigger
    std::uint32_t value = 17;
    start.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    EXPECT_EQ(game.gameLog, (std::vector<WString>{u"Script started"}));
    // The delay target is asked for its delay in its turn, then image and plain fire, and only
    // then is it asked again and fired. The received value 17 goes on unchanged; the trigger does
    // not put its own id in its place.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"delay", "delay", 0},
                                                    {"image", "fire", 17},
                                                    {"plain", "fire", 17},
                                                    {"delay", "delay", 0},
                                                    {"delay", "fire", 17}}));
    EXPECT_FALSE(game.startHold);
    EXPECT_TRUE(game.peerLog.empty());

    start.PauseOnStart = 1;
    start.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    EXPECT_TRUE(game.startHold);
    // Only the screen image is listed for the hold, although three live targets are linked.
    EXPECT_EQ(game.holdImages, (std::vector<std::uint32_t>{image.id}));
    EXPECT_EQ(missionStarts.load(), 2);
}

TEST_F(StartTriggerTest, LoadMapWritesAStartScriptForTheWorld) {
    FakeGameFlow flow;
    flow.CreateGameRoot();
    RegisterGameCommands();
    ASSERT_TRUE(Engine.ExecuteCommand(u"LOADMAP", u"City"));
    // The search is for plain one-byte characters, so this also pins how the path is stored in the
    // script.
    EXPECT_NE(folder.Read("Temp.kxScript").find("Maps\\City.KXW"), std::string::npos);
    TestScene scene;
    bool failed = true;
    std::vector<std::uint32_t> roots = ReadDump(u"Temp.kxScript", scene, nullptr, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(roots.size(), 1u);
    auto* start = dynamic_cast<kxStartTrigger*>(scene.Find(roots[0]));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->MapPath, u"Maps\\City.KXW");
}

// Games load on several threads (the dedicated server's loaders, a server game restarting on its
// worker): each load's pre-read publishes its script's settings and reads them back, and reads its own
// settings whatever the other threads load meanwhile.
TEST_F(StartTriggerTest, EachThreadReadsTheSettingsItsOwnPreReadPublished) {
    // Lengths of 205 and 305 characters, with Money 1 and 2, make a mix-up between the threads
    // show in either field.
    const WString maps[2] = {WString(u"Maps\\") + WString(200, u'a'),
                             WString(u"Maps\\") + WString(300, u'b')};
    const WString files[2] = {u"First.kxScript", u"Second.kxScript"};
    for (int k = 0; k < 2; ++k) {
        TestScene scene;
        auto* start = new kxStartTrigger();
        scene.Add(start);
        start->MapPath = maps[k];
        start->Money = k + 1;
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(files[k], start->id));
    }
    PublishMissionSettings(MissionSettings());
    std::atomic<int> wrong = 0;
    const auto load = [&](int k) {
        for (int i = 0; i < 200; ++i) {
            // A failed load is counted and skipped, since the settings read after it could be
            // those of the previous round.
            if (!LoadScriptDump(files[k])) {
                ++wrong;
                continue;
            }
            const MissionSettings seen = PublishedMissionSettings();
            if (seen.MissionMapPath != maps[k] || seen.MissionMoney != k + 1) {
                ++wrong;
            }
        }
    };
    std::thread first(load, 0);
    std::thread second(load, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
    // Two threads with 200 loads each run the start step 400 times, once a load.
    EXPECT_EQ(missionStarts.load(), 400);
    // The main thread loaded nothing: its settings are still its own.
    EXPECT_EQ(PublishedMissionSettings().MissionMoney, 0);
}

} // namespace
