#pragma once
// Windows, window classes and the message queue with their Win32 names, numbers and meanings: class
// registration, window creation with styles and frame margins, show, move, rectangles, the desktop,
// the cursor and the foreground window. Backed by SDL2 (platform/win32/MessagePump.cpp turns SDL's
// events into messages); with no display (SDL's offscreen driver, or no video at all) every call works
// on a virtual desktop. Main thread, except PostMessageW, which any thread may call.

#include "platform/win32/Types.h"

#include <cstdint>

namespace win32 {

// A window; null is no window. The same type as the Direct3D stand-in's window handle.
using HWND = void*;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using HGDIOBJ = void*;
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const WCHAR* lpszMenuName;
    const WCHAR* lpszClassName;
};

// ---- Messages

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_XBUTTONDOWN = 0x020B;
constexpr UINT WM_XBUTTONUP = 0x020C;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_USER = 0x0400;

// WM_SYSCOMMAND's wParam.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_RESTORE = 0xF120;

// WM_ACTIVATE's wParam, WM_SIZE's wParam.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// Mouse messages' wParam: the buttons and modifier keys held; WM_XBUTTON*'s high word names the button.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM MK_XBUTTON1 = 0x0020;
constexpr WPARAM MK_XBUTTON2 = 0x0040;
constexpr WORD XBUTTON1 = 1;
constexpr WORD XBUTTON2 = 2;
constexpr int WHEEL_DELTA = 120;

// Virtual keys: WM_KEYDOWN's wParam. Letters and digits are their upper-case ASCII codes.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_MENU = 0x12; // Alt
constexpr WPARAM VK_PAUSE = 0x13;
constexpr WPARAM VK_CAPITAL = 0x14;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_SNAPSHOT = 0x2C;
constexpr WPARAM VK_INSERT = 0x2D;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_LWIN = 0x5B;
constexpr WPARAM VK_RWIN = 0x5C;
constexpr WPARAM VK_APPS = 0x5D;
constexpr WPARAM VK_NUMPAD0 = 0x60; // to VK_NUMPAD9 0x69
constexpr WPARAM VK_MULTIPLY = 0x6A;
constexpr WPARAM VK_ADD = 0x6B;
constexpr WPARAM VK_SUBTRACT = 0x6D;
constexpr WPARAM VK_DECIMAL = 0x6E;
constexpr WPARAM VK_DIVIDE = 0x6F;
constexpr WPARAM VK_F1 = 0x70; // to VK_F24 0x87
constexpr WPARAM VK_F4 = 0x73;
constexpr WPARAM VK_F10 = 0x79;
constexpr WPARAM VK_NUMLOCK = 0x90;
constexpr WPARAM VK_SCROLL = 0x91;
constexpr WPARAM VK_OEM_1 = 0xBA;      // ;:
constexpr WPARAM VK_OEM_PLUS = 0xBB;   // =+
constexpr WPARAM VK_OEM_COMMA = 0xBC;  // ,<
constexpr WPARAM VK_OEM_MINUS = 0xBD;  // -_
constexpr WPARAM VK_OEM_PERIOD = 0xBE; // .>
constexpr WPARAM VK_OEM_2 = 0xBF;      // /?
constexpr WPARAM VK_OEM_3 = 0xC0;      // `~
constexpr WPARAM VK_OEM_4 = 0xDB;      // [{
constexpr WPARAM VK_OEM_5 = 0xDC;      // backslash |
constexpr WPARAM VK_OEM_6 = 0xDD;      // ]}
constexpr WPARAM VK_OEM_7 = 0xDE;      // '"
constexpr WPARAM VK_OEM_102 = 0xE2;    // the extra key of 102-key keyboards

// Key messages' lParam: repeat count (bits 0-15), scan code (16-23), extended key (24), Alt held
// (29), previous state (30), released (31).
constexpr LPARAM KEY_EXTENDED = LPARAM(1) << 24;
constexpr LPARAM KEY_CONTEXT_ALT = LPARAM(1) << 29;
constexpr LPARAM KEY_RELEASED = LPARAM(1) << 31;

