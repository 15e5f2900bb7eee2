/*
 * Pins down the conventions that users of the math code depend on. Vectors are rows multiplied
 * from the left, so in a product the left matrix acts first, and quaternion products follow the
 * same order. Small cases are checked against values worked out by hand; the others reach one
 * result by two routes, such as quaternion and matrix, over SAMPLE_QUATS. The random test alone
 * touches shared state, the runtime's generator, and reseeds it when done.
 */
#include "core/Math.h"

#include "platform/win32/Random.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float HALF_SQRT2 = std::numbers::sqrt2_v<float> / 2.0f;
// The tolerance is absolute: near 30 a float's step is about 2e-6, so 1e-5 leaves room for only a
// few steps of rounding.
constexpr float EPS = 1e-5f;

void ExpectVecNear(const Vec3& actual, const Vec3& expected, float eps = EPS) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

void ExpectMatrixNear(const Matrix44& actual, const Matrix44& expected, float eps = EPS) {
    // Element i is row i / 4, column i % 4, so a mismatch at 12 is reported as 3,0, the x of the
    // translation row.
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], eps) << "element " << i / 4 << "," << i % 4;
    }
}

void ExpectMatrixNear(const Matrix34& actual, const Matrix34& expected, float eps = EPS) {
    // The fourth column is compared too, so the unused elements 3, 7 and 11 must match as well.
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], eps) << "element " << i / 4 << "," << i % 4;
    }
}

// q and -q are the same rotation.
void ExpectSameRotation(const Quat& actual, const Quat& expected) {
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations, so its size is 1 only when they agree. The check is coarse: 1e-5 off the cosine
    // still allows about 0.009 radians. Both inputs must have unit length.
    const float dot =
        actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, EPS)
        << actual.x << " " << actual.y << " " << actual.z << " " << actual.w;
}

// The axis is taken by value because Vec3Normalize changes it in place.
Quat AxisAngle(Vec3 axis, float angle) {
    Vec3Normalize(axis);
    return Quat::FromAxisAngle(axis, angle);
}

const Quat SAMPLE_QUATS[] = {
    {0, 0, 0, 1},
    AxisAngle({0, 1, 0}, PI / 2),
    AxisAngle({1, 0, 0}, 0.3f),
    AxisAngle({1, 2, 3}, 1.1f),
    AxisAngle({-2, 0.5f, 1}, 2.9f),
    AxisAngle({0.2f, -1, 0.1f}, 3.1f),
    AxisAngle({0.1f, 0.3f, -1}, -3.0f),
};

// A zero vector, whatever the signs of its zeros, has no direction and becomes (0, 0, 1), so the
// caller still gets a unit vector. {3, 0, 4} is divided by its length 5.
TEST(MathTest, Vec3NormalizeMakesUnitLengthAndZeroBecomesFallback) {
    struct Case {
        Vec3 in;
        Vec3 expected;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}},
        {{-0.0f, 0, -0.0f}, {0, 0, 1}},
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -5, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        Vec3 v = c.in;
        Vec3Normalize(v);
        ExpectVecNear(v, c.expected, 1e-7f);
    }
}

