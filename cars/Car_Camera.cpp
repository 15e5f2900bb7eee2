// The car's answers to the game camera.

#include "cars/Car.h"

// Filled by later work.
void kxCar::OnCamOrientation(kxCamOrientation&) {}
void kxCar::OnCamModeOverride(kxCamModeOverride&) {}
void kxCar::OnCamMode(kxCamMode&) {}
void kxCar::OnCamEdit(void*, std::uint32_t) {}
void kxCar::OnCamSave() {}
