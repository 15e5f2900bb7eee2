#pragma once
// What the cars ask of the figures built above them. Empty until the characters fill them at start-up.
// Thread of the game.

#include "core/EngineString.h"

#include <cstdint>
#include <functional>

class kxCar;

struct CarHooks {
    // The driver figure of a spawned car: built from the driver's character name for the car and added
    // to the car's scene; the figure's scene id, 0 when none was made. Empty: no figure.
    std::function<std::uint32_t(const WString& driverName, kxCar& car)> CreateDriverFigure;
};
inline CarHooks& CarCreationHooks() {
    static CarHooks hooks;
    return hooks;
}
