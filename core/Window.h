#pragma once
// The window the engine draws into: the abstract Window (null until it exists and in console-only
// mode) and kxWindow, the engine's Win32 window, whose window procedure hands messages to a list of
// message handlers. Main thread; the window lock serialises dispatching with other code that
// dispatches the engine window's messages (the mission editor).

#include "core/EngineString.h"
#include "platform/win32/Window.h"

#include <cstdint>
#include <vector>

class Window {
public:
    virtual ~Window() = default;
    virtual void Slot1(std::int32_t) {} // does nothing
    // Places a client area of that size in the middle of the desktop.
    virtual void Center(std::int32_t width, std::int32_t height) = 0;
    virtual void Show() = 0;
    virtual void Slot4() {} // does nothing
    // Translates and dispatches every waiting message; never waits.
    virtual void PumpMessages() = 0;
    virtual void* GetHandle() = 0;
    // What the input system reads of the window: whether it is full screen, and its client area in
    // desktop coordinates (the window rectangle plus the frame margins).
    virtual bool IsFullScreen() = 0;
    virtual win32::RECT GetClientArea() = 0;
};

class kxWindow;

// One handler of the window procedure: it takes the messages listed in `messages`.
class WindowMessageHandler {
public:
    virtual ~WindowMessageHandler() = default;
    virtual win32::LRESULT Handle(kxWindow* window, win32::UINT message, win32::WPARAM wParam,
                                  win32::LPARAM lParam) = 0;

    std::vector<win32::UINT> messages;
};

class kxWindow : public Window {
public:
    static constexpr std::uint32_t FLAG_FULL_SCREEN = 0x1; // any bit of the low byte

    // Registers the window class with the first window and creates the window, hidden, around the
    // client rectangle: full screen as a topmost popup, windowed with a frame when `framed`. Hides the
    // system cursor. A window that cannot be created keeps a null handle (logged).
    kxWindow(const WString& title, const win32::RECT& clientRect, std::uint32_t windowFlags, bool framed);
    // Unregisters the class with the last window; the window itself is not destroyed.
    ~kxWindow() override;

    void Center(std::int32_t width, std::int32_t height) override;
    void Show() override;
    void PumpMessages() override;
    void* GetHandle() override { return handle; }
    bool IsFullScreen() override { return (flags & 0xFF) != 0; }
    win32::RECT GetClientArea() override;
    // Clears the full-screen flags and the topmost style; the window keeps its frame style. A device
    // set up for it afterwards is windowed, and Center places it on the desktop.
    void LeaveFullScreen();

    win32::RECT windowRect{}; // outer rectangle, kept up to date on moves
    win32::RECT margins{};    // the client rectangle minus the outer rectangle, side by side
    std::uint32_t flags = 0;
    win32::HWND handle = nullptr;
    win32::DWORD style = 0;
    win32::DWORD exStyle = 0;
};

// The window class name, "kxEngine Application".
extern const WString WindowClassName;

// Start-up's window (the caller works out the rectangle): not shown yet.
Window* CreateAppWindow(const WString& title, const win32::RECT& rect, bool fullScreen, bool frame);

// Code that dispatches the engine window's messages itself brackets its dispatching with these: they
// take the window lock and make `window` the current window, and the reverse.
void BeginWindowDispatch(kxWindow* window);
void EndWindowDispatch();

// Appends a handler to the handler list; not owned, it must outlive the windows.
void AddWindowMessageHandler(WindowMessageHandler* handler);
// Takes a handler out of the list; one that is not in it is ignored. Not while messages are dispatched.
void RemoveWindowMessageHandler(WindowMessageHandler* handler);
// The engine's three handlers, in this order: characters to the input system's text input (but tab,
// line feed, carriage return, escape, backquote and tilde), moves into the window rectangle, and
// close, which stops the engine's main loop.
void RegisterWindowHandlers();
