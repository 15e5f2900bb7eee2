// Windows, classes, rectangles, the cursor, the foreground window and the message queue, over SDL2
// windows (or over plain records when there is no video).

#include "platform/win32/Window.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"
#include "platform/win32/SDLWindow.h"
#include "platform/win32/Time.h"
#include "platform/win32/WindowLocal.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace win32 {

namespace {

// Size of the desktop used until video runs, or when the display's bounds cannot be read. The
// cursor starts at its middle, (512, 384).
constexpr LONG VIRTUAL_DESKTOP_WIDTH = 1024;
constexpr LONG VIRTUAL_DESKTOP_HEIGHT = 768;

// A registered class. RegisterClassW copies the caller's structure, and the name is held here as
// an owned string, so nothing points back into the caller's memory.
struct WindowClass {
    std::u16string name;
    // Its lpszClassName and lpszMenuName are null; the class name is read from the field above.
    WNDCLASSW data;
};

// One window of any kind: a top-level window with an SDL window, a child that exists only as a
// record, or a foreign window whose messages go to a table of calls. Class name and procedure are
// copied in, so a record does not depend on its WindowClass entry.
struct WindowRecord {
    std::u16string className;
    // Null for a foreign window, so the foreign field has to be tested before this is called.
    WNDPROC proc = nullptr;
    // Held without WS_VISIBLE. The visible field is the truth, and GetWindowLongW puts the bit
    // back for callers.
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{}; // outer rectangle: desktop coordinates, or the parent's client coordinates for children
    // Null for a window on the desktop. A window without WS_CHILD can have one too and still
    // counts as top-level.
    HWND parent = nullptr;
    // Null for children, for foreign windows and when SDL could not make a window, so each use
    // tests it first.
    SDL_Window* sdl = nullptr;
    bool visible = false;
    // Set by the first ShowWindow that shows the window; that call sends the initial WM_SIZE and
    // WM_MOVE.
    bool shownOnce = false;
    // Hides the record from FindRecord while DestroyWindow runs. SendMessageW looks in the map
    // directly and can still reach the procedure.
    bool destroying = false;
    const ForeignWindowCalls* foreign = nullptr;
    void* foreignContext = nullptr;
};

// The layer's state. It lives until the process ends, with the windows and SDL's video subsystem.
struct WindowState {
    std::recursive_mutex lock; // never held while a window procedure runs
    std::vector<WindowClass> classes;
    // Pointers to records stay valid while other windows are added or removed, but only until
    // their own entry is erased, so they are not kept after the lock is released.
    std::map<HWND, WindowRecord> windows;
    // Posted messages of all windows, oldest first. Sent messages bypass it and call the procedure
    // directly.
    std::deque<MSG> queue;
    // Raised by 0x10 before each use, so the first window is 0x10010. Handles are not reused, and
    // they never meet the desktop's 0x1000.
    std::uintptr_t nextHandle = 0x10000;
    ATOM nextAtom = 0xC000;
    HWND foreground = nullptr;
    POINT cursor{VIRTUAL_DESKTOP_WIDTH / 2, VIRTUAL_DESKTOP_HEIGHT / 2};
    // The ShowCursor balance; the cursor is shown while it is zero or more.
    int cursorCount = 0;
    bool videoTried = false;
    bool videoStarted = false;
    // True until a driver with a real screen has started. While it is true, SDL is not asked to
    // raise windows or warp the mouse.
    bool virtualDesktop = true;
    bool glTried = false;
    bool glLoaded = false;
};

// Allocated once and never freed, so calls made from static destructors at exit still find valid
// state.
WindowState& State() {
    static WindowState* state = new WindowState();
    return *state;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Fixed handles of the things that are not windows.
HWND const DESKTOP_WINDOW = reinterpret_cast<HWND>(std::uintptr_t(0x1000));
HINSTANCE const PROGRAM_INSTANCE = reinterpret_cast<HINSTANCE>(std::uintptr_t(0x400000));
HICON const APPLICATION_ICON = reinterpret_cast<HICON>(std::uintptr_t(0x10003));
HCURSOR const ARROW_CURSOR = reinterpret_cast<HCURSOR>(std::uintptr_t(0x10005));
constexpr std::uintptr_t STOCK_OBJECT_BASE = 0x1900010;
constexpr int STOCK_OBJECT_COUNT = 20;

// Compares without regard to case, one code unit at a time, so strings of different lengths never
// match. The second string must be non-null and end in a zero.
bool EqualsFolded(const std::u16string& a, const WCHAR* b) {
    std::size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// The pointer goes into a vector: it holds only under the lock and until the next class is
// registered or removed.
WindowClass* FindClass(WindowState& s, const WCHAR* name) {
    for (WindowClass& c : s.classes) {
        if (EqualsFolded(c.name, name)) {
            return &c;
        }
    }
    return nullptr;
}

// Gives null for an unknown handle and for a window already being destroyed, which makes both look
// the same to the callers. The caller holds the lock.
WindowRecord* FindRecord(WindowState& s, HWND window) {
    auto it = s.windows.find(window);
    return it != s.windows.end() && !it->second.destroying ? &it->second : nullptr;
}

// FindRecord for the calls on a window: a missing one leaves ERROR_INVALID_WINDOW_HANDLE as the last error.
WindowRecord* FindOrFail(WindowState& s, HWND window) {
    WindowRecord* r = FindRecord(s, window);
    if (r == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return r;
}

std::string Utf8(const std::u16string& text) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The cap keeps the length within int. A UTF-16 unit needs at most three UTF-8 bytes, so the
    // byte count, at most about 403 million, fits as well.
    int length = static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFF));
    // The first call only measures; the second fills a string of exactly that size. With an
    // explicit length no terminator is counted or written.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

// The frame the styles give: left, top, right, bottom widths.
RECT FrameOf(DWORD style, BOOL menu, DWORD exStyle) {
    LONG border = 0;
    // The widest border wins, so the order of the tests matters. WS_CAPTION includes the
    // WS_DLGFRAME bit, so a captioned window without a sizing border gets the dialog border.
    if ((style & WS_THICKFRAME) != 0) {
        border = FRAME_SIZING_BORDER;
    } else if ((style & WS_DLGFRAME) != 0) {
        border = FRAME_DIALOG_BORDER;
    } else if ((style & WS_BORDER) != 0) {
        border = FRAME_THIN_BORDER;
    }
    if ((exStyle & WS_EX_CLIENTEDGE) != 0) {
        border += FRAME_CLIENT_EDGE;
    }
    LONG top = border;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask keeps a
    // window that has just one of them from getting a caption's height.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        top += FRAME_CAPTION;
    }
    if (menu) {
        top += FRAME_MENU;
    }
    return {border, top, border, border};
}

// The client area of a record in the coordinates of its rectangle.
RECT ClientOf(const WindowRecord& r) {
    // Records keep no menu, so none is counted. Only AdjustWindowRectEx passes a menu on to
    // FrameOf.
    RECT frame = FrameOf(r.style, FALSE, r.exStyle);
    RECT client{r.rect.left + frame.left, r.rect.top + frame.top, r.rect.right - frame.right,
                r.rect.bottom - frame.bottom};
    // An outer rectangle smaller than its frame gives an empty client area, not a negative one.
    // With borders of 4 and an outer width of 6, left is 4 and right would be 2, so right becomes
    // 4.
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
    return client;
}

// Uses the first display's bounds, whose origin need not be (0, 0). Before video starts, or if SDL
// cannot tell, the answer is the fixed 1024 by 768.
RECT DesktopRect(WindowState& s) {
    SDL_Rect bounds{};
    if (s.videoStarted && SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    }
    return {0, 0, VIRTUAL_DESKTOP_WIDTH, VIRTUAL_DESKTOP_HEIGHT};
}

// Before video starts only the count changes; StartSDLVideo calls this once more to apply what has
// built up by then.
void ApplyCursorVisibility(WindowState& s) {
    if (s.videoStarted) {
        SDL_ShowCursor(s.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    }
}

// GL windows need the library loaded; one extra load keeps it for the process, so that the driver is
// never unloaded when windows come and go.
bool EnsureGLLibrary(WindowState& s) {
    if (!s.glTried) {
        // Set before the attempt, so a failed load is remembered and not repeated for each window.
        s.glTried = true;
        s.glLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
    }
    return s.glLoaded;
}

// Makes the hidden SDL window for a top-level record; ShowWindow reveals it later. SDL places and
// sizes the client area, while the record holds the outer rectangle, hence the conversion through
// ClientOf. Null means no video or no window, and the record then works without one.
SDL_Window* CreateSDLWindow(WindowState& s, const std::u16string& title, const WindowRecord& r) {
    if (!StartSDLVideo()) {
        return nullptr;
    }
    RECT client = ClientOf(r);
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if ((r.style & (WS_CAPTION | WS_THICKFRAME)) == 0) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    if ((r.style & WS_THICKFRAME) != 0) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    if ((r.exStyle & WS_EX_TOPMOST) != 0) {
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    }
    if ((r.exStyle & WS_EX_TOOLWINDOW) != 0) {
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    }
    const std::string name = Utf8(title);
    // An empty client area still asks SDL for one pixel. MoveWindow applies the same minimum.
    const int width = std::max<LONG>(client.right - client.left, 1);
    const int height = std::max<LONG>(client.bottom - client.top, 1);
    SDL_Window* window = nullptr;
    if (EnsureGLLibrary(s)) {
        // SDL reads these attributes when it creates a window, so they have to be set first.
        ApplyGLAttributes();
        window =
            SDL_CreateWindow(name.c_str(), client.left, client.top, width, height, flags | SDL_WINDOW_OPENGL);
    }
    // Reached when the GL library did not load or the GL window was refused. A plain window still
    // gives the program something to show and receive input in.
    if (window == nullptr) {
        window = SDL_CreateWindow(name.c_str(), client.left, client.top, width, height, flags);
    }
    return window;
}

// Stamps the message with the current tick count and cursor position, so a message read later
// still tells where the cursor was when it was queued.
MSG MakeMessage(WindowState& s, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MSG{window, message, wParam, lParam, GetTickCount(), s.cursor};
}

// Makes a top-level window the foreground window, telling the old and the new one.
void Activate(HWND window) {
    HWND previous = nullptr;
    {
        WindowState& s = State();
        Lock hold(s.lock);
        // Nothing is sent when the window is already in front, which also ends the recursion if a
        // procedure activates its own window in answer to WM_ACTIVATE.
        if (s.foreground == window) {
            return;
        }
        previous = s.foreground;
        // Recorded before the messages go out, so a procedure that calls GetForegroundWindow
        // during WM_ACTIVATE sees the new window.
        s.foreground = window;
        WindowRecord* r = FindRecord(s, window);
        if (r != nullptr && r->sdl != nullptr && !s.virtualDesktop) {
            SDL_RaiseWindow(r->sdl);
        }
    }
    // The lock is released by now because the procedures run inside these calls. The old window
    // hears first, and each message names the other window in lParam.
    if (previous != nullptr) {
        SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    }
    if (window != nullptr) {
        SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    }
}

// Copies handles, since destroying a child changes the map and must not happen while it is being
// walked. Only direct children are listed; DestroyWindow recurses for the deeper ones.
void CollectChildren(WindowState& s, HWND parent, std::vector<HWND>& out) {
    for (auto& [handle, record] : s.windows) {
        if (record.parent == parent && !record.destroying) {
            out.push_back(handle);
        }
    }
}

} // namespace

// ---- Internal (WindowLocal.h, SDLWindow.h)

void ApplyGLAttributes() {
    // The attributes are global to SDL and stay set for windows and contexts created afterwards.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    // The window's own buffer asks for no depth or stencil bits; SDL would otherwise ask for a
    // depth buffer by default.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Starts video on the first call and returns the remembered result afterwards, so a failure is
// reported once and not retried. It may be called with the lock held, as CreateSDLWindow does,
// because the lock is recursive.
bool StartSDLVideo() {
    WindowState& s = State();
    Lock hold(s.lock);
    if (!s.videoTried) {
        s.videoTried = true;
        // The program keeps its own signal handling, and a closed window is a message, not a quit.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL reads these hints on its own, so they are set before the subsystem starts.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        s.videoStarted = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        const char* driver = s.videoStarted ? SDL_GetCurrentVideoDriver() : nullptr;
        if (!s.videoStarted) {
            std::fprintf(stderr, "win32: the video system could not start: %s\n", SDL_GetError());
        }
        // The offscreen and dummy drivers create windows that nobody sees, so they count as
        // virtual, as does having no driver at all.
        s.virtualDesktop =
            driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
        if (s.videoStarted) {
            RECT desktop = DesktopRect(s);
            // Moves the cursor from the middle of the virtual desktop to that of the real one. A
            // display of 1920 by 1080 at the origin gives (960, 540).
            s.cursor = {(desktop.left + desktop.right) / 2, (desktop.top + desktop.bottom) / 2};
            ApplyCursorVisibility(s);
        }
    }
    return s.videoStarted;
}

bool IsVirtualDesktop() {
    // The answer is known only once a driver has been tried, so asking starts video if needed.
    StartSDLVideo();
    WindowState& s = State();
    Lock hold(s.lock);
    return s.virtualDesktop;
}

SDL_Window* GetSDLWindow(void* windowHandle) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, windowHandle);
    return r != nullptr ? r->sdl : nullptr;
}

