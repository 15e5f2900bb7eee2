// The skid marks on the null device: the "SpecialFX" gate, strips and their quads, the wrap of a full
// index buffer, a full vertex buffer, fading and its alpha, and the first-in, first-out pool.

#include "lighting/effects/SkidMarks.h"

#include "core/tests/TestScene.h"
#include "lighting/tests/EffectsFixture.h"
#include "world/WorldMessages.h"

#include <gtest/gtest.h>

namespace {

// Exercises the marks through their own state: Make takes one from the pool, Lay or AddPoint feeds
// it points, and the checks read its segments, counters and locked buffers, or the draw calls that
// Render leaves in the log. Points laid in a row extend one strip until BreakStrip or a full index
// buffer starts another. Make clears the log, so marks have to be acquired before the draws a test
// wants to count. The marks belong to the scene, which the fixture destroys before it checks that
// the pool is empty.
constexpr Vec3 FORWARD = {0.0f, 0.0f, -1.0f};
constexpr Vec3 UP = {0.0f, 1.0f, 0.0f};

// A failed lock gives an empty list, so the comparison in the test fails instead of reading an
// unlocked buffer.
std::vector<std::uint32_t> ReadIndices(IndexBuffer& buffer, std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> out;
    if (buffer.Lock({first, count}, LOCK_READ_INDICES) != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out.push_back(*buffer.GetIndex(i));
        }
        buffer.Unlock();
    }
    return out;
}

class SkidMarksTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        folder.Write("kxSkidMarks.KXS", EffectKxs(20));
        ConsoleVariables.Set(u"SpecialFX", u"1");
        car = new kxCamera();
        scene = std::make_unique<TestScene>();
        // The fixture never deletes the car itself. It has to be in the scene before Make runs,
        // because Acquire is given only the car and the marks are expected to have the car's scene
        // as owner.
        scene->Add(car);
    }
    void TearDown() override {
        // The order matters: destroying the scene destroys the marks it owns, and only then can
        // the pool be expected empty.
        scene.reset();
        EXPECT_TRUE(kxSkidMarks::Pool().empty());
        EffectsFixture::TearDown();
    }
    kxSkidMarks& Make() {
        kxSkidMarks* marks = kxSkidMarks::Acquire(*car, &parentSet);
        log.clear();
        return *marks;
    }
    // Points along -Z, 10 apart, from z = -start.
    static void Lay(kxSkidMarks& marks, int count, float start = 0.0f) {
        for (int i = 0; i < count; ++i) {
            marks.AddPoint({0.0f, 0.0f, -start - 10.0f * static_cast<float>(i)}, FORWARD, UP, 0.0f);
        }
    }
    // The value comes back untyped, so the cast holds only while alphaId names a float variable.
    float Alpha(kxSkidMarks& marks) {
        return *static_cast<const float*>(marks.FindVariable(marks.alphaId)->Value());
    }

    ShaderVarSet parentSet;
    kxCamera* car = nullptr;
    std::unique_ptr<TestScene> scene;
};

TEST_F(SkidMarksTest, WithoutSpecialFxNothingIsLaid) {
    // An empty value closes the gate just as "0" does. Acquire and Release still work then; only
    // the laying of points is skipped.
    for (const char16_t* value : {u"0", u""}) {
        ConsoleVariables.Set(u"SpecialFX", value);
        kxSkidMarks& marks = Make();
        EXPECT_EQ(marks.owner, scene.get());
        EXPECT_EQ(marks.parent, &parentSet);
        marks.BreakStrip();
        Lay(marks, 3);
        EXPECT_TRUE(marks.segments.empty());
        EXPECT_EQ(marks.nextVertex, 0u);
        kxSkidMarks::Release(&marks);
        EXPECT_EQ(kxSkidMarks::Pool().back(), &marks);
        // The mark just put at the back is also the first one out, so it was alone in the pool,
        // and the next round starts with an empty one.
        EXPECT_EQ(kxSkidMarks::Acquire(*car, &parentSet), &marks);
    }
}

TEST_F(SkidMarksTest, AStripIsAPairAPointAndAQuadAStep) {
    kxSkidMarks& marks = Make();
    marks.AddPoint({0.0f, 0.0f, 0.0f}, FORWARD, UP, 2.0f);
    ASSERT_EQ(marks.segments.size(), 1u);
    EXPECT_EQ(marks.segments[0].indexCount, 0u);
    marks.Render(Pass(20));
    EXPECT_TRUE(Draws().empty()) << "the first point has no triangles";
    // With an offset of 2 along -Z the two points land at z = -2 and z = -7. The 5 units between
    // them give v = 0.5, so the texture repeats every 10 units.
    marks.AddPoint({0.0f, 0.0f, -5.0f}, FORWARD, UP, 2.0f);
    marks.Render(Pass(20));
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(0, 4, 0, 2)}));
    const auto v = ReadVertices<SkidVertex>(*marks.vertices, 0, 4);
    // Side axis = up x direction = -X; the offset moves the point along the direction.
    EXPECT_FLOAT_EQ(v[0].position.x, 2.75f);
    EXPECT_FLOAT_EQ(v[1].position.x, -2.75f);
    EXPECT_FLOAT_EQ(v[0].position.z, -2.0f);
    EXPECT_FLOAT_EQ(v[2].position.z, -7.0f);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[1].u, 1.0f);
    EXPECT_FLOAT_EQ(v[2].v, 0.5f) << "5 units along the road";
    const auto quad = ReadIndices(*marks.indices, 0, 6);
    EXPECT_EQ(quad, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3}));
    marks.BreakStrip();
    EXPECT_EQ(marks.textureDistance, 0.0f);
    marks.AddPoint({0.0f, 0.0f, -50.0f}, FORWARD, UP, 0.0f);
    EXPECT_EQ(marks.segments.size(), 2u);
    EXPECT_EQ(marks.segments[1].firstVertex, 4u);
}

