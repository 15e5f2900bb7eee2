#pragma once
// What the engine asks of its graphical console, a module of its own. Made by the menu system.

#include "core/MLP.h"

class EngineConsole : public MLP {
public:
    // True while the console is shown.
    virtual bool IsShown() const = 0;
    // The console's own input while it is shown.
    virtual void ConsoleInput(float dt) = 0;
};