HWND FindWindowOfSDLId(std::uint32_t windowId) {
    WindowState& s = State();
    Lock hold(s.lock);
    // Zero is no valid SDL window id, and SDL_GetWindowID returns it on failure, so it must not
    // match a record.
    if (windowId == 0) {
        return nullptr;
    }
    for (auto& [handle, record] : s.windows) {
        if (record.sdl != nullptr && !record.destroying && SDL_GetWindowID(record.sdl) == windowId) {
            return handle;
        }
    }
    return nullptr;
}

HWND KeyboardWindow() {
    WindowState& s = State();
    Lock hold(s.lock);
    // Null while none of the program's windows is in front.
    return s.foreground;
}

// Takes the new desktop position of the client area and shifts the outer rectangle by the same
// distance. If the client left was 104 and is now 110, dx is 6 and an outer left of 100 becomes
// 106.
void OnClientMoved(HWND window, int x, int y) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    if (r == nullptr) {
        return;
    }
    RECT client = ClientOf(*r);
    // MoveWindow updates the record before it tells SDL, so a report of that same position adds no
    // second WM_MOVE.
    if (client.left == x && client.top == y) {
        return;
    }
    const LONG dx = x - client.left;
    const LONG dy = y - client.top;
    r->rect = {r->rect.left + dx, r->rect.top + dy, r->rect.right + dx, r->rect.bottom + dy};
    s.queue.push_back(MakeMessage(s, window, WM_MOVE, 0, MAKELPARAM(x, y)));
}

