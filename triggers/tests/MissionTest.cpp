/*
 * Runs whole mission scripts without a real display: each test loads a .kxScript into a
 * FakeTriggerGame and checks what the script did to the game, either during the load or over fixed
 * time steps. Three scripts are demo files that need DemoData; the fourth is built in a scene,
 * written with SerialWriter and loaded back. The trigger classes are registered before the load.
 * Devices a script needs are locals hung into the global Engine, and they are taken out after the
 * game that used them is gone.
 */
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/audio/AudioDecoders.h"
#include "core/audio/DS8Audio.h"
#include "core/audio/SoundRequest.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FakeKeyInput.h"
#include "core/tests/FolderFixture.h"
#include "platform/win32/Random.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/tests/FakeVideoDevice.h"
#include "triggers/CameraTrigger.h"
#include "triggers/EndGame.h"
#include "triggers/EntityCache.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/HurtEntity.h"
#include "triggers/KeyTrigger.h"
#include "triggers/LogicTriggers.h"
#include "triggers/PlayMusic.h"
#include "triggers/ScreenImage.h"
#include "triggers/TriggerTarget.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DemoData.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

TEST(MissionTest, TheTimersDemoRunsHeadless) {
    RegisterTriggersSubsystem();
    DemoData data;
    FakeTriggerGame game;
    ASSERT_TRUE(game.LoadMission(u"Scripts\\Demo\\Timers.kxScript"));
    EXPECT_EQ(game.gameLog, (std::vector<WString>{u"Script started"}));
    auto* count = dynamic_cast<kxCountTrigger*>(game.scene->FindByClass(kxCountTriggerName.id));
    ASSERT_NE(count, nullptr);
    // No step has run yet, so this 1 comes from the load itself.
    EXPECT_EQ(count->Count, 1);

    std::vector<float> scales;
    // Entry i holds the scale after (i + 1) * 0.1 s, so a change at 2 s shows at index 19, or at
    // 20 if the sum of the float steps falls just short.
    for (int i = 0; i < 60; ++i) {
        game.Step(0.1f);
        scales.push_back(game.timeScale);
    }
    // The timer runs out after 2 s; the slow-down then lasts 2 s of unscaled time.
    const auto first = std::find_if(scales.begin(), scales.end(), [](float s) { return s != 1.0f; });
    const auto last = std::find_if(scales.rbegin(), scales.rend(), [](float s) { return s != 1.0f; });
    ASSERT_NE(first, scales.end());
    const long begin = first - scales.begin();
    // The distance from a reverse iterator to rend() counts the elements up to and including its
    // own, so end is one past the last slowed step. Slowed entries 19 to 38 give 39, and 39 - 19 =
    // 20 steps are 2 s.
    const long end = scales.rend() - last;
    EXPECT_GE(begin, 19);
    EXPECT_LE(begin, 20);
    // Counted in scaled time, 2 s at half speed would take 40 steps, which these limits rule out.
    EXPECT_GE(end - begin, 19);
    EXPECT_LE(end - begin, 21);
    EXPECT_NEAR(*std::min_element(scales.begin(), scales.end()), 0.5f, 1e-3f);
    EXPECT_EQ(scales.back(), 1.0f);

    kxTriggerText text;
    text.mode = 2;
    count->HandleMessage(kxTriggerTextName.id, &text, sizeof text, 0);
    EXPECT_EQ(text.text, u"2/10");
}

