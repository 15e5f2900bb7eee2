// The fast sparks and the sprite sparks on the null device: emission and its gate, the ribbon
// vertices, the trail boxes, the CPU steps with their bounce plane, and the rebuild budget.

#include "lighting/effects/Sparks.h"

#include "lighting/effects/FastSparks.h"
#include "lighting/effects/ParticleVertex.h"
#include "lighting/tests/EffectsFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Covers two kinds of sparks that share little but their look. The fast ones write their whole
// ribbon once, at Emit, into a ring of vertices, and later only the clock moves, so the tests read
// vertices and ring indexes. The others are stepped on the CPU: Update moves them and adds trail
// points, pass 1 of Render rebuilds the ribbons, and pass 20 draws whatever the last rebuild left.
// In both, a spark's life is a quarter of a second, and sparks out of the camera's view are left
// out of the drawing.
constexpr Vec3 IN_VIEW = {0.0f, 0.0f, -50.0f};

class FastSparksTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        ConsoleVariables.Set(u"SpecialFX", u"1");
    }
    kxFastSparks& Make(std::uint32_t capacity = 16) {
        // The new object is built before the assignment destroys the old one, so both exist for a
        // moment when a test calls Make again.
        sparks = std::make_unique<kxFastSparks>(capacity);
        log.clear();
        return *sparks;
    }
    std::unique_ptr<kxFastSparks> sparks;
};

TEST_F(FastSparksTest, EmitWritesTheRibbon) {
    kxFastSparks& s = Make();
    EXPECT_EQ(CurrentFastSparks, &s);
    // The clock is moved first so that the timing values show the emission time and not just 0.
    s.Update(2.0f);
    s.Emit({1.0f, 2.0f, 3.0f}, 1.0f, 0.75f, {0.0f, 10.0f, 0.0f});
    EXPECT_FLOAT_EQ(s.ring[0].halfWidth, 2.5f);
    EXPECT_EQ(s.ring[0].acceleration.y, -392.4f);
    // A ribbon is ten pairs of vertices from tail to head. The tail lags by 0.08 seconds, so its
    // start time is 2 - 0.08 = 1.92 and its last value is 0.25 - 0.08 = 0.17. The first uv value
    // runs across the ribbon and the second along it.
    const auto v = ReadVertices<FastSparkVertex>(*s.vertices, 0, 20);
    EXPECT_FLOAT_EQ(v[0].side[0], -2.5f);
    EXPECT_FLOAT_EQ(v[1].side[0], 2.5f);
    EXPECT_FLOAT_EQ(v[0].timing[0], 2.0f - 0.08f) << "tail";
    EXPECT_FLOAT_EQ(v[0].timing[3], 0.17f);
    EXPECT_FLOAT_EQ(v[19].timing[0], 2.0f) << "head";
    EXPECT_FLOAT_EQ(v[19].timing[3], 0.25f);
    EXPECT_EQ(v[19].timing[1], 0.5f);
    EXPECT_EQ(v[19].timing[2], 2.0f);
    EXPECT_EQ(v[0].uv[0], 0.0f);
    EXPECT_EQ(v[1].uv[0], 1.0f);
    EXPECT_FLOAT_EQ(v[0].uv[1], 0.0f);
    EXPECT_FLOAT_EQ(v[19].uv[1], 1.0f);
    EXPECT_EQ(v[5].colour0[3], 0.75f);
    EXPECT_EQ(v[5].colour1[3], 0.0f);
    EXPECT_EQ(v[5].velocity.y, 10.0f);
    EXPECT_EQ(v[5].position.z, 3.0f);
}

TEST_F(FastSparksTest, TheGateLeavesTheRingUnchanged) {
    for (const char16_t* value : {u"0", u""}) {
        ConsoleVariables.Set(u"SpecialFX", value);
        kxFastSparks& s = Make();
        // The lock is asked for five sparks although none will be written, so Lock and Unlock have
        // to stay a working pair when the gate is closed.
        s.LockVertices(5);
        for (int i = 0; i < 5; ++i) {
            s.Emit(IN_VIEW, 1.0f, 1.0f, {});
        }
        s.UnlockVertices();
        EXPECT_EQ(s.slots.writeIndex, 0u);
        EXPECT_EQ(s.slots.LiveCount(), 0u);
    }
    // The variable is switched on again so that the missing device flag alone is what blocks the
    // emission.
    ConsoleVariables.Set(u"SpecialFX", u"1");
    video->deviceFlags &= ~VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
    kxFastSparks& s = Make();
    s.Emit(IN_VIEW, 1.0f, 1.0f, {});
    EXPECT_EQ(s.slots.LiveCount(), 0u) << "no hardware vertex processing";
}