// Takes a new client size. An unchanged size is dropped unless always is set, which lets a change
// of state such as minimizing or restoring be announced at the same size.
void OnClientResized(HWND window, int width, int height, WPARAM sizeType, bool always) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    if (r == nullptr) {
        return;
    }
    RECT client = ClientOf(*r);
    if (!always && client.right - client.left == width && client.bottom - client.top == height) {
        return;
    }
    // A minimized window keeps its old rectangle, so the size to return to is not lost.
    if (sizeType != SIZE_MINIMIZED) {
        RECT frame = FrameOf(r->style, FALSE, r->exStyle);
        // The client's left and top stay put; only the far edges move. With client left 104, width
        // 640 and a right border of 4, the outer right becomes 748.
        r->rect.right = client.left + width + frame.right;
        r->rect.bottom = client.top + height + frame.bottom;
    }
    s.queue.push_back(MakeMessage(s, window, WM_SIZE, sizeType, MAKELPARAM(width, height)));
}

void OnFocusChanged(HWND window, bool gained) {
    WindowState& s = State();
    Lock hold(s.lock);
    if (FindRecord(s, window) == nullptr) {
        return;
    }
    // A gain for the window already in front, or a loss for one that is not, queues nothing. A
    // change that Activate has already made and announced is therefore not told twice.
    if (gained && s.foreground != window) {
        s.foreground = window;
        s.queue.push_back(MakeMessage(s, window, WM_ACTIVATE, WA_ACTIVE, 0));
    } else if (!gained && s.foreground == window) {
        s.foreground = nullptr;
        s.queue.push_back(MakeMessage(s, window, WM_ACTIVATE, WA_INACTIVE, 0));
    }
}

