#pragma once
// The demo chase on the demo world: "Scripts\Demo\Chase.kxScript" for "Maps\Demo.KXW". The player owns
// a car with the Rider at the wheel and the Runner on foot beside it; a patrol car chases the player's
// car and a traffic car follows the streets; three Walkers by the road turn to the player. An arrow
// stands at the gate marker on the eastern street and the HUD points at it; every pass through the gate
// hurts the car and puts it back at the start, the HUD counting the passes. The hurt of the third pass
// wrecks the car, and after the third pass the main menu comes back.

#include <cstdint>

// The gate's damage a pass: three passes wreck a demo car of 1000 hit points.
inline constexpr float CHASE_GATE_DAMAGE = 400.0f;
inline constexpr std::int32_t CHASE_PASSES = 3;
// The text shown when the player's car is wrecked.
inline constexpr std::uint32_t CHASE_WRECKED_TEXT_KEY = 201;

// Writes it below WritePath; false (logged) when it could not be written.
bool WriteChaseScript();
