/*
 * Drives the engine's frame steps by hand and checks their order. Test modules, a console and an
 * input listener write each call into one shared journal, and the tests compare it line by line.
 * Modules reach the engine through SetMLP and PushMLP; UpdateMLP then runs input, updates and
 * stack popping, and RenderModules draws using the result. Other tests cover frame timing, command
 * lookup, queued command lines, throttling and a stop requested early. Most work on the global
 * engine, so whatever a test attaches to it must be detached before the test's locals are
 * destroyed.
 */
#include "core/Engine.h"

#include "core/EngineConsole.h"
#include "core/Thread.h"
#include "core/console/CommandQueue.h"
#include "core/console/ConsoleCommand.h"
#include "core/input/InputSystem.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullInput.h"
#include "core/tests/NullVideo.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Records what the engine asks of it into a shared journal.
class TestModule : public MLP {
public:
    // The engine sees the wide name, while the label goes into the journal. The journal is
    // borrowed and must outlive the module.
    TestModule(const char* moduleName, std::vector<std::string>* journal) : log(journal) {
        name = WidenString(moduleName);
        label = moduleName;
    }
    void Update(float) override {
        log->push_back(label + ".Update");
        // The hook runs after the entry is written, so a module switch made inside it appears in
        // the journal after this module's Update line.
        if (onUpdate) {
            onUpdate();
        }
    }
    void Render() override { log->push_back(label + ".Render"); }
    void Input(float) override {
        log->push_back(label + ".Input");
        if (onInput) {
            onInput();
        }
    }
    void Activate() override { log->push_back(label + ".Activate"); }
    void Deactivate() override { log->push_back(label + ".Deactivate"); }
    void OnPop() override { log->push_back(label + ".OnPop"); }

    std::vector<std::string>* log;
    std::string label;
    std::function<void()> onUpdate;
    std::function<void()> onInput;
};

// A video device that counts clears and keeps the statistics lines, so the drawing step shows.
class CountingVideo : public NullVideo {
public:
    void Clear(float, float, float, float, float, std::uint32_t) override { ++clears; }
    void DrawStatisticsLine(const WString& text, float, float y) override { lines.push_back({text, y}); }

    int clears = 0;
    std::vector<std::pair<WString, float>> lines;
};

// Keys that went down this frame, as the test sets them.
class KeyInput : public NullInput {
public:
    // The code is looked up afresh on each call, so a key counts as pressed until the test changes
    // the list.
    bool KeyWentDown(std::uint32_t code) override {
        return std::find(down.begin(), down.end(), code) != down.end();
    }
    std::vector<std::uint32_t> down;
};

// The console as the engine sees it: shown between Activate and Deactivate.
class TestConsole : public EngineConsole {
public:
    explicit TestConsole(std::vector<std::string>* journal) : log(journal) {}
    bool IsShown() const override { return shown; }
    void ConsoleInput(float) override { log->push_back("Console.Input"); }
    void Activate() override {
        shown = true;
        log->push_back("Console.Activate");
    }
    void Deactivate() override {
        shown = false;
        log->push_back("Console.Deactivate");
    }

    std::vector<std::string>* log;
    bool shown = false;
};

class JournalListener : public InputListener {
public:
    explicit JournalListener(std::vector<std::string>* journal) : log(journal) {}
    void OnInputFrame() override { log->push_back("Listener"); }
    std::vector<std::string>* log;
};

// A fresh engine state for each test: the global engine, emptied.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
        Engine.engineFlags = kxEngine::ENGINE_RUNNING | kxEngine::ENGINE_STACK_MODE;
        // The engine keeps only a pointer to this member, which is destroyed with the fixture;
        // TearDown must reset it first.
        Engine.video = &video;
        Engine.timeStep = 0.01f;
    }
    void TearDown() override {
        Engine.video = nullptr;
        Engine.moduleStack.clear();
        Engine.currentModule = nullptr;
    }
    // Does one frame without input devices, timing or throttling. Updating comes first because
    // RenderModules needs to know whether a module was updated.
    void Step() {
        bool updated = false;
        bool switched = false;
        Engine.UpdateMLP(updated, switched);
        Engine.RenderModules(updated);
    }

    std::vector<std::string> journal;
    CountingVideo video;
};

} // namespace

TEST_F(EngineTest, PushedModuleDrawsOverTheOldOneUntilOpaque) {
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    Engine.SetMLP(&a, true);
    Engine.PushMLP(&b, true);
    // The push deactivates A and puts it on the stack, but A gets no OnPop yet: it is still needed
    // as the picture under B.
    EXPECT_EQ(journal, (std::vector<std::string>{"A.Activate", "A.Deactivate", "B.Activate"}));
    ASSERT_EQ(Engine.moduleStack.size(), 1u);
    journal.clear();

    Step(); // B fading in: A drawn under it
    EXPECT_EQ(journal, (std::vector<std::string>{"B.Update", "A.Render", "B.Render"}));
    journal.clear();

    // A fade of 1 means B covers the screen. A is popped after B's update and before drawing, so
    // it no longer appears in the render lines.
    b.fade = 1.0f;
    Step(); // B opaque: A leaves the stack
    EXPECT_EQ(journal, (std::vector<std::string>{"B.Update", "A.OnPop", "B.Render"}));
    EXPECT_TRUE(Engine.moduleStack.empty());
}

