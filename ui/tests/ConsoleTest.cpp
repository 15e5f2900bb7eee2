// The graphical console: the log line list and its rebuild (also while another thread logs), the
// command line's history and echo, the fade, and the console opened, typed into and closed through the
// engine's input step.

#include "core/Engine.h"
#include "core/Window.h"
#include "core/input/DirectInputSystem.h"
#include "core/tests/LogCapture.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "platform/win32/Window.h"
#include "render/BufferPools.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/tests/DemoContent.h"
#include "render/tests/SpriteDevice.h"
#include "ui/ConsoleInput.h"
#include "ui/ConsoleLines.h"
#include "ui/GUIConsole.h"
#include "ui/GameMenu.h"
#include "ui/MultiList.h"
#include "ui/TextButton.h"
#include "ui/tests/MenuFixture.h"
#include "ui/tests/TestInput.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

const RegistryName UserValueProbeName("UserValueProbe");

// Records the UserValue of every update it is sent.
class UserValueProbe : public EngineObject<UserValueProbe, MessageHandler, UserValueProbeName> {
public:
    UserValueProbe() {
        // The handler table belongs to the class and not to the object, so it needs filling only
        // for the first probe.
        HandlerTable<UserValueProbe>::Get().FillOnce([](HandlerTable<UserValueProbe>& table) {
            table.Add(kxGameMenuUpdateName.id,
                      &DispatchMenuMessage<UserValueProbe, kxGameMenuUpdate, &UserValueProbe::OnUpdate>);
        });
    }
    void OnUpdate(kxGameMenuUpdate& payload) { values.push_back(payload.UserValue); }
    std::vector<std::uint32_t> values;
};

// Repeats answer as presses; the keys are those that went down this frame.
class ConsoleTestKeyInput : public TestInput {
public:
    // The delays are ignored, so a cursor key acts in the very frame it is pressed and a test
    // needs no waiting time.
    bool KeyRepeat(std::uint32_t code, float, float) override { return down.count(code) != 0; }
};