TEST_F(FastSparksTest, TrailBoxesReachTheApex) {
    FastSpark spark;
    // 39.24 / 392.4 = 0.1 seconds to the turning point, which is 1.962 above the start.
    spark.velocity = {0.0f, 39.24f, 0.0f}; // turns at 0.1 s
    spark.acceleration = {0.0f, -FastSpark::GRAVITY, 0.0f};
    spark.trailSpan = FastSpark::TRAIL_SPAN;
    spark.halfWidth = 0.5f;
    const float apex = spark.PositionAt(0.1f).y;
    // The box covers the trail from 0.05 to 0.13 seconds. Its ends are about 1.47 and 1.79 above
    // the start, so a box around the two ends alone would cut off the top at 1.962.
    const Box box = spark.TrailBounds(0.05f);
    EXPECT_NEAR(box.centre.y + box.halfExtents.y, apex + 0.5f, 1e-4f);
    const float low = std::min(spark.PositionAt(0.05f).y, spark.PositionAt(0.13f).y);
    EXPECT_NEAR(box.centre.y - box.halfExtents.y, low - 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(box.halfExtents.x, 0.5f);
    const Box before = spark.TrailBounds(0.0f);
    EXPECT_LT(before.centre.y + before.halfExtents.y, apex + 0.5f)
        << "the turning point lies outside [0, 0.08]";
}

TEST_F(FastSparksTest, RetiresAndDrawsLikeTheParticles) {
    kxFastSparks& s = Make(8);
    // This spark is behind the camera, so the drawn span begins at the second slot: vertex 20,
    // index 54, then two sparks of 20 vertices and 18 triangles each. It still counts as live.
    s.Emit({0.0f, 0.0f, 50.0f}, 1.0f, 1.0f, {});
    s.Emit(IN_VIEW, 1.0f, 1.0f, {});
    s.Emit(IN_VIEW, 1.0f, 1.0f, {});
    s.Render(Pass(20));
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(20, 40, 54, 36)}));
    // At exactly 0.25 seconds the sparks are still there; they go only once that age is passed.
    s.Update(0.25f);
    EXPECT_EQ(s.slots.LiveCount(), 3u);
    s.Update(0.01f);
    EXPECT_EQ(s.slots.LiveCount(), 0u);
}

TEST_F(FastSparksTest, ServesTheWorldsSparkSink) {
    kxFastSparks& s = Make();
    // Emission goes through the interface here, with one lock around both sparks, and the buffer
    // must be unlocked at the end.
    SparkSink& sink = s;
    sink.LockVertices(2);
    sink.Emit(IN_VIEW, 1.0f, 1.0f, {});
    sink.Emit(IN_VIEW, 1.0f, 1.0f, {});
    sink.UnlockVertices();
    EXPECT_EQ(s.slots.LiveCount(), 2u);
    EXPECT_FALSE(s.vertices->IsLocked());
    sparks.reset();
    EXPECT_EQ(CurrentFastSparks, nullptr);
}

// ---- kxSparks ----

constexpr float NO_PLANE[4] = {0.0f, 1.0f, 0.0f, 1.0e6f}; // nothing is on its positive side

class SparksTest : public EffectsFixture {
protected:
    // Emission is not gated by a console variable in this fixture, which sets none.
    kxSparks& Make() {
        sparks = std::make_unique<kxSparks>(&scope);
        log.clear();
        return *sparks;
    }
    ShaderVarSet scope;
    std::unique_ptr<kxSparks> sparks;
};

