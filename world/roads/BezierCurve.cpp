/*
 * Evaluates curves from copies of their control points. Build prepares the binomial table that
 * BezierCurve::Evaluate depends on, and both Evaluate methods return zero when there are too few
 * points.
 */
#include "world/roads/BezierCurve.h"

#include "platform/d3dx9/D3DX9Math.h"

void BezierCurve::Build(std::int32_t newDegree, const Vec3* newPoints) {
    Release();
    if (newDegree < 1 || newPoints == nullptr) {
        return;
    }
    degree = newDegree;
    pointCount = newDegree + 1;
    points.assign(newPoints, newPoints + pointCount);
    binomials.assign(static_cast<std::size_t>(pointCount), {});
    binomials[0] = {1.0};
    // Pascal's triangle: the ends of a row stay 1 and each inner entry is the sum of two above, so
    // row 3 is 1, 3, 3, 1.
    for (std::size_t k = 1; k < binomials.size(); ++k) {
        std::vector<double>& row = binomials[k];
        const std::vector<double>& above = binomials[k - 1];
        row.assign(k + 1, 1.0);
        for (std::size_t j = 1; j < k; ++j) {
            row[j] = above[j - 1] + above[j];
        }
    }
}

// Works in Horner fashion: `acc` gains a factor s per step while `p` holds the power of t. For
// degree 2 at t 0.5, acc goes from 0.5 P0 to 0.25 P0 + 0.5 P1, and the last line adds 0.25 P2.
Vec3 BezierCurve::Evaluate(float t) const {
    if (degree < 1) {
        return {};
    }
    const std::vector<double>& row = binomials[static_cast<std::size_t>(degree)];
    const float s = 1.0f - t;
    Vec3 acc = Vec3Scale(points[0], s);
    float p = t;
    for (std::int32_t i = 1; i < degree; ++i) {
        const auto w = static_cast<float>(row[static_cast<std::size_t>(i)] * p);
        acc = Vec3Scale(Vec3Add(acc, Vec3Scale(points[static_cast<std::size_t>(i)], w)), s);
        p *= t;
    }
    return Vec3Add(acc, Vec3Scale(points[static_cast<std::size_t>(degree)], p));
}

void BezierCurve::Release() {
    degree = 0;
    pointCount = 0;
    points.clear();
    binomials.clear();
}

CatmullRomCurve::CatmullRomCurve(std::int32_t newCount, const Vec3* newPoints) : count(newCount) {
    if (newCount > 0 && newPoints != nullptr) {
        points.assign(newPoints, newPoints + newCount);
    }
}

Vec3 CatmullRomCurve::Evaluate(float t) const {
    if (count < 2 || points.size() < 4) {
        return {};
    }
    auto v = [this](std::size_t i) { return d3dx::D3DXVECTOR3(points[i].x, points[i].y, points[i].z); };
    const d3dx::D3DXVECTOR3 p0 = v(0);
    const d3dx::D3DXVECTOR3 p1 = v(1);
    const d3dx::D3DXVECTOR3 p2 = v(2);
    const d3dx::D3DXVECTOR3 p3 = v(3);
    d3dx::D3DXVECTOR3 out;
    d3dx::D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, t);
    return {out.x, out.y, out.z};
}
