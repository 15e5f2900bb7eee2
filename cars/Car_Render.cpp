// Drawing the car.

#include "cars/Car.h"

// Filled by later work.
void kxCar::OnRender(RenderPassContext&) {}
