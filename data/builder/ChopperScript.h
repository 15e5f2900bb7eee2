#pragma once
// The demo chopper mission on the demo world: "Scripts\Demo\Chopper.kxScript" for "Maps\Demo.KXW". The
// player flies the demo chopper from the pad west of the square (the camera behind and above it), the
// boss chopper hovers over the eastern town and an AI gun car fires up at it. A chopper shot down
// comes back at the pad; when the boss is shot down a text says so and the game ends, back to the main
// menu.

#include "core/Math.h"

// The pad and where the boss hovers.
inline constexpr Vec3 CHOPPER_PAD{-120.0f, 25.0f, 0.0f};
inline constexpr Vec3 CHOPPER_BOSS_POSITION{380.0f, 130.0f, 0.0f};

// Writes it below WritePath; false (logged) when it could not be written.
bool WriteChopperScript();
