#pragma once
// kxCarData: the 32-byte state of a car that a server sends its clients, unreliably. Directions are
// signed bytes (component x 127), speeds half floats; little-endian.

#include "core/Math.h"

#include <cstdint>

#pragma pack(push, 1)
struct kxCarData {
    kxCarData();

    Vec3 position;
    std::int8_t rotation[4] = {};        // x, y, z, w
    std::int8_t linearDirection[3] = {}; // unit direction of the velocity
    std::uint8_t padding19 = 0;
    std::uint16_t linearSpeed = 0; // half float
    std::int8_t angularDirection[3] = {};
    std::uint8_t padding25 = 0;
    std::uint16_t angularSpeed = 0; // half float
    std::uint16_t engineSpeed = 0;
    std::uint8_t health = 0; // 0 wrecked, else 1 to 255 of the full hit points
    std::uint8_t boostFuel = 0;
};
#pragma pack(pop)
static_assert(sizeof(kxCarData) == 32);