void OnMouseAt(HWND window, int x, int y) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    if (r == nullptr) {
        return;
    }
    RECT client = ClientOf(*r);
    // The position arrives relative to the client area and is kept in desktop coordinates, which
    // GetCursorPos returns.
    s.cursor = {client.left + x, client.top + y};
}

// Gives a handle to a window implemented elsewhere, so the ordinary calls can name it. The calls
// table and context are kept as bare pointers and must stay valid until RemoveForeignWindow. A
// parent, when given, must be a live window; the desktop handle is not accepted.
HWND AddForeignWindow(const ForeignWindowCalls* calls, void* context, HWND parent, DWORD style) {
    WindowState& s = State();
    Lock hold(s.lock);
    if (calls == nullptr || (parent != nullptr && FindOrFail(s, parent) == nullptr)) {
        return nullptr;
    }
    WindowRecord r;
    r.style = style & ~WS_VISIBLE;
    r.parent = parent;
    r.foreign = calls;
    r.foreignContext = context;
    s.nextHandle += 0x10;
    HWND handle = reinterpret_cast<HWND>(s.nextHandle);
    s.windows.emplace(handle, std::move(r));
    return handle;
}

// Drops the record without sending messages. Windows of this layer's own classes are left alone,
// as they must go through DestroyWindow.
void RemoveForeignWindow(HWND window) {
    WindowState& s = State();
    Lock hold(s.lock);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || it->second.foreign == nullptr) {
        return;
    }
    s.windows.erase(it);
    if (s.foreground == window) {
        s.foreground = nullptr;
    }
}

void SetForeignWindowVisible(HWND window, bool visible) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    if (r != nullptr && r->foreign != nullptr) {
        r->visible = visible;
    }
}

// Records that a foreign window came to the front or left it, and tells the windows concerned.
// Unlike Activate it posts, so no window procedure is called from here.
void OnForeignActivated(HWND window, bool active) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    if (r == nullptr || r->foreign == nullptr) {
        return;
    }
    auto tell = [&s](HWND target, WPARAM state, HWND other) {
        // The previous window may be null or already being destroyed; it is then skipped.
        WindowRecord* t = FindRecord(s, target);
        if (t == nullptr) {
            return;
        }
        if (t->foreign != nullptr) {
            // Runs with the lock held, unlike the destroy, activate and send calls.
            t->foreign->post(t->foreignContext, target, WM_ACTIVATE, state, reinterpret_cast<LPARAM>(other));
        } else {
            s.queue.push_back(MakeMessage(s, target, WM_ACTIVATE, state, reinterpret_cast<LPARAM>(other)));
        }
    };
    if (active && s.foreground != window) {
        HWND previous = s.foreground;
        // Set before anyone is told, as in Activate.
        s.foreground = window;
        tell(previous, WA_INACTIVE, window);
        tell(window, WA_ACTIVE, previous);
    } else if (!active && s.foreground == window) {
        s.foreground = nullptr;
        tell(window, WA_INACTIVE, nullptr);
    }
}

// ---- Modules and stock objects

