/*
 * Creates application windows, gives them messages and checks the rectangles, typed text and
 * engine state that follow. A posted message waits until PumpMessages takes it, while a sent one
 * is handled before the call returns. The tests share the global Engine and TheInputSystem, so the
 * fixture sets both up before a test and restores them after it. Windows made through the fixture
 * stay alive until its teardown.
 */
#include "core/Window.h"

#include "core/Engine.h"
#include "core/tests/NullInput.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// An input system that only records the characters it is given.
class TypingInput : public NullInput {
public:
    void TypeChar(char16_t character) override { typed.push_back(character); }

    std::u16string typed;
};

// Stops after `frames` updates by posting the window's close, as the system does when it is closed.
class ClosingModule : public MLP {
public:
    explicit ClosingModule(win32::HWND w) : window(w) { name = u"ClosingModule"; }
    void Update(float) override {
        // Comparing for equality posts the close once. It is posted and not sent, so the third
        // update ends normally and the next pump handles it.
        if (++updates == 3) {
            win32::PostMessageW(window, win32::WM_CLOSE, 0, 0);
        }
    }
    win32::HWND window;
    int updates = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a new fixture object, so only a static can remember that the handlers are
        // already registered.
        static bool registered = false;
        if (!registered) {
            RegisterWindowHandlers();
            registered = true;
        }
        // Tests that close a window clear this flag, and the next one must start with a running
        // engine.
        Engine.engineFlags |= kxEngine::ENGINE_RUNNING;
        TheInputSystem = &input;
    }
    void TearDown() override {
        // The input object is a member of the fixture, so the global pointer must not outlive it.
        TheInputSystem = nullptr;
        Engine.engineFlags |= kxEngine::ENGINE_RUNNING;
        for (auto& w : windows) {
            // The handle is copied first because reset destroys the object that holds it.
            win32::HWND handle = w->handle;
            w.reset();
            win32::DestroyWindow(handle);
        }
    }
    kxWindow* Make(const win32::RECT& rect, bool fullScreen, bool frame) {
        // The fixture owns the window from here on and callers get a plain pointer. It stays valid
        // when the vector grows, since only the owning pointers move.
        windows.emplace_back(
            static_cast<kxWindow*>(CreateAppWindow(u"Window test", rect, fullScreen, frame)));
        return windows.back().get();
    }

    TypingInput input;
    std::vector<std::unique_ptr<kxWindow>> windows;
};

} // namespace