// The menu fixture with a sprite renderer on the in-memory device as the engine's video, and the
// console's menu files.
class ConsoleFixture : public MenuFixture {
protected:
    ConsoleFixture() : device(800, 600) {}
    // The base sets up first, since the menu files are written into its folder. The renderer, the
    // device and the engine's globals must be connected before a console is activated, because
    // opening and drawing the menu go through them.
    void SetUp() override {
        MenuFixture::SetUp();
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        // Only the address of silentTag is used; it is an int and must not be read as a shader.
        device.silentShader = reinterpret_cast<ShaderInstance*>(&silentTag);
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        // The tests rely on this layout: the panel's Update function is the probe, the list is the
        // panel's first child, and the text button shows the command line's text.
        WriteMenu("Console.kxMenu", R"(<Menu><kxPanel><Size x="800" y="300"/><Update Func="UserValueProbe"/>
            <kxMultiList><Size x="700" y="100"/><Items Func="kxConsoleLines" Template="Line.kxMenu"/></kxMultiList>
            <kxTextButton><Pos x="10" y="280"/><Text Func="kxConsoleInput"/></kxTextButton></kxPanel></Menu>)");
        WriteMenu("Line.kxMenu", R"(<kxTextButton><Pos x="5" y="7"/></kxTextButton>)");
        // The name has to be the one in the panel's Update element, or the probe hears nothing.
        RegisterMenuFuncAs(&probe, u"UserValueProbe");
    }
    // Undoes SetUp so that no global outlives what it points to: the probe leaves the registry
    // before it is destroyed, and the renderer goes last, after the engine's pointers, the clip
    // stack and the device's buffer pools.
    void TearDown() override {
        UnregisterMenuFunc(&probe);
        {
            // The inner block frees the lock before the base's TearDown runs. The pending lines
            // are global and would otherwise show up in the next test.
            CriticalSectionLock hold(Engine.ConsoleLock);
            Engine.PendingCommandLines.clear();
        }
        MenuFixture::TearDown();
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        device.ReleaseBufferPools(true);
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the lock.
    static std::vector<WString> Pending() {
        CriticalSectionLock hold(Engine.ConsoleLock);
        return Engine.PendingCommandLines;
    }

    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    UserValueProbe probe;
    int silentTag = 0;
};

std::vector<WString> TextsOf(const std::vector<kxGameMenuItem*>& children) {
    std::vector<WString> texts;
    for (kxGameMenuItem* child : children) {
        // A child of another type gives "?", so a wrong item fails the comparison of texts instead
        // of being cast to a button.
        texts.push_back(child->IsA(kxTextButtonName.id) ? static_cast<kxTextButton*>(child)->Text : u"?");
    }
    return texts;
}

TEST(ConsoleLines, After305MessagesTheNewest301Stay) {
    kxConsoleLines lines;
    EXPECT_EQ(lines.name, u"kxEngine default graphical console");
    for (int i = 0; i < 305; ++i) {
        lines.Write(Format("line %d", i));
    }
    // The list holds 301 lines. Of the numbers 0 to 304 the first four are dropped, which leaves 4
    // as the oldest.
    ASSERT_EQ(lines.lines.size(), 301u);
    EXPECT_EQ(lines.lines.front(), u"line 4");
    EXPECT_EQ(lines.lines.back(), u"line 304");
}

using ConsoleLinesTest = ConsoleFixture;

TEST_F(ConsoleLinesTest, RebuildLoadsTheFirstLineCopiesTheRestAndFollowsTheList) {
    kxConsoleLines lines;
    lines.lines = {u"one", u"^1two", u"three"};
    std::vector<kxGameMenuItem*> children;
    kxMenuItemUpdateItems payload;
    payload.Params = Params({{u"Template", u"Line.kxMenu"}});
    // The rebuild works directly on the caller's vector, replacing what it holds.
    payload.Children = &children;
    lines.OnUpdateItems(payload);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(TextsOf(children), (std::vector<WString>{u"one", u"^1two", u"three"}));
    // The copies take the text button's own fields, not its position.
    for (std::size_t i = 0; i < 3; ++i) {
        auto* line = static_cast<kxTextButton*>(children[i]);
        // Only the first line was loaded from the template and has its x of 5; the copies start at
        // 0. The height is set for every line, 20 pixels each, so even the template's y of 7 gives
        // way to 0.
        EXPECT_EQ(line->Pos.x, i == 0 ? 5.0f : 0.0f);
        EXPECT_EQ(line->Pos.y, 20.0f * static_cast<float>(i));
    }
    // The template's item left the menu store: the list owns its lines.
    for (const auto& held : MenuStore()) {
        // If the store still held the item, it would be deleted twice: by the store and by the
        // list's owner, here the loop further down.
        EXPECT_NE(held.get(), children[0]);
    }
    // Fewer lines than before: the rebuild must also drop the two children that have no line any
    // more.
    lines.lines = {u"only"};
    lines.OnUpdateItems(payload);
    EXPECT_EQ(TextsOf(children), (std::vector<WString>{u"only"}));
    for (kxGameMenuItem* child : children) {
        delete child;
    }
    // The pointers are dead after the loop, and the next rebuild would otherwise find them in the
    // vector.
    children.clear();
    // A template that loads nothing adds no line.
    for (const char16_t* missing : {u"", u"Missing.kxMenu"}) {
        // An empty name and a missing file are treated alike.
        payload.Params = Params({{u"Template", missing}});
        lines.OnUpdateItems(payload);
        EXPECT_TRUE(children.empty());
    }
}

TEST_F(ConsoleLinesTest, AWorkerThreadLogsWhileTheListIsRebuilt) {
    // On the heap, so that the test can end the sink's life itself while the logger still exists.
    kxConsoleLines* lines = new kxConsoleLines();
    // From here on every logged line, from whatever thread, is written into the list that the main
    // thread is reading.
    GetLogger()->AddSink(lines);
    std::vector<kxGameMenuItem*> children;
    kxMenuItemUpdateItems payload;
    payload.Params = Params({{u"Template", u"Line.kxMenu"}});
    payload.Children = &children;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            LogPrintf("worker %d", i);
        }
        done = true;
    });
    int rebuilds = 0;
    // At least three rebuilds, even when the worker has finished before the loop begins.
    while (!done || rebuilds < 3) {
        lines->OnUpdateItems(payload);
        ++rebuilds;
    }
    worker.join();
    // After the join nobody else logs, so one more rebuild has to match the list exactly. The
    // rebuilds inside the loop may each have missed later lines.
    lines->OnUpdateItems(payload);
    // 2000 messages are far more than the 301 the list keeps.
    EXPECT_EQ(children.size(), 301u);
    EXPECT_EQ(TextsOf(children), lines->Snapshot());
    EXPECT_EQ(TextsOf(children).back(), u"worker 1999");
    for (kxGameMenuItem* child : children) {
        delete child;
    }
    delete lines; // leaves the logger
}