constexpr WORD LOWORD(std::uintptr_t value) {
    return WORD(value & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t value) {
    return WORD((value >> 16) & 0xFFFF);
}
// Both halves as signed 16-bit coordinates, as the mouse and move messages carry them.
constexpr LPARAM MAKELPARAM(LONG low, LONG high) {
    return LPARAM(std::int32_t((std::uint32_t(high) & 0xFFFF) << 16 | (std::uint32_t(low) & 0xFFFF)));
}
constexpr int GET_X_LPARAM(LPARAM value) {
    return std::int16_t(value & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM value) {
    return std::int16_t((value >> 16) & 0xFFFF);
}

// PeekMessageW's removal flags.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ---- Classes, styles, show commands

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_OWNDC = 0x0020;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_CAPTION = WS_BORDER | WS_DLGFRAME;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// The standard resources: LoadIconW and LoadCursorW with no module.
inline const WCHAR* MAKEINTRESOURCEW(std::uintptr_t id) {
    return reinterpret_cast<const WCHAR*>(id);
}
constexpr std::uintptr_t IDI_APPLICATION = 32512;
constexpr std::uintptr_t IDC_ARROW = 32512;
constexpr int NULL_BRUSH = 5;

// The frame metrics AdjustWindowRectEx uses, in pixels.
constexpr LONG FRAME_SIZING_BORDER = 8; // WS_THICKFRAME, padding included
constexpr LONG FRAME_DIALOG_BORDER = 3; // WS_DLGFRAME without WS_THICKFRAME
constexpr LONG FRAME_THIN_BORDER = 1;   // WS_BORDER alone
constexpr LONG FRAME_CAPTION = 23;      // WS_CAPTION
constexpr LONG FRAME_MENU = 20;         // a menu bar
constexpr LONG FRAME_CLIENT_EDGE = 2;   // WS_EX_CLIENTEDGE

// ---- Errors of the calls below (GetLastError)

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;

// ---- Calls

// The program's own module for a null name; null otherwise.
HINSTANCE GetModuleHandleW(const WCHAR* moduleName);
// The standard application icon and arrow cursor for a null module and IDI_APPLICATION / IDC_ARROW;
// null otherwise.
HICON LoadIconW(HINSTANCE instance, const WCHAR* name);
HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name);
// The stock brushes and pens 0..19 (NULL_BRUSH included); null for other numbers.
HGDIOBJ GetStockObject(int object);

// Registers a class by name (ignoring case). 0 with ERROR_CLASS_ALREADY_EXISTS when the name is taken,
// ERROR_INVALID_PARAMETER without a name or a procedure.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassW(const WCHAR* className, HINSTANCE instance);

// Creates a window of a registered class at the outer rectangle x, y, width, height (child windows
// relative to their parent). The procedure receives WM_NCCREATE and WM_CREATE with the new handle
// before this returns; FALSE from the first or -1 from the second destroys the window again. The
// window is hidden unless the style holds WS_VISIBLE. Null with ERROR_CANNOT_FIND_WND_CLASS for an
// unknown class, ERROR_INVALID_WINDOW_HANDLE for a parent that is not a window.
HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Sends WM_DESTROY and WM_NCDESTROY, destroys the children first and drops the window's queued
// messages. FALSE for a handle that is not a window.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
// The parent of a child window; null for top-level windows and non-windows.
HWND GetParent(HWND window);
// GWL_STYLE or GWL_EXSTYLE; 0 for other indices and non-windows.
LONG GetWindowLongW(HWND window, int index);

// Hides, shows, minimises or maximises. Showing sends WM_SHOWWINDOW, on the first show WM_SIZE and
// WM_MOVE, and (unless SW_SHOWNA / SW_SHOWNOACTIVATE) makes the window the foreground window with
// WM_ACTIVATE. Answers whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
// Sets the outer rectangle; sends WM_MOVE and WM_SIZE when position or size change, and posts WM_PAINT
// when repaint is set.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// The outer rectangle in desktop coordinates (child windows: relative to their parent); the desktop
// window gives the desktop.
BOOL GetWindowRect(HWND window, RECT* outRect);
// The client area: 0, 0, width, height.
BOOL GetClientRect(HWND window, RECT* outRect);
// Grows a client rectangle by the frame the styles give (FRAME_* metrics): the outer rectangle.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
// The desktop: a window whose rectangle is the primary display's bounds (1024 x 768 on SDL's offscreen
// driver and when there is no video at all).
HWND GetDesktopWindow();

// The window that receives keyboard input; null when none of the program's windows has it.
HWND GetForegroundWindow();
// FALSE for a handle that is not a visible top-level window.
BOOL SetForegroundWindow(HWND window);

// Cursor display counter: the cursor shows while it is 0 or more. Answers the new count.
int ShowCursor(BOOL show);
// The cursor in desktop coordinates: where the mouse last was over one of the program's windows, or
// where SetCursorPos put it.
BOOL GetCursorPos(POINT* outPoint);
BOOL SetCursorPos(int x, int y);

// Reads the waiting SDL events into the queue, then takes the first message for the window (null: any)
// within first..last (both 0: all). FALSE when there is none; it never waits.
BOOL PeekMessageW(MSG* outMessage, HWND window, UINT first, UINT last, UINT removeFlags);
// Posts WM_CHAR for the keys that type a control character (backspace, tab, return, escape); printable
// characters come as WM_CHAR from text input. TRUE when it posted one.
BOOL TranslateMessage(const MSG* message);
// Calls the message's window procedure; 0 for messages of no window.
LRESULT DispatchMessageW(const MSG* message);
// Appends a message to the queue; FALSE for a handle that is not a window. Any thread.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once; 0 for a handle that is not a window.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling: WM_CLOSE destroys the window; WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE,
// SC_MINIMIZE / SC_MAXIMIZE / SC_RESTORE show the window so, SC_KEYMENU (the system menu) does
// nothing; WM_SYSKEYDOWN of Alt+F4 sends SC_CLOSE, WM_SYSKEYUP of Alt or F10 sends SC_KEYMENU;
// WM_NCCREATE answers TRUE; everything else 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace win32