TEST(MathTest, VectorOperations) {
    ExpectVecNear(Vec3Cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    ExpectVecNear(Vec3Cross({0, 1, 0}, {0, 0, 1}), {1, 0, 0});
    EXPECT_FLOAT_EQ(Vec3::Length({2, 3, 6}), 7.0f);

    Matrix44 m = MATRIX44_IDENTITY;
    Matrix::PostRotateAxis(m, {0, 0, 1}, PI / 2);
    // The translation is applied after the turn: (1, 0, 0) turns to (0, 1, 0) and then moves to
    // (10, 21, 30). In the other order the offset would be turned as well, giving (-20, 11, 30).
    Matrix44Translate(m, {10, 20, 30});
    ExpectVecNear(Vec3::TransformCoord({1, 0, 0}, m), {10, 21, 30});
    ExpectVecNear(Matrix44TransformPoint(m, {1, 0, 0}), {10, 21, 30});
    // Directions ignore the translation row, so only the turn remains.
    ExpectVecNear(Vec3::TransformNormal({1, 0, 0}, m), {0, 1, 0});
    ExpectVecNear(Matrix44TransformNormal(m, {1, 0, 0}), {0, 1, 0});

    // t is clamped to [0, 1].
    ExpectVecNear(Vec3Lerp({0, 0, 0}, {2, 4, 6}, 0.5f), {1, 2, 3});
    ExpectVecNear(Vec3Lerp({0, 0, 0}, {2, 4, 6}, 3.0f), {2, 4, 6});
    ExpectVecNear(Vec3Lerp({1, 1, 1}, {2, 4, 6}, -1.0f), {1, 1, 1});
    EXPECT_FLOAT_EQ(LerpClamped(2, 4, 0.25f), 2.5f);
    EXPECT_FLOAT_EQ(LerpClamped(2, 4, 7.0f), 4.0f);
    EXPECT_FLOAT_EQ(LerpClamped(2, 4, -7.0f), 2.0f);
}

TEST(MathTest, QuatToMatrixFollowsRowVectorConvention) {
    // A quarter turn about z takes x to y, a quarter turn about y takes x to -z.
    Matrix44 aboutZ = QuatToMatrix44(Quat::FromAxisAngle({0, 0, 1}, PI / 2));
    ExpectVecNear(Vec3::TransformCoord({1, 0, 0}, aboutZ), {0, 1, 0});
    Matrix44 aboutY = QuatToMatrix44(Quat::FromAxisAngle({0, 1, 0}, PI / 2));
    ExpectVecNear(Vec3::TransformCoord({1, 0, 0}, aboutY), {0, 0, -1});
    // The last column must stay 0, 0, 0, 1, or transformed points would get a w other than 1.
    EXPECT_EQ(aboutY.At(3, 3), 1.0f);
    EXPECT_EQ(aboutY.At(0, 3), 0.0f);
}

TEST(MathTest, QuatMultiplyMatchesMatrixProduct) {
    for (const Quat& a : SAMPLE_QUATS) {
        for (const Quat& b : SAMPLE_QUATS) {
            // Both sides mean a first, then b. The samples turn about different axes, so swapping
            // the factors on one side would show up.
            Matrix34 product = Matrix::MulRotation3x4(QuatToMatrix34(a), QuatToMatrix34(b));
            ExpectMatrixNear(QuatToMatrix34(QuatMultiply(a, b)), product);
        }
    }
}

TEST(MathTest, QuatConjugateUndoesRotation) {
    for (const Quat& q : SAMPLE_QUATS) {
        Quat r = QuatMultiply(q, QuatConjugate(q));
        ExpectSameRotation(r, {0, 0, 0, 1});
    }
    // The length is sqrt(1 + 4 + 4 + 16) = 5, which gives 0.2 and 0.8.
    Quat q = {1, 2, 2, 4};
    QuatNormalize(q);
    EXPECT_FLOAT_EQ(q.x, 0.2f);
    EXPECT_FLOAT_EQ(q.w, 0.8f);
}

TEST(MathTest, MatrixToQuatRoundTrip) {
    for (const Quat& q : SAMPLE_QUATS) {
        ExpectSameRotation(MatrixToQuat(QuatToMatrix34(q)), q);
        ExpectSameRotation(MatrixToQuat(QuatToMatrix44(q)), q);
    }
    // Half turns about each axis, built through the quaternion.
    Quat halfX = MatrixToQuat(QuatToMatrix34(Quat::FromAxisAngle({1, 0, 0}, PI)));
    EXPECT_NEAR(halfX.x, 1.0f, EPS);
    EXPECT_NEAR(halfX.w, 0.0f, EPS);
}

// Each case leaves its own component positive, which tells which one was taken.
TEST(MathTest, MatrixToQuatCasesAndTies) {
    // With trace 0, w is sqrt(1 + 0) / 2 = 0.5, so w can still be used. In the first tie the
    // diagonal is 0, 0, -1 and x is sqrt(1 + 0 - 0 + 1) / 2, half the root of 2; taking y there
    // would give the same rotation with both signs flipped.
    const float a = HALF_SQRT2;
    struct Case {
        const char* name;
        Matrix34 m;
        Quat expected;
    } cases[] = {
        {"identity, trace", {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}, {0, 0, 0, 1}},
        {"trace exactly 0 uses w", {{0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0}}, {-0.5f, -0.5f, -0.5f, 0.5f}},
        {"half turn about x", {{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0}}, {1, 0, 0, 0}},
        {"half turn about y", {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}}, {0, 1, 0, 0}},
        {"half turn about z", {{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0}}, {0, 0, 1, 0}},
        {"m00 = m11 uses x", {{0, -1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0}}, {a, -a, 0, 0}},
        {"m00 = m22 uses x", {{0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0}}, {a, 0, -a, 0}},
        {"m11 = m22 uses y", {{-1, 0, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0}}, {0, a, -a, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quat q = MatrixToQuat(c.m);
        // Components are compared one by one, not with ExpectSameRotation, because the sign is
        // what shows the case taken.
        EXPECT_NEAR(q.x, c.expected.x, EPS);
        EXPECT_NEAR(q.y, c.expected.y, EPS);
        EXPECT_NEAR(q.z, c.expected.z, EPS);
        EXPECT_NEAR(q.w, c.expected.w, EPS);
    }
}

// Yaw, Roll and Pitch turn before q; the RotateAbout forms turn after it.
TEST(MathTest, QuatTurnsBeforeAndAfter) {
    using Turn = void (*)(Quat&, float);
    struct Case {
        const char* name;
        Turn turn;
        Vec3 axis;
        bool before;
    } cases[] = {
        {"Yaw", Quat::Yaw, {0, 1, 0}, true},
        {"Roll", Quat::Roll, {0, 0, 1}, true},
        {"Pitch", Quat::Pitch, {-1, 0, 0}, true},
        {"RotateAboutY", QuatRotateAboutY, {0, 1, 0}, false},
        {"RotateAboutZ", QuatRotateAboutZ, {0, 0, 1}, false},
        {"RotateAboutNegX", QuatRotateAboutNegX, {-1, 0, 0}, false},
        {"RotateAboutUp", QuatRotateAboutUp, {0, 1, 0}, false},
    };
    // The start is a slanted rotation on purpose: from the identity, turning before and turning
    // after would give the same result.
    const Quat start = AxisAngle({1, 2, 3}, 1.1f);
    const float angle = 0.7f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quat q = start;
        c.turn(q, angle);
        Matrix44 r = MATRIX44_IDENTITY;
        Matrix::PostRotateAxis(r, c.axis, angle);
        Matrix44 s = QuatToMatrix44(start);
        // The left factor acts first, so r times s is the turn before the start rotation and s
        // times r the turn after it.
        ExpectMatrixNear(QuatToMatrix44(q), c.before ? Matrix44Multiply(r, s) : Matrix44Multiply(s, r));
    }

    // The axes' directions: a quarter yaw takes x to -z, roll takes x to y, pitch takes y to -z.
    Quat q = {0, 0, 0, 1};
    Quat::Yaw(q, PI / 2);
    ExpectVecNear(Vec3::TransformCoord({1, 0, 0}, QuatToMatrix44(q)), {0, 0, -1});
    q = {0, 0, 0, 1};
    Quat::Roll(q, PI / 2);
    ExpectVecNear(Vec3::TransformCoord({1, 0, 0}, QuatToMatrix44(q)), {0, 1, 0});
    q = {0, 0, 0, 1};
    Quat::Pitch(q, PI / 2);
    ExpectVecNear(Vec3::TransformCoord({0, 1, 0}, QuatToMatrix44(q)), {0, 0, -1});
}

// With m a scale by 2: a post-translation moves after the scale, a pre-translation is scaled.
TEST(MathTest, MatrixPreAndPostOperationsOrder) {
    Matrix44 scale = MATRIX44_IDENTITY;
    Matrix44Scale(scale, {2, 2, 2});

    // Translating after the scale takes (1, 1, 1) to (2, 2, 2) and then to (3, 2, 2). Translating
    // before it gives (2, 1, 1), which doubles to (4, 2, 2).
    Matrix44 post = scale;
    Matrix44Translate(post, {1, 0, 0});
    ExpectVecNear(Vec3::TransformCoord({1, 1, 1}, post), {3, 2, 2});

    Matrix44 pre = scale;
    Matrix::PreTranslate(pre, {1, 0, 0});
    ExpectVecNear(Vec3::TransformCoord({1, 1, 1}, pre), {4, 2, 2});

    Matrix44 shifted = MATRIX44_IDENTITY;
    Matrix44Translate(shifted, {1, 0, 0});
    // A rotation applied afterwards swings the offset too: the origin moves to (1, 0, 0) and turns
    // to (0, 0, -1). Applied before, it leaves the origin in place and only the shift moves it;
    // (1, 0, 0) turns to (0, 0, -1) and then shifts to (1, 0, -1).
    Matrix44 rotatedAfter = shifted;
    Matrix::PostRotateAxis(rotatedAfter, {0, 1, 0}, PI / 2);
    ExpectVecNear(Vec3::TransformCoord({0, 0, 0}, rotatedAfter), {0, 0, -1});
    Matrix44 rotatedBefore = shifted;
    Matrix::PreRotateAxis(rotatedBefore, {0, 1, 0}, PI / 2);
    ExpectVecNear(Vec3::TransformCoord({0, 0, 0}, rotatedBefore), {1, 0, 0});
    ExpectVecNear(Vec3::TransformCoord({1, 0, 0}, rotatedBefore), {1, 0, -1});

    Matrix44 scaledAfter = shifted;
    Matrix44Scale(scaledAfter, {1, 3, 5});
    ExpectVecNear(Vec3::TransformCoord({1, 1, 1}, scaledAfter), {2, 3, 5});
}

TEST(MathTest, InvertRigidTransformGivesIdentity) {
    for (const Quat& q : SAMPLE_QUATS) {
        // The inputs are built from a rotation and a position only, so nothing here covers a
        // matrix with scale. The product is checked from both sides.
        Matrix44 m = Matrix::FromRotationPosition(QuatToMatrix34(q), {3, -7, 12.5f});
        Matrix44 inverse = InvertRigidTransform(m);
        ExpectMatrixNear(Matrix44Multiply(inverse, m), MATRIX44_IDENTITY);
        ExpectMatrixNear(Matrix44Multiply(m, inverse), MATRIX44_IDENTITY);
    }
}

TEST(MathTest, FromOdeRotationTransposesAndDropsPadding) {
    // Column-vector rotation of a quarter turn about z (x to y), padding filled with junk.
    const float physics[12] = {0, -1, 0, 99, 1, 0, 0, 99, 0, 0, 1, 99};
    // The source has rows of four for column vectors, so elements change places across the
    // diagonal: -1 goes from index 1 to 4 and 1 from index 4 to 1. The 99s at 3, 7 and 11 must
    // come out as 0. Values are only moved, hence the zero tolerance.
    Matrix34 r = Matrix::FromOdeRotation(physics);
    ExpectMatrixNear(r, Matrix34{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0}}, 0.0f);
    ExpectMatrixNear(r, QuatToMatrix34(Quat::FromAxisAngle({0, 0, 1}, PI / 2)));
}