TEST_F(SparksTest, StepsGatherTimeAndFallUnderGravity) {
    kxSparks& s = Make();
    s.Emit({0.0f, 0.0f, -50.0f}, 1.0f, 1.0f, {10.0f, 0.0f, 0.0f}, NO_PLANE);
    EXPECT_FLOAT_EQ(s.sparks[0].halfWidth, 2.5f);
    // 1/64 second is too short for a step, so the time is only gathered. The second call makes it
    // 1/32, and one step of that length moves the spark by 10 / 32. Both values are powers of two,
    // so the timer can be compared with 0 exactly.
    s.Update(1.0f / 64.0f);
    EXPECT_EQ(s.sparks[0].position.x, 0.0f);
    EXPECT_EQ(s.sparks[0].trail.size(), 1u);
    s.Update(1.0f / 64.0f);
    EXPECT_FLOAT_EQ(s.sparks[0].velocity.y, -49.05f);
    EXPECT_FLOAT_EQ(s.sparks[0].position.x, 10.0f / 32.0f);
    EXPECT_EQ(s.sparks[0].trail.size(), 2u);
    EXPECT_EQ(s.sparks[0].stepTimer, 0.0f);
}

TEST_F(SparksTest, ThePlaneFlipsTheVerticalVelocity) {
    kxSparks& s = Make();
    const float floor[4] = {0.0f, -1.0f, 0.0f, 0.0f}; // positive side: y < 0
    // The plane's normal points down and its distance is 0: y = -1 gives 1 and counts as through,
    // y = 1 does not.
    s.Emit({0.0f, 0.0f, -50.0f}, 1.0f, 1.0f, {0.0f, -10.0f, 0.0f}, floor);
    s.Update(0.02f);
    const float first = s.sparks[0].velocity.y;
    EXPECT_FLOAT_EQ(first, 10.0f + 0.02f * kxSparks::GRAVITY);
    // The flip looks only at the side the spark is on and not at its direction, so a spark that
    // has not yet come out is turned downwards again.
    s.Update(0.02f); // still below 0 after the step: flips again
    EXPECT_LT(s.sparks[0].velocity.y, 0.0f);
}

TEST_F(SparksTest, SparksEndAfterAQuarterSecond) {
    kxSparks& s = Make();
    s.Emit({0.0f, 0.0f, -50.0f}, 1.0f, 1.0f, {}, NO_PLANE);
    s.Emit({0.0f, 0.0f, -50.0f}, 1.0f, 1.0f, {}, NO_PLANE);
    s.Update(0.1f);
    s.Emit({0.0f, 0.0f, -50.0f}, 1.0f, 1.0f, {}, NO_PLANE);
    // The clock is now at 0.3: the first two sparks are 0.3 old and end, the third is 0.2 old and
    // stays.
    s.Update(0.2f);
    EXPECT_EQ(s.sparks.size(), 1u) << "the two older ones are removed from the front";
    s.Update(0.25f);
    EXPECT_TRUE(s.sparks.empty());
}

TEST(SparkTest, PointUAndFade) {
    EXPECT_EQ(kxSparks::PointU(0, 2), 0.0f);
    EXPECT_EQ(kxSparks::PointU(1, 2), 1.0f);
    // The curve is 0.5 - 0.5 cos(pi x i / n), which never reaches 1 because i stops at n - 1. The
    // last point is therefore set to 1: by the formula point 3 of 4 would get about 0.85.
    EXPECT_FLOAT_EQ(kxSparks::PointU(1, 4), 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> / 4.0f));
    EXPECT_FLOAT_EQ(kxSparks::PointU(2, 4), 0.5f);
    EXPECT_EQ(kxSparks::PointU(3, 4), 1.0f);
    EXPECT_EQ(kxSparks::FadeFactor(0.25f), 1.0f);
    EXPECT_EQ(kxSparks::FadeFactor(0.125f), 1.0f);
    // Below 0.125 the factor falls in a straight line, 0.1 / 0.125 = 0.8.
    EXPECT_FLOAT_EQ(kxSparks::FadeFactor(0.1f), 0.8f);
}