// Drives the command line alone, without menu files or a device. Each test sends input messages by
// hand and reads the text, the history and the engine's pending lines.
class ConsoleInputTest : public ::testing::Test {
protected:
    void TearDown() override {
        CriticalSectionLock hold(Engine.ConsoleLock);
        Engine.PendingCommandLines.clear();
    }
    // Places the text directly instead of typing it, then presses Enter (key code 28) for one
    // frame.
    void Enter(const char16_t* line) {
        field.text = line;
        keys.down = {28};
        Input();
    }
    void Input() {
        kxGameMenuInput payload;
        payload.Stack = &stack;
        field.HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
        // A key lasts one message; left down, it would act again in the next Input call.
        keys.down.clear();
    }

    ConsoleTestKeyInput keys;
    MenuStack stack;
    kxConsoleInput field;
};

TEST_F(ConsoleInputTest, HistoryKeepsEachCommandOnceAndTheKeysStopAtBothEnds) {
    EXPECT_TRUE(field.IsA(kxTextFieldName.id));
    EXPECT_EQ(field.history, (std::vector<WString>{u""}));
    struct Step {
        const char16_t* entered; // null: a key instead
        std::uint32_t key;
        const char16_t* text;
        std::vector<WString> history;
        std::int32_t index;
    };
    // The history ends with an empty entry, and after each command the index points to it: {VER,
    // ""} gives 1, {VER, EXIT, ""} gives 2. Key 200 walks back to 1 and 0, key 208 forward again,
    // and the text always follows the entry reached. Blanks around a command are removed, as "
    // EXIT " shows.
    const Step steps[] = {
        {u"VER", 0, u"", {u"VER", u""}, 1},
        {u"  ", 0, u"", {u"VER", u""}, 1}, // blanks only: nothing but the cleared field
        {u" EXIT ", 0, u"", {u"VER", u"EXIT", u""}, 2},
        {u"VER", 0, u"", {u"EXIT", u"VER", u""}, 2},    // the same command twice stays once, newest
        {nullptr, 208, u"", {u"EXIT", u"VER", u""}, 2}, // down at the end stays
        {nullptr, 200, u"VER", {u"EXIT", u"VER", u""}, 1},
        {nullptr, 200, u"EXIT", {u"EXIT", u"VER", u""}, 0},
        {nullptr, 200, u"EXIT", {u"EXIT", u"VER", u""}, 0}, // up at the start stays
        {nullptr, 208, u"VER", {u"EXIT", u"VER", u""}, 1},
    };
    for (const Step& step : steps) {
        if (step.entered != nullptr) {
            Enter(step.entered);
        } else {
            keys.down = {step.key};
            Input();
        }
        EXPECT_EQ(field.text, step.text) << ToNarrow(step.entered ? step.entered : u"key");
        // Whatever replaced the text, the cursor has to stand behind its last character.
        EXPECT_EQ(field.cursorPosition, static_cast<std::int32_t>(field.text.size()));
        EXPECT_EQ(field.history, step.history);
        EXPECT_EQ(field.historyIndex, step.index);
    }
    CriticalSectionLock hold(Engine.ConsoleLock);
    // The history keeps VER once but both entries of it are run; the line of blanks was never
    // queued.
    EXPECT_EQ(Engine.PendingCommandLines, (std::vector<WString>{u"VER", u"EXIT", u"VER"}));
}

