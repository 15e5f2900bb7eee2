// The per-frame update and the handling model.

#include "cars/Car.h"

// Filled by later work.
void kxCar::OnUpdate() {}
