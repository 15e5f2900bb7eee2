#include "cars/Car.h"
#include "render/Model.h"

void kxCar::AddLights(Model&) {}
