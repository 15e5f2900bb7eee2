#pragma once
// The demo airplane and ship missions on the demo world. "Scripts\Demo\Airplane.kxScript": the player
// flies the demo airplane high over the town (the camera behind it) against two AI airplanes and an AI
// chopper that hunt him; their kill events count and the third ends the game, as does the player's
// own. "Scripts\Demo\Ship.kxScript": the player steers the demo ship east of the town while an AI
// airplane attacks the boss chopper above it.

#include "core/Math.h"

inline constexpr Vec3 AIRPLANE_START{-700.0f, 600.0f, 0.0f};
inline constexpr Vec3 SHIP_START{700.0f, 6.0f, 300.0f};

// Write them below WritePath; false (logged) when one could not be written.
bool WriteAirplaneScript();
bool WriteShipScript();
