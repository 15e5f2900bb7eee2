#pragma once
// A console command: a name matched ignoring case and one operation on the argument text. Commands
// live in the command maps of modules (MLP); the map does not own them.

#include "core/EngineString.h"

#include <functional>

class MLP;

class ConsoleCommand {
public:
    explicit ConsoleCommand(const WString& commandName) : name(commandName) {}
    virtual ~ConsoleCommand() = default;
    ConsoleCommand(const ConsoleCommand&) = delete;
    ConsoleCommand& operator=(const ConsoleCommand&) = delete;

    // Runs the command. Failures inside are the command's own business: the dispatcher reads no result.
    virtual void Execute(const WString& arguments) = 0;

    MLP* owner = nullptr; // set by MLP::AddCommand, cleared by MLP::RemoveCommand
    WString name;
};

// A command whose operation is a function.
class FunctionCommand : public ConsoleCommand {
public:
    using Function = std::function<void(const WString& arguments)>;
    FunctionCommand(const WString& commandName, Function f)
        : ConsoleCommand(commandName), function(std::move(f)) {}
    void Execute(const WString& arguments) override { function(arguments); }

private:
    Function function;
};
