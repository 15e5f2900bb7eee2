#pragma once
// A top-level module: everything the program shows runs as one (menus, the game, the movie player, the
// console, the engine itself). The engine runs one current module per frame and keeps the ones it left
// on a stack. Main thread only.

#include "core/EngineString.h"

#include <cstdint>
#include <map>

class ConsoleCommand;

class MLP {
public:
    enum Flags : std::uint32_t {
        MLP_NO_ENGINE_INPUT = 1u << 0,     // while current: no input step at all
        MLP_UPDATE_WHEN_STACKED = 1u << 1, // updated every frame while on the stack
        MLP_KEEP_ON_STACK = 1u << 2,       // never removed by the opaque-module pops
    };

    MLP();
    virtual ~MLP();
    MLP(const MLP&) = delete;
    MLP& operator=(const MLP&) = delete;

    virtual void Input(float dt) { (void)dt; }
    virtual void Update(float dt) { (void)dt; }
    virtual void Render() {}
    virtual void Activate() {}
    virtual void Deactivate() {}
    // The engine no longer references the module: its cue to release itself.
    virtual void OnPop() {}

    // Under ConsoleLock; an existing entry of the same name stays. The command's owner becomes this module.
    void AddCommand(ConsoleCommand* command);
    // Under ConsoleLock; clears the command's owner.
    void RemoveCommand(ConsoleCommand* command);
    // Executes the named command when this module has it; true then, whatever the command did.
    bool TryCommand(const WString& commandName, const WString& arguments);
    void ClearCommands();

    bool HasFlag(std::uint32_t flag) const { return (flags & flag) != 0; }

    std::map<WString, ConsoleCommand*, NoCaseLess> commands;
    float time = 0.0f;
    float fade = 0.0f; // 1.0 or more: fully shown and opaque
    WString name;
    std::uint32_t flags = 0;
};

// Creates a module by name for PUSHMLP.
class MLPFactory {
public:
    MLPFactory(const WString& factoryName, bool releases) : name(factoryName), releasesQueue(releases) {}
    virtual ~MLPFactory() = default;
    // A new module, or null when it cannot be made.
    virtual MLP* Create(const WString& arguments) = 0;

    WString name;
    bool releasesQueue; // PUSHMLP releases one BLOCK after pushing the module
};

// Appends a factory to the list PUSHMLP searches (first registered of a name wins). Not owned.
void RegisterMLPFactory(MLPFactory* factory);
// The first factory whose name equals `name` ignoring case, or null.
MLPFactory* FindMLPFactory(const WString& name);