TEST_F(SkidMarksTest, AFullIndexBufferWrapsToANewStrip) {
    kxSkidMarks& marks = Make();
    // 256 points make 255 quads, and 255 x 6 = 1530 indices. The next point brings 1536, which
    // closes the strip and lays that point a second time as the first pair of a new one.
    Lay(marks, 256);
    EXPECT_EQ(marks.nextIndex, 1530u);
    Lay(marks, 1, 2560.0f); // the 256th quad fills the index buffer
    EXPECT_EQ(marks.nextVertex, 2u) << "the same point starts again at 0";
    EXPECT_EQ(marks.nextIndex, 0u);
    ASSERT_EQ(marks.segments.size(), 2u);
    EXPECT_EQ(marks.segments[0].indexCount, 1536u);
    EXPECT_EQ(marks.segments[1].firstVertex, 0u);
    // This quad takes indices 0 to 5 again, which the old segment still covers, so that segment
    // has to go before its triangles are overwritten.
    Lay(marks, 1, 2570.0f);
    ASSERT_EQ(marks.segments.size(), 1u) << "the oldest segment is reached and dropped";
    EXPECT_EQ(marks.segments[0].indexCount, 6u);
}

TEST_F(SkidMarksTest, ShortStripsFillTheVertexBufferFirst) {
    kxSkidMarks& marks = Make();
    // Each strip gets a single point: two vertices and no indices. The index buffer therefore
    // never fills, and nothing sends the vertices back to 0. After 511 strips they stand at 1022,
    // and one more pair would reach 1024.
    for (int i = 0; i < 511; ++i) {
        marks.BreakStrip();
        Lay(marks, 1, 10.0f * static_cast<float>(i));
    }
    EXPECT_EQ(marks.nextVertex, 1022u);
    marks.BreakStrip();
    Lay(marks, 2, 9000.0f);
    EXPECT_EQ(marks.nextVertex, 1022u) << "further points are dropped";
    EXPECT_EQ(marks.nextIndex, 0u);
}

TEST_F(SkidMarksTest, SegmentsFadeOverTheirLastTwentySeconds) {
    kxSkidMarks& marks = Make();
    Lay(marks, 2);
    const struct {
        float step;
        float alpha;
        std::size_t segments;
    } steps[] = {{20.0f, 1.0f, 1}, {10.0f, 0.5f, 1}, {10.0f, 0.0f, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        marks.Update(step.step);
        ASSERT_EQ(marks.segments.size(), step.segments);
        if (step.segments > 0) {
            marks.Render(Pass(20));
            EXPECT_FLOAT_EQ(Alpha(marks), step.alpha);
        }
    }
    Lay(marks, 2, 100.0f);
    marks.Update(39.0f);
    // The new point restarts the segment's time. 78 seconds after the strip began, only 39 have
    // passed since this point, so it stays.
    Lay(marks, 1, 120.0f);
    marks.Update(39.0f);
    EXPECT_EQ(marks.segments.size(), 1u) << "a strip that keeps receiving points does not fade";
}

TEST_F(SkidMarksTest, ThePoolIsFirstInFirstOutAndPooledMarksStillDraw) {
    kxSkidMarks& a = Make();
    kxSkidMarks& b = Make();
    EXPECT_NE(&a, &b);
    Lay(a, 2);
    kxSkidMarks::Release(&a);
    kxSkidMarks::Release(&b);
    a.Render(Pass(20));
    EXPECT_EQ(Draws().size(), 1u);
    EXPECT_EQ(kxSkidMarks::Acquire(*car, &parentSet), &a);
    EXPECT_EQ(kxSkidMarks::Acquire(*car, &parentSet), &b);
    EXPECT_EQ(a.segments.size(), 1u) << "handed out unchanged";
    kxSkidMarks::Release(&a);
    kxGameReset reset;
    // The reset destroys a although it is pooled, so the reference must not be used after this
    // call.
    a.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_TRUE(kxSkidMarks::Pool().empty());
    EXPECT_EQ(scene->FindByClass(kxSkidMarksName.id), &b) << "the reset one is destroyed";
}

} // namespace
