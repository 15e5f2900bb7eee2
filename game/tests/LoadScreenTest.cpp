#include "game/LoadScreen.h"

#include "core/console/CommandQueue.h"
#include "core/objects/CreatableClasses.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/tests/GameFixture.h"
#include "game/tests/LoopbackNet.h"
#include "ui/MenuMessages.h"

#include <gtest/gtest.h>

namespace {

// A count trigger that notes how many objects its scene holds when it fires.
class SceneSizeCount : public kxCountTrigger {
public:
    void OnTrigger(std::uint32_t& value) override {
        fired.push_back(owner != nullptr ? owner->idMap.size() : 0);
        kxCountTrigger::OnTrigger(value);
    }
    static inline std::vector<std::size_t> fired;
};

MessageHandler* MakeSceneSizeCount() {
    return new SceneSizeCount();
}

class LoadScreenTest : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        ConsoleVariables.Set(u"RecordReplay", u"0");
        ConsoleVariables.Set(u"TESTBUILD", u"1"); // the loading screen without a display
        WriteMission(u"Scripts\\A.kxScript", DEMO_WORLD);
        WriteMission(u"Scripts\\B.kxScript", DEMO_WORLD);
        previousQueue = TheCommandQueue;
        TheCommandQueue = &queue;
        savedTimeStep = Engine.timeStep;
        Engine.timeStep = 1.0f; // the screen's fade-in is over at the first frame
    }
    void TearDown() override {
        Engine.timeStep = savedTimeStep;
        TheCommandQueue = previousQueue;
        GameFixture::TearDown();
    }

    // Runs the current loading screen until it hands over (or the frame limit); the progress of each frame.
    std::vector<float> RunScreen(kxLoadScreen& screen, float dt, int frameLimit = 200) {
        std::vector<float> shown;
        for (int frame = 0; frame < frameLimit && Engine.currentModule == &screen; ++frame) {
            screen.Update(dt);
            shown.push_back(screen.progress);
        }
        return shown;
    }

    CommandQueue queue;
    CommandQueue* previousQueue = nullptr;
    float savedTimeStep = 0.0f;
};

TEST_F(LoadScreenTest, ALocalGameLoadsStepByStepBlacksOutAndHandsOver) {
    queue.Block(); // the hold a map load takes
    kxGameRoot context;
    EXPECT_FALSE(context.StartGame(u"Scripts\\A.kxScript", true, true, true));
    auto* screen = dynamic_cast<kxLoadScreen*>(Engine.currentModule);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(context.game, nullptr);
    EXPECT_TRUE(Counts(context).empty()); // the script is read by the screen
    EXPECT_EQ(screen->menuFile, u"Menu\\Loading.kxMenu");

    const std::vector<float> shown = RunScreen(*screen, 0.25f);
    ASSERT_EQ(Engine.currentModule, context.game.get());
    EXPECT_EQ(screen->blackout, 1.0f);
    EXPECT_EQ(queue.blockCounter, 0); // one hold released
    ASSERT_GE(shown.size(), 22u);
    for (int k = 0; k < 10; ++k) {
        EXPECT_FLOAT_EQ(shown[k], (k + 1) / 100.0f);
    }
    const std::size_t passes = shown.size() - 12; // then ten script passes and two black-out frames
    for (std::size_t k = 10; k < passes; ++k) {
        EXPECT_GE(shown[k], 0.1f);
        EXPECT_LE(shown[k], 0.9f + 1e-6f);
    }
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_FLOAT_EQ(shown[passes + k], 0.91f + k / 100.0f);
    }
    EXPECT_EQ(shown[shown.size() - 2], 1.0f);
    EXPECT_TRUE(context.game->IsLoaded());
    const std::vector<kxCountTrigger*> counts = Counts(context);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]->Count, 1);
    EXPECT_EQ(context.scene->nextId, kxGameContext::GAME_FIRST_ID);
}

