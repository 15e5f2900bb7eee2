// Engine, burnout and skid sounds.

#include "cars/Car.h"

// Filled by later work.
void kxCar::UpdateEngineSounds(const CarFrameState&) {}