TEST_F(ConsoleInputTest, TheEchoMasksASecretValueButTheCommandKeepsIt) {
    // Marks the variable by name; its value is never given to the log filter beforehand.
    MarkVariableSecret(u"ConsoleTestSecret");
    LogCapture log;
    Enter(u"VAR ConsoleTestSecret hunter2");
    EXPECT_FALSE(log.Contains("hunter2"));
    // The variable's name stays readable in the echo, only the value is masked.
    EXPECT_TRUE(log.Contains("VAR ConsoleTestSecret "));
    Enter(u"VER");
    EXPECT_TRUE(log.Contains("VER"));
    CriticalSectionLock hold(Engine.ConsoleLock);
    // The masking concerns the echo alone: the queued command needs the real value to work.
    EXPECT_EQ(Engine.PendingCommandLines, (std::vector<WString>{u"VAR ConsoleTestSecret hunter2", u"VER"}));
}

TEST_F(ConsoleInputTest, TextShowsOnlyWhileFocused) {
    field.text = u"abc";
    kxMenuText text;
    // A text already in the payload, to show that an unfocused command line leaves it alone.
    text.Text = u"kept";
    field.HandleMessage(kxMenuTextName.id, &text, sizeof(text), 0);
    EXPECT_EQ(text.Text, u"kept");
    kxMenuActivate activate;
    activate.Stack = &stack;
    field.OnActivate(activate);
    field.HandleMessage(kxMenuTextName.id, &text, sizeof(text), 0);
    EXPECT_EQ(text.Text, u"abc");
    // Takes the field out of the stack and the input system before the test's objects are
    // destroyed.
    DeactivateMenuItem(&field, &stack);
}

using GUIConsoleTest = ConsoleFixture;

TEST_F(GUIConsoleTest, FadesInAndOutWithTheRootSlidingFromAbove) {
    TestInput input;
    kxGUIConsole console;
    EXPECT_EQ(console.name, u"kxGUIConsole");
    // Constructing the console is enough to make both functions known under the names that menu
    // files use.
    EXPECT_EQ(LookupMenuFunc(u"kxConsoleLines"), TheConsoleLines);
    EXPECT_EQ(LookupMenuFunc(u"kxConsoleInput"), TheConsoleInput);
    EXPECT_FALSE(console.IsShown());
    console.Activate();
    ASSERT_NE(console.menu, nullptr);
    ASSERT_NE(console.menu->Root, nullptr);
    EXPECT_TRUE(console.IsShown());
    // Even the first opening gives the command line the focus.
    EXPECT_EQ(TheConsoleInput->focused, 1);
    // The command line is the last entry of the focus list.
    EXPECT_EQ(console.menu->Stack.back(), TheConsoleInput);
    auto* root = static_cast<kxButton*>(console.menu->Root);
    // The fade moves by one per second, so half a second gives 0.5.
    console.Update(0.5f);
    EXPECT_EQ(console.fade, 0.5f);
    console.Render();
    // Half faded in, the root stands 300 pixels up, which is half of the device's height of 600.
    EXPECT_EQ(root->Pos.y, -300.0f);
    // 0.5 + 0.7 would be 1.2; the fade stops at 1 and the root is at its place.
    console.Update(0.7f);
    EXPECT_EQ(console.fade, 1.0f);
    console.Render();
    EXPECT_EQ(root->Pos.y, 0.0f);
    // The list holds the log lines, scrolled to the newest.
    LogPrintf("console test line");
    // A logged line reaches the list's children with the next update, not when it is written.
    console.Update(0.1f);
    auto* list = static_cast<kxMultiList*>(static_cast<kxPanel*>(console.menu->Root)->Children.at(0));
    ASSERT_FALSE(list->ItemArea.Children.empty());
    EXPECT_EQ(TextsOf(list->ItemArea.Children).back(), u"console test line");
    console.Deactivate();
    // The focus goes at once, while the console itself is still visible and fading.
    EXPECT_EQ(TheConsoleInput->focused, 0);
    // The fade falls at the same rate: 1 - 0.25 = 0.75, and the next full second stops at 0.
    console.Update(0.25f);
    EXPECT_EQ(console.fade, 0.75f);
    console.Update(1.0f);
    EXPECT_EQ(console.fade, 0.0f);
    console.Update(1.0f); // invisible: no update
    // The three updates while open carry 0 and the one during the fade-out carries 1. The update
    // that brings the fade to 0 no longer reaches the menu, and neither does the one after it.
    EXPECT_EQ(probe.values, (std::vector<std::uint32_t>{0, 0, 0, 1}));
}

