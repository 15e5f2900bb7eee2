// The game module on a world without a video device (a ServerWorld): its groups, load steps, frame
// step, menu stand-still, start hold, Escape to the menu and the game reset.

#include "game/GameMLP.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/MessageHandler.h"
#include "core/tests/FakeKeyInput.h"
#include "core/tests/LogCapture.h"
#include "core/triggers/Trigger.h"
#include "game/GameContext.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/tests/NullNetLinks.h"
#include "triggers/TimeScalar.h"
#include "ui/GameMenu.h"
#include "world/WorldMessages.h"
#include "world/game/ServerWorld.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

inline const RegistryName probeName("kxGameModuleProbe");

// Counts the per-frame messages and the reset, and releases itself at kxTriggerDestroy.
class Probe : public EngineObject<Probe, MessageHandler, probeName> {
public:
    Probe() {
        HandlerTable<Probe>::Get().FillOnce([](HandlerTable<Probe>& table) {
            table.Add(kxUpdateName.id, [](Probe& probe, void* payload, std::uint32_t, std::uint32_t) {
                probe.updates.push_back(static_cast<kxUpdatePayload*>(payload)->dt);
            });
            table.Add(kxUserInputName.id,
                      [](Probe& probe, void*, std::uint32_t, std::uint32_t) { ++probe.inputs; });
            table.Add(kxGameResetName.id,
                      [](Probe& probe, void*, std::uint32_t, std::uint32_t) { ++probe.resets; });
            table.Add(kxTriggerDestroyName.id, [](Probe& probe, void*, std::uint32_t, std::uint32_t) {
                ++*probe.destroyed;
                probe.Release();
            });
        });
    }
    std::vector<float> updates;
    int inputs = 0;
    int resets = 0;
    int* destroyed = nullptr;
};

// Its first load step answers 0.999 every time.
class StubbornWorld : public ServerWorld {
public:
    using ServerWorld::ServerWorld;
    float OpenWorldFile(std::int32_t& subStep) override {
        ++subStep;
        return 0.999f;
    }
};

class GameMLPTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        Engine.input = &input;
    }
    void TearDown() override {
        Engine.input = nullptr;
        MainMenu = savedMenu;
        for (const char16_t* name : {u"FixedFPS", u"MENUACCESS"}) {
            ConsoleVariables.entries.erase(name);
        }
    }
    Probe& AddProbe() {
        auto* probe = new Probe();
        game->scene->Add(probe);
        return *probe;
    }
    // Runs the load steps until the game reports loaded; the progress of every call.
    std::vector<float> Load() {
        std::vector<float> progress;
        while (!game->IsLoaded() && progress.size() < 20) {
            progress.push_back(game->LoadStep());
        }
        return progress;
    }

    kxGameContext context;
    GameMLP* game = nullptr;
    FakeKeyInput input;
    GameMenu* savedMenu = MainMenu;
};

TEST_F(GameMLPTest, BuildsItsWorldCameraAndScriptGameInTheContextsScene) {
    EXPECT_EQ(game->name, u"Game");
    EXPECT_EQ(CurrentGame(), game);
    EXPECT_EQ(game->scene, context.scene);
    ASSERT_NE(dynamic_cast<ServerWorld*>(game->world.get()), nullptr);
    ASSERT_NE(game->camera, nullptr);
    ASSERT_NE(game->scriptGame, nullptr);
    EXPECT_EQ(game->scene->Find(game->camera->id), game->camera);
    EXPECT_EQ(game->scene->Find(game->scriptGame->id), game->scriptGame);
    // The world's ids start at 1000; the camera and the script game took the first two.
    EXPECT_EQ(game->camera->id, 1000u);
    EXPECT_EQ(game->firstEntityId, 1002u);
    EXPECT_EQ(game->physicsSpace, game->physics);
    EXPECT_TRUE(game->groups[1].holdScene);
    context.game.reset();
    EXPECT_EQ(CurrentGame(), nullptr);
    EXPECT_EQ(context.scene, nullptr);
}

