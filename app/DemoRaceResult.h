#pragma once
// The demo's race result text until the race HUD's result panel exists: the menu function
// kxDemoRaceResult answers kxMenuText with the local racer's place and time in the newest finish
// ("<place>. <time>"), and nothing while no finish knows the racer. Main thread.

#include "core/EngineString.h"

class kxFinish;

// The line for the local racer of the finish: the entry of the entity the current player drives, else
// the first player-driven entry; empty without either or without a place.
WString DemoRaceResultLine(const kxFinish& finish);

// Registers kxDemoRaceResult with the menu functions (once).
void RegisterDemoRaceResult();