TEST_F(LoadScreenTest, FurtherScriptsLoadInTheFirstPassAndAClientWaitsForTheServer) {
    LoopbackNet net;
    kxGameRoot context(nullptr, net.MakeClient(2));
    context.LoadScripts({u"Scripts\\A.kxScript", u"Scripts\\B.kxScript"}, true, true, true);
    auto* screen = dynamic_cast<kxLoadScreen*>(Engine.currentModule);
    ASSERT_NE(screen, nullptr);
    const std::vector<float> shown = RunScreen(*screen, 0.1f, 120);
    EXPECT_EQ(Engine.currentModule, screen); // still waiting
    EXPECT_EQ(shown.back(), 1.0f);
    EXPECT_EQ(screen->blackout, 0.0f);
    const std::vector<kxCountTrigger*> counts = Counts(context);
    // Both scripts are read (a client's triggers fire nothing of their own).
    EXPECT_EQ(counts.size(), 2u);

    // At most four reports a second, through the client space to the server; 255 only at 1.0.
    const std::vector<LoopbackNet::Message> sent = net.SentWith(kxProgressMessageName.id);
    EXPECT_GE(sent.size(), shown.size() / 3 - 1);
    EXPECT_LE(sent.size(), shown.size() / 3 + 1);
    for (const LoopbackNet::Message& message : sent) {
        EXPECT_FALSE(message.fromServer);
        EXPECT_EQ(message.target, TARGET_CONTEXT);
    }
    EXPECT_EQ(sent.back().payload.at(0), 255);
    EXPECT_LT(sent.front().payload.at(0), 255);

    context.totalProgress = 1.0f; // the server's release
    RunScreen(*screen, 0.25f);
    EXPECT_EQ(Engine.currentModule, context.game.get());
}

// The start a host's triggers send its players reaches triggers that are there: a player still loading
// would lose it.
TEST_F(LoadScreenTest, AHostFiresItsScriptsOnceEveryPlayerHasLoaded) {
    LoopbackNet net;
    kxGameRoot context(net.MakeServer(), net.MakeClient(1));
    for (std::uint32_t connection : {1u, 2u}) {
        context.slots.emplace_back().remoteId = connection;
    }
    context.LoadScripts({u"Scripts\\A.kxScript"}, true, true, true);
    auto* screen = dynamic_cast<kxLoadScreen*>(Engine.currentModule);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(RunScreen(*screen, 0.1f, 120).back(), 1.0f);
    EXPECT_EQ(Engine.currentModule, screen); // the second player has not loaded
    const std::vector<kxCountTrigger*> counts = Counts(context);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]->Count, 0); // read, not fired

    std::uint8_t loaded = 255;
    context.HandleMessage(kxProgressMessageName.id, &loaded, sizeof loaded, 2);
    RunScreen(*screen, 0.25f);
    EXPECT_EQ(Engine.currentModule, context.game.get());
    EXPECT_EQ(counts[0]->Count, 1);
}

// A client's triggers fire nothing of their own, so only the local order shows through count triggers.
TEST_F(LoadScreenTest, TheFirstRootsFireBeforeTheFurtherScriptsLocally) {
    RegisterCreatableClass("kxCountTrigger", MakeSceneSizeCount);
    SceneSizeCount::fired.clear();
    kxGameRoot context(nullptr, nullptr);
    context.LoadScripts({u"Scripts\\A.kxScript", u"Scripts\\B.kxScript"}, true, true, true);
    auto* screen = dynamic_cast<kxLoadScreen*>(Engine.currentModule);
    ASSERT_NE(screen, nullptr);
    for (int frame = 0; frame < 200 && screen->scriptPasses == 0; ++frame) {
        screen->Update(0.1f);
    }
    ASSERT_EQ(SceneSizeCount::fired.size(), 2u);
    // Each script holds two objects: the first fired before the second was read.
    EXPECT_EQ(SceneSizeCount::fired[1] - SceneSizeCount::fired[0], 2u);
    screen->OnPop();
    Engine.currentModule = nullptr;
    RegisterTriggersSubsystem();
}

TEST_F(LoadScreenTest, MenuItemsShowTheOwnOrTheTotalProgress) {
    kxGameRoot context;
    kxLoadScreen screen(u"Menu\\NoSuch*.kxMenu", context);
    EXPECT_EQ(screen.menuFile, u"Menu\\Loading.kxMenu");
    screen.progress = 0.5f;
    context.totalProgress = 0.25f;
    struct Case {
        bool total;
        const char16_t* text;
        float value;
    };
    for (const Case& c : {Case{false, u"50%", 0.5f}, Case{true, u"25%", 0.25f}}) {
        kxMenuText text;
        text.Text = u"%.0f%%";
        kxMenuValue value;
        if (c.total) {
            text.Params.Set(u"Total", u"1");
            value.Params.Set(u"Total", u"1");
        }
        screen.HandleMessage(kxMenuTextName.id, &text, sizeof text, 0);
        screen.HandleMessage(kxMenuValueName.id, &value, sizeof value, 0);
        EXPECT_EQ(text.Text, c.text);
        EXPECT_EQ(value.Value, c.value);
    }
}

} // namespace