TEST(MathTest, TransformBoxSumsAbsoluteTerms) {
    // The rows send x to -z, y to 2y and z to x. The centre (1, 2, 3) becomes (3 + 10, 4 + 20, -1
    // + 30). The half extents use absolute values without the translation, or the z one would be
    // -1 instead of 1.
    Matrix44 m = {{0, 0, -1, 0, 0, 2, 0, 0, 1, 0, 0, 0, 10, 20, 30, 1}};
    Box b = TransformBox({{1, 2, 3}, {1, 2, 3}}, m);
    ExpectVecNear(b.centre, {13, 24, 29}, 0.0f);
    ExpectVecNear(b.halfExtents, {3, 4, 1}, 0.0f);

    Matrix44 r = MATRIX44_IDENTITY;
    Matrix::PostRotateAxis(r, {0, 1, 0}, PI / 4);
    // The result is the upright box around the turned one, so it grows: at 45 degrees its half
    // width in x is cos + sin, about 1.414.
    Box turned = TransformBox({{0, 0, 0}, {1, 1, 1}}, r);
    ExpectVecNear(turned.halfExtents, {2 * HALF_SQRT2, 1, 2 * HALF_SQRT2});
}

TEST(MathTest, ScalarHelpers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct ClampCase {
        float value, lo, hi, expected;
    } clamps[] = {{5, 0, 1, 1}, {-1, 0, 1, 0}, {0.5f, 0, 1, 0.5f}, {0, 0, 1, 0}, {1, 0, 1, 1}};
    for (const ClampCase& c : clamps) {
        EXPECT_EQ(Clamp(c.value, c.lo, c.hi), c.expected) << c.value;
    }
    // NaN fails each comparison and passes through Clamp unchanged, so a clamped value is within
    // the bounds only if the input was a number. SignOf turns NaN into 0.
    EXPECT_TRUE(std::isnan(Clamp(nan, 0, 1)));

    struct SignCase {
        float v, expected;
    } signs[] = {{2.5f, 1}, {1e-30f, 1}, {-1e-30f, -1}, {-7, -1}, {0.0f, 0}, {-0.0f, 0}, {nan, 0}};
    for (const SignCase& c : signs) {
        EXPECT_EQ(SignOf(c.v), c.expected) << c.v;
    }
    // EXPECT_EQ treats -0 and 0 as equal, so the sign bit needs a check of its own.
    EXPECT_FALSE(std::signbit(SignOf(-0.0f)));

    // The values are whole numbers below 2^24, which a float holds exactly, so exact comparison is
    // right.
    Vec4 f = IntRectToFloat4({-3, 4, 100, -2000000});
    EXPECT_EQ(f.x, -3.0f);
    EXPECT_EQ(f.w, -2000000.0f);
}

