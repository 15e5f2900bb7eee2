/*
 * Blends sine curve and straight line by t: easeIn alone at t = 0.25 gives 0.146 + 0.104 * 0.25 =
 * 0.172.
 */
#include "triggers/SineEase.h"

#include <algorithm>
#include <cmath>

float SineEase(float t, bool easeIn, bool easeOut) {
    if (t >= 1.0f) {
        return 1.0f;
    }
    constexpr float PI = 3.1415927f;
    const float eased = (1.0f - std::cos(PI * t)) * 0.5f;
    const float start = easeIn ? eased : t;
    const float end = easeOut ? eased : t;
    return start + (end - start) * std::clamp(t, 0.0f, 1.0f);
}
