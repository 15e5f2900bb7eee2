#pragma once
// Values the vehicles, their weapons and projectiles share.

// Scales the distance ranges of weapon, projectile, explosion and vehicle sounds and the bullet's
// travel per second.
inline constexpr float SoundDistanceScale = 5.75f;
