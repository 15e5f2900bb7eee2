/*
 * Checks the geometry helpers against values that can be worked out by hand. The cases centre on
 * conventions a change could silently flip: signs, winding, which vectors are normalised, and what
 * happens on degenerate input. Two small helpers compare quaternions and vectors component by
 * component, with exact comparisons where a value must stay untouched.
 */
#include "render/Geometry.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr float GEOMETRY_TEST_PI = 3.1415927f;

// Compares signs too, so q and -q count as different although they describe the same rotation; the
// shorter-arc cases depend on that.
void ExpectQuat(const Quat& actual, const Quat& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
    EXPECT_NEAR(actual.w, expected.w, 1e-5f);
}

void GeometryTestExpectVec(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(QuatSlerpTest, ClampsTakesTheShorterArcAndBlendsNearlyEqualOnesLinearly) {
    const Quat a{0.0f, 0.0f, 0.0f, 1.0f};
    // A 45 degree turn about Y, doubled in length so that the result shows whether the blend
    // normalises.
    const Quat b{0.0f, 2.0f * std::sin(GEOMETRY_TEST_PI / 8), 0.0f,
                 2.0f * std::cos(GEOMETRY_TEST_PI / 8)}; // length 2
    const Quat unitB{0.0f, std::sin(GEOMETRY_TEST_PI / 8), 0.0f, std::cos(GEOMETRY_TEST_PI / 8)};
    // The same rotation as unitB with all signs flipped. Its dot product with a is about -0.92,
    // which forces the blend to take the other sign.
    const Quat farB{0.0f, -unitB.y, 0.0f, -unitB.w};
    struct Case {
        const char* what;
        Quat from, to;
        float t;
        Quat expected;
    };
    // t is held to the range 0 to 1, so 1.5 acts as 1 and -1 as 0. Blending a quaternion with its
    // own negative has to stay put at any t.
    for (const Case& c :
         {Case{"t 1.5 gives b normalised", a, b, 1.5f, unitB},
          Case{"t 1.5 with a.b < 0 gives -b", a, farB, 1.5f, unitB}, Case{"t -1 gives a", a, b, -1.0f, a},
          Case{"a and -a give a at 0.3", unitB, farB, 0.3f, unitB},
          Case{"a and -a give a at 0.9", unitB, farB, 0.9f, unitB}}) {
        SCOPED_TRACE(c.what);
        ExpectQuat(QuatSlerp(c.from, c.to, c.t), c.expected);
    }
    // cos theta = 0.99995: the linear blend, normalised, not the spherical one.
    const float s = std::sqrt(1.0f - 0.99995f * 0.99995f);
    const Quat near{0.0f, s, 0.0f, 0.99995f};
    Quat linear{0.0f, 0.25f * s, 0.0f, 0.75f + 0.25f * 0.99995f};
    QuatNormalize(linear);
    const Quat blended = QuatSlerp(a, near, 0.25f);
    // The linear and spherical results differ by only about 1.6e-8 in y here. The tolerance of
    // ExpectQuat would accept either, so the comparison is within a few float steps.
    EXPECT_FLOAT_EQ(blended.y, linear.y);
    EXPECT_FLOAT_EQ(blended.w, linear.w);
}

TEST(QuatToAxisAngleTest, IdentityZeroAndTurnsBeyondHalf) {
    Vec3 axis;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    float angle = 1.0f;
    QuatToAxisAngle({0.0f, 0.0f, 0.0f, 1.0f}, axis, angle);
    EXPECT_EQ(angle, 0.0f);
    GeometryTestExpectVec(axis, {0.0f, 0.0f, 0.0f});
    QuatToAxisAngle({0.0f, 0.0f, 0.0f, 0.0f}, axis, angle);
    EXPECT_EQ(angle, 0.0f);
    GeometryTestExpectVec(axis, {0.0f, 0.0f, 1.0f});
    // 270 degrees about +Y comes back as -90 degrees; the axis keeps the length sin(135 degrees).
    const float half = 135.0f * GEOMETRY_TEST_PI / 180.0f;
    QuatToAxisAngle({0.0f, std::sin(half), 0.0f, std::cos(half)}, axis, angle);
    EXPECT_NEAR(angle, -GEOMETRY_TEST_PI / 2, 1e-5f);
    GeometryTestExpectVec(axis, {0.0f, std::sin(half), 0.0f});
}

TEST(OrientationTest, LookRotationKeepsTheRestAndPlaneSpaceIsPerpendicular) {
    Matrix44 m = MATRIX44_IDENTITY;
    m.At(3, 0) = 5.0f;
    m.At(3, 1) = 6.0f;
    m.At(3, 2) = 7.0f;
    // Cells outside the three rotation rows get marks of their own, to show that the call leaves
    // them alone.
    m.At(0, 3) = 9.0f;
    // The direction has length 2 on purpose: only the right vector is normalised, so the second
    // and third rows keep that length.
    LookRotation({0.0f, 0.0f, 2.0f}, VEC3_UP, m);
    GeometryTestExpectVec({m.At(0, 0), m.At(0, 1), m.At(0, 2)},
                          {1.0f, 0.0f, 0.0f}); // normalised up x direction
    GeometryTestExpectVec({m.At(1, 0), m.At(1, 1), m.At(1, 2)},
                          {0.0f, 2.0f, 0.0f}); // direction x right, as it is
    GeometryTestExpectVec({m.At(2, 0), m.At(2, 1), m.At(2, 2)}, {0.0f, 0.0f, 2.0f});
    EXPECT_EQ(m.At(3, 0), 5.0f);
    EXPECT_EQ(m.At(3, 2), 7.0f);
    EXPECT_EQ(m.At(0, 3), 9.0f);
    EXPECT_EQ(m.At(3, 3), 1.0f);

    Vec3 p;
    Vec3 q;
    PlaneSpace({0.0f, 0.0f, 1.0f}, p, q);
    // Fixes the signs of both vectors for +Z; a pair turned the other way would be just as
    // perpendicular but fails here.
    GeometryTestExpectVec(q, {0.0f, -1.0f, 0.0f});
    GeometryTestExpectVec(p, {1.0f, 0.0f, 0.0f});
    const Vec3 n{0.6f, 0.8f, 0.0f};
    PlaneSpace(n, p, q);
    EXPECT_NEAR(p.x * n.x + p.y * n.y + p.z * n.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.x * n.x + q.y * n.y + q.z * n.z, 0.0f, 1e-6f);
    EXPECT_NEAR(Vec3::Length(p), 1.0f, 1e-6f);
}

TEST(BoxGeometryTest, TrianglesFaceOutwardAndEdgesJoinNeighbours) {
    // Spans (0, 0, 0) to (2, 4, 6), with three different sizes so that swapped axes show.
    const Box box{{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}};
    Vec3 corners[8];
    std::uint32_t edges[24];
    BoxCornersAndEdges(box, corners, edges);
    GeometryTestExpectVec(corners[0], {0.0f, 0.0f, 0.0f});
    GeometryTestExpectVec(corners[6], {2.0f, 4.0f, 6.0f});
    GeometryTestExpectVec(corners[3], {0.0f, 4.0f, 0.0f});
    for (int e = 0; e < 12; ++e) {
        const Vec3 d = Vec3Sub(corners[edges[2 * e]], corners[edges[2 * e + 1]]);
        // An edge of the box joins corners that differ along exactly one axis; a diagonal would
        // differ along two or three.
        EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1) << e;
    }
    std::uint16_t indices[36];
    BoxTriangleIndices(indices);
    for (int t = 0; t < 12; ++t) {
        const Vec3& a = corners[indices[3 * t]];
        const Vec3 normal =
            Vec3Cross(Vec3Sub(corners[indices[3 * t + 1]], a), Vec3Sub(corners[indices[3 * t + 2]], a));
        // From the box centre to the middle of the triangle. A positive dot product with the
        // normal means the winding faces outward; the centre must be subtracted because the box
        // does not sit around the origin.
        const Vec3 outward =
            Vec3Sub(Vec3Scale(Vec3Add(Vec3Add(a, corners[indices[3 * t + 1]]), corners[indices[3 * t + 2]]),
                              1.0f / 3.0f),
                    box.centre);
        EXPECT_GT(normal.x * outward.x + normal.y * outward.y + normal.z * outward.z, 0.0f) << t;
    }
    const Vec3 points[3] = {{9.0f, 9.0f, 9.0f}, {1.0f, -2.0f, 3.0f}, {3.0f, 2.0f, -1.0f}};
    // The arguments 1, 1 pick points[1] alone, giving a box without extent. The first point, at 9,
    // must not leak into either box.
    const Box one = BoundsOfPoints(points, 1, 1);
    GeometryTestExpectVec(one.centre, points[1]);
    GeometryTestExpectVec(one.halfExtents, VEC3_ZERO);
    const Box two = BoundsOfPoints(points, 1, 2);
    // The two points span (1, -2, -1) to (3, 2, 3), hence this centre and half extents of 1, 2 and
    // 2.
    GeometryTestExpectVec(two.centre, {2.0f, 0.0f, 1.0f});
    GeometryTestExpectVec(two.halfExtents, {1.0f, 2.0f, 2.0f});
}

