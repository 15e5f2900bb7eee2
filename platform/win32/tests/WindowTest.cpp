/*
 * Drives window classes, creation, the message queue, the cursor and the translation of SDL
 * events, and compares the messages that reach a window procedure. The procedure stores what it
 * gets in a shared list, so a test clears the list just before the step it checks and then
 * compares the order. Messages arrive either directly, inside the call that causes them, or from
 * the queue when Pump runs. The fixture registers the class and empties the queue before a test,
 * and afterwards destroys the windows made through it. Tests that push SDL events are skipped when
 * SDL video cannot start.
 */
#include "platform/win32/Window.h"

#include "platform/win32/Files.h"
#include "platform/win32/SDLWindow.h"

#include <SDL.h>
#include <climits>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

using namespace win32;

namespace {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Global because the window procedure is a plain function with no access to the fixture. Messages
// for all windows of the class land here in order of arrival.
std::vector<Received> received;
// What the procedure answers for WM_CREATE.
LRESULT createAnswer = 0;

// Records before answering, so messages that default handling sends in turn land after the one
// that caused them. WM_CREATE gets its answer from the test, and -1 makes the creation fail.
LRESULT RecordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    received.push_back({hwnd, message, wParam, lParam});
    if (message == WM_CREATE) {
        return createAnswer;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* const CLASS_NAME = u"WindowTestClass";

std::vector<UINT> Messages() {
    std::vector<UINT> out;
    for (const Received& r : received) {
        out.push_back(r.message);
    }
    return out;
}

bool Has(UINT message) {
    for (const Received& r : received) {
        if (r.message == message) {
            return true;
        }
    }
    return false;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive the fixture object, so they are reset by hand.
        received.clear();
        createAnswer = 0;
        WNDCLASSW c{};
        c.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
        c.lpfnWndProc = RecordProc;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = CLASS_NAME;
        ASSERT_NE(RegisterClassW(&c), 0);
        MSG m;
        // Throws away messages left by an earlier test without dispatching them, because tests
        // compare exact queue contents.
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    void TearDown() override {
        // The windows have to go first, since a class that still has windows cannot be
        // unregistered.
        for (HWND w : made) {
            DestroyWindow(w);
        }
        EXPECT_TRUE(UnregisterClassW(CLASS_NAME, GetModuleHandleW(nullptr)));
    }
    // The rectangle gives edges, not a size: the default runs from 100 to 900 and 50 to 650, a
    // window of 800 by 600. A failed creation returns null and is not kept for TearDown.
    HWND Make(DWORD style, DWORD exStyle = 0, RECT rect = {100, 50, 900, 650}, HWND parent = nullptr) {
        HWND w = CreateWindowExW(exStyle, CLASS_NAME, u"Window test", style, rect.left, rect.top,
                                 rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        if (w != nullptr) {
            made.push_back(w);
        }
        return w;
    }
    // Every waiting message, dispatched.
    std::vector<MSG> Pump() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            // Kept before dispatch, which may destroy the window. A WM_CHAR queued by
            // TranslateMessage is picked up by a later turn of the same loop.
            out.push_back(m);
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        return out;
    }
    static bool HaveVideo() { return StartSDLVideo(); }

    // Windows for TearDown to destroy. A test whose windows are all gone clears the list itself.
    std::vector<HWND> made;
};

} // namespace

TEST(WindowFrameTest, AdjustWindowRectExGrowsByTheFrameOfTheStyles) {
    struct Case {
        DWORD style;
        BOOL menu;
        DWORD exStyle;
        RECT frame; // left, top, right, bottom widths
    };
    // A caption adds 23 above the border, so the tops are 8 + 23 = 31 and 3 + 23 = 26, and a menu
    // adds 20 more, giving 51. With the second row, the rectangle below grows to 104, 53, 920,
    // 692.
    const Case cases[] = {
        {WS_POPUP, FALSE, WS_EX_TOPMOST, {0, 0, 0, 0}},
        {WS_OVERLAPPEDWINDOW, FALSE, 0, {8, 31, 8, 8}},
        {WS_OVERLAPPEDWINDOW, TRUE, 0, {8, 51, 8, 8}},
        {WS_CAPTION | WS_SYSMENU, FALSE, 0, {3, 26, 3, 3}},
        {WS_POPUP | WS_BORDER, FALSE, WS_EX_CLIENTEDGE, {3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        RECT r{112, 84, 912, 684};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
        EXPECT_EQ(112 - r.left, c.frame.left) << std::hex << c.style;
        EXPECT_EQ(84 - r.top, c.frame.top) << std::hex << c.style;
        EXPECT_EQ(r.right - 912, c.frame.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom - 684, c.frame.bottom) << std::hex << c.style;
    }
}

TEST(WindowFrameTest, DesktopAndStockObjects) {
    RECT desktop{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    // The desktop has a known size just in this mode; otherwise it depends on the machine.
    if (IsVirtualDesktop()) {
        EXPECT_EQ(desktop.left, 0);
        EXPECT_EQ(desktop.top, 0);
        EXPECT_EQ(desktop.right, 1024);
        EXPECT_EQ(desktop.bottom, 768);
    }
    EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION)), nullptr);
    EXPECT_NE(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW)), nullptr);
    // No system cursor has the number 1, so a null result shows that unknown numbers are refused.
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_NE(GetStockObject(NULL_BRUSH), nullptr);
    EXPECT_EQ(GetStockObject(99), nullptr);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