TEST_F(GameMLPTest, LoadStepsRunInOrderAndTheCallAfterTheLastSetsLoaded) {
    const std::vector<float> progress = Load();
    ASSERT_EQ(progress.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(progress[i], static_cast<float>(i + 1) / 8.0f) << i;
    }
    EXPECT_FLOAT_EQ(progress[8], 1.0f);
    EXPECT_TRUE(game->IsLoaded());
}

TEST_F(GameMLPTest, AStepAnsweringJustBelowOneIsCalledAgainWithItsOwnCounter) {
    game->world = std::make_unique<StubbornWorld>(*game);
    for (int call = 1; call <= 3; ++call) {
        EXPECT_FLOAT_EQ(game->LoadStep(), 0.999f / 8.0f);
        EXPECT_EQ(game->loadIndex, 0u);
        EXPECT_EQ(game->loadSubStep, call);
    }
    EXPECT_FALSE(game->IsLoaded());
}

TEST_F(GameMLPTest, TheFrameStepIsFixedOrLimitedOnALocalGame) {
    struct Case {
        const char* what;
        const char16_t* fixedFps;
        bool networked;
        float frame;
        float step;
    };
    for (const Case& c : {Case{"FixedFPS 50", u"50", false, 0.3f, 0.02f},
                          Case{"a 1 s local frame", nullptr, false, 1.0f, 0.25f},
                          Case{"a 1 s networked frame", nullptr, true, 1.0f, 1.0f},
                          Case{"a short local frame", nullptr, false, 0.01f, 0.01f}}) {
        SCOPED_TRACE(c.what);
        if (c.fixedFps != nullptr) {
            ConsoleVariables.Set(u"FixedFPS", c.fixedFps);
        } else {
            ConsoleVariables.entries.erase(u"FixedFPS");
        }
        if (c.networked) {
            context.server = std::make_unique<NullServerLink>();
        }
        Probe& probe = AddProbe();
        game->Update(c.frame);
        EXPECT_FLOAT_EQ(game->UnscaledFrameTime(), c.step);
        // The world runs whole physics steps of 1/75 s over the frame.
        float total = 0.0f;
        for (float dt : probe.updates) {
            total += dt;
        }
        EXPECT_NEAR(total, c.step, 1.0f / 75.0f);
        context.server.reset();
        game->scene->Destroy(&probe);
        game->world->stepAccumulator = 0.0f;
    }
}

TEST_F(GameMLPTest, TheShownMenuStandsALocalGameStillUnlessItRunsUnderTheMenu) {
    GameMenu menu(u"Menu\\None.kxMenu", false);
    MainMenu = &menu;
    Probe& probe = AddProbe();
    struct Case {
        const char* what;
        std::uint8_t visible;
        std::uint8_t menuEnabled;
        bool networked;
        bool runs;
    };
    for (const Case& c : {Case{"no menu shown", 0, 0, false, true}, Case{"menu shown", 1, 0, false, false},
                          Case{"menu shown, runs under it", 1, 1, false, true},
                          Case{"menu shown, networked", 1, 0, true, true}}) {
        SCOPED_TRACE(c.what);
        menu.Visible = c.visible;
        context.menuEnabled = c.menuEnabled;
        if (c.networked) {
            context.server = std::make_unique<NullServerLink>();
        }
        probe.updates.clear();
        game->Update(0.1f);
        EXPECT_EQ(!probe.updates.empty(), c.runs);
        context.server.reset();
    }
    game->paused = 1;
    menu.Visible = 0;
    probe.updates.clear();
    game->Update(0.1f);
    EXPECT_TRUE(probe.updates.empty()) << "paused";
    EXPECT_FLOAT_EQ(game->pauseFade, 0.1f);
}

