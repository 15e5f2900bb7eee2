#pragma once
// The game module's debug console commands, added to its command map when DEBUG is set at its
// construction: moving the player to the camera, reading and levelling the camera, gravity, the sky's
// water colour, lens flare and settings files, the scene dump and the menu editor. They act on this
// thread's current game; their state is per thread, like the current game.

#include "core/EngineString.h"

#include <cstdint>

class ConsoleCommand;
class MLP;

// The lens-flare edit flag: LENSFLARE sets it; nothing clears it.
extern thread_local std::uint8_t LensFlareEditFlag;

// The mission editor's MISSIONEDITOR, which the editor's registration fills; null without an editor.
ConsoleCommand*& MissionEditorCommandSlot();
// Adds the commands to the module's command map, in their order (the slot's third when filled).
void AddDebugCommands(MLP& module);
// The debug command of that name (ignoring case), or null.
ConsoleCommand* FindDebugCommand(const WString& name);
