/*
 * Feeds scripted keyboard, mouse and controller events to the input system and checks what it
 * reports frame by frame. A test queues events on the source, moves the system cursor or posts
 * window messages, then calls Frame; Update turns these into key edges, held states, axes and a
 * cursor in virtual coordinates. The source has to be installed before the input system is set up,
 * and TearDown undoes the setup in a set order because window, console variables and engine
 * pointers are shared by all tests in the process. The later tests add text listeners, key names,
 * force feedback and key bindings to the same setup.
 */
#include "core/input/DirectInputSystem.h"

#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Language.h"
#include "core/NameId.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/input/ForceFeedback.h"
#include "core/input/InputTextListener.h"
#include "core/input/KeyBindings.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullVideo.h"
#include "core/tests/TempFolder.h"
#include "platform/dinput8/ScriptedEventSource.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr float FRAME = 1.0f / 60.0f;
constexpr std::uint32_t KEY_A = 30;
constexpr std::uint32_t KEY_F1 = 59;
// Keys, mouse and joysticks share one range of codes: keyboard codes lie below 255, mouse buttons
// start at 255, movement and wheel take 263 to 268, and each joystick has 144 codes from 269 on.
constexpr std::uint32_t MOUSE0 = 255;
constexpr std::uint32_t JOYSTICK0 = 269;

class TextField : public InputTextListener {
public:
    // Counts the frames in which this listener was served, which tells whether Update still
    // reaches it.
    void OnTextFrame() override { ++frames; }
    int frames = 0;
};

dinput::ControllerDesc Wheel(bool autocenter = true) {
    dinput::ControllerDesc d;
    d.name = u"Test Wheel";
    d.product = {0x00011234, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
    d.instance = {0xABCDEF01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    d.axisMask = (1u << dinput::AXIS_X) | (1u << dinput::AXIS_Y) | (1u << dinput::AXIS_RZ);
    d.buttons = 12;
    d.povs = 1;
    d.forceFeedback = true;
    d.forceFeedbackAxes = 1;
    // Sets one bit for each effect type, so the wheel accepts whatever kind of effect a file asks
    // for.
    d.effectTypes = (1u << dinput::HapticEffect::TYPE_COUNT) - 1;
    d.gain = true;
    // With false the device has no autocenter to turn off, which leads setup to its "failed
    // removing autocenter" message.
    d.autocenter = autocenter;
    return d;
}

class DirectInputSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because the fixture is built anew for each test, while the window handlers stay
        // registered for the whole process.
        static bool registered = false;
        if (!registered) {
            RegisterWindowHandlers();
            registered = true;
        }
        dinput::SetEventSource(&source);
    }
    void TearDown() override {
        // The input system goes first, as it was set up with the window that is destroyed below.
        // The global pointers are then cleared so that no later test reaches a deleted object.
        input.reset();
        TheInputSystem = nullptr;
        Engine.input = nullptr;
        Engine.video = nullptr;
        // Console variables outlive the test; left at 800 x 600 they would hide what happens
        // without a virtual size.
        ConsoleVariables.Set(u"VirtualRTx", u"");
        ConsoleVariables.Set(u"VirtualRTy", u"");
        if (window != nullptr) {
            // The handle must be read before reset deletes the object that holds it; the native
            // window is then destroyed by its own call.
            win32::HWND handle = window->handle;
            window.reset();
            win32::DestroyWindow(handle);
        }
        // The source is a member of this fixture, so the pointer to it has to go before the
        // fixture does.
        dinput::SetEventSource(nullptr);
    }
    // A shown window and an input system set up for it.
    void Start(const win32::RECT& client, bool fullScreen, bool frame = false) {
        window.reset(static_cast<kxWindow*>(CreateAppWindow(u"Input test", client, fullScreen, frame)));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), fullScreen));
    }
    void Frame() { input->Update(FRAME); }

    dinput::ScriptedEventSource source;
    std::unique_ptr<kxWindow> window;
    std::unique_ptr<DirectInputSystem> input;
    NullVideo video;
};

} // namespace

