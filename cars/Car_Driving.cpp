// The per-frame update and the handling model.

#include "cars/Car.h"

#include <cmath>

void kxCar::OnUpdate(float dt) {
    // A frame without a positive, finite time changes nothing.
    if (!(dt > 0.0f) || !std::isfinite(dt)) {
        return;
    }
}