TEST_F(WindowTest, ClassesAreUniqueAndStayWhileTheyHaveWindows) {
    WNDCLASSW c{};
    c.lpfnWndProc = RecordProc;
    c.lpszClassName = u"windowtestclass"; // the same name in another case
    EXPECT_EQ(RegisterClassW(&c), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

    HWND w = Make(WS_POPUP);
    ASSERT_NE(w, nullptr);
    // The window made above keeps its class registered.
    EXPECT_FALSE(UnregisterClassW(CLASS_NAME, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // Creation reports an unknown class with a different code than UnregisterClassW does.
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, CreationSendsCreateMessagesAndShowingSizesMovesAndActivates) {
    HWND w = Make(WS_OVERLAPPEDWINDOW);
    ASSERT_NE(w, nullptr);
    // Both messages were sent inside the creation call, so nothing had to be pumped.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(received[0].hwnd, w);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(GetWindowLongW(w, GWL_STYLE), static_cast<LONG>(WS_OVERLAPPEDWINDOW));

    received.clear();
    // The result tells whether the window was visible before, hence false now and true on the
    // second call.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_SHOWWINDOW, WM_SIZE, WM_MOVE, WM_ACTIVATE}));
    // The frame takes 8 + 8 across and 31 + 8 down, which leaves 784 by 561.
    EXPECT_EQ(received[1].lParam, MAKELPARAM(800 - 16, 600 - 39)); // the client area inside the frame
    // WM_MOVE carries the corner of the client area: 100 + 8 and 50 + 31.
    EXPECT_EQ(received[2].lParam, MAKELPARAM(108, 81));
    EXPECT_EQ(received[3].wParam, WA_ACTIVE);
    EXPECT_EQ(GetForegroundWindow(), w);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & WS_VISIBLE, WS_VISIBLE);

    received.clear();
    EXPECT_TRUE(ShowWindow(w, SW_SHOW)); // shown again: nothing new
    EXPECT_TRUE(received.empty());

    RECT rect{};
    ASSERT_TRUE(GetWindowRect(w, &rect));
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.bottom, 650);
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
    ASSERT_TRUE(GetClientRect(w, &rect));
    EXPECT_EQ(rect.right, 784);
    EXPECT_EQ(rect.bottom, 561);

    // The size stays 800 by 600, so no WM_SIZE comes. The client corner is now 10 + 8 and 20 + 31.
    ASSERT_TRUE(MoveWindow(w, 10, 20, 800, 600, FALSE));
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOVE}));
    EXPECT_EQ(received[0].lParam, MAKELPARAM(18, 51));
    received.clear();
    // Now the position stays and the size changes. The last argument asks for a repaint, which
    // waits in the queue instead of being sent.
    ASSERT_TRUE(MoveWindow(w, 10, 20, 640, 480, TRUE));
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_SIZE}));
    EXPECT_EQ(Pump().size(), 1u); // the repaint
    EXPECT_TRUE(Has(WM_PAINT));

    // A second window takes the foreground from the first.
    HWND other = Make(WS_POPUP);
    received.clear();
    ShowWindow(other, SW_SHOW);
    EXPECT_EQ(GetForegroundWindow(), other);
    ASSERT_GE(received.size(), 2u);
    // Counted from the end, as showing the new window sends other messages first. The old window
    // has to learn that it lost activation.
    EXPECT_EQ(received[received.size() - 2].hwnd, w);
    EXPECT_EQ(received[received.size() - 2].wParam, WA_INACTIVE);
    EXPECT_TRUE(SetForegroundWindow(w));
    EXPECT_EQ(GetForegroundWindow(), w);
}

