/*
 * Creates the engine's Win32 window and routes its messages. WindowProcedure is a free function
 * that finds its kxWindow through currentWindow, so construction, Show and PumpMessages set that
 * pointer while they hold the window lock; a message arriving with no current window gets only the
 * default treatment. Otherwise the first handler in the list that takes the message decides its
 * result, ahead of the built-in cases and DefWindowProcW. RegisterWindowHandlers has to run before
 * pumping for typed characters, moves and closing to take effect.
 */
#include "core/Window.h"

#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/input/InputSystem.h"
#include "platform/win32/Files.h"

#include <algorithm>

const WString WindowClassName = u"kxEngine Application";

namespace {

// The window lock, created by a static initialiser, and the window whose messages are dispatched.
struct WindowLock {
    WindowLock() { section.Init(); }
    CriticalSection section;
};
WindowLock windowLock;
kxWindow* currentWindow = nullptr;
// Counts kxWindow objects, also one whose handle stayed null, because the destructor decrements
// regardless.
int windowCount = 0;
std::vector<WindowMessageHandler*> handlers;

constexpr win32::UINT CLASS_STYLE = win32::CS_HREDRAW | win32::CS_VREDRAW | win32::CS_OWNDC;
// 2 (horizontal redraw) + 1 (vertical redraw) + 32 (own device context) = 35.
static_assert(CLASS_STYLE == 35);

win32::LRESULT WindowProcedure(win32::HWND handle, win32::UINT message, win32::WPARAM wParam,
                               win32::LPARAM lParam) {
    kxWindow* window = currentWindow;
    if (window == nullptr) {
        return win32::DefWindowProcW(handle, message, wParam, lParam);
    }
    // CreateWindowExW sends messages before it returns, so a handler that uses window->handle, as
    // MoveHandler does, would otherwise see null.
    if (window->handle == nullptr) {
        window->handle = handle; // messages sent during creation
    }
    for (WindowMessageHandler* handler : handlers) {
        for (win32::UINT taken : handler->messages) {
            if (taken == message) {
                return handler->Handle(window, message, wParam, lParam);
            }
        }
    }
    switch (message) {
        case win32::WM_DESTROY:
        case win32::WM_SIZE:
        case win32::WM_ACTIVATE:
        case win32::WM_QUIT:
        case win32::WM_ENTERSIZEMOVE:
            return 0;
        case win32::WM_SYSCOMMAND:
            if (wParam == win32::SC_KEYMENU) {
                return 0; // Alt alone does not open the system menu
            }
            break;
        default:
            break;
    }
    return win32::DefWindowProcW(handle, message, wParam, lParam);
}

// Holds the window lock with `window` current for the scope, then restores the one before.
class DispatchScope {
public:
    explicit DispatchScope(kxWindow* window) {
        windowLock.section.Enter();
        // Read only once the lock is held, so another thread's scope cannot change the pointer
        // between this read and the write below.
        previous = currentWindow;
        currentWindow = window;
    }
    ~DispatchScope() {
        // Restored before Leave: afterwards another thread may already have set its own window.
        currentWindow = previous;
        windowLock.section.Leave();
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    kxWindow* previous = nullptr;
};

class CharacterHandler : public WindowMessageHandler {
public:
    CharacterHandler() { messages = {win32::WM_CHAR}; }
    win32::LRESULT Handle(kxWindow*, win32::UINT, win32::WPARAM wParam, win32::LPARAM) override {
        const char16_t character = static_cast<char16_t>(wParam);
        // The key that types backquote and tilde toggles the console.
        static constexpr char16_t DROPPED[] = {9, 10, 13, 27, u'`', u'~'};
        if (std::find(std::begin(DROPPED), std::end(DROPPED), character) == std::end(DROPPED) &&
            TheInputSystem != nullptr) {
            // WM_CHAR carries one UTF-16 unit, so a character above U+FFFF arrives as two calls.
            TheInputSystem->TypeChar(character);
        }
        return 0;
    }
};

class MoveHandler : public WindowMessageHandler {
public:
    MoveHandler() { messages = {win32::WM_MOVE}; }
    win32::LRESULT Handle(kxWindow* window, win32::UINT, win32::WPARAM, win32::LPARAM) override {
        // The message's own coordinates give the client corner, while windowRect is the outer
        // rectangle, so it is queried instead.
        win32::GetWindowRect(window->handle, &window->windowRect);
        return 0;
    }
};

class CloseHandler : public WindowMessageHandler {
public:
    CloseHandler() { messages = {win32::WM_CLOSE}; }
    win32::LRESULT Handle(kxWindow*, win32::UINT, win32::WPARAM, win32::LPARAM) override {
        // Returning 0 without DefWindowProcW keeps the window from being destroyed here, so its
        // handle stays valid after Stop.
        Engine.Stop();
        return 0;
    }
};

} // namespace

kxWindow::kxWindow(const WString& title, const win32::RECT& clientRect, std::uint32_t windowFlags,
                   bool framed) {
    const win32::HINSTANCE instance = win32::GetModuleHandleW(nullptr);
    if (windowCount == 0) {
        win32::WNDCLASSW windowClass{};
        windowClass.style = CLASS_STYLE;
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = win32::LoadIconW(nullptr, win32::MAKEINTRESOURCEW(win32::IDI_APPLICATION));
        windowClass.hCursor = win32::LoadCursorW(nullptr, win32::MAKEINTRESOURCEW(win32::IDC_ARROW));
        windowClass.hbrBackground = static_cast<win32::HBRUSH>(win32::GetStockObject(win32::NULL_BRUSH));
        windowClass.lpszClassName = WindowClassName.c_str();
        win32::RegisterClassW(&windowClass);
        LogDebug("kxWindow: Windowing system inited");
    }
    ++windowCount;
    flags = windowFlags;
    if (IsFullScreen()) {
        style = win32::WS_POPUP;
        exStyle = win32::WS_EX_TOPMOST;
    } else {
        style = framed ? win32::WS_OVERLAPPEDWINDOW : win32::WS_POPUP;
        exStyle = 0;
    }
    windowRect = clientRect;
    win32::AdjustWindowRectEx(&windowRect, style, win32::FALSE, exStyle);
    // With client left 100 and outer left 92 the left margin is 8; with client right 900 and outer
    // right 908 the right one is -8. GetClientArea adds them back: 908 + (-8) = 900.
    margins = {clientRect.left - windowRect.left, clientRect.top - windowRect.top,
               clientRect.right - windowRect.right, clientRect.bottom - windowRect.bottom};
    {
        DispatchScope dispatch(this);
        handle =
            win32::CreateWindowExW(exStyle, WindowClassName.c_str(), title.c_str(), style, windowRect.left,
                                   windowRect.top, windowRect.right - windowRect.left,
                                   windowRect.bottom - windowRect.top, nullptr, nullptr, instance, nullptr);
    }
    if (handle == nullptr) {
        LogError("kxWindow: the window could not be created (error %u)", win32::GetLastError());
    }
    win32::ShowCursor(win32::FALSE); // the engine draws its own
}

kxWindow::~kxWindow() {
    // The Win32 window outlives this object, so a pointer left here would lead WindowProcedure to
    // freed memory.
    if (currentWindow == this) {
        currentWindow = nullptr;
    }
    if (--windowCount == 0) {
        win32::UnregisterClassW(WindowClassName.c_str(), win32::GetModuleHandleW(nullptr));
    }
}

void kxWindow::Center(std::int32_t width, std::int32_t height) {
    win32::RECT desktop{};
    win32::GetWindowRect(win32::GetDesktopWindow(), &desktop);
    // On a 1920 x 1080 desktop a 1280 x 720 client area gets left 320 and top 180; the frame is
    // then added around it.
    const std::int32_t left = (desktop.right - width) / 2;
    const std::int32_t top = (desktop.bottom - height) / 2;
    win32::RECT rect{left, top, left + width, top + height};
    win32::AdjustWindowRectEx(&rect, style, win32::FALSE, exStyle);
    // Stored here because Center opens no DispatchScope: without one in the caller, the resulting
    // WM_MOVE does not reach MoveHandler.
    windowRect = rect;
    win32::MoveWindow(handle, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                      win32::FALSE);
}

void kxWindow::LeaveFullScreen() {
    // Clears the whole low byte, since IsFullScreen counts any bit of it. Only members change
    // here; no Win32 call is made.
    flags &= ~0xFFu;
    exStyle &= ~win32::WS_EX_TOPMOST;
}

void kxWindow::Show() {
    DispatchScope dispatch(this);
    win32::ShowWindow(handle, win32::SW_SHOW);
}

void kxWindow::PumpMessages() {
    DispatchScope dispatch(this);
    win32::MSG message{};
    // The null window filter takes messages for every window of the calling thread. WM_QUIT does
    // not end the loop; only an empty queue does.
    while (win32::PeekMessageW(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
        // Posts the WM_CHAR that CharacterHandler takes, which a later pass of this loop picks up.
        win32::TranslateMessage(&message);
        win32::DispatchMessageW(&message);
    }
}

win32::RECT kxWindow::GetClientArea() {
    return {windowRect.left + margins.left, windowRect.top + margins.top, windowRect.right + margins.right,
            windowRect.bottom + margins.bottom};
}

Window* CreateAppWindow(const WString& title, const win32::RECT& rect, bool fullScreen, bool frame) {
    return new kxWindow(title, rect, fullScreen ? kxWindow::FLAG_FULL_SCREEN : 0, frame);
}

void BeginWindowDispatch(kxWindow* window) {
    windowLock.section.Enter();
    currentWindow = window;
}

void EndWindowDispatch() {
    // Sets null instead of restoring the previous window as DispatchScope does, so a Begin/End
    // pair inside such a scope would leave the rest of it without a window.
    currentWindow = nullptr;
    windowLock.section.Leave();
}

void AddWindowMessageHandler(WindowMessageHandler* handler) {
    handlers.push_back(handler);
}

void RemoveWindowMessageHandler(WindowMessageHandler* handler) {
    // Removes every occurrence and keeps the order of the rest, which decides who gets a message.
    handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
}

void RegisterWindowHandlers() {
    // Static, so the pointers in the list stay valid after this returns.
    static CharacterHandler character;
    static MoveHandler move;
    static CloseHandler close;
    AddWindowMessageHandler(&character);
    AddWindowMessageHandler(&move);
    AddWindowMessageHandler(&close);
}