HINSTANCE GetModuleHandleW(const WCHAR* moduleName) {
    // Only the program itself has a handle; a named module is answered with null.
    return moduleName == nullptr ? PROGRAM_INSTANCE : nullptr;
}

HICON LoadIconW(HINSTANCE instance, const WCHAR* name) {
    // The name is compared as a number, in the Win32 manner of passing a resource id in a pointer,
    // and is never read as text.
    return instance == nullptr && reinterpret_cast<std::uintptr_t>(name) == IDI_APPLICATION ? APPLICATION_ICON
                                                                                            : nullptr;
}

HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name) {
    return instance == nullptr && reinterpret_cast<std::uintptr_t>(name) == IDC_ARROW ? ARROW_CURSOR
                                                                                      : nullptr;
}

HGDIOBJ GetStockObject(int object) {
    if (object < 0 || object >= STOCK_OBJECT_COUNT) {
        return nullptr;
    }
    // Makes a distinct non-null value for each index: 0 gives 0x1900010 and 19 gives 0x1900023.
    // There is no object behind it to dereference.
    return reinterpret_cast<HGDIOBJ>(STOCK_OBJECT_BASE + std::uintptr_t(object));
}

// ---- Classes

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowState& s = State();
    Lock hold(s.lock);
    // Names are compared without regard to case, so two spellings of one name count as the same
    // class.
    if (FindClass(s, windowClass->lpszClassName) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass made{windowClass->lpszClassName, *windowClass};
    // The caller may free its strings after this call. The name has already been copied, so the
    // borrowed pointers are cleared.
    made.data.lpszClassName = nullptr;
    made.data.lpszMenuName = nullptr;
    s.classes.push_back(std::move(made));
    return s.nextAtom++;
}

