#pragma once
// The queue of script commands with its BLOCK counter and WAIT time, and the console script reader.
// Main thread only; other threads reach the engine through kxEngine::PendingCommandLines.

#include "core/EngineString.h"

#include <vector>

struct QueuedCommand {
    WString name;
    WString arguments;
};

class CommandQueue {
public:
    // Empty, counter 0, no wait; registers the application commands (once per run).
    CommandQueue();

    void Add(const WString& name, const WString& arguments);
    // BLOCK: queued commands stop running while the counter is negative.
    void Block() { --blockCounter; }
    // Undoes one BLOCK.
    void Release() { ++blockCounter; }
    // WAIT: seconds of engine time before the next queued command.
    void SetWait(float seconds) { wait = seconds; }
    // Counts the wait down by dt (it may become negative), then RunQueuedCommands.
    void Step(float dt);

    std::vector<QueuedCommand> commands;
    int blockCounter = 0;
    float wait = 0.0f;
};

// The one queue, made by the application run. Null before that.
extern CommandQueue* TheCommandQueue;

// Runs queued commands in order while the queue is not empty, not blocked and not waiting; a command
// that no module knows logs "Command ^1%s(%s)^7 failed executing" and the next one runs.
void RunQueuedCommands();

// Reads a console script through the file providers: lines end at CR LF, LF or CR, ';' starts a
// comment, the first blank splits name and arguments; a line beyond 1023 bytes is cut (logged). Each command
// runs at once when `immediate` (failures unreported), else it is queued. A missing file reads as empty;
// one that a provider holds but cannot read is logged and runs nothing, and a read that stops early is
// logged and leaves out the line it cut.
void ExecuteCommandFile(const WString& fileName, bool immediate);

// Splits a console line at its first blank: the name before it, the arguments after it (empty when
// nothing follows the blank).
void SplitCommandLine(const WString& line, WString& name, WString& arguments);

// Registers the application commands in the engine's command map; only the first call does anything.
void RegisterApplicationCommands();
