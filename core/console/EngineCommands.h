#pragma once
// The engine object's own console commands: exit, the statistics toggles, time scale and frame sleep,
// the module-stack listing, wireframe, the RTF console, the renderer plug-in, screenshots, the texture
// dump, the console key, the language refresh and the version line. Main thread only.

#include "core/EngineString.h"

class kxEngine;

// Registers every engine command in the engine's command map, in the documented order (a second call
// changes nothing). Called by kxEngine::Setup.
void RegisterEngineCommands(kxEngine& engine);

// A toggle argument: empty toggles; else the first character after leading blanks decides: '0' off,
// '1' on, anything else toggles.
bool ParseToggle(bool current, const WString& argument);

// The name SCREENSHOT gives the n-th shot: "Shot0001.TGA" ... "Shot9999.TGA", "Shot10000.TGA".
WString ScreenshotName(int n);
