/*
 * Drives a WorldBase on a fake game and checks its fixed stepping, the order of its frame work,
 * its gravity and its first entity id. The fake game and the probe entities write to one call
 * list, so network, input and entity messages can be compared as a single sequence. Pause and
 * gravity come from global console variables, set before the world is built and put back by the
 * fixture.
 */
#include "world/WorldBase.h"

#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/objects/EngineObject.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsSpace.h"
#include "world/tests/FakeWorldGame.h"

#include <gtest/gtest.h>

namespace {

const RegistryName tickProbeName("kxTestTickProbe");

// Notes the per-frame messages it receives, with their step, in the game's call list.
class TickProbe : public EngineObject<TickProbe, MessageHandler, tickProbeName> {
public:
    explicit TickProbe(std::vector<std::string>& callLog) : calls(callLog) {
        // The table belongs to the class and is filled once, so the handlers capture nothing and
        // reach their probe through `self`.
        HandlerTable<TickProbe>::Get().FillOnce([](HandlerTable<TickProbe>& table) {
            table.Add(kxPreUpdateName.id,
                      [](TickProbe& self, void* p, std::uint32_t, std::uint32_t) { self.Note("pre", p); });
            table.Add(kxUpdateName.id,
                      [](TickProbe& self, void* p, std::uint32_t, std::uint32_t) { self.Note("update", p); });
            table.Add(kxFinalUpdateName.id,
                      [](TickProbe& self, void* p, std::uint32_t, std::uint32_t) { self.Note("final", p); });
        });
    }
    // The payload has to be a kxUpdatePayload, so only messages that carry one may be routed here.
    void Note(const char* what, void* payload) {
        calls.push_back(what);
        lastStep = static_cast<kxUpdatePayload*>(payload)->dt;
    }

    // A reference to the list the fake game writes to, which therefore has to outlive the probe.
    std::vector<std::string>& calls;
    float lastStep = 0.0f;
};

class WorldBaseTest : public ::testing::Test {
protected:
    // Console variables outlive a test, so a pause or gravity left set would change the tests that
    // run after it.
    void TearDown() override {
        ConsoleVariables.Set(u"INTPause", u"0");
        ConsoleVariables.Set(u"WorldGravity", u"-196.2");
    }
};

} // namespace

// A step lasts 1/75 s, so 0.05 s is 3.75 steps and is rounded up to 4, leaving the accumulator at
// about -0.0033. The first 0.002 s only brings it to -0.0013, which gives no step; the second
// lifts it above zero and gives one.
TEST_F(WorldBaseTest, StepFixedRunsAheadByUpToOneStep) {
    FakeWorldGame game;
    game.world = std::make_unique<WorldBase>(game);
    game.world->Init();
    EXPECT_EQ(game.world->StepFixed(0.05f), 4);
    EXPECT_NEAR(game.world->stepAccumulator, 0.05f - 4.0f / 75.0f, 1e-6f);
    EXPECT_EQ(game.world->StepFixed(0.002f), 0);
    EXPECT_EQ(game.world->StepFixed(0.002f), 1);
}

TEST_F(WorldBaseTest, PauseKeepsInputNetworkAndTheFinalUpdate) {
    struct Case {
        const char* pause;
        std::vector<std::string> calls;
        bool pendingAdded;
    };
    const Case cases[] = {
        {"1", {"receive", "poll", "final", "send"}, false},
        // The queued probe joins first, so both receive the messages.
        {"0",
         {"receive", "poll", "replay", "pre", "pre", "update", "update", "record", "final", "final", "send"},
         true},
    };
    for (const Case& c : cases) {
        ConsoleVariables.Set(u"INTPause", WidenString(c.pause));
        FakeWorldGame game;
        game.world = std::make_unique<WorldBase>(game);
        game.world->Init();
        auto* probe = new TickProbe(game.calls);
        game.contextScene.Add(probe);
        // Deferral is on only while the second probe is added, so it waits in pendingAdds and
        // shows whether Update lets queued entities join.
        game.contextScene.deferAdds = 1;
        auto* late = new TickProbe(game.calls);
        game.contextScene.Add(late);
        game.contextScene.deferAdds = 0;
        game.world->Update(0.25f);
        EXPECT_EQ(game.calls, c.calls) << c.pause;
        // Holds when paused too, because the final update still carries the frame's step.
        EXPECT_FLOAT_EQ(probe->lastStep, 0.25f);
        EXPECT_EQ(game.contextScene.pendingAdds.empty(), c.pendingAdded) << c.pause;
    }
}

// The pause variable is on, yet the update is sent and the physics moves, so the server path does
// not heed it. With a time scale of 2, the 0.5 s step becomes 1 s, and gravity of -10 gives a
// velocity of -10.
TEST_F(WorldBaseTest, ServerUpdateSendsOnlyUpdateAndScalesThePhysicsStep) {
    ConsoleVariables.Set(u"INTPause", u"1");
    ConsoleVariables.Set(u"WorldGravity", u"-10");
    FakeWorldGame game;
    game.world = std::make_unique<WorldBase>(game);
    game.world->Init();
    game.world->timeScale = 2.0f;
    game.contextScene.Add(new TickProbe(game.calls));
    PhysicsBody body(*game.world->physics);
    body.Enable();
    game.world->UpdateServer(0.5f);
    EXPECT_EQ(game.calls, (std::vector<std::string>{"receive", "update", "record", "send"}));
    EXPECT_NEAR(body.GetLinearVelocity()[1], -10.0f, 1e-4f);
}

TEST_F(WorldBaseTest, GravityComesFromWorldGravity) {
    for (const char16_t* value : {static_cast<const char16_t*>(nullptr), u"-9.81"}) {
        ConsoleVariables.entries.erase(u"WorldGravity");
        if (value != nullptr) {
            ConsoleVariables.Set(u"WorldGravity", value);
        }
        FakeWorldGame game;
        WorldBase world(game);
        EXPECT_EQ(game.physics, world.physics.get());
        PhysicsBody body(*world.physics);
        body.Enable();
        world.physics->Step(0.5f);
        EXPECT_NEAR(body.GetLinearVelocity()[1], value != nullptr ? -9.81f * 0.5f : -196.2f * 0.5f, 1e-3f);
    }
}

TEST_F(WorldBaseTest, FirstEntityAfterInitGetsId1000) {
    FakeWorldGame game;
    // A starting id other than 1000 shows that Init sets the counter itself.
    game.contextScene.nextId = 7;
    WorldBase world(game);
    world.Init();
    EXPECT_EQ(game.scene, &game.contextScene);
    EXPECT_EQ(game.contextScene.groups.size(), 6u);
    auto* probe = new TickProbe(game.calls);
    game.contextScene.Add(probe);
    EXPECT_EQ(probe->id, 1000u);
}