TEST_F(GUIConsoleTest, TheDemoConsoleListsTheLogAndShowsTheCommandLine) {
    DemoContent content;
    TestInput input;
    kxGUIConsole console;
    console.Activate();
    ASSERT_NE(console.menu->Root, nullptr);
    ASSERT_TRUE(console.menu->Root->IsA(kxPanelName.id));
    kxMultiList* list = nullptr;
    kxTextButton* line = nullptr;
    // The children are found by type, because the demo menu may place them in any order, unlike
    // the fixture's own file.
    for (kxGameMenuItem* child : static_cast<kxPanel*>(console.menu->Root)->Children) {
        if (child->IsA(kxMultiListName.id)) {
            list = static_cast<kxMultiList*>(child);
        } else if (child->IsA(kxTextButtonName.id)) {
            line = static_cast<kxTextButton*>(child);
        }
    }
    ASSERT_NE(list, nullptr);
    ASSERT_NE(line, nullptr);
    LogPrintf("demo console line");
    console.Update(0.1f);
    ASSERT_FALSE(list->ItemArea.Children.empty());
    EXPECT_EQ(TextsOf(list->ItemArea.Children).back(), u"demo console line");
    // More lines than the list shows: it scrolls to the newest.
    for (int i = 0; i < 30; ++i) {
        LogPrintf("filler %d", i);
    }
    console.Update(0.1f);
    EXPECT_EQ(list->ItemArea.HasScrollBar, 1);
    // A fraction of 1 is the very end of the list.
    EXPECT_EQ(list->ItemArea.ScrollBar.GetFraction(), 1.0f);
    TheConsoleInput->text = u"VER";
    kxMenuText text;
    text.Item = line;
    // The button is asked for its text the way a menu asks it, which shows that its Text function
    // is the command line.
    line->HandleMessage(kxMenuTextName.id, &text, sizeof(text), 0);
    EXPECT_EQ(text.Text, u"VER");
    console.Deactivate();
}

TEST_F(GUIConsoleTest, AMissingMenuShowsNothing) {
    // Removes the file that SetUp wrote, so the menu is created but has no root.
    std::filesystem::remove(folder.path + "/Menu/Console.kxMenu");
    kxGUIConsole console;
    console.Activate();
    console.Update(1.0f);
    console.Render();
    // Update, drawing and input all have to cope with the null root.
    console.ConsoleInput(0.1f);
    EXPECT_EQ(console.menu->Root, nullptr);
    EXPECT_TRUE(device.draws.empty());
    console.Deactivate();
}

