#pragma once
// What the engine core calls in the game flow and the mission triggers, which are built above it:
// interfaces and registration hooks owned here and filled at start-up by those subsystems (the core
// includes none of them). Main thread.

#include "core/EngineString.h"

#include <cstdint>
#include <vector>

class MessageHandler;
class Scene;
struct PlayerSlot;

// A replay player (kxReplay) as the core sees it.
class GameReplay {
public:
    virtual ~GameReplay() = default;
    // Restarts the playback from time 0.
    virtual void Restart() = 0;
    // True when the replay loops and has reached its final time.
    virtual bool LoopEnded() const { return false; }
};

// The game root (kxGameRoot with its game context) as the core sees it.
class GameRoot {
public:
    virtual ~GameRoot() = default;
    // Releases the current replay and the replay recorder, clears the replay-playing flag and resets
    // the timing fields.
    virtual void Reset() = 0;
    // The player slots; the game start reads them.
    virtual std::vector<PlayerSlot>& PlayerSlots() = 0;
    // Loads the game of the script and fires its root triggers; false when it could not.
    virtual bool StartGame(const WString& scriptPath, std::uint32_t argument, bool flag1, bool flag2) = 0;
    // Starts the game from the first script, then reads each further script into the running game and
    // fires its roots.
    virtual void LoadScripts(const std::vector<WString>& scriptPaths, bool flag1, bool flag2, bool flag3) = 0;
    // Takes the replay as the current one (the game root releases it).
    virtual void SetCurrentReplay(GameReplay* replay) = 0;
};

// The game flow's process-wide part.
class GameFlow {
public:
    virtual ~GameFlow() = default;
    // The current game root, or null while there is none.
    virtual GameRoot* CurrentGameRoot() = 0;
    // Creates a game root (both constructor arguments null) and makes it current; null when it cannot.
    virtual GameRoot* CreateGameRoot() = 0;
    // A replay player for the file and the game root, owned by the caller; null when it cannot.
    virtual GameReplay* CreateReplay(const WString& path, GameRoot& root) = 0;
    // At shutdown: deletes the current game, which takes its module off the engine, and answers true;
    // false when no game exists (the program then deletes the engine's current module instead).
    virtual bool DeleteCurrentGame() = 0;
    // The scene of the current game root's game module, or null while no game module exists.
    virtual Scene* CurrentGameScene() = 0;
};

// The game flow registers itself at start-up (not owned; null unregisters). Null while the game is not
// built: the commands that need it then log "<COMMAND>: the game is not built".
void RegisterGameFlow(GameFlow* flow);
GameFlow* GetGameFlow();

// The mission triggers' hook for the start trigger (kxStartTrigger, created through the factory list):
// sets the world path that the game loads ("Maps\World.KXW" by default). Null unregisters.
using StartTriggerWorldPathSetter = void (*)(MessageHandler& startTrigger, const WString& worldPath);
void RegisterStartTriggerWorldPath(StartTriggerWorldPathSetter setter);
StartTriggerWorldPathSetter GetStartTriggerWorldPath();

// The front end's hook for a replay that the console's LOADREPLAY has started on the root: shows the
// replay's own page in place of the menus, so the replay shows and plays under it. Null (no front end,
// or its replay page functions not loaded): the replay plays under whatever shows.
using ReplayPageOpener = void (*)(GameRoot& root);
void RegisterReplayPageOpener(ReplayPageOpener opener);
ReplayPageOpener GetReplayPageOpener();