TEST_F(GameMLPTest, DuringTheHoldOnlyTheHeldEntitiesMoveUntilAnyKeyIsPressed) {
    Probe& held = AddProbe();
    Probe& other = AddProbe();
    game->SetStartHold(true);
    game->AddHoldImage(held.id);
    game->Update(0.1f);
    EXPECT_TRUE(other.updates.empty()) << "the world waits";
    game->Input(0.05f);
    EXPECT_EQ(held.updates, std::vector<float>{0.05f});
    EXPECT_TRUE(other.updates.empty());
    EXPECT_EQ(held.inputs, 1);
    EXPECT_EQ(game->hold, 1);

    input.down = {0x39};
    game->Input(0.05f);
    EXPECT_EQ(game->hold, 0);
    EXPECT_TRUE(game->heldEntities.empty());
    input.down.clear();
    game->Update(0.1f);
    EXPECT_FALSE(other.updates.empty());
}

TEST_F(GameMLPTest, EscapeShowsTheMenuWhenMenuAccessIsOneAndAMenuIsOpen) {
    GameMenu menu(u"Menu\\None.kxMenu", false);
    MainMenu = &menu;
    Probe entry;
    struct Case {
        const char* what;
        const char16_t* menuAccess;
        bool open;
        std::uint8_t shown;
    };
    for (const Case& c : {Case{"default access", nullptr, true, 1}, Case{"access 1", u"1", true, 1},
                          Case{"access 0", u"0", true, 0}, Case{"access 2", u"2", true, 0},
                          Case{"nothing open", u"1", false, 0}}) {
        SCOPED_TRACE(c.what);
        if (c.menuAccess != nullptr) {
            ConsoleVariables.Set(u"MENUACCESS", c.menuAccess);
        } else {
            ConsoleVariables.entries.erase(u"MENUACCESS");
        }
        menu.Visible = 0;
        menu.Stack.clear();
        if (c.open) {
            menu.Stack.push_back(&entry);
        }
        input.down = {0x01};
        game->Input(0.02f);
        EXPECT_EQ(menu.Visible, c.shown);
    }
    menu.Stack.clear();
    menu.Visible = 0;
}