// The intro played to its end, and skipped with Space before its text: the start closes the menu and
// lays the bars and the track over the game; the text follows after 1.5 s and the end 6 s later, or
// Space ends it at once, the bars and the timers going with it.
TEST(MissionTest, TheIntroLaysItsBarsThenTalksAndEndsInTheMenuOrEndsAtSpace) {
    RegisterTriggersSubsystem();
    DemoData data;
    // The decoder list belongs to the shared sound factory and may be filled already; appending
    // again would add the decoders twice.
    if (SoundFactory().decoders.empty()) {
        AppendAudioDecoders(SoundFactory().decoders);
    }
    DS8Audio device;
    device.Init(nullptr);
    FakeKeyInput keys;
    Engine.audio = &device;
    Engine.input = &keys;
    using Call = FakeTriggerGame::CallRecord;
    const std::vector<Call> started = {{"menu enabled", 0}, {"push CutsceneBars.kxMenu"}};
    const std::vector<Call> ended = {{"remove CutsceneBars.kxMenu"}, {"menu enabled", 1}};
    // Exact in binary: the timers run out on a whole step.
    constexpr float STEP = 0.125f;
    for (const bool skipped : {false, true}) {
        SCOPED_TRACE(skipped ? "skipped" : "played");
        // Menus are global, so those of the previous pass are freed before the next load and
        // MainMenu below belongs to this pass.
        FreeMenus();
        FakeTriggerGame game;
        ASSERT_TRUE(game.LoadMission(u"Scripts\\Demo\\Intro.kxScript"));
        auto* key = dynamic_cast<kxKeyTrigger*>(game.scene->FindByClass(kxKeyTriggerName.id));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->Armed, 1);
        EXPECT_EQ(game.calls, started);
        ASSERT_NE(MainMenu, nullptr);
        EXPECT_EQ(MainMenu->Visible, 0) << "the game runs, the in-game menu behind Escape";
        {
            // The track list is read under the music lock, and the block gives the lock back
            // before the steps begin.
            CriticalSectionLock guard(Music().lock);
            ASSERT_EQ(Music().trackList.size(), 1u);
            EXPECT_TRUE(FileExists(Music().trackList[0]));
            EXPECT_TRUE(StartsWithNoCase(Music().trackList[0], u"Music\\Demo\\"));
        }
        game.calls.clear();
        // Half a second in; Space, or nothing.
        for (int i = 0; i < 4; ++i) {
            game.Step(STEP);
        }
        game.scene->Broadcast(kxUserInputName.id, nullptr, 0, 0);
        EXPECT_TRUE(game.calls.empty()) << "no key: nothing";
        if (skipped) {
            keys.down = {57};
            game.scene->Broadcast(kxUserInputName.id, nullptr, 0, 0);
            // Space is let go at once, so a call logged by the later steps would have to come from
            // a timer still running.
            keys.down.clear();
            EXPECT_EQ(game.calls, ended);
            game.calls.clear();
        }
        // Ten seconds on: played, the text at 1.5 s and the end 6 s after it (within a step); skipped,
        // nothing more.
        std::vector<std::pair<int, Call>> later;
        // Four steps are done already, so i + 1 is the step number since the load, and step 80 is
        // 80 * 0.125 = 10 s.
        for (int i = 4; i < 80; ++i) {
            game.Step(STEP);
            for (const Call& call : game.calls) {
                later.emplace_back(i + 1, call);
            }
            game.calls.clear();
        }
        if (skipped) {
            EXPECT_TRUE(later.empty());
        } else {
            ASSERT_EQ(later.size(), 3u);
            // Step 12 is 12 * 0.125 = 1.5 s, and the 48 steps checked below are the 6 s up to the
            // end. Both closing calls must fall in one step, the bars first.
            EXPECT_EQ(later[0], (std::pair<int, Call>{12, {"show message", 0, 200}}));
            EXPECT_EQ(later[1].second, ended[0]);
            EXPECT_EQ(later[2].second, ended[1]);
            EXPECT_EQ(later[2].first, later[1].first);
            EXPECT_NEAR(later[1].first - later[0].first, 48, 1);
        }
        EXPECT_EQ(key->Armed, 0);
        ASSERT_NE(MainMenu, nullptr);
        ASSERT_FALSE(MainMenu->Stack.empty());
        // The comparison needs LoadMenu to give back the item already on the stack, not a new one.
        EXPECT_EQ(MenuItemOf(MainMenu->Stack.back()), LoadMenu(u"Main.kxMenu", true, VarTree()));
        EXPECT_EQ(MainMenu->Visible, 1);
        EXPECT_EQ(ConsoleVariables.GetString(u"MenuAccess", u""), u"1");
    }
    // The music worker stops while the audio device is still set. The device and the keys are
    // locals, so the engine's pointers to them are cleared before the function returns.
    ShutdownMusicWorker();
    FreeMenus();
    Engine.input = nullptr;
    Engine.audio = nullptr;
}

