// The application's loop over Qt's events and win32's queue, and the layer's window handles.

#include "platform/mfc/App.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/Testing.h"
#include "platform/win32/Window.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// Sits in the range from WM_USER upwards that SdlProc records; the SDL test's own messages,
// WM_USER + 2 and + 3, stay clear of it.
constexpr UINT WM_PING = win32::WM_USER + 1;

// Records the idle count before running the hook, so a hook that ends the loop still leaves its
// own pass in counts.
class IdleApp : public CWinApp {
public:
    BOOL OnIdle(LONG count) override {
        counts.push_back(count);
        if (onIdle) {
            onIdle(count);
        }
        // With answerFalse set the base class is not asked, and FALSE ends the idle sequence after
        // count 0. Otherwise the base class decides whether another idle pass follows.
        return answerFalse ? FALSE : CWinApp::OnIdle(count);
    }
    std::vector<LONG> counts;
    std::function<void(LONG)> onIdle;
    bool answerFalse = false;
};

// A plain top-level window that counts the pings it gets.
class PingWindow : public CWnd {
public:
    // A ping is answered here with 0 and does not reach the base class; other messages keep their
    // normal handling.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_PING) {
            ++pings;
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    std::atomic<int> pings{0};
};

// An SDL window of win32 that records what it gets.
std::vector<UINT> sdlMessages;
// Runs inside SdlProc. A test that sets it with references to its own locals must clear it before
// they go away.
std::function<void(UINT)> onSdlMessage;

// Records a message before calling the hook, because the hook may run a modal loop that enters
// this procedure again. That keeps sdlMessages in order of arrival.
win32::LRESULT SdlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= win32::WM_USER) {
        sdlMessages.push_back(message);
        if (onSdlMessage) {
            onSdlMessage(message);
        }
        return 0;
    }
    return win32::DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class on the first call and again only if that failed. The window is created
// without WS_VISIBLE and belongs to the caller, who destroys it.
HWND MakeSdlWindow() {
    static bool registered = false;
    if (!registered) {
        win32::WNDCLASSW c{};
        c.lpfnWndProc = SdlProc;
        c.lpszClassName = u"LoopTestSdl";
        registered = win32::RegisterClassW(&c) != 0;
    }
    return win32::CreateWindowExW(0, u"LoopTestSdl", u"sdl", win32::WS_OVERLAPPEDWINDOW, 10, 10, 200, 150,
                                  nullptr, nullptr, nullptr, nullptr);
}

// The id must match the one given to CDialog in the modal test.
const DialogTemplate EMPTY_DIALOG{9001,
                                  u"Waiting",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                  0,
                                  0,
                                  120,
                                  60,
                                  u"MS Sans Serif",
                                  8,
                                  {{WC_BUTTON, u"OK", IDOK, 35, 40, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP}},
                                  {}};

// Idle runs with 0, 1 and 2, and the pass for 2 starts a thread that posts a ping 40 ms later. The
// ping ends the wait and restarts idle at 0, where the hook quits with 3, hence the counts 0, 1,
// 2, 0.
TEST(Loop, IdlesZeroOneTwoThenWaitsUntilAMessageFromAnotherThread) {
    IdleApp app;
    PingWindow window;
    ASSERT_TRUE(window.CreateEx(0, u"Ping", u"ping", WS_POPUP, RECT{0, 0, 50, 50}, nullptr, 0));
    std::thread poster;
    long passesAtWait = 0;
    app.onIdle = [&](LONG count) {
        // The joinable check lets the thread start once; assigning to a std::thread that is still
        // joinable would terminate the process.
        if (count == 2 && !poster.joinable()) {
            passesAtWait = ui::LoopPasses();
            poster = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                win32::PostMessageW(window.m_hWnd, WM_PING, 0, 0);
            });
        }
        // The count is 0 on the very first pass too, so the ping tells the restarted sequence from
        // the first one.
        if (count == 0 && window.pings == 1) {
            PostQuitMessage(3);
        }
    };
    EXPECT_EQ(app.Run(), 3);
    poster.join();
    EXPECT_EQ(app.counts, (std::vector<LONG>{0, 1, 2, 0}));
    EXPECT_EQ(window.pings, 1);
    // The wait of 40 ms took a few bounded waits, not a spin.
    const long waited = ui::LoopPasses() - passesAtWait;
    EXPECT_GE(waited, 2);
    EXPECT_LE(waited, 12);
    window.DestroyWindow();
}

