#pragma once
// Interim stand-in for the option pages of the game flow: "DemoMenuValue" keeps the values and choices
// that the demo menus' sliders and list boxes show, by their "Name" parameter, and "DemoVolumeText"
// shows the "Volume" value. The game flow's pages replace it, and this file goes then.

#include "core/EngineString.h"

// Registers both menu functions (once).
void RegisterDemoMenuValues();

// The value of a slider name (Volume starts at 50), and the chosen entry of a list name (Detail starts
// at "Medium").
float DemoMenuValue(const WString& name);
WString DemoMenuChoice(const WString& name);