// Stands in for the car creator: fired, it puts two cars into its scene and fires its targets.
inline const RegistryName carCreatorName("kxCreateCar");
class FakeCarCreator : public EngineObject<FakeCarCreator, BasicSpawner<carCreatorName>, carCreatorName> {
public:
    FakeCarCreator() {
        HandlerTable<FakeCarCreator>::Get().FillOnce([](HandlerTable<FakeCarCreator>& table) {
            // The id is read after Add, once the car is in the scene. The targets fire last, so a
            // cache fired from here finds both cars in entities.
            table.Add(kxTriggerMessageName.id, [](FakeCarCreator& self, void*, std::uint32_t, std::uint32_t) {
                for (int i = 0; i < 2; ++i) {
                    auto* car = new FakeCar();
                    self.owner->Add(car);
                    self.entities.push_back(car->id);
                }
                self.FireTargets(0);
            });
        });
    }
};

MessageHandler* CreateFakeCarCreator() {
    return new FakeCarCreator();
}

// Puts the fake behind the class name kxCreateCar before a script is loaded, and sets the entry to
// null afterwards so that the fake does not reach tests outside this fixture.
class EntityMissionTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        RegisterCreatableClass("kxCreateCar", CreateFakeCarCreator);
    }
    void TearDown() override {
        RegisterCreatableClass("kxCreateCar", nullptr);
        FolderFixture::TearDown();
    }
};

TEST_F(EntityMissionTest, KilledCarsComeBackAtTheMarkers) {
    // Creator -> cache -> (kill event, hurt 200); kill event -> respawn at two markers -> count.
    {
        // This scene is used to write the file and is gone before the mission loads, so the
        // objects checked later come from the file.
        TestScene scene;
        auto* creator = new FakeCarCreator();
        auto* cache = new kxEntityCache();
        auto* event = new kxEntityKilledEvent();
        auto* hurt = new kxHurtEntity();
        auto* respawn = new kxRespawnEntity();
        auto* count = new kxCountTrigger();
        auto* first = new kxTriggerTarget();
        auto* second = new kxTriggerTarget();
        for (MessageHandler* object :
             std::vector<MessageHandler*>{creator, cache, event, hurt, respawn, count, first, second}) {
            scene.Add(object);
        }
        // Links are ids, so they are set once the objects are in the scene. They form a ring the
        // writer has to cope with: cache to event to respawn, and back to cache through Sources.
        creator->targets = {cache->id};
        cache->targets = {event->id, hurt->id};
        event->CheckAllEntities = 1;
        event->targets = {respawn->id};
        // One hit kills: a car ends at 100 - 200 = -100 points.
        hurt->Damage = 200.0f;
        first->Position = Vec3{10, 0, 0};
        second->Position = Vec3{20, 0, 0};
        respawn->Sources = {cache->id};
        respawn->Placements = {first->id, second->id};
        respawn->targets = {count->id};
        count->MaxCount = 5;
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(u"Chase.kxScript", creator->id));
    }
    win32::srand(5);
    // Draws the two numbers the respawns will draw; the second seeding then gives the load the
    // same sequence. Braces are evaluated left to right, so picks[0] belongs to the first car.
    // Another win32::rand call before the respawns would shift the markers.
    const int picks[] = {win32::rand() % 2, win32::rand() % 2};
    win32::srand(5);
    FakeTriggerGame game;
    ASSERT_TRUE(game.LoadMission(u"Chase.kxScript"));

    auto* cache = dynamic_cast<kxEntityCache*>(game.scene->FindByClass(kxEntityCacheName.id));
    auto* event = dynamic_cast<kxEntityKilledEvent*>(game.scene->FindByClass(kxEntityKilledEventName.id));
    auto* count = dynamic_cast<kxCountTrigger*>(game.scene->FindByClass(kxCountTriggerName.id));
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(cache->cache.size(), 2u);
    EXPECT_TRUE(event->watched.empty());
    EXPECT_EQ(event->subject, cache->cache[1]);
    // Two cars died but the counter moved once: with CheckAllEntities set the event fires when the
    // last one is dead, and that car is its subject.
    EXPECT_EQ(count->Count, 1);
    for (int i = 0; i < 2; ++i) {
        auto* car = dynamic_cast<FakeCar*>(game.scene->Find(cache->cache[i]));
        ASSERT_NE(car, nullptr);
        ASSERT_EQ(car->hits.size(), 1u);
        EXPECT_EQ(car->hits[0].value, 200.0f);
        EXPECT_EQ(car->hitPoints, -100.0f);
        EXPECT_EQ(car->respawns, 1);
        // An even draw picks the first marker at x = 10, an odd one the second at x = 20.
        EXPECT_EQ(car->position.x, picks[i] == 0 ? 10.0f : 20.0f);
    }
}

} // namespace

