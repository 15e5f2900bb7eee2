#pragma once
// Shared private declarations of the window layer: what the message pump needs of the window table,
// and the foreign windows of the other platform layers (the MFC stand-in's Qt windows). Included only by
// platform/ sources.

#include "platform/win32/Window.h"

#include <cstdint>

namespace win32 {

// The window of an SDL window id; null for none of ours.
HWND FindWindowOfSDLId(std::uint32_t windowId);
// The window that keyboard events without a window go to: the foreground window.
HWND KeyboardWindow();

// What SDL reports of a window: its client area moved to (x, y) or changed its size; updates the
// outer rectangle and posts WM_MOVE / WM_SIZE when something changed (WM_SIZE also when `always`).
void OnClientMoved(HWND window, int x, int y);
void OnClientResized(HWND window, int width, int height, WPARAM sizeType, bool always);
// Focus gained or lost: the foreground window and WM_ACTIVATE.
void OnFocusChanged(HWND window, bool gained);
// The mouse at (x, y) in the window's client area: the cursor position in desktop coordinates.
void OnMouseAt(HWND window, int x, int y);

// A window of another toolkit in this handle space: IsWindow, GetParent, GetWindowLongW(GWL_STYLE),
// PostMessageW, SendMessageW, DispatchMessageW, DestroyWindow and Get/SetForegroundWindow answer for it
// through these calls. Its messages never enter this layer's queue.
struct ForeignWindowCalls {
    // SendMessageW and DispatchMessageW: the window's procedure, on the caller's thread (the owner may
    // hand the message to its own thread and answer 0).
    LRESULT (*send)(void* context, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // PostMessageW from any thread, with the window table locked, so the window stays while this runs.
    // False when the message cannot be queued.
    bool (*post)(void* context, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // DestroyWindow of the handle: the owner destroys its window, which removes the record.
    void (*destroy)(void* context, HWND window);
    // SetForegroundWindow: brings the window to the front; false when it cannot come.
    bool (*activate)(void* context, HWND window);
};
// Enters a foreign window (child windows: style WS_CHILD and their parent's handle); null for a parent
// that is not a window.
HWND AddForeignWindow(const ForeignWindowCalls* calls, void* context, HWND parent, DWORD style);
// After this returns no call of the record reaches its context, from any thread.
void RemoveForeignWindow(HWND window);
void SetForeignWindowVisible(HWND window, bool visible);
// The toolkit activated (or deactivated) a top-level foreign window: the foreground window follows,
// and the windows losing and gaining it get WM_ACTIVATE (posted).
void OnForeignActivated(HWND window, bool active);

// Reads every waiting SDL event, hands it to the observers and posts its messages (MessagePump.cpp).
void ReadSDLEvents();

} // namespace win32