TEST_F(GameMLPTest, AResetTellsTheResetGroupAndDeletesTheDestroyedAfterItsEnd) {
    int destroyed = 0;
    Probe& kept = AddProbe();
    kept.destroyed = &destroyed;
    const std::uint32_t id = kept.id;
    std::vector<MessageHandler*> snapshot;
    game->Reset(snapshot);
    EXPECT_EQ(kept.resets, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(std::count(snapshot.begin(), snapshot.end(), &kept), 2) << "in both groups";
    // Released during the reset: deleted only at its end.
    EXPECT_EQ(game->scene->deferredDestroys.size(), 1u);
    game->EndReset();
    EXPECT_EQ(game->scene->Find(id), nullptr);
    EXPECT_EQ(game->scene->depth, 0);
    EXPECT_TRUE(game->scene->deferredDestroys.empty());
}

// A reset starts the mission on a whole step: the frames after it are cut into the same steps as a
// freshly built game's, whatever step time the last mission left (a replay rebuilt on the recorded
// game's world then runs its frames as the recorded ones ran).
TEST_F(GameMLPTest, AResetStartsTheFramesStepsAsAFreshGamesDo) {
    ConsoleVariables.Set(u"FixedFPS", u"30");
    const auto stepsOfFrames = [this](int frames) {
        std::vector<std::size_t> steps;
        auto* probe = new Probe();
        game->scene->Add(probe);
        for (int frame = 0; frame < frames; ++frame) {
            const std::size_t before = probe->updates.size();
            game->Update(1.0f / 30.0f);
            steps.push_back(probe->updates.size() - before);
        }
        game->scene->Destroy(probe);
        return steps;
    };
    const std::vector<std::size_t> fresh = stepsOfFrames(4);
    // One more frame leaves part of a step over.
    stepsOfFrames(1);
    ASSERT_NE(game->world->stepAccumulator, 0.0f);
    std::vector<MessageHandler*> snapshot;
    game->Reset(snapshot);
    game->EndReset();
    EXPECT_EQ(stepsOfFrames(4), fresh);
}

// A looping replay at its end waits for its restart: the world runs no step past the recording.
TEST_F(GameMLPTest, ALoopingReplayAtItsEndHoldsTheWorld) {
    struct EndedReplay : GameReplay {
        void Restart() override {}
        bool LoopEnded() const override { return ended; }
        bool ended = true;
    };
    auto* replay = new EndedReplay();
    context.replay = replay;
    Probe& probe = AddProbe();
    game->Update(1.0f / 30.0f);
    EXPECT_TRUE(probe.updates.empty());
    replay->ended = false;
    game->Update(1.0f / 30.0f);
    EXPECT_FALSE(probe.updates.empty());
}

// A time scalar through the game's own frame: at Scalar 0 the world runs no step while the scalar
// holds, but its clock runs on the frame time, so the world steps again once the hold is over.
TEST_F(GameMLPTest, ATimeScalarOfZeroStopsTheWorldOnlyWhileItHolds) {
    Probe& probe = AddProbe();
    auto* scalar = new kxTimeScalar();
    scalar->header.owner = game;
    game->scene->Add(scalar);
    scalar->Scalar = 0.0f;
    scalar->FadeIn = 0.0f;
    scalar->Wait = 0.5f;
    scalar->FadeOut = 0.0f;
    scalar->Elapsed = scalar->Total();
    std::uint32_t value = 0;
    scalar->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    for (int frame = 0; frame < 4; ++frame) {
        game->Update(0.1f);
    }
    EXPECT_EQ(game->TimeScale(), 0.0f);
    EXPECT_TRUE(probe.updates.empty()) << "the world stands still while the scalar holds";
    for (int frame = 0; frame < 3; ++frame) {
        game->Update(0.1f);
    }
    EXPECT_EQ(game->TimeScale(), 1.0f);
    EXPECT_FALSE(scalar->Running());
    EXPECT_FALSE(probe.updates.empty()) << "the world steps again";
    game->scene->Destroy(scalar);
    game->scene->FlushDestroyed();
}

// A scale that is not finite is refused, and a world step that is not finite, negative or too large
// for a step to count runs nothing and leaves the world's clock usable.
TEST_F(GameMLPTest, NonFiniteTimeScalesAndStepsAreRefusedAndTheWorldRunsOn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float scale : {nan, inf, -inf}) {
        SCOPED_TRACE(scale);
        LogCapture log;
        game->timeScaleRefusalLogged = false;
        game->SetTimeScale(0.5f);
        game->SetTimeScale(scale);
        EXPECT_EQ(game->TimeScale(), 0.5f);
        EXPECT_TRUE(log.Contains("Time scale"));
    }
    game->SetTimeScale(1.0f);
    Probe& probe = AddProbe();
    for (float scale : {nan, inf, -1.0f, 1e30f}) {
        SCOPED_TRACE(scale);
        LogCapture log;
        game->world->stepRefusalLogged = false;
        game->timeScale = scale; // past the refusal, as a bad caller would
        game->Update(0.1f);
        EXPECT_TRUE(probe.updates.empty());
        EXPECT_TRUE(log.Contains("World step"));
        EXPECT_TRUE(std::isfinite(game->world->stepAccumulator));
    }
    game->timeScale = 1.0f;
    game->Update(0.1f);
    EXPECT_FALSE(probe.updates.empty());

    // A scalar with a NaN Scalar set in it leaves the scale alone.
    auto* scalar = new kxTimeScalar();
    scalar->header.owner = game;
    game->scene->Add(scalar);
    scalar->Scalar = nan;
    scalar->Elapsed = 0.0f;
    std::uint32_t value = 0;
    scalar->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    probe.updates.clear();
    game->Update(0.1f);
    EXPECT_EQ(game->TimeScale(), 1.0f);
    EXPECT_FALSE(probe.updates.empty());
    game->scene->Destroy(scalar);
    game->scene->FlushDestroyed();
}

} // namespace
