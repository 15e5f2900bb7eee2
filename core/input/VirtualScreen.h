#pragma once
// The menus' virtual screen: the size in which menus lay themselves out before they are stretched over
// the back buffer, and the area in which the input system keeps the mouse cursor. Main thread.

#include <cstdint>

struct VirtualScreen {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// VirtualRTx x VirtualRTy, each where it is a positive number, else 800 and 600.
VirtualScreen VirtualScreenSize();

// The area the input system keeps the cursor in: the virtual screen, or the size held by a menu that
// covers the whole window in a size of its own (the menu editor's 1250 x 600) while it holds it. A menu
// of another size receives the cursor scaled from this area into its own.
VirtualScreen CursorArea();
// Sizes that are not positive are ignored. A later hold replaces an earlier one.
void HoldCursorArea(const VirtualScreen& size);
void ReleaseCursorArea();
