#pragma once
// kxGUIConsole: the in-game console module. It shows "Console.kxMenu" sliding down from the top of the
// screen over one second, with the log lines (kxConsoleLines) and the command line (kxConsoleInput),
// the two menu functions it makes and registers. The engine shows and hides it with the console key.
// Main thread only.

#include "core/EngineConsole.h"

#include <cstdint>
#include <memory>

class GameMenu;
class kxConsoleInput;
class kxConsoleLines;

// The functions of the console that exists; null without one.
extern kxConsoleLines* TheConsoleLines;
extern kxConsoleInput* TheConsoleInput;

class kxGUIConsole : public EngineConsole {
public:
    // Makes the two functions (the lines join the logger) and registers them by name.
    kxGUIConsole();
    // Unregisters and deletes the functions (the lines leave the logger) and the menu.
    ~kxGUIConsole() override;

    bool IsShown() const override { return shown != 0; }
    // The menu's input while shown.
    void ConsoleInput(float dt) override;
    // Fades in while shown, out while hidden; the menu is updated while visible, "hidden" as UserValue 1.
    void Update(float dt) override;
    // The menu with its root item at y = -(height) x (1 - fade), while visible.
    void Render() override;
    // Shown; the menu is made the first time; the command line takes the typing.
    void Activate() override;
    // Hidden; the command line gives the typing up.
    void Deactivate() override;

    std::unique_ptr<GameMenu> menu;
    float fade = 0.0f;
    std::uint8_t shown = 0;
};

// The engine console factory the menu system sets.
EngineConsole* CreateGUIConsole();
