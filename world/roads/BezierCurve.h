#pragma once
// A Bezier curve of any degree through its control points, evaluated in Bernstein form with the
// binomial coefficients computed once per build; and one uniform Catmull-Rom segment.

#include "core/Math.h"

#include <cstdint>
#include <vector>

class BezierCurve {
public:
    // `degree` >= 1 and exactly degree + 1 points; otherwise the curve stays empty.
    void Build(std::int32_t degree, const Vec3* points);
    // The point at t; t is not clamped, so values outside 0..1 extrapolate. An empty curve gives 0.
    Vec3 Evaluate(float t) const;
    // Empties the curve; it may be built again.
    void Release();

    std::int32_t degree = 0;
    std::int32_t pointCount = 0;
    std::vector<Vec3> points;
    // Row k holds C(k, 0) .. C(k, k).
    std::vector<std::vector<double>> binomials;
};

class CatmullRomCurve {
public:
    CatmullRomCurve(std::int32_t count, const Vec3* points);
    // The segment through the first four points, from P1 at t 0 to P2 at t 1; zero with a count
    // below 2 or fewer than four points.
    Vec3 Evaluate(float t) const;

    std::vector<Vec3> points;
    std::int32_t count = 0;
};