TEST(MathTest, FloatRectContainsLeftTopEdgesOnly) {
    // The four numbers are left, top, right and bottom, not a size: x = 30 is already outside.
    // Leaving out the right and bottom edges means rectangles side by side do not both claim a
    // point on their common edge.
    const FloatRect rect = {10, 20, 30, 40};
    struct Case {
        Vec2 point;
        bool inside;
    } cases[] = {
        {{10, 20}, true},  {{10, 39.9f}, true}, {{29.9f, 20}, true}, {{20, 30}, true},
        {{30, 30}, false}, {{20, 40}, false},   {{9.9f, 30}, false}, {{20, 19.9f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatRect::Contains(rect, c.point), c.inside) << c.point.x << "," << c.point.y;
    }
}

TEST(MathTest, SphereTestsIncludeTheSurface) {
    const Sphere s = {{1, 2, 3}, 2};
    EXPECT_TRUE(Sphere::Contains(s, {3, 2, 3}));
    EXPECT_TRUE(Sphere::Contains(s, {1, 2, 3}));
    EXPECT_FALSE(Sphere::Contains(s, {3.001f, 2, 3}));
    // The centres are 5 apart and the radii add up to 2 + 3 = 5, so the spheres just touch; at
    // 5.01 they no longer do.
    EXPECT_TRUE(Sphere::Intersects(s, {{1, 2, 8}, 3}));
    EXPECT_FALSE(Sphere::Intersects(s, {{1, 2, 8.01f}, 3}));
    EXPECT_TRUE(Sphere::Intersects(s, {{1, 2, 3}, 0}));
}

TEST(MathTest, RandomRangeScalesTheRuntimeGenerator) {
    for (unsigned int seed : {1u, 7u, 12345u}) {
        win32::srand(seed);
        const int r = win32::rand();
        // Seeding again with the same value makes RandomRange draw the r just read. r = 0 maps to
        // -1500 and r = 32767 to 1500. The comparison is exact, so the range must be divided by
        // 32767 before the multiplication, as here; another order may round differently.
        win32::srand(seed);
        EXPECT_EQ(RandomRange(-1500, 1500), static_cast<float>(r) * (3000.0f / 32767.0f) - 1500.0f);
        EXPECT_EQ(RandomRange(4.25f, 4.25f), 4.25f);
    }

    // RandomRange(0, 1) is 1 exactly for r = 32767 and below 1 otherwise.
    bool sawTop = false;
    // Only the first draw of each seed is looked at. The top value is one in 32768, so the search
    // has to run over many seeds and stops at the first hit.
    for (unsigned int seed = 0; seed < (1u << 20) && !sawTop; ++seed) {
        win32::srand(seed);
        const int r = win32::rand();
        win32::srand(seed);
        const float v = RandomRange(0, 1);
        ASSERT_EQ(v == 1.0f, r == 32767) << "seed " << seed;
        ASSERT_GE(v, 0.0f);
        sawTop = r == 32767;
    }
    EXPECT_TRUE(sawTop);
    // Seed 1 is the state a C program starts with, so later tests draw as if this one had not run.
    win32::srand(1);
}

} // namespace
