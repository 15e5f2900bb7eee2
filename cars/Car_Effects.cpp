// Smoke, sparks, speed trails, lamp fades and loose parts.

#include "cars/Car.h"

// Filled by later work.
void kxCar::UpdateDamageHinges(const CarFrameState&) {}
void kxCar::UpdateSpeedTrails(const CarFrameState&) {}
void kxCar::UpdateSkidSmoke(const CarFrameState&) {}
void kxCar::UpdateLightFades(const CarFrameState&) {}
void kxCar::PlaceDamagePartsAndLights(const CarFrameState&) {}
void kxCar::UpdateScrapeSparks(const CarFrameState&) {}
void kxCar::ForgetSpeedTrails() {}