TEST_F(WindowTest, StylesAndMarginsFollowFullScreenAndFrame) {
    struct Case {
        bool fullScreen;
        bool frame;
        win32::DWORD style;
        win32::DWORD exStyle;
        win32::RECT margins;
    };
    const Case cases[] = {
        {true, true, win32::WS_POPUP, win32::WS_EX_TOPMOST, {0, 0, 0, 0}}, // whatever WindowFrame says
        {true, false, win32::WS_POPUP, win32::WS_EX_TOPMOST, {0, 0, 0, 0}},
        {false, true, win32::WS_OVERLAPPEDWINDOW, 0, {8, 31, -8, -8}},
        {false, false, win32::WS_POPUP, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        kxWindow* w = Make({112, 84, 912, 684}, c.fullScreen, c.frame);
        ASSERT_NE(w->handle, nullptr);
        EXPECT_EQ(w->IsFullScreen(), c.fullScreen);
        EXPECT_EQ(w->style, c.style);
        EXPECT_EQ(w->exStyle, c.exStyle);
        EXPECT_EQ(w->margins.left, c.margins.left);
        EXPECT_EQ(w->margins.top, c.margins.top);
        EXPECT_EQ(w->margins.right, c.margins.right);
        EXPECT_EQ(w->margins.bottom, c.margins.bottom);
        // Margins are the client edge minus the window edge. With a frame, left is 112 - 8 = 104
        // and bottom is 684 + 8 = 692, so the window is larger than the client area that was asked
        // for.
        EXPECT_EQ(w->windowRect.left, 112 - c.margins.left);
        EXPECT_EQ(w->windowRect.bottom, 684 - c.margins.bottom);
        const win32::RECT client = w->GetClientArea();
        EXPECT_EQ(client.left, 112);
        EXPECT_EQ(client.top, 84);
        EXPECT_EQ(client.right, 912);
        EXPECT_EQ(client.bottom, 684);
        EXPECT_FALSE(win32::IsWindowVisible(w->handle)); // until Show
        EXPECT_EQ(static_cast<win32::DWORD>(win32::GetWindowLongW(w->handle, win32::GWL_EXSTYLE)), c.exStyle);
    }
}

TEST_F(WindowTest, CenterPlacesTheClientAreaInTheMiddleOfTheDesktop) {
    win32::RECT desktop{};
    ASSERT_TRUE(win32::GetWindowRect(win32::GetDesktopWindow(), &desktop));
    kxWindow* w = Make({0, 0, 800, 600}, false, true);
    w->Center(800, 600);
    // On a desktop of 1024 by 768 this gives (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84.
    // Other machines have other sizes, so the fixed numbers are compared only there.
    const win32::LONG left = (desktop.right - 800) / 2;
    const win32::LONG top = (desktop.bottom - 600) / 2;
    if (desktop.right == 1024 && desktop.bottom == 768) {
        EXPECT_EQ(left, 112);
        EXPECT_EQ(top, 84);
    }
    // Center takes the client size, so the frame lies outside it: 8 to the left, right and bottom
    // and 31 on top.
    EXPECT_EQ(w->windowRect.left, left - 8);
    EXPECT_EQ(w->windowRect.top, top - 31);
    EXPECT_EQ(w->windowRect.right, left + 808);
    EXPECT_EQ(w->windowRect.bottom, top + 608);
    win32::RECT actual{};
    ASSERT_TRUE(win32::GetWindowRect(w->handle, &actual));
    EXPECT_EQ(actual.left, w->windowRect.left);
    EXPECT_EQ(actual.bottom, w->windowRect.bottom);
}

TEST_F(WindowTest, ShowAndMovesKeepTheWindowRectangle) {
    kxWindow* w = Make({0, 0, 640, 480}, false, true);
    w->Show();
    EXPECT_TRUE(win32::IsWindowVisible(w->handle));
    EXPECT_EQ(win32::GetForegroundWindow(), w->handle);
    // Moved by the system: the move message brings the new rectangle.
    win32::MoveWindow(w->handle, 10, 20, 656, 519, win32::FALSE);
    // WM_MOVE carries the client origin, not the window's: 10 + 8 = 18 and 20 + 31 = 51. The
    // stored rectangle must come out as the outer one again, with its right edge at 10 + 656 =
    // 666.
    win32::PostMessageW(w->handle, win32::WM_MOVE, 0, win32::MAKELPARAM(18, 51));
    w->PumpMessages();
    EXPECT_EQ(w->windowRect.left, 10);
    EXPECT_EQ(w->windowRect.top, 20);
    EXPECT_EQ(w->windowRect.right, 666);
}

TEST_F(WindowTest, TypedCharactersReachTextInputButNotTheConsoleKeys) {
    kxWindow* w = Make({0, 0, 640, 480}, true, false);
    // Backquote, tilde, tab, both line ends and escape are dropped, while backspace and the
    // accented letter pass. The literal is split because the b would otherwise be read as another
    // hex digit of the escape before it.
    for (char16_t c : std::u16string(u"a`~\t\r\n\x1B"
                                     u"b\b\u00E9")) {
        win32::PostMessageW(w->handle, win32::WM_CHAR, c, 1);
    }
    w->PumpMessages();
    EXPECT_EQ(input.typed, u"ab\b\u00E9");
}

TEST_F(WindowTest, AltAloneEntersNoMenuAndClosingOnlyStopsTheEngine) {
    kxWindow* w = Make({0, 0, 640, 480}, false, true);
    w->Show();
    win32::PostMessageW(w->handle, win32::WM_SYSKEYUP, win32::VK_MENU, win32::KEY_RELEASED);
    w->PumpMessages();
    EXPECT_TRUE(Engine.IsRunning());
    // The messages below are sent directly and don't pass through PumpMessages, so the test opens
    // and closes the dispatch itself.
    BeginWindowDispatch(w);
    EXPECT_EQ(win32::SendMessageW(w->handle, win32::WM_SYSCOMMAND, win32::SC_KEYMENU, 0), 0);
    // The system's close command becomes WM_CLOSE, which ends the loop and leaves the window alone.
    win32::SendMessageW(w->handle, win32::WM_SYSCOMMAND, win32::SC_CLOSE, 0);
    EndWindowDispatch();
    EXPECT_FALSE(Engine.IsRunning());
    EXPECT_TRUE(win32::IsWindow(w->handle));
}

TEST_F(WindowTest, ClosingTheWindowEndsTheMainLoop) {
    kxWindow* w = Make({0, 0, 640, 480}, false, true);
    w->Show();
    ClosingModule module(w->handle);
    Engine.currentModule = &module;
    Engine.window = w;
    int frames = 0;
    // The limit of 100 ends the test if the close never takes effect.
    while (Engine.IsRunning() && frames < 100) {
        Engine.Frame();
        if (Engine.window != nullptr) {
            // The third frame posts the close and this pump handles it in the same pass, so the
            // count ends at 3 and not 4.
            Engine.window->PumpMessages();
        }
        ++frames;
    }
    // The module is a local object and the window goes in teardown, so the engine must let go of
    // both here.
    Engine.window = nullptr;
    Engine.currentModule = nullptr;
    EXPECT_EQ(frames, 3);
    EXPECT_FALSE(Engine.IsRunning());
}
