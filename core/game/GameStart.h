#pragma once
// The entry points that start a game without the front end: a script game, a quick game with one
// local player and 31 AI players, and the playback of a replay. They go through the game flow's
// services (core/game/GameServices.h). Main thread.

#include "core/EngineString.h"

#include <cstdint>

class GameRoot;
struct VarEntry;

// The game root's StartGame(path, argument, 1, 1). False (logged) when there is no game root.
bool StartScriptGame(const WString& scriptPath, std::uint32_t argument);
// Creates the game root when there is none, replaces its player slots with "Zemi" (index 0, manual
// gear from the console variable ManualGear) and "AI" 1 to 31, resets it and returns StartGame(path,
// 1, 1, 1). False (logged) when there is no game root.
bool StartQuickGame(const WString& scriptPath);
// Creates the game root when there is none, resets it, and makes a replay player of the file its
// current replay, restarted from the beginning; returns that root. Logs and returns null when the root
// or the replay cannot be made.
GameRoot* StartReplay(const WString& replayPath);

// The entry's value as an integer when it is set, else the default.
int GetVarInt(const VarEntry& entry, int defaultValue);
