// Visibility, lamps and the blob shadow.

#include "cars/Car.h"

// Filled by later work.
void kxCar::OnVisTest(kxVisTest&) {}
void kxCar::OnComputeShadow(kxComputeShadow&) {}
