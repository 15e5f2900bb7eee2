#pragma once
// What the world asks of a car (kxCar, built above the world). A car class derives from it beside its
// engine-object base; the world finds it from a geometry's owner with a cross cast.

#include <cstdint>

class WorldCar {
public:
    virtual ~WorldCar() = default;

    // Puts the car back on the track after its countdown.
    virtual void RequestReset() = 0;

    // Set by the car's constructor: the car passes collision walls and the ground plane leaves it be.
    std::uint8_t passesWalls = 0;
};
