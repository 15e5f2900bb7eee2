// The speed trails on the null device: rings and bands, the two wraps, band expiry and the trail's
// return to the first-in, first-out pool, and the game reset.

#include "lighting/effects/SpeedTrail.h"

#include "core/Subsystems.h"
#include "core/tests/TestScene.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/tests/EffectsFixture.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr Vec3 AXIS = {0.0f, 0.0f, -1.0f};

class SpeedTrailTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        folder.Write("kxSpeedTrail.KXS", EffectKxs(20));
        scene = std::make_unique<TestScene>();
    }
    void TearDown() override {
        scene.reset();
        kxSpeedTrail::DestroyPool();
        EffectsFixture::TearDown();
    }
    kxSpeedTrail& Make() {
        kxSpeedTrail* trail = kxSpeedTrail::Acquire(scene.get(), &sceneSet);
        log.clear();
        return *trail;
    }
    static void Lay(kxSpeedTrail& trail, int count) {
        for (int i = 0; i < count; ++i) {
            trail.AddPoint({0.0f, 0.0f, -10.0f * static_cast<float>(i)}, AXIS, 2.0f, 0.7f);
        }
    }

    ShaderVarSet sceneSet;
    std::unique_ptr<TestScene> scene;
};

TEST_F(SpeedTrailTest, TheSecondRingAddsThirtyTriangles) {
    kxSpeedTrail& trail = Make();
    EXPECT_EQ(trail.owner, scene.get());
    EXPECT_EQ(trail.parent, &sceneSet);
    Lay(trail, 1);
    EXPECT_EQ(trail.nextVertex, 15u);
    EXPECT_EQ(trail.nextIndex, 0u);
    trail.Render(Pass(20));
    EXPECT_TRUE(Draws().empty()) << "a first ring has no triangles";
    Lay(trail, 2);
    trail.Render(Pass(20));
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(0, 45, 0, 60)}));
    const auto v = ReadVertices<TrailVertex>(*trail.vertices, 30, 15);
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        // The y axis turned about -Z by i x 2 pi / 15: unit length, across the axis.
        const float angle = static_cast<float>(i) * 6.2831855f / 15.0f;
        EXPECT_NEAR(std::fabs(v[i].radial.y), std::fabs(std::cos(angle)), 1e-5f);
        EXPECT_NEAR(v[i].radial.z, 0.0f, 1e-6f);
        EXPECT_EQ(v[i].centre.z, -10.0f);
        EXPECT_EQ(v[i].axis.z, -1.0f);
        EXPECT_FLOAT_EQ(v[i].laidAt, 0.1f);
        EXPECT_EQ(v[i].value1, 2.0f);
        EXPECT_EQ(v[i].value2, 0.7f);
    }
    ASSERT_EQ(trail.segments.size(), 1u);
    EXPECT_EQ(trail.segments[0].bandExpiry, (std::vector<float>{3.1f, 3.1f}));
}

TEST_F(SpeedTrailTest, TheBuffersWrapToANewStrip) {
    kxSpeedTrail& trail = Make();
    Lay(trail, 81);
    EXPECT_EQ(trail.nextVertex, 15u)
        << "80 continuing points reached 7200 indices; the last went in again at 0";
    EXPECT_EQ(trail.nextIndex, 0u);
    ASSERT_EQ(trail.segments.size(), 2u);
    EXPECT_EQ(trail.segments[0].indexCount, 80u * 90u);
    EXPECT_EQ(trail.segments[1].firstVertex, 0u);

    kxSpeedTrail& shortStrips = Make();
    for (int i = 0; i < 160; ++i) {
        shortStrips.BreakStrip();
        Lay(shortStrips, 1);
    }
    EXPECT_EQ(shortStrips.nextVertex, 15u)
        << "the 160th first ring reached vertex 2400 and went in again at 0";
    EXPECT_EQ(shortStrips.segments.back().firstVertex, 0u);
    EXPECT_TRUE(log.empty() || log.back().find("Couldnt happen!") == std::string::npos);
}

TEST_F(SpeedTrailTest, BandsExpireAndTheEmptyTrailJoinsThePool) {
    kxSpeedTrail& trail = Make();
    Lay(trail, 3); // two bands, both expiring at timer 3.1
    trail.Update(3.0f / 7.0f);
    ASSERT_EQ(trail.segments.size(), 1u);
    EXPECT_EQ(trail.segments[0].bandExpiry.size(), 2u);
    trail.Update(0.2f / 7.0f);
    ASSERT_EQ(trail.segments.size(), 0u) << "both bands gone and the timer above 1";
    EXPECT_EQ(trail.owner, nullptr);
    ASSERT_EQ(kxSpeedTrail::Pool().size(), 1u);
    EXPECT_EQ(kxSpeedTrail::Pool().front(), &trail);

    kxSpeedTrail& second = Make();
    EXPECT_EQ(&second, &trail) << "handed out again";
    EXPECT_EQ(second.owner, scene.get());
    Lay(second, 2);
    second.AddPoint({}, AXIS, 2.0f, 0.7f);
    second.BreakStrip();
    second.Update(0.1f); // timer 0.7: the first band of the newer segment stays
    EXPECT_EQ(second.segments.size(), 1u);
}

