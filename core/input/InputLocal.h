#pragma once
// Shared private declarations of the input system. Included only by core/input/*.cpp.

#include <cmath>
#include <cstdint>

// `value` truncated toward zero and clamped to low..high; NaN gives 0 clamped.
inline std::int32_t TruncateClamped(double value, std::int32_t low, std::int32_t high) {
    if (std::isnan(value)) {
        value = 0.0;
    }
    const double t = std::trunc(value);
    return t <= low ? low : t >= high ? high : static_cast<std::int32_t>(t);
}
