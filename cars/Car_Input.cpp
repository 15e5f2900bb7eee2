// The input records and the player's controls.

#include "cars/Car.h"

// Filled by later work.
void kxCar::OnHumanInput(kxHumanInput&) {}
void kxCar::OnServerCarInput(void*, std::uint32_t) {}
void kxCar::OnCarInput(const std::uint8_t*, std::uint32_t, std::uint32_t) {}
