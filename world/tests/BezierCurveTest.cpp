/*
 * Checks Bezier curves of degree 1 to 5 and a Catmull-Rom curve against known points, including a
 * parameter beyond 1 and Catmull-Rom curves with too few points, which evaluate to the origin.
 */
#include "world/roads/BezierCurve.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

void ExpectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(BezierCurve, EvaluatesInBernsteinFormAndExtrapolates) {
    const std::vector<Vec3> points = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 5}, {6, -1, 2}, {7, 3, 3}};
    BezierCurve curve;
    for (std::int32_t degree = 1; degree <= 5; ++degree) {
        SCOPED_TRACE(degree);
        curve.Build(degree, points.data());
        ExpectNear(curve.Evaluate(0.0f), points[0]);
        ExpectNear(curve.Evaluate(1.0f), points[static_cast<std::size_t>(degree)]);
    }
    struct Case {
        std::vector<Vec3> points;
        float t;
        Vec3 expected;
    };
    // At t = 2 the line's weights are 1 - t = -1 and t = 2, so the point lies at x = 2: the
    // parameter is not clamped.
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}}, 0.25f, {0.25f, 0, 0}},
        {{{0, 0, 0}, {1, 0, 0}}, 2.0f, {2, 0, 0}},
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0.5f, {1.5f, 0, 0}},
        // 0.25 P0 + 0.5 P1 + 0.25 P2.
        {{{0, 0, 0}, {2, 4, 0}, {4, 0, 8}}, 0.5f, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        curve.Build(static_cast<std::int32_t>(c.points.size()) - 1, c.points.data());
        ExpectNear(curve.Evaluate(c.t), c.expected);
    }
    // The last case had three points, so the curve is of degree 2 and its row of factors is 1, 2,
    // 1.
    EXPECT_EQ(curve.binomials[2], (std::vector<double>{1, 2, 1}));
    curve.Release();
    EXPECT_TRUE(curve.points.empty());
    // A released curve can still be evaluated and gives the origin.
    ExpectNear(curve.Evaluate(0.5f), {0, 0, 0});
    curve.Build(0, points.data());
    EXPECT_EQ(curve.degree, 0);
}

TEST(CatmullRomCurve, RunsFromTheSecondPointToTheThirdAndNeedsFour) {
    const Vec3 points[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}};
    const CatmullRomCurve curve(4, points);
    ExpectNear(curve.Evaluate(0.0f), points[1]);
    ExpectNear(curve.Evaluate(1.0f), points[2]);
    ExpectNear(CatmullRomCurve(1, points).Evaluate(0.5f), {0, 0, 0});
    ExpectNear(CatmullRomCurve(3, points).Evaluate(0.5f), {0, 0, 0});
}

} // namespace