TEST_F(EngineTest, KeptModulesStayButAreNotDrawnUnderAnOpaqueOne) {
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    // The first flag keeps A on the stack once B is opaque; the second lets it go on updating
    // there, ahead of the current module. Neither gets it drawn, because B hides it.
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
        // A moves to the stack here. The next push moves B on top of it and leaves C current.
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
    // The old module is deactivated before the new one is activated, and then the stack is popped
    // from the bottom up. A gets OnPop for its stack entry although it is now current. It has no
    // Update line, since a module that becomes current during the update waits for the next step.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"C.Update", "C.Deactivate", "A.Activate", "A.OnPop", "B.OnPop"}));
    EXPECT_TRUE(Engine.moduleStack.empty());
}

TEST_F(EngineTest, NoModuleClearsTheScreen) {
    // Both flags start as true to show that UpdateMLP writes them even when there is no module.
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
    // Each line has its own height: the texture line stays at 140 although nothing is drawn
    // between it and the frame rate at 20.
    EXPECT_EQ(video.lines[0], (std::pair<WString, float>{u"60.0000", 20.0f}));
    EXPECT_EQ(video.lines[1].second, 140.0f);
}

TEST(EngineTimeTest, TimeStepIsAWeightedMeanOfTheNewestFrames) {
    kxEngine engine;
    // With one sample the newest frame alone sets the step.
    engine.sampleCount = 1;
    engine.ApplyFrameTime(0.02f);
    EXPECT_FLOAT_EQ(engine.timeStep, 0.02f);

    engine.sampleCount = 3;
    engine.ApplyFrameTime(0.01f);
    engine.ApplyFrameTime(0.02f);
    engine.ApplyFrameTime(0.04f);
    // Each older frame has half the weight of the next one: 0.04 * 1 + 0.02 * 0.5 + 0.01 * 0.25 =
    // 0.0525, divided by the weights' sum 1.75. The first frame of 0.02 has dropped out of the
    // three samples.
    EXPECT_NEAR(engine.timeStep, 0.03f, 1e-6f); // (0.04 + 0.01 + 0.0025) / 1.75

    engine.timeScale = 2.0f;
    engine.sampleCount = 1;
    engine.ApplyFrameTime(0.05f);
    EXPECT_FLOAT_EQ(engine.timeStep, 0.1f);
    // The raw step carries the time scale as well: 0.05 * 2 = 0.1.
    EXPECT_FLOAT_EQ(engine.rawTimeStep, 0.1f);
}

TEST(EngineTimeTest, FrameRateUpdatesAtMostOncePerFrame) {
    kxEngine engine;
    engine.ApplyFrameTime(2.5f);
    EXPECT_FLOAT_EQ(engine.framesPerSecond, 1.0f / 2.5f);
    // Only one second is taken off per frame, so 2.5 leaves 1.5. The next frame brings it to 1.6
    // and the rate is computed again at once, with a single frame counted over 1.6 seconds.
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
    // Both modules know this name in different case. A lies on the stack and is asked first, so
    // the command of the current module does not run.
    EXPECT_TRUE(Engine.ExecuteCommand(u"Who", u""));
    EXPECT_TRUE(Engine.ExecuteCommand(u"mine", u"x y"));
    EXPECT_FALSE(Engine.ExecuteCommand(u"NOBODY", u""));
    EXPECT_EQ(ran, (std::vector<std::string>{"stack", "mine x y"}));
    // Adding a command records the module as its owner.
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
    // Only one blank separates the name from the arguments; the second one stays part of the
    // argument, as "[ two]" shows.
    Engine.AddPendingLine(u"ECHO  two");
    Engine.AddPendingLine(u"ECHO again");
    Engine.AddPendingLine(u"UNKNOWN x");
    Engine.RunPendingLines();
    // The line added by the running command is handled before RunPendingLines returns, so its loop
    // must cope with the list growing. The unknown line is logged and the list still ends up
    // empty.
    EXPECT_EQ(ran, (std::vector<std::string>{"[]", "[ two]", "[again]", "[more]"}));
    EXPECT_TRUE(log.Contains(u"Command not recognized"));
    EXPECT_TRUE(Engine.PendingCommandLines.empty());
}