TEST_F(DirectInputSystemTest, KeyPressedAndReleasedWithinOneFrame) {
    Start({0, 0, 640, 480}, true);
    source.Key(KEY_A, true);
    // Press and release arrive in one update. Both edges must be reported although the key ends up
    // released, or a quick tap would be lost.
    source.Key(KEY_A, false);
    Frame();
    EXPECT_TRUE(input->KeyWentDown(KEY_A));
    EXPECT_TRUE(input->KeyWentUp(KEY_A));
    EXPECT_EQ(input->KeyState(KEY_A), 0);
    source.Key(KEY_A, true);
    Frame();
    EXPECT_TRUE(input->KeyWentDown(KEY_A));
    EXPECT_FALSE(input->KeyWentUp(KEY_A));
    EXPECT_EQ(input->KeyState(KEY_A), 1);
    // A frame without events clears the edge but keeps the state: the key is still held.
    Frame();
    EXPECT_FALSE(input->KeyWentDown(KEY_A));
    EXPECT_EQ(input->KeyState(KEY_A), 1);
}

TEST_F(DirectInputSystemTest, HeldKeyRepeatsAfterTheDelayAtTheInterval) {
    Start({0, 0, 640, 480}, true);
    Frame();
    source.Key(KEY_A, true);
    std::vector<int> fired;
    std::vector<int> held;
    for (int frame = 0; frame < 45; ++frame) { // 0.75 seconds
        Frame();
        // Asked once a frame: true on the press, again after 0.5 s (30 frames), then every 0.1 s
        // (6 frames). The ranges below leave room for the time at which the press is counted
        // within its frame.
        if (input->KeyRepeat(KEY_A, 0.5f, 0.1f)) {
            fired.push_back(frame);
        }
        // KeyHeld is also true on the press itself and then stays false until the delay has
        // passed, so frame 0 is followed by one near 30.
        if (input->KeyHeld(KEY_A, 0.5f)) {
            held.push_back(frame);
        }
    }
    ASSERT_GE(fired.size(), 3u);
    EXPECT_EQ(fired[0], 0); // the press
    EXPECT_GE(fired[1], 30);
    EXPECT_LE(fired[1], 37);
    for (std::size_t i = 2; i < fired.size(); ++i) {
        EXPECT_GE(fired[i] - fired[i - 1], 5);
        EXPECT_LE(fired[i] - fired[i - 1], 7);
    }
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0], 0);
    EXPECT_GE(held[1], 29);

    source.Key(KEY_A, false);
    Frame();
    // Even with no delay and no interval, a released key does not repeat.
    EXPECT_FALSE(input->KeyRepeat(KEY_A, 0.0f, 0.0f));
}

TEST_F(DirectInputSystemTest, MouseMovementAndWheelCodes) {
    Start({0, 0, 640, 480}, true);
    source.MouseMove(-3, 4);
    source.MouseWheel(1); // away from the user
    Frame();
    EXPECT_EQ(input->GetMouseMove()[0], -3.0f);
    EXPECT_EQ(input->GetMouseMove()[1], 4.0f);
    // One notch is 120, and turning the wheel away from the user counts as negative.
    EXPECT_EQ(input->GetMouseMove()[2], -120.0f);
    // The codes come in pairs, negative direction first: x at 263 and 264, y at 265 and 266, the
    // wheel at 267 and 268. With x = -3, y = 4 and the wheel at -120, the ones to fire are 263,
    // 266 and 267.
    const std::pair<std::uint32_t, bool> codes[] = {{263, true}, {264, false}, {265, false},
                                                    {266, true}, {267, true},  {268, false}};
    for (const auto& [code, down] : codes) {
        EXPECT_EQ(input->KeyWentDown(code), down) << code;
        // Movement has no release: a code goes down for one frame, with no up edge and no held
        // state.
        EXPECT_FALSE(input->KeyWentUp(code)) << code;
        EXPECT_EQ(input->KeyState(code), 0) << code;
    }
    Frame();
    EXPECT_FALSE(input->KeyWentDown(267));
}

