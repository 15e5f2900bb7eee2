#include "core/Engine.h"

#include "core/EngineVideo.h"
#include "core/console/CommandQueue.h"
#include "core/console/ConsoleCommand.h"
#include "core/tests/LogCapture.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Records what the engine asks of it into a shared journal.
class TestModule : public MLP {
public:
    TestModule(const char* moduleName, std::vector<std::string>* journal) : log(journal) {
        name = WidenString(moduleName);
        label = moduleName;
    }
    void Update(float) override {
        log->push_back(label + ".Update");
        if (onUpdate) {
            onUpdate();
        }
    }
    void Render() override { log->push_back(label + ".Render"); }
    void Activate() override { log->push_back(label + ".Activate"); }
    void Deactivate() override { log->push_back(label + ".Deactivate"); }
    void OnPop() override { log->push_back(label + ".OnPop"); }

    std::vector<std::string>* log;
    std::string label;
    std::function<void()> onUpdate;
};

// A video device that only counts frames, so the drawing step runs.
class NullVideo : public EngineVideo {
public:
    void BeginScene() override {}
    void EndScene() override {}
    void Present() override {}
    void Clear(float, float, float, float, float, std::uint32_t) override { ++clears; }
    bool GrabScreen(std::vector<std::uint32_t>&, int&, int&) override { return false; }
    void DumpResources(bool) override {}
    std::uint32_t& DeviceFlags() override { return flags; }
    RenderStats GetRenderStats() override { return {}; }
    void DrawStatisticsLine(const WString& text, float, float y) override { lines.push_back({text, y}); }
    bool IsWindowInFront() override { return true; }

    std::uint32_t flags = 0;
    int clears = 0;
    std::vector<std::pair<WString, float>> lines;
};

// A fresh engine state for each test: the global engine, emptied.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
        Engine.engineFlags = kxEngine::ENGINE_RUNNING | kxEngine::ENGINE_STACK_MODE;
        Engine.video = &video;
        Engine.timeStep = 0.01f;
    }
    void TearDown() override {
        Engine.video = nullptr;
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
    }
    void Step() {
        bool updated = false;
        bool switched = false;
        Engine.UpdateMLP(updated, switched);
        Engine.RenderModules(updated);
    }

    std::vector<std::string> journal;
    NullVideo video;
};

} // namespace

TEST_F(EngineTest, PushedModuleDrawsOverTheOldOneUntilOpaque) {
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    Engine.SetMLP(&a, true);
    Engine.PushMLP(&b, true);
    EXPECT_EQ(journal, (std::vector<std::string>{"A.Activate", "A.Deactivate", "B.Activate"}));
    ASSERT_EQ(Engine.moduleStack.size(), 1u);
    journal.clear();

    Step(); // B fading in: A drawn under it
    EXPECT_EQ(journal, (std::vector<std::string>{"B.Update", "A.Render", "B.Render"}));
    journal.clear();

    b.fade = 1.0f;
    Step(); // B opaque: A leaves the stack
    EXPECT_EQ(journal, (std::vector<std::string>{"B.Update", "A.OnPop", "B.Render"}));
    EXPECT_TRUE(Engine.moduleStack.empty());
}

TEST_F(EngineTest, KeptModulesStayButAreNotDrawnUnderAnOpaqueOne) {
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    a.flags = MLP::MLP_KEEP_ON_STACK | MLP::MLP_UPDATE_WHEN_STACKED;
    Engine.SetMLP(&a, true);
    Engine.PushMLP(&b, true);
    b.fade = 1.0f;
    journal.clear();
    Step();
    EXPECT_EQ(journal, (std::vector<std::string>{"A.Update", "B.Update", "B.Render"}));
    EXPECT_EQ(Engine.moduleStack.size(), 1u);
}

TEST_F(EngineTest, SwitchDuringUpdateIsReportedAndPopsWhenOpaque) {
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    TestModule c("C", &journal);
    Engine.SetMLP(&a, true);
    // Two pushes in one update: the stack grows by two, one switch is reported.
    a.onUpdate = [&] {
        Engine.PushMLP(&b, true);
        Engine.PushMLP(&c, true);
    };
    bool updated = false;
    bool switched = false;
    Engine.UpdateMLP(updated, switched);
    EXPECT_TRUE(updated);
    EXPECT_TRUE(switched);
    EXPECT_EQ(Engine.currentModule, &c);
    EXPECT_EQ(Engine.moduleStack, (std::vector<MLP*>{&a, &b}));

    // Back to A, already opaque: the stack is popped in the same step.
    a.onUpdate = nullptr;
    a.fade = 1.0f;
    c.onUpdate = [&] { Engine.SetMLP(&a, true); };
    journal.clear();
    Engine.UpdateMLP(updated, switched);
    EXPECT_TRUE(switched);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"C.Update", "C.Deactivate", "A.Activate", "A.OnPop", "B.OnPop"}));
    EXPECT_TRUE(Engine.moduleStack.empty());
}

