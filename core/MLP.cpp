/*
 * Keeps each module's table of console commands and one process-wide list of factories searched by
 * name. Both hold plain pointers and delete nothing, so clearing a table leaves the command
 * objects alive.
 */
#include "core/MLP.h"

#include "core/Engine.h"
#include "core/console/ConsoleCommand.h"

#include <vector>

namespace {

// The function-local static is built on the first call, so a factory registered from another
// file's static initialiser already finds a usable list.
std::vector<MLPFactory*>& Factories() {
    static std::vector<MLPFactory*> factories;
    return factories;
}

} // namespace

MLP::MLP() : name(u"Unknown MLP") {}

MLP::~MLP() {
    name = u"Destroyed MLP";
    ClearCommands();
}

void MLP::AddCommand(ConsoleCommand* command) {
    if (command == nullptr) {
        return;
    }
    CriticalSectionLock hold(Engine.ConsoleLock);
    commands.emplace(command->name, command);
    command->owner = this;
}

void MLP::RemoveCommand(ConsoleCommand* command) {
    if (command == nullptr) {
        return;
    }
    CriticalSectionLock hold(Engine.ConsoleLock);
    commands.erase(command->name);
    command->owner = nullptr;
}

bool MLP::TryCommand(const WString& commandName, const WString& arguments) {
    // The map orders its keys with NoCaseLess, so this lookup follows that ordering and not
    // WString's own comparison.
    auto it = commands.find(commandName);
    if (it == commands.end()) {
        return false;
    }
    it->second->Execute(arguments);
    return true;
}

void MLP::ClearCommands() {
    commands.clear();
}

void RegisterMLPFactory(MLPFactory* factory) {
    if (factory != nullptr) {
        Factories().push_back(factory);
    }
}

MLPFactory* FindMLPFactory(const WString& factoryName) {
    for (MLPFactory* factory : Factories()) {
        if (EqualsNoCase(factory->name, factoryName)) {
            return factory;
        }
    }
    return nullptr;
}
