#pragma once
// The shared box drawer: the unit box model (half extent 1 about the origin) under a world matrix, in
// one pass with one technique. Draws nothing while the model is not loaded. Main thread.

#include "core/Math.h"

#include <cstdint>

class BoxDrawer {
public:
    void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t technique);
};

extern BoxDrawer TheBoxDrawer;