// A spark with n points along +x in front of the camera.
void AddTrail(kxSparks& s, std::uint32_t n, float z = -50.0f) {
    // Emit lays the first point, so the loop adds only n - 1. No Update is needed, which keeps the
    // trail's length and fade values exact.
    s.Emit({0.0f, 0.0f, z}, 1.0f, 1.0f, {1.0f, 0.0f, 0.0f}, NO_PLANE);
    Spark& spark = s.sparks.back();
    for (std::uint32_t i = 1; i < n; ++i) {
        spark.trail.push_back({{static_cast<float>(i), 0.0f, z}, {1.0f, 0.0f, 0.0f}, 0.25f});
    }
}

TEST_F(SparksTest, TheRebuildWritesRibbonsFacingTheCamera) {
    video->deviceFlags |= VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
    kxSparks& s = Make();
    AddTrail(s, 2);
    // 0.05 / 0.125 = 0.4, the alpha expected below at the second point's vertices.
    s.sparks[0].trail[1].fade = 0.05f;
    AddTrail(s, 1);        // one point: not drawn
    AddTrail(s, 3, 50.0f); // behind the camera
    s.Render(Pass(1));
    // Only the first trail counts: two points give 4 vertices and 6 indices.
    EXPECT_EQ(s.vertexRange[1], 4);
    EXPECT_EQ(s.indexRange[1], 6);
    EXPECT_EQ(s.sparks[0].visible, 1);
    EXPECT_EQ(s.sparks[2].visible, 0);
    const auto v = ReadVertices<FloatParticleVertex>(*s.vertices.buffer, 0, 4);
    // Two half widths of 2.5. In these vertices v runs across the ribbon and u along it, the
    // reverse of the fast sparks.
    EXPECT_NEAR(std::fabs(v[0].position.y - v[1].position.y), 5.0f, 1e-4f) << "5 apart across the trail";
    EXPECT_EQ(v[0].v, 0.0f);
    EXPECT_EQ(v[1].v, 1.0f);
    EXPECT_EQ(v[2].u, 1.0f);
    EXPECT_FLOAT_EQ(v[2].colour[3], 0.4f);
    std::vector<std::uint32_t> indices(6);
    ASSERT_NE(s.indices.buffer->Lock({0, 6}, LOCK_READ_INDICES), nullptr);
    for (std::uint32_t i = 0; i < 6; ++i) {
        indices[i] = *s.indices.buffer->GetIndex(i);
    }
    s.indices.buffer->Unlock();
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3}));
    EXPECT_EQ(Draws().size(), 0u) << "the spark shader draws in pass 20";
    s.Render(Pass(20));
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(SparksTest, OnlyPassOneWithoutKeyRebuilds) {
    kxSparks& s = Make();
    AddTrail(s, 2);
    // The key 77 keeps even pass 1 from rebuilding, so the ranges stay 0 and pass 20 has nothing
    // to draw.
    s.Render(Pass(1, 77));
    EXPECT_EQ(s.vertexRange[1], 0);
    s.Render(Pass(20));
    EXPECT_TRUE(Draws().empty());
    s.Render(Pass(1));
    // Added after the rebuild, so its 6 vertices must not show up until the next one.
    AddTrail(s, 3);
    s.Render(Pass(20));
    EXPECT_EQ(s.vertexRange[1], 4) << "other passes draw the last rebuild";
}

TEST_F(SparksTest, TheBudgetKeepsTheNewestTrails) {
    kxSparks& s = Make();
    // A trail of 4 points takes 8 vertices and 18 indices. 3640 trails use 65520 indices and one
    // more would need 65538, so the rebuild removes the 360 oldest from the front.
    for (int i = 0; i < 4000; ++i) {
        AddTrail(s, 4);
    }
    // Marks the oldest and the newest spark, to show from which end the list is cut.
    s.sparks.front().alpha = 0.5f;
    s.sparks.back().alpha = 0.25f;
    s.Render(Pass(1));
    EXPECT_EQ(s.sparks.size(), 3640u);
    EXPECT_EQ(s.indexRange[1], 65520);
    EXPECT_EQ(s.vertexRange[1], 3640 * 8);
    EXPECT_EQ(s.sparks.back().alpha, 0.25f);
    EXPECT_EQ(s.sparks.front().alpha, 1.0f);
}

} // namespace