// Adds a real window and the DirectInput system, fed by a scripted event source, so that keys take
// the whole way through Engine.Input to the console.
class EngineConsoleKeyTest : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        static bool handlers = false;
        // The static flag survives the single tests: SetUp runs for each, but the window handlers
        // are registered only once in the process.
        if (!handlers) {
            RegisterWindowHandlers();
            handlers = true;
        }
        // Must be in place before Init, so that the input system meets the scripted source and not
        // the real devices.
        dinput::SetEventSource(&source);
        window.reset(
            static_cast<kxWindow*>(CreateAppWindow(u"Console test", {0, 0, 800, 600}, false, false)));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), false));
        TheInputSystem = input.get();
        Engine.input = input.get();
        Engine.console = &console;
    }
    // Takes things down in reverse: first the engine's pointers, then the input system while its
    // window still exists, then the window, and the event source after its user is gone.
    void TearDown() override {
        Engine.console = nullptr;
        Engine.input = nullptr;
        TheInputSystem = nullptr;
        input.reset();
        // The handle is saved first, since it is needed after the window object that holds it has
        // been deleted.
        win32::HWND handle = window->handle;
        window.reset();
        win32::DestroyWindow(handle);
        dinput::SetEventSource(nullptr);
        ConsoleFixture::TearDown();
    }
    // One input step with the key pressed, then one with it released.
    void Press(std::uint32_t key) {
        // The second step with the key up is needed so that the next Press of the same key counts
        // as a new one.
        source.Key(key, true);
        Engine.Input(0.02f);
        source.Key(key, false);
        Engine.Input(0.02f);
    }

    dinput::ScriptedEventSource source;
    std::unique_ptr<kxWindow> window;
    std::unique_ptr<DirectInputSystem> input;
    kxGUIConsole console;
};

TEST_F(EngineConsoleKeyTest, TheConsoleKeyOpensTypingReachesTheLineAndEnterRunsIt) {
    Press(KEY_CONSOLE);
    ASSERT_TRUE(console.IsShown());
    for (char16_t c : std::u16string(u"VER")) {
        // Characters go straight into the input system, which hands them to the field that has
        // registered for typing.
        input->TypeChar(c);
    }
    EXPECT_EQ(TheConsoleInput->text, u"VER");
    Press(28);
    EXPECT_TRUE(TheConsoleInput->text.empty());
    EXPECT_EQ(Pending(), (std::vector<WString>{u"VER"}));
    // The same key closes the console again.
    Press(KEY_CONSOLE);
    EXPECT_FALSE(console.IsShown());
    EXPECT_EQ(TheConsoleInput->focused, 0);
    // Closed: typing no longer reaches the line.
    input->TypeChar(u'x');
    EXPECT_TRUE(TheConsoleInput->text.empty());
    Press(KEY_CONSOLE);
    EXPECT_TRUE(console.IsShown());
    // Reopening has to register the command line for typing once more.
    input->TypeChar(u'x');
    EXPECT_EQ(TheConsoleInput->text, u"x");
}

// A line as long as a person types runs whole; one beyond the field's length is cut there, once logged.
TEST_F(EngineConsoleKeyTest, ALongTypedLineRunsWholeAndALongerOneIsCutAndLogged) {
    Press(KEY_CONSOLE);
    ASSERT_TRUE(console.IsShown());
    // 20 + 280 = 300 characters, well above the 64 that a text field takes by default.
    const WString line = u"VAR ConsoleLongLine " + WString(280, u'x');
    for (char16_t c : line) {
        input->TypeChar(c);
    }
    Press(28);
    EXPECT_EQ(Pending(), (std::vector<WString>{line}));

    LogCapture log;
    for (int i = 0; i < CONSOLE_LINE_CHARS + 50; ++i) {
        input->TypeChar(u'y');
        // Input steps run between the characters, as they would in play, so the cut has to hold
        // over many steps and still be logged only once.
        if (i % 100 == 0) {
            Engine.Input(0.02f);
        }
    }
    Press(28);
    const std::vector<WString> pending = Pending();
    // Nothing runs the queue here, so the line from the first half is still in it.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending.back(), WString(static_cast<std::size_t>(CONSOLE_LINE_CHARS), u'y'));
    const auto cuts = std::count_if(log.lines.begin(), log.lines.end(), [](const WString& text) {
        return text.find(u"Console line cut at 1023 characters") != WString::npos;
    });
    // Fifty characters beyond the limit make one log line, not fifty.
    EXPECT_EQ(cuts, 1);
}

} // namespace