namespace {

TEST(FlyoverMissionTest, TheTitleHoldsTheCameraFliesTheArrowStandsAndTheHousesGo) {
    RegisterTriggersSubsystem();
    DemoData data;
    fake::Device device;
    Engine.video = &device;
    {
        // The inner block destroys the game while Engine.video still points to the device.
        FakeTriggerGame game;
        kxCamera camera;
        camera.SetViewport(0, 0, 640, 480);
        game.camera = &camera;
        // The fixture world's named objects.
        FakeCar& house = MakeCar(game);
        FakeCar& otherHouse = MakeCar(game);
        FakeCar& tree = MakeCar(game);
        // Two names begin with House and one does not; the script hides the first two, whatever
        // number follows, and leaves the tree alone.
        game.worldObjects = {{house.id, u"House0"}, {tree.id, u"Tree0"}, {otherHouse.id, u"House12"}};
        ASSERT_TRUE(game.LoadMission(u"Scripts\\Demo\\Flyover.kxScript"));
        std::uint8_t unused = 0;
        game.scene->Broadcast(kxTriggerPreCacheName.id, &unused, 1, 0);

        EXPECT_TRUE(game.startHold);
        ASSERT_EQ(game.holdImages.size(), 1u);
        auto* title = dynamic_cast<kxScreenImage*>(game.scene->Find(game.holdImages[0]));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->Image, u"Title.KXT");
        EXPECT_TRUE(FileExists(u"Textures\\Title.KXT"));
        for (int i = 0; i < 20; ++i) {
            game.Step(0.1f);
        }
        EXPECT_TRUE(title->Showing());
        EXPECT_EQ(game.activeScriptCamera, nullptr);

        // The hold key: the game lets its hold images go on.
        title->HandleMessage(kxTriggerResetName.id, &unused, 1, 0);
        game.startHold = false;
        game.Step(0.1f);
        auto* flight = dynamic_cast<kxCreateCamera*>(game.scene->FindByClass(kxCreateCameraName.id));
        ASSERT_NE(flight, nullptr);
        EXPECT_EQ(game.activeScriptCamera, flight);
        EXPECT_EQ(game.cameraMode, kxCreateCamera::MODE_SCRIPTED);
        auto* arrow = dynamic_cast<kxShowModel*>(game.scene->FindByClass(kxShowModelName.id));
        ASSERT_NE(arrow, nullptr);
        ASSERT_NE(arrow->ModelInstance, nullptr);
        EXPECT_GT(arrow->ModelInstance->nodes.count, 0u); // the demo's arrow model

        for (int i = 0; i < 70; ++i) {
            game.Step(0.1f);
        }
        EXPECT_FALSE(title->Showing());
        EXPECT_EQ(game.activeScriptCamera, nullptr);
        // The script camera has been released, yet the view stays at the end point of its flight.
        EXPECT_NEAR(camera.Position.x, flight->EndPosition.x, 1e-3f);
        EXPECT_NEAR(camera.Position.z, flight->EndPosition.z, 1e-3f);
        // A single entry of 1 means the house was hidden once and not shown again.
        EXPECT_EQ(house.hidden, (std::vector<std::uint8_t>{1}));
        EXPECT_EQ(otherHouse.hidden, (std::vector<std::uint8_t>{1}));
        EXPECT_TRUE(tree.hidden.empty());
    }
    Engine.video = nullptr;
}

} // namespace