TEST_F(WindowTest, FailedCreationDestroysTheWindow) {
    // The procedure's refusal undoes the creation, so the window sees both destroy messages before
    // Make returns null.
    createAnswer = -1;
    EXPECT_EQ(Make(WS_POPUP), nullptr);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WindowTest, ChildWindowsHaveTheirParentAndNoSDLWindow) {
    HWND parent = Make(WS_OVERLAPPEDWINDOW);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 0, {0, 0, 100, 100}, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetParent(parent), nullptr);
    EXPECT_NE(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & WS_CHILD, 0u);
    EXPECT_EQ(GetSDLWindow(child), nullptr);
    EXPECT_EQ(GetSDLWindow(GetDesktopWindow()), nullptr);
    if (HaveVideo()) {
        EXPECT_NE(GetSDLWindow(parent), nullptr);
    }
    received.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(parent));
    // The child goes with its parent, and both windows get WM_DESTROY before either gets
    // WM_NCDESTROY.
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(DestroyWindow(parent));
    made.clear();
}

TEST_F(WindowTest, QueueFiltersTranslatesAndDispatches) {
    HWND a = Make(WS_POPUP);
    HWND b = Make(WS_POPUP);
    ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageW(b, WM_USER + 2, 2, 0));
    ASSERT_TRUE(PostMessageW(a, WM_KEYDOWN, VK_BACK, 0x000E0001));
    // No window has this handle, so nothing is queued.
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(std::uintptr_t(0x77)), WM_USER, 0, 0));

    MSG m{};
    // The window filter passes over the earlier message for a. PM_NOREMOVE leaves the match in the
    // queue, so Pump still finds it below.
    ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    // The range filter takes the key message out from behind the two user messages, which stay in
    // place.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN + 8, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYDOWN);
    // The WM_CHAR goes to the end of the queue, behind the two waiting messages, which is why it
    // comes out last with the backspace character 8.
    EXPECT_TRUE(TranslateMessage(&m));
    received.clear();
    std::vector<MSG> rest = Pump();
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].message, WM_USER + 1u);
    EXPECT_EQ(rest[1].message, WM_USER + 2u);
    EXPECT_EQ(rest[2].message, WM_CHAR);
    EXPECT_EQ(rest[2].wParam, 8u);
    EXPECT_EQ(rest[2].hwnd, a);
    EXPECT_EQ(received.size(), 3u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    // Destroying a window drops its messages.
    PostMessageW(a, WM_USER, 0, 0);
    DestroyWindow(a);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, DefaultHandlingOfCloseAndSystemKeys) {
    HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    received.clear();
    // Alt alone: the system menu command, which enters no menu.
    SendMessageW(w, WM_SYSKEYUP, VK_MENU, KEY_RELEASED);
    // Default handling sends the command directly, so it is recorded before SendMessageW returns.
    ASSERT_EQ(Messages(), (std::vector<UINT>{WM_SYSKEYUP, WM_SYSCOMMAND}));
    EXPECT_EQ(received[1].wParam, SC_KEYMENU);
    EXPECT_TRUE(IsWindow(w));
    // Alt+F4 closes, and the default WM_CLOSE destroys.
    received.clear();
    SendMessageW(w, WM_SYSKEYDOWN, VK_F4, KEY_CONTEXT_ALT);
    // The whole chain runs inside the one SendMessageW call, without the queue.
    EXPECT_EQ(Messages(),
              (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    made.clear();
}

TEST_F(WindowTest, CursorCounterAndPosition) {
    // The counter starts at 0, goes down with a hide and up with a show, and the call returns the
    // new value. The calls are balanced, so it ends at 0 again.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    ASSERT_TRUE(SetCursorPos(300, 200));
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 200);
}

namespace {

std::vector<Uint32> observed;

// The context is the vector given at registration. Removal names the same function and context.
void Observe(const SDL_Event& event, void* context) {
    static_cast<std::vector<Uint32>*>(context)->push_back(event.type);
}

} // namespace

TEST_F(WindowTest, SDLEventsBecomeMessages) {
    if (!HaveVideo()) {
        GTEST_SKIP() << "no SDL video";
    }
    HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SDL_Window* sdl = GetSDLWindow(w);
    ASSERT_NE(sdl, nullptr);
    const Uint32 id = SDL_GetWindowID(sdl);
    // Clears what creating and showing the window queued, before the observer starts to count.
    Pump();
    observed.clear();
    AddSDLEventObserver(Observe, &observed);

    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    // The window number is what ties the event to w.
    e.key.windowID = id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.keysym.sym = SDLK_a;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    // One text event with two characters: the bytes C3 A9 are U+00E9 in UTF-8, and a backtick
    // follows.
    std::strcpy(e.text.text, "\xC3\xA9`");
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = 30;
    e.motion.y = 40;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.y = 1;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);

    received.clear();
    std::vector<MSG> got = Pump();
    // Removed before the assertions, so a failing one cannot leave the observer registered.
    RemoveSDLEventObserver(Observe, &observed);
    ASSERT_GE(observed.size(), 5u); // then what closing the window made
    observed.resize(5);
    EXPECT_EQ(observed, (std::vector<Uint32>{SDL_KEYDOWN, SDL_TEXTINPUT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL,
                                             SDL_WINDOWEVENT}));
    // Five events give six messages, because the text event yields two WM_CHAR. The A key adds
    // none of its own: characters come from the text event.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].message, WM_KEYDOWN);
    EXPECT_EQ(got[0].wParam, WPARAM('A'));
    // Bits 16 to 23 hold the scan code, and 0x1E is 30, the code of the A key.
    EXPECT_EQ((got[0].lParam >> 16) & 0xFF, 0x1E);
    EXPECT_EQ(got[1].message, WM_CHAR);
    EXPECT_EQ(got[1].wParam, 0xE9u);
    EXPECT_EQ(got[2].wParam, WPARAM('`'));
    EXPECT_EQ(got[3].message, WM_MOUSEMOVE);
    EXPECT_EQ(got[3].lParam, MAKELPARAM(30, 40));
    EXPECT_EQ(got[4].message, WM_MOUSEWHEEL);
    EXPECT_EQ(HIWORD(got[4].wParam), WHEEL_DELTA);
    EXPECT_EQ(got[5].message, WM_CLOSE);
    for (const MSG& m : got) {
        EXPECT_EQ(m.hwnd, w);
    }
    POINT p{};
    GetCursorPos(&p);
    // The motion was relative to the client area, whose corner is at 108, 81, so the cursor is at
    // 138, 121 on the screen.
    EXPECT_EQ(p.x, 108 + 30);
    EXPECT_EQ(p.y, 81 + 40);
    EXPECT_FALSE(IsWindow(w)); // the default WM_CLOSE destroyed it
    made.clear();
}