BOOL UnregisterClassW(const WCHAR* className, HINSTANCE) {
    if (className == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    WindowState& s = State();
    Lock hold(s.lock);
    WindowClass* c = FindClass(s, className);
    if (c == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows still being destroyed count too, since their records stay in the map until
    // DestroyWindow finishes.
    for (auto& [handle, record] : s.windows) {
        if (EqualsFolded(record.className, c->name.c_str())) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    // FindClass gave a pointer into the vector; its distance from the start is the index to erase.
    s.classes.erase(s.classes.begin() + (c - s.classes.data()));
    return TRUE;
}

// ---- Windows

HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU, HINSTANCE, void*) {
    // Builds the record under the lock, then releases it to run the creation messages. The window
    // is already in the map by then, so its procedure can use the handle from the first message
    // on.
    WindowState& s = State();
    HWND handle = nullptr;
    {
        Lock hold(s.lock);
        WindowClass* c = className != nullptr ? FindClass(s, className) : nullptr;
        if (c == nullptr) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent != nullptr && parent != DESKTOP_WINDOW && FindOrFail(s, parent) == nullptr) {
            return nullptr;
        }
        WindowRecord r;
        r.className = c->name;
        r.proc = c->data.lpfnWndProc;
        r.style = style & ~WS_VISIBLE;
        r.exStyle = exStyle;
        // The desktop as parent is stored as null, so later tests need to look for only one value.
        r.parent = parent == DESKTOP_WINDOW ? nullptr : parent;
        // Negative sizes count as zero: x 10 with width -5 gives left 10 and right 10.
        r.rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
        // A child inside a parent gets no SDL window. A WS_CHILD window without a parent is
        // treated as top-level.
        if ((style & WS_CHILD) == 0 || r.parent == nullptr) {
            r.sdl =
                CreateSDLWindow(s, windowName != nullptr ? std::u16string(windowName) : std::u16string(), r);
        }
        s.nextHandle += 0x10;
        handle = reinterpret_cast<HWND>(s.nextHandle);
        s.windows.emplace(handle, std::move(r));
    }
    // The procedure can refuse the window by answering FALSE to WM_NCCREATE or -1 to WM_CREATE.
    // WM_CREATE is sent only if the first was accepted.
    if (SendMessageW(handle, WM_NCCREATE, 0, 0) == FALSE || SendMessageW(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) {
        // Showing comes last, so WM_SHOWWINDOW, WM_SIZE and WM_ACTIVATE reach a procedure that has
        // already handled WM_CREATE.
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

// Sends WM_DESTROY to the window, destroys its children, sends WM_NCDESTROY and only then erases
// the record. Parents thus hear WM_DESTROY before their children and WM_NCDESTROY after them.
BOOL DestroyWindow(HWND window) {
    WindowState& s = State();
    std::vector<HWND> children;
    {
        Lock hold(s.lock);
        WindowRecord* r = FindOrFail(s, window);
        if (r == nullptr) {
            return FALSE;
        }
        if (r->foreign != nullptr) {
            const ForeignWindowCalls* calls = r->foreign;
            void* context = r->foreignContext;
            // The owner's code runs without the lock and is left to remove the record through
            // RemoveForeignWindow. Only one level of the recursive lock is released, so callers
            // must not hold it themselves. It is taken again because the guard unlocks it on
            // return.
            s.lock.unlock();
            calls->destroy(context, window);
            s.lock.lock();
            return TRUE;
        }
        r->visible = false;
        if (r->sdl != nullptr) {
            SDL_HideWindow(r->sdl);
        }
        r->destroying = true; // a second DestroyWindow from its own messages finds no window
    }
    SendMessageW(window, WM_DESTROY, 0, 0);
    {
        Lock hold(s.lock);
        // Collected after WM_DESTROY, because the procedure may have destroyed or created children
        // while handling it.
        CollectChildren(s, window, children);
    }
    for (HWND child : children) {
        DestroyWindow(child);
    }
    SendMessageW(window, WM_NCDESTROY, 0, 0);
    Lock hold(s.lock);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) {
        return TRUE;
    }
    if (it->second.sdl != nullptr) {
        // The SDL window lives until both messages are handled.
        SDL_DestroyWindow(it->second.sdl);
    }
    s.windows.erase(it);
    if (s.foreground == window) {
        s.foreground = nullptr;
    }
    // Messages still queued for the window are dropped, so PeekMessageW cannot hand out a dead
    // handle.
    std::erase_if(s.queue, [window](const MSG& m) { return m.hwnd == window; });
    return TRUE;
}

BOOL IsWindow(HWND window) {
    WindowState& s = State();
    Lock hold(s.lock);
    return window == DESKTOP_WINDOW || FindRecord(s, window) != nullptr;
}

BOOL IsWindowVisible(HWND window) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    return window == DESKTOP_WINDOW || (r != nullptr && r->visible);
}

HWND GetParent(HWND window) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindRecord(s, window);
    // A window without WS_CHILD gets null even when a parent was recorded for it.
    return r != nullptr && (r->style & WS_CHILD) != 0 ? r->parent : nullptr;
}

LONG GetWindowLongW(HWND window, int index) {
    WindowState& s = State();
    Lock hold(s.lock);
    WindowRecord* r = FindOrFail(s, window);
    if (r == nullptr) {
        return 0;
    }
    if (index == GWL_STYLE) {
        return static_cast<LONG>(r->style | (r->visible ? WS_VISIBLE : 0));
    }
    if (index == GWL_EXSTYLE) {
        return static_cast<LONG>(r->exStyle);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// Changes the record and the SDL window under the lock, keeps what the messages need in locals,
// then sends them unlocked. The result tells whether the window was visible before, not whether
// the call worked.
BOOL ShowWindow(HWND window, int command) {
    WindowState& s = State();
    bool wasVisible = false;
    bool show = command != SW_HIDE;
    bool firstShow = false;
    bool topLevel = false;
    bool wasForeground = false;
    RECT client{};
    {
        Lock hold(s.lock);
        WindowRecord* r = FindOrFail(s, window);
        if (r == nullptr) {
            return FALSE;
        }
        wasVisible = r->visible;
        firstShow = show && !r->shownOnce;
        r->shownOnce = r->shownOnce || show;
        // A minimized window counts as visible; only SW_HIDE clears this.
        r->visible = show;
        topLevel = (r->style & WS_CHILD) == 0 || r->parent == nullptr;
        wasForeground = s.foreground == window;
        client = ClientOf(*r);
        if (r->sdl != nullptr) {
            switch (command) {
                case SW_HIDE:
                    SDL_HideWindow(r->sdl);
                    break;
                case SW_SHOWMINIMIZED:
                case SW_MINIMIZE:
                    // The SDL window may still be hidden, so it is shown before its state is
                    // changed.
                    SDL_ShowWindow(r->sdl);
                    SDL_MinimizeWindow(r->sdl);
                    break;
                case SW_SHOWMAXIMIZED:
                    SDL_ShowWindow(r->sdl);
                    SDL_MaximizeWindow(r->sdl);
                    break;
                case SW_RESTORE:
                    SDL_ShowWindow(r->sdl);
                    SDL_RestoreWindow(r->sdl);
                    break;
                default:
                    SDL_ShowWindow(r->sdl);
                    break;
            }
        }
    }
    if (show != wasVisible) {
        SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    // The first showing tells the window its client size and position, even if neither has changed
    // since creation.
    if (firstShow) {
        SendMessageW(window, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
        SendMessageW(window, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    }
    const bool activates =
        command != SW_HIDE && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_MINIMIZE;
    // Children are shown without becoming the foreground window. Hiding the foreground window
    // leaves none in front; no other is chosen.
    if (topLevel && activates) {
        Activate(window);
    } else if (!show && wasForeground) {
        Activate(nullptr);
    }
    return wasVisible ? TRUE : FALSE;
}

// Takes the outer rectangle and derives the client area for SDL and for the messages. The record
// is updated before SDL is called, so OnClientMoved and OnClientResized find nothing new in a
// report of the same values.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    WindowState& s = State();
    bool moved = false;
    bool sized = false;
    RECT client{};
    {
        Lock hold(s.lock);
        WindowRecord* r = FindOrFail(s, window);
        if (r == nullptr) {
            return FALSE;
        }
        const RECT old = r->rect;
        r->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
        moved = old.left != r->rect.left || old.top != r->rect.top;
        sized = old.right - old.left != r->rect.right - r->rect.left ||
                old.bottom - old.top != r->rect.bottom - r->rect.top;
        client = ClientOf(*r);
        if (r->sdl != nullptr) {
            SDL_SetWindowPosition(r->sdl, client.left, client.top);
            SDL_SetWindowSize(r->sdl, std::max<LONG>(client.right - client.left, 1),
                              std::max<LONG>(client.bottom - client.top, 1));
        }
        if (repaint) {
            // Painting is queued, not sent, so it happens when the program next reads its
            // messages, after the WM_MOVE and WM_SIZE below.
            s.queue.push_back(MakeMessage(s, window, WM_PAINT, 0, 0));
        }
    }
    if (moved) {
        SendMessageW(window, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    }
    if (sized) {
        SendMessageW(window, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
    }
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* outRect) {
    if (outRect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowState& s = State();
    if (window == DESKTOP_WINDOW) {
        // Video is started first, so that the real display's bounds are returned where there is
        // one.
        StartSDLVideo();
        Lock hold(s.lock);
        *outRect = DesktopRect(s);
        return TRUE;
    }
    Lock hold(s.lock);
    WindowRecord* r = FindOrFail(s, window);
    if (r == nullptr) {
        return FALSE;
    }
    *outRect = r->rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* outRect) {
    RECT outer{};
    if (outRect == nullptr || !GetWindowRect(window, &outer)) {
        return FALSE;
    }
    // Client coordinates start at (0, 0), so only the size is carried over. A desktop whose left
    // is 1920 and right is 3840 gives right 1920.
    if (window == DESKTOP_WINDOW) {
        *outRect = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
        return TRUE;
    }
    WindowState& s = State();
    Lock hold(s.lock);
    // GetWindowRect has released the lock in between, so the window is looked up again.
    WindowRecord* r = FindRecord(s, window);
    if (r == nullptr) {
        return FALSE;
    }
    RECT client = ClientOf(*r);
    *outRect = {0, 0, client.right - client.left, client.bottom - client.top};
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The reverse of ClientOf: it grows a wanted client area to the outer rectangle. A client of 0
    // to 640 with borders of 4 becomes -4 to 644.
    RECT frame = FrameOf(style, menu, exStyle);
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

HWND GetDesktopWindow() {
    return DESKTOP_WINDOW;
}

HWND GetForegroundWindow() {
    WindowState& s = State();
    Lock hold(s.lock);
    return s.foreground;
}

BOOL SetForegroundWindow(HWND window) {
    {
        WindowState& s = State();
        Lock hold(s.lock);
        WindowRecord* r = FindRecord(s, window);
        // Only a visible top-level window can come to the front.
        if (r == nullptr || !r->visible || ((r->style & WS_CHILD) != 0 && r->parent != nullptr)) {
            return FALSE;
        }
        if (r->foreign != nullptr) {
            const ForeignWindowCalls* calls = r->foreign;
            void* context = r->foreignContext;
            // The owner brings its window forward with the lock released, so the caller must not
            // hold it. If the owner reports this through OnForeignActivated, the foreground is
            // already set and Activate below does nothing.
            s.lock.unlock();
            const bool came = calls->activate(context, window);
            s.lock.lock();
            if (!came) {
                return FALSE;
            }
        }
    }
    Activate(window);
    return TRUE;
}

// ---- Cursor

int ShowCursor(BOOL show) {
    WindowState& s = State();
    Lock hold(s.lock);
    // Calls nest: after two hides the count is -2, one show gives -1 and the cursor stays hidden,
    // and a second show gives 0 and reveals it.
    s.cursorCount += show ? 1 : -1;
    ApplyCursorVisibility(s);
    return s.cursorCount;
}

BOOL GetCursorPos(POINT* outPoint) {
    if (outPoint == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WindowState& s = State();
    Lock hold(s.lock);
    *outPoint = s.cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    WindowState& s = State();
    Lock hold(s.lock);
    // Recorded first, so GetCursorPos agrees at once, even where there is no real mouse to move.
    s.cursor = {x, y};
    if (!s.videoStarted || s.virtualDesktop) {
        return TRUE;
    }
    for (auto& [handle, record] : s.windows) {
        if (record.sdl == nullptr || !record.visible || record.destroying) {
            continue;
        }
        RECT client = ClientOf(record);
        // Right and bottom are exclusive: a client from 100 to 740 contains x 739 but not 740. If
        // windows overlap, the first in handle order is taken.
        if (x >= client.left && x < client.right && y >= client.top && y < client.bottom) {
            SDL_WarpMouseInWindow(record.sdl, x - client.left, y - client.top);
            return TRUE;
        }
    }
    SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

// ---- Messages

BOOL PeekMessageW(MSG* outMessage, HWND window, UINT first, UINT last, UINT removeFlags) {
    if (outMessage == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Done before the queue is searched, so input waiting in SDL can be found by this same call.
    ReadSDLEvents();
    WindowState& s = State();
    Lock hold(s.lock);
    // A window of -1 asks for messages that belong to no window, those posted with a null handle.
    // A null window accepts every message.
    const bool threadOnly = window == reinterpret_cast<HWND>(std::intptr_t(-1));
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (window != nullptr) {
            bool belongs = threadOnly ? it->hwnd == nullptr : it->hwnd == window;
            // A message also belongs to the asked window if that window is a parent further up.
            // For a button in a panel in a dialog, asking for the dialog climbs two steps and
            // finds it. A window that is gone or being destroyed ends the climb.
            for (HWND p = it->hwnd; !belongs && !threadOnly && p != nullptr;) {
                WindowRecord* r = FindRecord(s, p);
                p = r != nullptr ? r->parent : nullptr;
                belongs = p == window;
            }
            if (!belongs) {
                continue;
            }
        }
        // Both limits are inclusive, and a pair of zeros means no filter.
        if ((first != 0 || last != 0) && (it->message < first || it->message > last)) {
            continue;
        }
        *outMessage = *it;
        if ((removeFlags & PM_REMOVE) != 0) {
            // Erasing invalidates the iterator, so the message is copied out beforehand and the
            // loop is left right after.
            s.queue.erase(it);
        }
        return TRUE;
    }
    return FALSE;
}

// Makes a WM_CHAR for four control keys only: backspace, tab, return and escape. Other keys get
// FALSE. The character is posted, so it comes behind the messages already waiting.
BOOL TranslateMessage(const MSG* message) {
    if (message == nullptr || message->message != WM_KEYDOWN) {
        return FALSE;
    }
    WCHAR ch = 0;
    switch (message->wParam) {
        case VK_BACK:
            ch = 8;
            break;
        case VK_TAB:
            ch = 9;
            break;
        case VK_RETURN:
            ch = 13;
            break;
        case VK_ESCAPE:
            ch = 27;
            break;
        default:
            return FALSE;
    }
    return PostMessageW(message->hwnd, WM_CHAR, ch, message->lParam);
}

LRESULT DispatchMessageW(const MSG* message) {
    // A message posted to no window has no procedure to run.
    if (message == nullptr || message->hwnd == nullptr) {
        return 0;
    }
    return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState& s = State();
    Lock hold(s.lock);
    // A null window is allowed and queues a message for the program itself; an unknown handle
    // fails.
    WindowRecord* r = window != nullptr ? FindOrFail(s, window) : nullptr;
    if (window != nullptr && r == nullptr) {
        return FALSE;
    }
    if (r != nullptr && r->foreign != nullptr) {
        // A foreign window has its own way of receiving messages, so its messages do not enter
        // this queue. The call is made with the lock held.
        return r->foreign->post(r->foreignContext, window, message, wParam, lParam) ? TRUE : FALSE;
    }
    s.queue.push_back(MakeMessage(s, window, message, wParam, lParam));
    return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    const ForeignWindowCalls* foreign = nullptr;
    void* context = nullptr;
    {
        WindowState& s = State();
        Lock hold(s.lock);
        // Looks in the map directly, not through FindRecord, because a window being destroyed must
        // still receive WM_DESTROY and WM_NCDESTROY.
        auto it = s.windows.find(window);
        if (it == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = it->second.proc;
        foreign = it->second.foreign;
        context = it->second.foreignContext;
    }
    // The lock is released here, so the receiver may call back into this layer or take its time
    // without blocking other threads. Foreign windows come first because they have no procedure.
    if (foreign != nullptr) {
        return foreign->send(context, window, message, wParam, lParam);
    }
    return proc(window, message, wParam, lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            // CreateWindowExW destroys a window that answers FALSE here. WM_CREATE falls to the
            // default 0, which it accepts.
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command internally, so they are masked off:
            // 0xF061 becomes 0xF060, SC_CLOSE.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // Sent as a message, not destroyed directly, so the program's procedure can
                    // ask the user or refuse.
                    SendMessageW(window, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(window, SW_MINIMIZE);
                    break;
                case SC_MAXIMIZE:
                    ShowWindow(window, SW_SHOWMAXIMIZED);
                    break;
                case SC_RESTORE:
                    ShowWindow(window, SW_RESTORE);
                    break;
                default: // SC_KEYMENU: no system menu to enter
                    break;
            }
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4 && (lParam & KEY_CONTEXT_ALT) != 0) {
                // Alt+F4 takes the whole path: WM_SYSCOMMAND, then WM_CLOSE, then DestroyWindow.
                // The procedure can step in at each message.
                SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSKEYUP:
            if (wParam == VK_MENU || wParam == VK_F10) {
                // Nothing happens by default, but a program can watch for SC_KEYMENU in its own
                // procedure.
                SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0);
            }
            return 0;
        default:
            return 0;
    }
}

} // namespace win32