TEST_F(EngineTest, InputGoesToTheConsoleOrTheModuleAndListeners) {
    KeyInput keys;
    TestConsole console(&journal);
    JournalListener listener(&journal);
    TestModule a("A", &journal);
    Engine.input = &keys;
    Engine.console = &console;
    // TearDown does not restore the input, console or listeners, so this test saves the listeners
    // and puts all three back itself.
    const std::vector<InputListener*> savedListeners = Engine.inputListeners;
    Engine.inputListeners = {&listener};
    Engine.SetMLP(&a, false);
    auto frame = [&](std::vector<std::uint32_t> down) {
        keys.down = std::move(down);
        journal.clear();
        Engine.Input(0.01f);
        // Returns a copy, so each comparison sees the entries of its own frame only.
        return journal;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(frame({}), (Lines{"A.Input", "Listener"}));
    EXPECT_EQ(frame({KEY_ESCAPE}), (Lines{"A.Input", "Listener"})); // Escape opens nothing
    // The key press that opens the console is withheld from the module, but the listeners still
    // get this frame.
    EXPECT_EQ(frame({KEY_CONSOLE}), (Lines{"Console.Activate", "Listener"}));
    EXPECT_EQ(frame({}), (Lines{"Console.Input"})); // open: no module input, no listeners
    // The closing key is used up: neither ConsoleInput, the module nor the listeners see this
    // frame.
    EXPECT_EQ(frame({KEY_ESCAPE}), (Lines{"Console.Deactivate"}));
    frame({KEY_CONSOLE});
    EXPECT_EQ(frame({KEY_CONSOLE}), (Lines{"Console.Deactivate"}));

    // "Console 0": the key does nothing, and an open console hears nothing.
    Engine.consoleKeyEnabled = false;
    EXPECT_EQ(frame({KEY_CONSOLE}), (Lines{"A.Input", "Listener"}));
    // Setting the field directly opens the console without an Activate line in the journal.
    console.shown = true;
    EXPECT_EQ(frame({KEY_ESCAPE}), Lines{});
    console.shown = false;
    Engine.consoleKeyEnabled = true;

    // A module with NoEngineInput gets no input step at all.
    a.flags = MLP::MLP_NO_ENGINE_INPUT;
    journal.clear();
    bool updated = false;
    bool switched = false;
    Engine.UpdateMLP(updated, switched);
    // The listener is still registered but missing here, so the flag skips the whole input step
    // and not just the module's part.
    EXPECT_EQ(journal, (Lines{"A.Update"}));

    Engine.input = nullptr;
    Engine.console = nullptr;
    Engine.inputListeners = savedListeners;
}

TEST_F(EngineTest, ASwitchDuringInputToAnOpaqueModulePopsKeptModulesToo) {
    NullInput input;
    Engine.input = &input;
    TestModule a("A", &journal);
    TestModule b("B", &journal);
    TestModule c("C", &journal);
    a.flags = MLP::MLP_KEEP_ON_STACK;
    // With false the new module's Activate is not called; the old module's Deactivate still is, as
    // the journal below shows.
    Engine.SetMLP(&a, false);
    Engine.PushMLP(&b, false);
    c.fade = 1.0f;
    b.onInput = [&] { Engine.SetMLP(&c, false); };
    journal.clear();
    bool updated = false;
    bool switched = false;
    Engine.UpdateMLP(updated, switched);
    EXPECT_TRUE(switched);
    // The switch comes before the update, so C is updated in the same step and B is not. A is
    // popped in spite of its keep flag, unlike when a pushed module merely becomes opaque. B was
    // current and not on the stack, so it gets no OnPop.
    EXPECT_EQ(journal, (std::vector<std::string>{"B.Input", "B.Deactivate", "A.OnPop", "C.Update"}));
    EXPECT_TRUE(Engine.moduleStack.empty());
    Engine.input = nullptr;
}

TEST_F(EngineTest, ThrottlePausesInTheBackgroundOnly) {
    class BackgroundVideo : public NullVideo {
    public:
        bool IsWindowInFront() override { return front; }
        bool front = false;
    } background;
    Engine.video = &background;
    auto throttled = [](float sleepTime, float timeStep) {
        Engine.sleepTime = sleepTime;
        Engine.timeStep = timeStep;
        HiResTimer timer;
        timer.Start();
        Engine.Throttle();
        return timer.Elapsed();
    };
    // The limit lies a little under 50 ms to leave room for timer error. Only the lower bound is
    // checked, since a sleep may last longer than asked.
    EXPECT_GE(throttled(0.0f, 0.01f), 0.045f);  // SLEEPTIME 0 in the background: 50 ms
    EXPECT_LT(throttled(-1.0f, 0.01f), 0.045f); // the default never sleeps
    EXPECT_LT(throttled(0.0f, 0.2f), 0.045f);   // slow frames get no pause
    Engine.sleepTime = -1.0f;
}

// A stop requested while the engine is not running must be remembered until StartRunning, which
// would otherwise set the running flag and lose it. The test uses no fixture, so it saves and
// restores the flags itself.
TEST(EngineRunTest, AStopRequestedBeforeStartUpEndsTheRunAfterIt) {
    const std::uint32_t saved = Engine.engineFlags;
    Engine.engineFlags = 0;
    Engine.RequestStop(); // the service's stop while the program starts
    Engine.StartRunning();
    EXPECT_FALSE(Engine.IsRunning());
    Engine.StartRunning(); // the request was used up
    EXPECT_TRUE(Engine.IsRunning());
    Engine.engineFlags = saved;
}
