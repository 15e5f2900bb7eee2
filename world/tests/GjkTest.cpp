#include "world/physics/Gjk.h"

#include "core/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The corners of a cube of side 2 centred on the origin.
std::vector<Vec3> Cube() {
    std::vector<Vec3> corners;
    for (int i = 0; i < 8; ++i) {
        corners.push_back(
            {(i & 1) != 0 ? 1.0f : -1.0f, (i & 2) != 0 ? 1.0f : -1.0f, (i & 4) != 0 ? 1.0f : -1.0f});
    }
    return corners;
}

TEST(GjkTest, CubesApartTouchingAndIdentical) {
    const std::vector<Vec3> cube = Cube();
    struct Case {
        Vec3 positionB;
        bool touching;
    };
    const Case cases[] = {
        {{3.0f, 0, 0}, false},   // gap 1
        {{2.04f, 0, 0}, true},   // gap 0.04 counts as touching
        {{0, 0, 0}, true},       // identical sets
        {{1.0f, 0.5f, 0}, true}, // overlapping
        {{0, -2.5f, 0.3f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positionB.x + c.positionB.y);
        EXPECT_EQ(GjkIntersect(cube.data(), 8, {5, 5, 5}, cube.data(), 8, Vec3Add(c.positionB, {5, 5, 5})),
                  c.touching);
    }
}

TEST(GjkTest, ReusedQuerySkipsTheFullTestUntilThePlaneIsReached) {
    const std::vector<Vec3> cube = Cube();
    GjkShape a;
    GjkShape b;
    ASSERT_TRUE(GjkSetShape(a, &cube[0].x, 8, 0, 0, 0));
    ASSERT_TRUE(GjkSetShape(b, &cube[0].x, 8, 3, 0, 0));
    GjkQuery query;
    query.a = &a;
    query.b = &b;
    EXPECT_FALSE(GjkCollide(query));
    EXPECT_TRUE(query.separated);
    EXPECT_NEAR(query.witness[0], 1.0, 1e-9);
    EXPECT_NEAR(query.witness[3], 2.0, 1e-9);

    // Further away: no point of B crosses the stored plane, so nothing is recomputed.
    b.Translate(5, 0, 0);
    EXPECT_DOUBLE_EQ(b.negatedTranslation[0], -8.0);
    query.simplexCount = 0; // a full test would store a simplex again
    EXPECT_FALSE(GjkCollide(query));
    EXPECT_EQ(query.simplexCount, 0);

    // Back into contact: the plane is reached, the full test runs and clears the mark.
    b.Translate(-6.5, 0, 0);
    EXPECT_TRUE(GjkCollide(query));
    EXPECT_FALSE(query.separated);
}

TEST(GjkTest, ShapesOverThirtyTwoPointsAreRefused) {
    std::vector<Vec3> many(33, Vec3{1, 2, 3});
    const std::vector<Vec3> cube = Cube();
    LogCapture log;
    GjkShape shape;
    EXPECT_FALSE(GjkSetShape(shape, &many[0].x, 33, 0, 0, 0));
    EXPECT_EQ(shape.count, 0);
    EXPECT_TRUE(log.Contains("33 points refused"));
    EXPECT_FALSE(GjkIntersect(many.data(), 33, {}, cube.data(), 8, {}));
    EXPECT_TRUE(GjkSetShape(shape, &many[0].x, 32, 0, 0, 0));
}

} // namespace
