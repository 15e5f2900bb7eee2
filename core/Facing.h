#pragma once
// The placements of scripted content: the turn about the up axis that faces a level direction.

#include "core/Math.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

// The turn about the up axis whose forward (the negated third row) is the direction: east, west,
// north or south; no turn for any other.
inline Quat FacingAlong(const Vec3& direction) {
    constexpr float PI = std::numbers::pi_v<float>;
    for (const float angle : {PI / 2.0f, -PI / 2.0f, PI}) {
        const Quat turn = Quat::FromAxisAngle(VEC3_UP, angle);
        const Matrix34 axes = QuatToMatrix34(turn);
        if (std::fabs(-axes.At(2, 0) - direction.x) < 0.01f &&
            std::fabs(-axes.At(2, 2) - direction.z) < 0.01f) {
            return turn;
        }
    }
    return {0.0f, 0.0f, 0.0f, 1.0f};
}
