#pragma once
// Shared private declarations of the window layer: what the message pump needs of the window table.
// Included only by platform/win32/*.cpp.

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

// Reads every waiting SDL event, hands it to the observers and posts its messages (MessagePump.cpp).
void ReadSDLEvents();

} // namespace win32
