#pragma once
// Packing a car's body state into kxCarData and back: directions as signed bytes (component x 127),
// speeds as half floats, the engine speed, health and boost fuel in their bytes.

#include "cars/CarData.h"
#include "core/Math.h"

// The body state kxCarData carries.
struct CarDataState {
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 linearVelocity;
    Vec3 angularVelocity;
};

// Values outside a field's range are clamped into it; a value that is not a number packs as 0. Health:
// 0 for exactly 0 hit points, else 1 + 254 x hitpoints / maxHitpoints.
kxCarData PackCarData(const CarDataState& state, float wheelRpm, float hitpoints, float maxHitpoints,
                      float fuel);
// The rotation divided by its length and the directions normalised, times their speeds. False when a
// value decodes to something not finite (a zero rotation, a speed or position that is no number);
// `out` then holds what was decoded.
bool UnpackCarData(const kxCarData& data, CarDataState& out);
