#pragma once
// The application commands of console scripts: the command queue's BLOCK and WAIT, the start-up
// settings (core/Application.h), console variables, script files, command aliases, the service and
// the single-instance lock. RegisterApplicationCommands (core/console/CommandQueue.h) registers them.
// Main thread only.

#include "core/console/ConsoleCommand.h"

#include <vector>

// A command made by MAP: runs its command names in order, each with the alias's own arguments.
class CommandAlias : public ConsoleCommand {
public:
    CommandAlias(const WString& aliasName, std::vector<WString> names)
        : ConsoleCommand(aliasName), commandNames(std::move(names)) {}
    // A name that no module knows is skipped silently; an alias reached again while it runs is skipped
    // (and logged), so aliases that call each other end.
    void Execute(const WString& arguments) override;

    std::vector<WString> commandNames;
};

// Every alias in the order MAP made them; owned here until UNMAP.
extern std::vector<CommandAlias*> CommandAliases;

// The lock step of DETECTINSTANCE: creates the file `writePath` + "_tmp" for exclusive use and keeps
// it open until the process ends. False when it cannot be created, for instance because another
// process holds it.
bool CreateInstanceLock(const WString& writePath);