// The quit is posted from the stopper thread while the loop has nothing else to do, so it must
// reach a loop that runs on the test's thread.
TEST(Loop, AnIdleLoopAnsweringFalseWakesAtMostAHundredTimesASecond) {
    IdleApp app;
    app.answerFalse = true;
    const long before = ui::LoopPasses();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PostQuitMessage(0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app.Run(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_EQ(app.counts, (std::vector<LONG>{0}));
    // The limit follows the measured time: a run of 0.2 s allows 20 passes plus 3 spare.
    EXPECT_LE(double(ui::LoopPasses() - before), 100.0 * seconds + 3.0);
}

// WM_USER + 2 reaches the hook through Run, and the hook opens the dialog. The dialog's script
// posts WM_USER + 3, the modal loop delivers it to the same hook, EndDialog lets DoModal return
// IDOK, and the hook then quits Run with 7.
TEST(Loop, RunDispatchesWin32MessagesToAnSdlWindowAndModalLoopsPumpThemWithoutIdle) {
    RegisterDialogTemplate(&EMPTY_DIALOG);
    IdleApp app;
    HWND sdl = MakeSdlWindow();
    ASSERT_NE(sdl, nullptr);
    sdlMessages.clear();
    CDialog dialog(9001);
    std::size_t idleBeforeModal = 0;
    INT_PTR modalResult = 0;
    onSdlMessage = [&](UINT message) {
        if (message == win32::WM_USER + 2) {
            // Inside Run: a modal dialog that only win32's queue can end.
            idleBeforeModal = app.counts.size();
            // The script has to be set up before DoModal, which does not return until the dialog
            // has ended.
            ui::ScriptModal({ui::Call([&](HWND) { win32::PostMessageW(sdl, win32::WM_USER + 3, 0, 0); })});
            modalResult = dialog.DoModal();
            EXPECT_EQ(app.counts.size(), idleBeforeModal);
            PostQuitMessage(7);
        } else if (message == win32::WM_USER + 3) {
            dialog.EndDialog(IDOK);
        }
    };
    win32::PostMessageW(sdl, win32::WM_USER + 2, 0, 0);
    EXPECT_EQ(app.Run(), 7);
    onSdlMessage = nullptr;
    EXPECT_EQ(sdlMessages, (std::vector<UINT>{win32::WM_USER + 2, win32::WM_USER + 3}));
    EXPECT_EQ(modalResult, IDOK);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    win32::DestroyWindow(sdl);
}

TEST(Handles, AnswerForQtWindowsUntilDestroyedAndFollowTheForeground) {
    PingWindow window;
    ASSERT_TRUE(
        window.CreateEx(0, u"Ping", u"qt", WS_POPUP | WS_CAPTION, RECT{300, 300, 500, 400}, nullptr, 0));
    // Keeps the handle's value, since m_hWnd is null after the window is destroyed and the old
    // value is still needed for the last checks.
    const HWND qt = window.m_hWnd;
    EXPECT_TRUE(win32::IsWindow(qt));
    EXPECT_EQ(CWnd::FromHandle(qt), &window);
    EXPECT_EQ(win32::SendMessageW(qt, WM_PING, 0, 0), 0);
    EXPECT_EQ(window.pings, 1);
    // Hidden windows cannot come to the front.
    EXPECT_FALSE(win32::SetForegroundWindow(qt));
    window.ShowWindow(win32::SW_SHOW);
    HWND sdl = MakeSdlWindow();
    win32::ShowWindow(sdl, win32::SW_SHOW);
    EXPECT_EQ(win32::GetForegroundWindow(), sdl);
    EXPECT_TRUE(win32::SetForegroundWindow(qt));
    EXPECT_EQ(win32::GetForegroundWindow(), qt);
    EXPECT_TRUE(win32::SetForegroundWindow(sdl));
    EXPECT_EQ(win32::GetForegroundWindow(), sdl);
    // A click on the Qt window brings it to the front.
    ui::MouseClick(qt, POINT{20, 20});
    ui::Pump();
    EXPECT_EQ(win32::GetForegroundWindow(), qt);
    // win32's DestroyWindow reaches the Qt window too.
    EXPECT_TRUE(win32::DestroyWindow(qt));
    EXPECT_FALSE(win32::IsWindow(qt));
    EXPECT_EQ(window.m_hWnd, nullptr);
    EXPECT_FALSE(win32::PostMessageW(qt, WM_PING, 0, 0));
    win32::DestroyWindow(sdl);
    ui::Pump();
}

TEST(Loop, AfxWinInitRefusesASecondThread) {
    // This thread made the Qt application: once more is fine here, refused on another thread.
    EXPECT_TRUE(AfxWinInit(0, nullptr));
    EXPECT_TRUE(IsLayerThread());
    // Both results start out true, so the expected false values can only come from the other
    // thread.
    BOOL other = TRUE;
    bool otherIsLayer = true;
    std::thread([&] {
        other = AfxWinInit(0, nullptr);
        otherIsLayer = IsLayerThread();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_FALSE(otherIsLayer);
}

// A window's handlers get the library's arguments.
class InputWindow : public CWnd {
public:
    // The handlers just store their arguments and do not call the base class.
    void OnLButtonDown(UINT flags, CPoint point) override {
        downFlags = flags;
        down = point;
    }
    void OnLButtonUp(UINT flags, CPoint) override { upFlags = flags; }
    BOOL OnMouseWheel(UINT, short delta, CPoint) override {
        wheel += delta;
        return TRUE;
    }
    void OnKeyDown(UINT key, UINT repeat, UINT) override {
        keys.push_back(key);
        repeats = repeat;
    }
    void OnChar(UINT ch, UINT, UINT) override { chars.push_back(ch); }
    UINT downFlags = 0;
    // Starts at a value the test does not expect, so a missing button-up cannot pass for flags of
    // 0.
    UINT upFlags = 99;
    CPoint down;
    int wheel = 0;
    std::vector<UINT> keys;
    std::vector<UINT> chars;
    UINT repeats = 0;
};

TEST(Handles, WindowsGetMouseFlagsWheelNotchesAndVirtualKeys) {
    InputWindow window;
    ASSERT_TRUE(
        window.CreateEx(0, u"Input", u"input", WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 250}, nullptr, 0));
    ui::MouseClick(window.m_hWnd, POINT{30, 40});
    // The left button counts as held in its own down message and as released in its up message.
    EXPECT_EQ(window.downFlags, UINT(win32::MK_LBUTTON));
    EXPECT_EQ(window.upFlags, 0u);
    EXPECT_EQ(window.down.x, 30);
    EXPECT_EQ(window.down.y, 40);
    ui::MouseWheel(window.m_hWnd, POINT{30, 40}, -2);
    // Two notches backwards at 120 units each give -240, whether they come as one message or two.
    EXPECT_EQ(window.wheel, -240);
    ui::Key(window.m_hWnd, 0, 'A');
    ui::Key(window.m_hWnd, 0, win32::VK_F1);
    EXPECT_EQ(window.keys, (std::vector<UINT>{'A', UINT(win32::VK_F1)}));
    EXPECT_EQ(window.repeats, 1u);
    // The A key gives virtual key 'A' but the character 'a', and F1 gives a key message with no
    // character.
    EXPECT_EQ(window.chars, (std::vector<UINT>{'a'}));
    window.DestroyWindow();
    ui::Pump();
}

} // namespace
