#pragma once
// FUNCCLICK (debug builds only): sends the named menu function the click an item with an empty binding
// would send, so a script can drive a second program's menus.

#include "core/EngineString.h"

class ConsoleCommand;

// False (logged) when no function of that name is registered.
bool ClickMenuFunction(const WString& name);
ConsoleCommand& FuncClickCommand();