TEST_F(SpeedTrailTest, ThePoolHandsOutFirstInFirstOut) {
    kxSpeedTrail& a = Make();
    kxSpeedTrail& b = Make();
    EXPECT_NE(&a, &b) << "two from an empty pool are two objects";
    kxGameReset reset;
    Lay(a, 3);
    a.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_TRUE(a.segments.empty());
    EXPECT_EQ(a.continueStrip, 0u);
    b.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    ASSERT_EQ(kxSpeedTrail::Pool().size(), 2u);
    EXPECT_EQ(&Make(), &a);
    EXPECT_EQ(&Make(), &b);
    EXPECT_TRUE(kxSpeedTrail::Pool().empty());
    scene->Destroy(&a);
    EXPECT_TRUE(kxSpeedTrail::Pool().empty()) << "a destroyed trail leaves the pool";
}

// The lighting's registration gives the shutdown a release step that deletes the pooled trails, which
// belong to no scene; a trail still in its scene goes with the scene.
TEST_F(SpeedTrailTest, ShutdownDeletesThePooledTrails) {
    const auto savedSlots = WorldInitSlots();
    const auto savedLights = WorldLightCreator();
    const auto savedHalo = StreetHaloHook();
    const auto savedDecal = StreetLightDecal();
    RegisterLightingSubsystem();
    kxSpeedTrail& pooled = Make();
    Make();
    kxGameReset reset;
    pooled.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    ASSERT_EQ(kxSpeedTrail::Pool().size(), 1u);
    RunReleaseSteps();
    EXPECT_TRUE(kxSpeedTrail::Pool().empty());
    scene.reset();
    EXPECT_TRUE(kxSpeedTrail::Pool().empty()) << "the scene's trail went with it";
    WorldInitSlots() = savedSlots;
    WorldLightCreator() = savedLights;
    StreetHaloHook() = savedHalo;
    StreetLightDecal() = savedDecal;
}

// Games on two threads (server games, without a video device) take trails from the pool, return them
// at their resets and end with trails in their scenes. A trail joins the pool while its scene is still
// removing it, so each thread's games take only the trails of that thread's pool.
TEST(SpeedTrailPoolTest, EachThreadsGamesTakeOnlyTheirOwnThreadsTrails) {
    kxSpeedTrail::DestroyPool();
    constexpr int GAMES = 200;
    std::vector<kxSpeedTrail*> handedOut[2];
    std::size_t pooledAtEnd[2] = {};
    const auto run = [&](int t) {
        kxGameReset reset;
        for (int g = 0; g < GAMES; ++g) {
            TestScene scene;
            ShaderVarSet sceneSet;
            kxSpeedTrail* returned = kxSpeedTrail::Acquire(&scene, &sceneSet);
            kxSpeedTrail* kept = kxSpeedTrail::Acquire(&scene, &sceneSet);
            handedOut[t].push_back(returned);
            handedOut[t].push_back(kept);
            if (returned->owner != &scene || kept->owner != &scene || returned->parent != &sceneSet) {
                handedOut[t].push_back(nullptr);
            }
            returned->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
            // The scene goes with `kept` in it: it passes through the pool and is deleted.
        }
        pooledAtEnd[t] = kxSpeedTrail::Pool().size();
        kxSpeedTrail::DestroyPool();
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(std::count(handedOut[t].begin(), handedOut[t].end(), nullptr), 0) << "thread " << t;
        EXPECT_EQ(pooledAtEnd[t], 1u) << "the last reset trail; the scenes' trails were deleted";
    }
    EXPECT_TRUE(kxSpeedTrail::Pool().empty()) << "the main thread's pool is its own";
}

// A thread's end deletes the trails its pool still holds.
TEST(SpeedTrailPoolTest, AThreadsEndDeletesItsPooledTrails) {
    std::thread game([] {
        TestScene scene;
        kxGameReset reset;
        for (int i = 0; i < 3; ++i) {
            kxSpeedTrail::Acquire(&scene, nullptr);
        }
        std::vector<MessageHandler*> trails;
        scene.Collect(trails, 0);
        for (MessageHandler* trail : trails) {
            trail->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
        }
        EXPECT_EQ(kxSpeedTrail::Pool().size(), 3u);
    });
    game.join();
    EXPECT_TRUE(kxSpeedTrail::Pool().empty());
}

} // namespace