TEST_F(EngineTest, NoModuleClearsTheScreen) {
    bool updated = true;
    bool switched = true;
    Engine.UpdateMLP(updated, switched);
    EXPECT_FALSE(updated);
    EXPECT_FALSE(switched);
    Engine.RenderModules(updated);
    EXPECT_EQ(video.clears, 1);
}

TEST_F(EngineTest, StatisticsOverlayDrawsTheSetToggles) {
    TestModule a("A", &journal);
    Engine.SetMLP(&a, true);
    Engine.engineFlags |= kxEngine::ENGINE_SHOW_FPS | kxEngine::ENGINE_SHOW_TEXSWITCH;
    Engine.framesPerSecond = 60.0f;
    Step();
    ASSERT_EQ(video.lines.size(), 2u);
    EXPECT_EQ(video.lines[0], (std::pair<WString, float>{u"60.0000", 20.0f}));
    EXPECT_EQ(video.lines[1].second, 140.0f);
}

TEST(EngineTimeTest, TimeStepIsAWeightedMeanOfTheNewestFrames) {
    kxEngine engine;
    engine.sampleCount = 1;
    engine.ApplyFrameTime(0.02f);
    EXPECT_FLOAT_EQ(engine.timeStep, 0.02f);

    engine.sampleCount = 3;
    engine.ApplyFrameTime(0.01f);
    engine.ApplyFrameTime(0.02f);
    engine.ApplyFrameTime(0.04f);
    EXPECT_NEAR(engine.timeStep, 0.03f, 1e-6f); // (0.04 + 0.01 + 0.0025) / 1.75

    engine.timeScale = 2.0f;
    engine.sampleCount = 1;
    engine.ApplyFrameTime(0.05f);
    EXPECT_FLOAT_EQ(engine.timeStep, 0.1f);
    EXPECT_FLOAT_EQ(engine.rawTimeStep, 0.1f);
}

TEST(EngineTimeTest, FrameRateUpdatesAtMostOncePerFrame) {
    kxEngine engine;
    engine.ApplyFrameTime(2.5f);
    EXPECT_FLOAT_EQ(engine.framesPerSecond, 1.0f / 2.5f);
    EXPECT_FLOAT_EQ(engine.fpsAccumulator, 1.5f);
    engine.ApplyFrameTime(0.1f);
    EXPECT_FLOAT_EQ(engine.framesPerSecond, 1.0f / 1.6f);
}

TEST_F(EngineTest, CommandsAreFoundStackFirstThenCurrentThenEngine) {
    std::vector<std::string> ran;
    FunctionCommand inStack(u"WHO", [&](const WString&) { ran.push_back("stack"); });
    FunctionCommand inCurrent(u"who", [&](const WString&) { ran.push_back("current"); });
    FunctionCommand onlyCurrent(u"MINE", [&](const WString& a) { ran.push_back("mine " + ToNarrow(a)); });
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    a.AddCommand(&inStack);
    b.AddCommand(&inCurrent);
    b.AddCommand(&onlyCurrent);
    Engine.SetMLP(&a, true);
    Engine.PushMLP(&b, true);
    EXPECT_TRUE(Engine.ExecuteCommand(u"Who", u""));
    EXPECT_TRUE(Engine.ExecuteCommand(u"mine", u"x y"));
    EXPECT_FALSE(Engine.ExecuteCommand(u"NOBODY", u""));
    EXPECT_EQ(ran, (std::vector<std::string>{"stack", "mine x y"}));
    EXPECT_EQ(onlyCurrent.owner, &b);
}

TEST_F(EngineTest, PendingLinesRunAtTheEndOfTheFrame) {
    std::vector<std::string> ran;
    FunctionCommand echo(u"ECHO", [&](const WString& a) {
        ran.push_back("[" + ToNarrow(a) + "]");
        if (a == u"again") {
            Engine.AddPendingLine(u"ECHO more"); // appended while running: runs in the same call
        }
    });
    TestModule a("A", &journal);
    a.AddCommand(&echo);
    Engine.SetMLP(&a, true);
    LogCapture log;
    Engine.AddPendingLine(u"ECHO ");
    Engine.AddPendingLine(u"ECHO  two");
    Engine.AddPendingLine(u"ECHO again");
    Engine.AddPendingLine(u"UNKNOWN x");
    Engine.RunPendingLines();
    EXPECT_EQ(ran, (std::vector<std::string>{"[]", "[ two]", "[again]", "[more]"}));
    EXPECT_TRUE(log.Contains(u"Command not recognized"));
    EXPECT_TRUE(Engine.PendingCommandLines.empty());
}