TEST_F(DirectInputSystemTest, WindowedCursorIsScaledToVirtualCoordinatesAndClamped) {
    ConsoleVariables.Set(u"VirtualRTx", u"800");
    ConsoleVariables.Set(u"VirtualRTy", u"600");
    Engine.video = &video;
    Start({100, 50, 1700, 1250}, false, true); // a 1600 x 1200 client area inside a frame
    struct Case {
        int x, y;
        std::int32_t cursorX, cursorY;
        bool inside;
    };
    // Positions are taken from the client area's origin at (100, 50) and divided by 1600 / 800 =
    // 2: x = 1000 gives 500. Results outside are held at the edges, so 1700 gives 800 instead of
    // 850 and a negative offset gives 0.
    const Case cases[] = {
        {100 + 1000, 50 + 300, 500, 150, true},  {100, 50, 0, 0, true}, // the top-left corner is inside
        {100 + 1600, 50, 800, 0, false},                                // the right edge is not
        {100 + 1700, 50 + 300, 800, 150, false}, {0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        win32::SetCursorPos(c.x, c.y);
        Frame();
        EXPECT_EQ(input->GetCursor()[0], c.cursorX) << c.x;
        EXPECT_EQ(input->GetCursor()[1], c.cursorY) << c.x;
        EXPECT_EQ(input->cursorInside, c.inside ? 1 : 0) << c.x;
    }
    EXPECT_EQ(input->GetCursorScale()[0], 2.0f);
    EXPECT_EQ(input->GetCursorScale()[1], 2.0f);

    // Buttons pressed outside the window never go down.
    source.MouseButton(0, true);
    Frame();
    EXPECT_FALSE(input->KeyWentDown(MOUSE0));
    EXPECT_EQ(input->KeyState(MOUSE0), 0);
    // Now inside the client area, where presses count again.
    win32::SetCursorPos(600, 400);
    source.MouseButton(0, false);
    source.MouseButton(1, true);
    Frame();
    EXPECT_TRUE(input->KeyWentDown(MOUSE0 + 1));
    // A release is reported even though its press outside was ignored. Only presses depend on
    // where the cursor is.
    EXPECT_TRUE(input->KeyWentUp(MOUSE0));
    EXPECT_EQ(input->KeyState(MOUSE0 + 1), 1);

    // SetCursor puts the system cursor back at the point, scaled by the device's back buffer, not by
    // a VideoMode that the device no longer has.
    ConsoleVariables.Set(u"VideoMode", u"1600x1200@32");
    const std::int32_t point[2] = {400, 300};
    // 400 * 1600 / 800 = 800 and 300 * 1200 / 600 = 600 from the client origin. Going by the
    // VideoMode just set would give 400 and 300.
    input->SetCursor(point);
    win32::POINT p{};
    win32::GetCursorPos(&p);
    EXPECT_EQ(p.x, 100 + 800);
    EXPECT_EQ(p.y, 50 + 600);
    // Different factors for the two axes show that each is scaled by itself: 400 * 1600 / 400 =
    // 1600, but 300 * 1200 / 1200 = 300.
    video.backBuffer[0] = 400;
    video.backBuffer[1] = 1200;
    input->SetCursor(point);
    win32::GetCursorPos(&p);
    EXPECT_EQ(p.x, 100 + 1600);
    EXPECT_EQ(p.y, 50 + 300);
    // TearDown does not touch VideoMode, so the test sets it back to the usual size itself.
    ConsoleVariables.Set(u"VideoMode", u"800x600@32");
}

TEST_F(DirectInputSystemTest, FullScreenCursorFollowsTheMouseWithinTheVirtualArea) {
    ConsoleVariables.Set(u"VirtualRTx", u"800");
    ConsoleVariables.Set(u"VirtualRTy", u"600");
    Start({0, 0, 1024, 768}, true);
    // In full screen the cursor is the sum of the mouse's movements, starting at (0, 0). One step
    // of the mouse is one virtual unit, whatever the size of the window.
    source.MouseMove(30, 40);
    Frame();
    EXPECT_EQ(input->GetCursor()[0], 30);
    EXPECT_EQ(input->GetCursor()[1], 40);
    EXPECT_EQ(input->GetCursorScale()[0], 1.0f);
    source.MouseMove(-100, 1000);
    Frame();
    // 30 - 100 is held at 0 and 40 + 1000 at 600. The far limit itself can be reached; it is 600,
    // not 599.
    EXPECT_EQ(input->GetCursor()[0], 0);
    EXPECT_EQ(input->GetCursor()[1], 600);
}

// VirtualRTx and VirtualRTy unset, empty or not positive: the menus' 800 x 600, never a 0 x 0 range that
// holds the cursor in the top-left corner.
TEST_F(DirectInputSystemTest, WithoutAVirtualSizeTheCursorMovesOver800By600) {
    const std::pair<const char16_t*, const char16_t*> settings[] = {
        {nullptr, nullptr}, {u"", u""}, {u"0", u"-5"}, {u"abc", nullptr}};
    for (const auto& [width, height] : settings) {
        // Erased, not set to an empty text, because a variable that does not exist and one that is
        // empty are separate cases here.
        ConsoleVariables.entries.erase(u"VirtualRTx");
        ConsoleVariables.entries.erase(u"VirtualRTy");
        if (width != nullptr) {
            ConsoleVariables.Set(u"VirtualRTx", width);
        }
        if (height != nullptr) {
            ConsoleVariables.Set(u"VirtualRTy", height);
        }
        // A new input system in each round puts the cursor back to (0, 0), which the first
        // movement below relies on.
        input = std::make_unique<DirectInputSystem>();
        // The window is made in the first round only, by Start, which also makes its own input
        // system; later rounds set up the new one for the same window.
        if (window == nullptr) {
            Start({0, 0, 1024, 768}, true);
        } else {
            ASSERT_TRUE(input->Init(window.get(), true));
        }
        source.MouseMove(30, 40);
        Frame();
        EXPECT_EQ(input->GetCursor()[0], 30);
        EXPECT_EQ(input->GetCursor()[1], 40);
        source.MouseMove(2000, 2000);
        Frame();
        EXPECT_EQ(input->GetCursor()[0], 800);
        EXPECT_EQ(input->GetCursor()[1], 600);
        // Counts from the held position (800, 600), so it gives 300 and 500. What went past the
        // edge in the step before is not remembered.
        source.MouseMove(-500, -100);
        Frame();
        EXPECT_EQ(input->GetCursor()[0], 300);
        EXPECT_EQ(input->GetCursor()[1], 500);
    }
}

// A window of another size than 800 x 600 with the variables unset: the client area maps onto 800 x 600.
TEST_F(DirectInputSystemTest, AWindowedCursorWithoutAVirtualSizeMapsTheClientAreaOnto800By600) {
    ConsoleVariables.entries.erase(u"VirtualRTx");
    ConsoleVariables.entries.erase(u"VirtualRTy");
    Engine.video = &video;
    Start({200, 100, 1224, 868}, false, true); // a 1024 x 768 client area inside a frame
    struct Case {
        int x, y;
        std::int32_t cursorX, cursorY;
    };
    // The factor is 1024 / 800 = 1.28 on both axes and fractions are dropped: 512 / 1.28 = 400,
    // while 1023 / 1.28 = 799.2 becomes 799.
    const Case cases[] = {
        {200, 100, 0, 0},
        {200 + 512, 100 + 384, 400, 300},
        {200 + 1023, 100 + 767, 799, 599},
        {200 + 128, 100 + 768 / 4, 100, 150},
        {200 + 3000, 100 + 3000, 800, 600}, // outside: held at the far edge
    };
    for (const Case& c : cases) {
        win32::SetCursorPos(c.x, c.y);
        Frame();
        EXPECT_EQ(input->GetCursor()[0], c.cursorX) << c.x;
        EXPECT_EQ(input->GetCursor()[1], c.cursorY) << c.y;
    }
    EXPECT_FLOAT_EQ(input->GetCursorScale()[0], 1024.0f / 800.0f);
    EXPECT_FLOAT_EQ(input->GetCursorScale()[1], 768.0f / 600.0f);
}

TEST_F(DirectInputSystemTest, TextListenersGetTypedCharactersButNotTheConsoleKey) {
    Start({0, 0, 640, 480}, true);
    TheInputSystem = input.get();
    TextField name;
    TextField digits;
    digits.allowedCharacters = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9'};
    input->AddListener(&name);
    input->AddListener(&digits); // now in front
    EXPECT_EQ(name.registered, 1);
    // The letter is refused by the allowed characters, the 5 is taken, the first backspace (8)
    // removes it, the second finds nothing to remove, and the 7 remains.
    input->TypeChar(u'a');
    input->TypeChar(u'5');
    input->TypeChar(8);
    input->TypeChar(8); // at the start: nothing
    input->TypeChar(u'7');
    EXPECT_EQ(digits.text, u"7");
    EXPECT_EQ(digits.cursorPosition, 1);
    EXPECT_TRUE(input->RemoveListener(&digits));
    // Removing a listener that is no longer registered reports false and does no harm.
    EXPECT_FALSE(input->RemoveListener(&digits));
    EXPECT_EQ(digits.registered, 0);

    // The cursor stands between the two letters, so a typed character has to be inserted and not
    // added at the end.
    name.text = u"ab";
    name.cursorPosition = 1;
    for (char16_t c : std::u16string(u"`x~")) {
        // Posted to the window instead of calling TypeChar, because the console key's characters
        // are held back on this way: of the three only the x arrives.
        win32::PostMessageW(window->handle, win32::WM_CHAR, c, 1);
    }
    // Posted messages wait in the queue, so nothing is typed before this call.
    window->PumpMessages();
    EXPECT_EQ(name.text, u"axb");
    EXPECT_EQ(name.cursorPosition, 2);
    Frame();
    EXPECT_EQ(name.frames, 1);
    EXPECT_EQ(digits.frames, 0);
    // The listener is a local variable; it must be taken out before it is destroyed, as the input
    // system would otherwise keep a pointer to it.
    input->RemoveListener(&name);
}

// Key names take their texts from the language: a language file with the texts KeyName uses.
TEST_F(DirectInputSystemTest, KeyNames) {
    Start({0, 0, 640, 480}, true);
    const TempFolder content;
    content.Write("Misc/Keys.KXL", LanguageFileBytes(1, {{32769, u"Key"},
                                                         {32770, u"Left Mouse Button"},
                                                         {32783, u"Mouse Wheel Down"},
                                                         {32784, u"Joystick"},
                                                         {32785, u"X Axis -"},
                                                         {32791, u"Button"}}));
    FolderProvider provider(content.Prefix());
    // Put in front so that this folder is searched first. It is taken out again after loading,
    // because the provider is a local variable.
    FileProviders.insert(FileProviders.begin(), &provider);
    RegisterLanguageService(&EngineLanguageService());
    Engine.LoadLanguage(u"Keys");
    FileProviders.erase(FileProviders.begin());
    // A and F1 need no text from the file, and a key without a name shows its number. Joysticks
    // and buttons count from 1 in names: 144 + 9 is the second joystick's button 10. Axis codes
    // start after the 128 buttons.
    const std::pair<std::uint32_t, const char16_t*> names[] = {
        {KEY_A, u"A"},
        {KEY_F1, u"F1"},
        {84, u"Key 84"},
        {MOUSE0, u"Left Mouse Button"},
        {268, u"Mouse Wheel Down"},
        {JOYSTICK0, u"Joystick1 Button 1"},
        {JOYSTICK0 + 144 + 9, u"Joystick2 Button 10"},
        {JOYSTICK0 + 128, u"Joystick1 X Axis -"},
    };
    for (const auto& [code, name] : names) {
        EXPECT_EQ(input->KeyName(code), name) << code;
    }
    // A text the language lacks shows its key.
    EXPECT_EQ(input->KeyName(JOYSTICK0 + 129), u"Joystick1 Undefined key ^132786^7");
    // The text table and the language service are shared by the process, so both are put back to
    // hold nothing of this test's language.
    Engine.textTable.clear();
    Engine.language = Language(Engine.textTable);
    RegisterLanguageService(nullptr);
}

TEST_F(DirectInputSystemTest, LostKeyboardLeavesNoKeyDown) {
    Start({0, 0, 640, 480}, true);
    source.Key(KEY_A, true);
    Frame();
    ASSERT_EQ(input->KeyState(KEY_A), 1);
    win32::WNDCLASSW c{};
    c.lpfnWndProc = win32::DefWindowProcW;
    c.lpszClassName = u"OtherApplication";
    win32::RegisterClassW(&c);
    // Another visible window takes the foreground, and with it the keyboard, from the input
    // system's window.
    win32::HWND other =
        win32::CreateWindowExW(0, u"OtherApplication", u"", win32::WS_POPUP | win32::WS_VISIBLE, 0, 0, 10, 10,
                               nullptr, nullptr, nullptr, nullptr);
    Frame();
    // No release event was sent: the state must be cleared because the keyboard is lost, or the
    // key would seem held for as long as the other window is in front.
    EXPECT_EQ(input->KeyState(KEY_A), 0);
    // The window has to go before its class, since a class with a window still open cannot be
    // unregistered.
    win32::DestroyWindow(other);
    win32::UnregisterClassW(u"OtherApplication", nullptr);
    win32::SetForegroundWindow(window->handle);
    Frame(); // acquired again
    source.Key(KEY_A, false);
    source.Key(KEY_F1, true);
    Frame();
    EXPECT_TRUE(input->KeyWentDown(KEY_F1));
}

TEST_F(DirectInputSystemTest, JoysticksAreSetUpAndRead) {
    source.AddController(Wheel(false));
    // Made before Start, because the messages about the joystick are written during setup.
    LogCapture log;
    Start({0, 0, 640, 480}, true);
    ASSERT_EQ(input->JoystickCount(), 1);
    EXPECT_TRUE(log.Contains("ENGINE: Setting up joystick 0"));
    EXPECT_TRUE(log.Contains("ENGINE: Joystick 0 failed removing autocenter"));
    EXPECT_TRUE(log.Contains("ENGINE: Joystick 0 set up"));

    // The two ends of the raw range, 32767 and -32768, must become exactly 1 and -1 although they
    // differ in size.
    source.SetAxis(0, dinput::AXIS_X, 32767);
    source.SetAxis(0, dinput::AXIS_RZ, -32768);
    source.SetButton(0, 3, true);
    Frame();
    EXPECT_FLOAT_EQ(input->GetJoystickAxes(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(input->GetJoystickAxis(0, 4), -1.0f);
    EXPECT_TRUE(input->KeyWentDown(JOYSTICK0 + 3));
    EXPECT_EQ(input->KeyState(JOYSTICK0 + 3), 1);
    EXPECT_FALSE(input->KeyWentDown(JOYSTICK0 + 144 + 3)); // no second joystick
    EXPECT_EQ(input->KeyState(JOYSTICK0 + 130), 0);        // not a button
    // A joystick or axis that does not exist reads as 0, so callers may ask without checking the
    // count first.
    EXPECT_EQ(input->GetJoystickAxes(1)[0], 0.0f);
    EXPECT_EQ(input->GetJoystickAxis(-1, 0), 0.0f);

    WString name;
    std::uint32_t product = 0;
    std::uint32_t instance = 0;
    ASSERT_TRUE(input->GetJoystickInfo(0, name, product, instance));
    EXPECT_EQ(name, u"Test Wheel");
    const dinput::GUID productGuid = Wheel().product;
    const dinput::GUID instanceGuid = Wheel().instance;
    // The two numbers are hashes over the 16 bytes of each GUID, so the same device gets the same
    // numbers every time.
    EXPECT_EQ(product, HashBytes(0, &productGuid, 16));
    EXPECT_EQ(instance, HashBytes(0, &instanceGuid, 16));
    EXPECT_FALSE(input->GetJoystickInfo(1, name, product, instance));

    // Init again starts from scratch.
    ASSERT_TRUE(input->Init(window.get(), true));
    EXPECT_EQ(input->JoystickCount(), 1);
}

TEST_F(DirectInputSystemTest, ForceFeedbackEffectSetsPlayAndScaleTheirEffects) {
    TempFolder folder;
    folder.Write("Rumble.FFE", "[Effect]\nName=Engine\nType=Sine\nMagnitude=8000\n"
                               "[Effect]\nName=Kerb\nType=ConstantForce\nMagnitude=3000\n");
    source.AddController(Wheel());
    Start({0, 0, 640, 480}, true);
    LogCapture log(0);
    // The caller owns the returned set. A set also comes back when the joystick or the file is
    // missing; it is then just without a joystick or without effects.
    std::unique_ptr<ForceFeedbackEffectSet> set(input->LoadForceFeedback(0, folder.Prefix() + u"Rumble.FFE"));
    ASSERT_EQ(set->effects.size(), 2u);
    EXPECT_EQ(log.lines, (std::vector<WString>{u"1", u"2", u"1", u"2"}));
    set->Start();
    const auto& played = source.controllers[0].effects;
    ASSERT_EQ(played.size(), 2u);
    EXPECT_TRUE(played[0].running);
    EXPECT_EQ(played[0].iterations, dinput::INFINITE);
    EXPECT_EQ(played[0].effect.magnitude, 8000u);

    // 0.5 of DirectInput's full 10000. The value replaces the magnitudes 8000 and 3000 from the
    // file instead of scaling them, and it serves the sine's magnitude as well as the constant
    // force's level.
    set->SetMagnitude(0.5f, true);
    EXPECT_EQ(played[0].effect.magnitude, 5000u);
    EXPECT_EQ(played[1].effect.level, 5000);
    set->SetMagnitude(-3.0f, false); // kept for the next download
    EXPECT_EQ(played[1].effect.level, 5000);
    // The gain is held to 1, that is 10000. This download also carries the -3 kept from the call
    // before, held to -1, so the level becomes -10000.
    set->SetGain(2.0f, true);
    EXPECT_EQ(played[1].effect.gain, 10000u);
    EXPECT_EQ(played[1].effect.level, -10000);
    set->Stop();
    EXPECT_FALSE(played[0].running);
    // Deleting the set must free its effects on the device too, not only stop them.
    set.reset();
    EXPECT_TRUE(source.controllers[0].effects[0].destroyed);

    std::unique_ptr<ForceFeedbackEffectSet> nothing(
        input->LoadForceFeedback(3, folder.Prefix() + u"Rumble.FFE"));
    EXPECT_EQ(nothing->joystick, nullptr);
    // There is no joystick 3, so starting this set does nothing and it does not count as playing.
    nothing->Start();
    EXPECT_EQ(nothing->playing, 0);
    log.lines.clear();
    std::unique_ptr<ForceFeedbackEffectSet> missing(
        input->LoadForceFeedback(0, folder.Prefix() + u"None.FFE"));
    EXPECT_TRUE(missing->effects.empty());
    // The number is 0x80070002 read as a signed value, the Windows result code for a file that was
    // not found.
    EXPECT_TRUE(log.Contains("None.FFE failed -> -2147024894"));
}

TEST_F(DirectInputSystemTest, BindingOfAFedKeyRunsItsCommand) {
    Start({0, 0, 640, 480}, true);
    // Engine.Input below reads its keys through this pointer; TearDown clears it again.
    Engine.input = input.get();
    WString ran;
    FunctionCommand command(u"KXINPUTTEST", [&ran](const WString& arguments) { ran = u"ran " + arguments; });
    Engine.AddCommand(&command);
    // Key, edge, then the command with its arguments: a binding to DOWN runs on the press, not
    // while the key is held.
    GetBindCommand().Execute(u"KXK_F1 DOWN KXINPUTTEST now");
    source.Key(KEY_F1, true);
    Engine.Input(FRAME);
    // The command is seen to have run only after this call, which works through the lines that
    // Input left waiting.
    Engine.RunPendingLines();
    EXPECT_EQ(ran, u"ran now");
    ran.clear();
    Engine.Input(FRAME); // held, not pressed again
    Engine.RunPendingLines();
    EXPECT_TRUE(ran.empty());
    // Bindings outlive the test, so they are all removed here, and the command is taken out before
    // the local object it points to is destroyed.
    GetUnbindCommand().Execute(u"ALL");
    Engine.RemoveCommand(&command);
}