TEST_F(WindowTest, WheelCountsOfAnySizeGiveADeltaInItsRange) {
    if (!HaveVideo()) {
        GTEST_SKIP() << "no SDL video";
    }
    HWND w = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SDL_Window* sdl = GetSDLWindow(w);
    ASSERT_NE(sdl, nullptr);
    Pump();
    // A count is multiplied by WHEEL_DELTA, 120, and held to the signed 16-bit range: -3 gives
    // -360, and the extremes stop at 32767 and -32768. The flipped direction turns the sign, and
    // the last row needs care because INT32_MIN has no positive counterpart in 32 bits.
    const struct {
        Sint32 y;
        Uint32 direction;
        std::int16_t delta;
    } cases[] = {
        {-3, SDL_MOUSEWHEEL_NORMAL, -3 * WHEEL_DELTA},
        {INT32_MAX, SDL_MOUSEWHEEL_NORMAL, 32767},
        {INT32_MIN, SDL_MOUSEWHEEL_NORMAL, -32768},
        {INT32_MIN, SDL_MOUSEWHEEL_FLIPPED, 32767},
    };
    for (const auto& c : cases) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(sdl);
        e.wheel.y = c.y;
        e.wheel.direction = c.direction;
        // SDL copies the event into its queue, so the local can go out of scope.
        SDL_PushEvent(&e);
    }
    std::vector<std::int16_t> deltas;
    for (const MSG& m : Pump()) {
        if (m.message == WM_MOUSEWHEEL) {
            // HIWORD is unsigned, so -360 reads as 65176 until the cast restores the sign.
            deltas.push_back(static_cast<std::int16_t>(HIWORD(m.wParam)));
        }
    }
    // Wheel events must not be merged, and the loop below indexes by case.
    ASSERT_EQ(deltas.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(deltas[i], cases[i].delta) << cases[i].y;
    }
}

TEST(KeyboardScanCodeTest, SDLScancodesGiveTheKeyboardsScanCodes) {
    // Extended keys carry 128 on top of a base code: right Ctrl is 29 + 128 = 157 and keypad Enter
    // 28 + 128 = 156. F24 has no code here and gives 0.
    const std::pair<SDL_Scancode, unsigned> keys[] = {
        {SDL_SCANCODE_ESCAPE, 1},     {SDL_SCANCODE_A, 30},       {SDL_SCANCODE_GRAVE, 41},
        {SDL_SCANCODE_KP_ENTER, 156}, {SDL_SCANCODE_RCTRL, 157},  {SDL_SCANCODE_PRINTSCREEN, 183},
        {SDL_SCANCODE_PAUSE, 197},    {SDL_SCANCODE_DELETE, 211}, {SDL_SCANCODE_F24, 0},
    };
    for (const auto& [sdl, code] : keys) {
        EXPECT_EQ(KeyboardScanCode(sdl), code) << sdl;
    }
}
