#pragma once
// The game commands of console scripts: starting games, maps and replays, and queueing the visibility
// computation of worlds. The game starts go through the game flow's services (core/game/GameServices.h);
// while none is registered they log "<COMMAND>: the game is not built". Main thread only.

#include "core/EngineString.h"

// Registers LOADSCRIPT, LOADMAP, VISMAP, VISMAPS, CREATESPGAME and LOADREPLAY and the subsystems'
// commands in the engine's command map, runs the subsystems' device set-up steps when a video device
// exists (core/Subsystems.h), and joins the game's sound groups under the main group, all three set to
// 0. Only the first call does anything.
void RegisterGameCommands();

// VISMAP: unless "Maps\<world>.KXV" exists as a plain file, queues LoadMap, the lines of "Vis.cfg",
// VisSave of "Maps\<world>_Pre.KXV", VisMerge and VisSave of "Maps\<world>.KXV".
void QueueVisibility(const WString& worldName);
