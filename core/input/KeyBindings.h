#pragma once
// Key bindings: BIND attaches a console command line to a key name and a mode, and every frame the
// bindings that fire hand their lines to the engine's pending console lines. UNBIND removes them.
// Main thread only (the engine's pending lines are locked).

#include "core/Engine.h"
#include "core/console/ConsoleCommand.h"
#include "core/input/InputSystem.h"

#include <cstdint>
#include <vector>

struct KeyBinding {
    enum Mode : std::int32_t {
        MODE_OTHER = -1, // never fires
        MODE_DOWN = 0,
        MODE_UP = 1,
        MODE_PRESSED = 2,
    };

    WString keyName; // as written in the BIND command
    std::uint32_t keyCode = 0;
    std::int32_t mode = MODE_OTHER;
    WString command;
    WString arguments;
};

// Every binding in the order BIND made them.
extern std::vector<KeyBinding> KeyBindings;

// BIND: "key mode command arguments". Its listener part polls the bindings once per frame; it joins
// the engine's input listeners on the first BIND.
class BindCommand : public ConsoleCommand, public InputListener {
public:
    BindCommand();
    // An unknown key name logs "BIND ^1%s^7 failed " with the argument text and stores nothing.
    void Execute(const WString& arguments) override;
    void OnInputFrame() override;

    KeyNameTable keyNames;
};

// UNBIND: a key name as written in BIND (ignoring case), or ALL.
class UnbindCommand : public ConsoleCommand {
public:
    UnbindCommand() : ConsoleCommand(u"UNBIND") {}
    void Execute(const WString& arguments) override;
};

// The one BIND and UNBIND objects, which the application commands register.
BindCommand& GetBindCommand();
UnbindCommand& GetUnbindCommand();

// Tests every binding against the engine's input system (nothing without one).
void PollKeyBindings();
// The binding test of one key code in a mode (DOWN, UP, PRESSED) against the engine's input system;
// false for another mode, an unknown code or without an input system.
bool KeyBindingQuery(std::uint32_t keyCode, std::int32_t mode);
// Appends "command arguments" to the engine's pending console lines when the binding fires.
void PollKeyBinding(const KeyBinding& binding);
