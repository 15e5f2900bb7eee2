#pragma once
// The demo firing range on the demo world: "Scripts\Demo\Range.kxScript" for "Maps\Demo.KXW". The player
// drives the gun car (DemoGun: a chain gun, a rocket launcher and a cannon on a roof turret, fired with
// the three mouse buttons); the boss chopper hovers over the eastern street, and an AI gun car chases the
// player. When the boss is shot down a text says so and the game ends, back to the main menu.

#include "core/Math.h"

#include <cstdint>

// Where the boss hovers.
inline constexpr Vec3 RANGE_BOSS_POSITION{420.0f, 60.0f, 0.0f};
// The text shown when the boss is down.
inline constexpr std::uint32_t RANGE_BOSS_DOWN_TEXT_KEY = 202;

class DemoScript;
class kxSpawnBoss;

// The boss at the position, facing west, and its kill event, which shows RANGE_BOSS_DOWN_TEXT_KEY and
// ends the game back to the main menu; all added to the script. The boss.
kxSpawnBoss* AddDemoBoss(DemoScript& script, const Vec3& position);

// Writes it below WritePath; false (logged) when it could not be written.
bool WriteRangeScript();