TEST(PlaneTest, PlanesFromPointsAndMovedByMatrices) {
    // The normal is (second - first) x (third - first), here +Z x +X = +Y, so the order of the
    // points decides the side. d is the normal's dot product with a point on the plane.
    const Plane fromPoints = PlaneFromPoints({0.0f, 2.0f, 0.0f}, {0.0f, 2.0f, 1.0f}, {1.0f, 2.0f, 0.0f});
    GeometryTestExpectVec(fromPoints.normal, {0.0f, 1.0f, 0.0f});
    EXPECT_FLOAT_EQ(fromPoints.d, 2.0f);
    // The normal keeps its length of 2, so d is 2; normalised it would be 1.
    const Plane unnormalised = PlaneFromPointNormal({1.0f, 1.0f, 1.0f}, {0.0f, 2.0f, 0.0f});
    EXPECT_FLOAT_EQ(unnormalised.d, 2.0f);

    // Moved up by 3: the plane y = 2 becomes y = 5.
    Plane plane = fromPoints;
    Matrix44 up = MATRIX44_IDENTITY;
    up.At(3, 1) = 3.0f;
    TransformPlane(plane, up);
    GeometryTestExpectVec(plane.normal, {0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(plane.d, 5.0f, 1e-5f);
    // A quarter turn about Z takes the normal +Y to -X: the plane x = -5.
    Matrix44 turn = MATRIX44_IDENTITY;
    Matrix::PostRotateAxis(turn, {0.0f, 0.0f, 1.0f}, GEOMETRY_TEST_PI / 2);
    // Works on the plane already moved to 5. Turning about the origin keeps that distance, so only
    // the normal changes.
    TransformPlane(plane, turn);
    GeometryTestExpectVec(plane.normal, {-1.0f, 0.0f, 0.0f});
    EXPECT_NEAR(plane.d, 5.0f, 1e-5f);
    // Without an inverse nothing changes.
    const Plane before = plane;
    TransformPlane(plane, Matrix44{});
    // Compared exactly, because the plane must be left as it was and not recomputed to nearly the
    // same values.
    EXPECT_EQ(plane.normal.x, before.normal.x);
    EXPECT_EQ(plane.d, before.d);
}

} // namespace
