// Rain on the null device: the common velocity, spawn point and ray, emission and its mended rate,
// the wrap round the camera, the drawn limits, and a drop's real ray against a floor mesh that ends it
// in a splash.

#include "lighting/effects/Weather.h"

#include "core/tests/LogCapture.h"
#include "lighting/effects/ParticleVertex.h"
#include "lighting/tests/EffectsFixture.h"
#include "world/WorldMessages.h"
#include "world/tests/FakeWorldGame.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// The expected distances follow from this speed: a ray of 20 seconds is 2000 units long and a
// spawn half a second up lies 50 units above the camera.
constexpr float SPEED = 100.0f;

// Holds one weather over a fake game, whose view camera is the fixture's. The tests write the
// weather's rings and accumulator directly, so a test can place a drop exactly and still run the
// real update, cast and render steps on it.
class WeatherTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        // The effect file must be in the folder before Init asks for it by name. The log is
        // emptied last, so what Init recorded does not count in a test that looks at draws.
        folder.Write("kxRain.KXS", EffectKxs(20));
        game.camera = &camera;
        weather = std::make_unique<kxWeather>(game, nullptr);
        weather->Init(u"Rain.KXT", u"kxRain.KXS");
        weather->fallSpeed = SPEED;
        weather->dropRate = 100.0f;
        weather->streakWidth = 1.0f;
        weather->streakLength = 0.0f;
        log.clear();
    }
    // A falling drop at p, its ray cast or not; the rings' write index moves on.
    RainDrop& PutDrop(const Vec3& p, bool cast) {
        // Writes straight into the ring, past the emission. The returned reference is to the
        // ring's own slot, so a test sees what later updates do to the drop until that slot is
        // written again.
        RainDrop& drop = weather->drops[weather->dropWrite];
        drop = RainDrop();
        drop.position = p;
        drop.falling = 1;
        drop.rayCast = cast ? 1 : 0;
        weather->dropWrite = (weather->dropWrite + 1) & kxWeather::RING_MASK;
        return drop;
    }
    // Puts the emission so far in debt that the few seconds a test runs cannot pay it back; near
    // 1e9 a float moves in steps of 64, so small additions vanish. Only drops placed by hand are
    // then in the ring.
    void NoEmission() { weather->accumulator = -1e9f; }

    FakeWorldGame game;
    std::unique_ptr<kxWeather> weather;
};

TEST_F(WeatherTest, WithoutWindDropsFallStraightFromAboveTheCamera) {
    // A camera away from the origin on all three axes shows that the spawn point is taken relative
    // to it.
    camera.Position = {100.0f, 20.0f, -40.0f};
    camera.Update();
    weather->dropRate = 1.0f;
    // Only 1 x 0.01 = 0.01 of a drop is due, yet one drop is expected: a part of a drop is enough
    // to emit it.
    weather->Update(0.01f);
    EXPECT_EQ(weather->velocity.y, -SPEED);
    EXPECT_EQ(weather->velocity.x, 0.0f);
    EXPECT_EQ(weather->direction.y, -1.0f);
    EXPECT_EQ(weather->speed, SPEED);
    EXPECT_FLOAT_EQ(weather->ray.GetLength(), 20.0f * SPEED);
    ASSERT_EQ(weather->LiveDrops(), 1u);
    const RainDrop& drop = weather->drops[0];
    // The camera's 20 plus half a second of fall, 50, gives a height of 70.
    EXPECT_FLOAT_EQ(drop.position.y, 20.0f + 0.5f * SPEED);
    EXPECT_LE(std::fabs(drop.position.x - 100.0f), 1500.0f);
    EXPECT_LE(std::fabs(drop.position.z + 40.0f), 1500.0f);
    // A drop whose ray is not yet cast carries the full 20 seconds as its impact time, so without
    // a hit it lives to the end of the ray.
    EXPECT_EQ(drop.impactTime, 20.0f);
    EXPECT_EQ(drop.falling, 1u);
}

TEST_F(WeatherTest, EmissionFollowsTheRateAndABadRateEmitsNothing) {
    // 100 drops a second over 0.05 seconds are 5 drops.
    weather->Update(0.05f);
    EXPECT_EQ(weather->LiveDrops(), 5u);
    LogCapture capture;
    // Each bad rate runs for two updates. The count must stay at the 5 drops from before, which
    // are far from their age of 20 and so cannot retire meanwhile.
    for (float rate :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(rate);
        weather->dropRate = rate;
        weather->Update(0.05f);
        weather->Update(0.05f);
        EXPECT_EQ(weather->LiveDrops(), 5u);
    }
    // Eight updates over four different bad rates share a single line.
    ASSERT_EQ(capture.lines.size(), 1u) << "logged once";
    EXPECT_TRUE(capture.Contains("emits no rain"));
    // A billion drops are due at once. The ring fills to one below its size, since with equal read
    // and write indices a full ring would look empty.
    weather->dropRate = 1e9f;
    weather->Update(1.0f);
    EXPECT_EQ(weather->LiveDrops(), kxWeather::RING - 1) << "one ring at most, then the accumulator is reset";
    // The unpaid remainder is dropped; carried over, it would fill the ring again on the next
    // updates.
    EXPECT_EQ(weather->accumulator, 0.0f);
}

TEST_F(WeatherTest, DropsNotYetCastWrapRoundTheCamera) {
    NoEmission();
    camera.Position = {10.0f, 0.0f, 0.0f};
    camera.Update();
    const RainDrop& east = PutDrop({810.0f, -1e5f, -20.0f}, false); // below the view: never cast
    const RainDrop& north = PutDrop({10.0f, -1e5f, -790.0f}, false);
    const RainDrop& cast = PutDrop({810.0f, -1e5f, 0.0f}, true);
    // The wrap moves a drop by 1500 along x or z: 800 east of the camera becomes 700 west, 810 -
    // 1500 = -690, and z goes from -790 to 710. A drop already cast must not move, as its impact
    // point belongs to its old path.
    weather->PrepareFrame(camera);
    EXPECT_FLOAT_EQ(east.position.x, -690.0f) << "x + 800 becomes x - 700";
    EXPECT_FLOAT_EQ(east.position.z, -20.0f);
    EXPECT_FLOAT_EQ(north.position.z, 710.0f);
    EXPECT_FLOAT_EQ(cast.position.x, 810.0f) << "a cast drop keeps its path";
}

TEST_F(WeatherTest, TheFrameDrawsAtMostItsLimits) {
    NoEmission();
    // The drops run from z = -50 to about -250, all ahead of the camera, and are marked as cast so
    // that no ray is needed for them.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        PutDrop({0.0f, 0.0f, -50.0f - 0.01f * static_cast<float>(i)}, true);
    }
    PutDrop({0.0f, 0.0f, 50.0f}, false); // behind the camera: neither drawn nor cast
    // 9000 splashes are more than the 8192 that one frame draws.
    for (std::uint32_t i = 0; i < 9000; ++i) {
        RainSplash& splash = weather->splashes[weather->splashWrite++];
        splash.position = {0.0f, 0.0f, -60.0f};
        splash.normal = {0.0f, 1.0f, 0.0f};
    }
    // A copy has the same view but is another object, so the last check shows that the camera is
    // told apart by identity and not by its values.
    kxCamera other = camera;
    // Pass 1 fills the vertices and sets the counts; pass 20 issues the draws from them, so the
    // two must run in this order.
    weather->Render(Pass(1));
    EXPECT_EQ(weather->dropCount, kxWeather::MAX_DRAWN_DROPS);
    EXPECT_EQ(weather->splashCount, kxWeather::MAX_DRAWN_SPLASHES);
    // The ring was filled from index 0, so this is the drop behind the camera, placed after the
    // 20000 others.
    EXPECT_EQ(weather->drops[20000].rayCast, 0u);
    log.clear();
    weather->Render(Pass(20));
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    // A drop takes 4 vertices and 2 triangles: 65456 / 4 = 32728 / 2 = 16364 drops. A splash takes
    // 8 vertices and 4 triangles: 65536 / 8 = 32768 / 4 = 8192 splashes.
    EXPECT_NE(draws[0].find(", 0, 65456, 0, 32728)"), std::string::npos) << draws[0];
    EXPECT_NE(draws[1].find(", 0, 65536, 0, 32768)"), std::string::npos) << draws[1];
    log.clear();
    RenderPassContext elsewhere = RenderPassContext::ForPass(&other, 20);
    weather->Render(elsewhere);
    EXPECT_TRUE(Draws().empty()) << "only the game's view camera";
}

// A streak's ends are the drop -/+ H, each widened by -/+ w along the unit side axis D x (end - camera).
TEST_F(WeatherTest, StreakEndsFaceTheCamera) {
    NoEmission();
    weather->streakWidth = 2.0f;  // w = 1
    weather->streakLength = 8.0f; // H = (0, -4, 0)
    // An update of no length sets the velocity and direction the streaks are built from, without
    // moving time on.
    weather->Update(0.0f);
    const struct {
        Vec3 drop;
        // In vertex order: the upper end minus and plus the side, then the lower end minus and
        // plus it. In the second case the side is (0.8, 0, 0.6), so x = 30 gives 29.2 and 30.8, z
        // = -40 gives -40.6 and -39.4, and y = -10 gives -6 and -14.
        Vec3 corners[4];
    } cases[] = {
        // Ahead: (0, -1, 0) x (0, +-4, -50) normalised is +x at either end.
        {{0.0f, 0.0f, -50.0f},
         {{-1.0f, 4.0f, -50.0f}, {1.0f, 4.0f, -50.0f}, {-1.0f, -4.0f, -50.0f}, {1.0f, -4.0f, -50.0f}}},
        // Off to the right and below: (0, -1, 0) x (30, y, -40) is (40, 0, 30) / 50 either end.
        {{30.0f, -10.0f, -40.0f},
         {{29.2f, -6.0f, -40.6f}, {30.8f, -6.0f, -39.4f}, {29.2f, -14.0f, -40.6f}, {30.8f, -14.0f, -39.4f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drop.x << ", " << c.drop.y << ", " << c.drop.z);
        // Emptying the ring leaves this case's drop as the only one, so the frame counts exactly
        // one.
        weather->dropRead = weather->dropWrite = 0;
        PutDrop(c.drop, true);
        weather->Render(Pass(1));
        ASSERT_EQ(weather->dropCount, 1u);
        // The cursor stands just past the vertices last written, so the four before it are this
        // drop's.
        const auto v = ReadVertices<FloatParticleVertex>(*weather->dropVertices.buffer,
                                                         weather->dropVertices.cursor - 4, 4);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(v[k].position.x, c.corners[k].x, 1e-4f);
            EXPECT_NEAR(v[k].position.y, c.corners[k].y, 1e-4f);
            EXPECT_NEAR(v[k].position.z, c.corners[k].z, 1e-4f);
        }
    }
}

TEST_F(WeatherTest, ADropThatMeetsAFloorEndsInASplash) {
    NoEmission();
    // A floor 300 (3 x speed) below the drop, wound to face up.
    TriMeshGeom floor;
    floor.Vertices() = {{-1000, -250, -1000}, {-1000, -250, 1000}, {1000, -250, 1000}, {1000, -250, -1000}};
    // For the first triangle the edges (0, 0, 2000) and (2000, 0, 2000) have a cross product along
    // +y, so the floor's normal points up against the fall.
    floor.Triangles() = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(floor.Build());
    game.collisionMesh = &floor;
    // The ray comes from the update, so one must run before PrepareFrame casts the drop.
    weather->Update(0.0f);
    RainDrop& drop = PutDrop({0.0f, 50.0f, -500.0f}, false);
    weather->PrepareFrame(camera);
    EXPECT_EQ(drop.rayCast, 1u);
    EXPECT_NEAR(drop.impactTime, 3.0f, 1e-4f);
    EXPECT_NEAR(drop.impactPoint.y, -250.0f, 1e-3f);
    EXPECT_NEAR(drop.impactNormal.y, 1.0f, 1e-5f);
    // One hundredth of a second short of the impact the drop must still fall; the next update
    // brings its age to 3.
    weather->Update(2.99f);
    EXPECT_EQ(weather->LiveSplashes(), 0u);
    EXPECT_EQ(drop.falling, 1u);
    weather->Update(0.01f);
    EXPECT_EQ(drop.falling, 0u) << "stopped at age 3";
    ASSERT_EQ(weather->LiveSplashes(), 1u);
    const RainSplash& splash = weather->splashes[0];
    EXPECT_NEAR(splash.position.y, -249.0f, 1e-3f) << "1 unit above the floor";
    // Frames 0 to 3 over its quarter second; then it is gone.
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        weather->Render(Pass(1));
        ASSERT_EQ(weather->splashCount, 1u);
        // A splash is two quads of four vertices each, so the eight before the cursor are this
        // one's, the upright quad being vertices 4 to 7.
        const std::uint32_t at = weather->splashVertices.cursor - 8;
        const auto v = ReadVertices<FloatParticleVertex>(*weather->splashVertices.buffer, at, 8);
        // The texture holds four frames side by side, each a quarter wide: frame 2 spans u from
        // 0.5 to 0.75.
        EXPECT_FLOAT_EQ(v[0].u, 0.25f * static_cast<float>(frame));
        EXPECT_FLOAT_EQ(v[3].u, 0.25f * static_cast<float>(frame) + 0.25f);
        EXPECT_FLOAT_EQ(v[0].v, 0.5f);
        EXPECT_FLOAT_EQ(v[6].v, 0.0f);
        EXPECT_FLOAT_EQ(v[6].position.y - v[4].position.y, 2.5f) << "the upright quad";
        EXPECT_NEAR(std::fabs(v[3].position.x - v[0].position.x), 5.0f, 1e-3f);
        EXPECT_EQ(v[0].colour[3], 1.0f);
        // Four steps of 0.0625 make the quarter second, so the last one retires the splash.
        weather->Update(0.0625f);
    }
    EXPECT_EQ(weather->LiveSplashes(), 0u);
    // The floor is a local of this test, so the game must let go of its pointer before the floor
    // is destroyed.
    game.collisionMesh = nullptr;
}

TEST_F(WeatherTest, ASurfaceFacingAwayAndAMissLeaveNoSplash) {
    NoEmission();
    weather->Update(0.0f);
    // Marked as cast, so PrepareFrame leaves alone the impact time and normal set by hand below.
    RainDrop& away = PutDrop({0.0f, 0.0f, -50.0f}, true);
    away.impactTime = 1.0f;
    // The normal points the same way as the fall, so the drop meets the surface from behind: it
    // stops at its impact time but makes no splash.
    away.impactNormal = {0.0f, -1.0f, 0.0f};
    RainDrop& miss = PutDrop({0.0f, 0.0f, -50.0f}, false);
    weather->PrepareFrame(camera); // no world mesh: the ray meets nothing
    EXPECT_EQ(miss.impactTime, 20.0f);
    weather->Update(1.0f);
    EXPECT_EQ(away.falling, 0u);
    EXPECT_EQ(weather->LiveSplashes(), 0u);
    // 1 + 19 seconds bring both drops to age 20, where stopped and falling drops alike leave the
    // ring.
    weather->Update(19.0f);
    EXPECT_EQ(weather->LiveDrops(), 0u) << "retired at age 20";
}

TEST_F(WeatherTest, AGameResetDestroysTheWeather) {
    TestScene& scene = game.contextScene;
    // The scene takes over ownership, as the reset destroys the weather through it; a unique_ptr
    // still holding it would delete it a second time. The pointer must not be used after the
    // message.
    kxWeather* inScene = weather.release();
    scene.Add(inScene);
    kxGameReset reset;
    inScene->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(scene.FindByClass(kxWeatherName.id), nullptr);
}

// The sky command's values as the weather gets them: a NaN fall speed, an infinite wind or no motion at
// all give the drops no direction; the weather emits and casts nothing, logged once, with a floor to
// cast against.
TEST_F(WeatherTest, AWindAndFallSpeedWithoutAFiniteDirectionEmitNoRain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TriMeshGeom floor;
    floor.Vertices() = {{-1000, -250, -1000}, {-1000, -250, 1000}, {1000, -250, 1000}, {1000, -250, -1000}};
    floor.Triangles() = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(floor.Build());
    game.collisionMesh = &floor;
    struct Case {
        const char* name;
        Vec3 wind;
        float fallSpeed;
    };
    // A NaN or infinite part, or a velocity of zero length, cannot be normalised to a direction.
    for (const Case& c : {Case{"NaN fall speed", VEC3_ZERO, nan}, Case{"infinite wind", {inf, 0, 0}, SPEED},
                          Case{"NaN wind", {0, 0, nan}, SPEED}, Case{"no motion", VEC3_ZERO, 0.0f}}) {
        SCOPED_TRACE(c.name);
        // A new weather for each case starts with its log line unused, so every case can expect
        // exactly one.
        weather = std::make_unique<kxWeather>(game, nullptr);
        weather->Init(u"Rain.KXT", u"kxRain.KXS");
        weather->dropRate = 100.0f;
        weather->streakWidth = 1.0f;
        weather->wind = c.wind;
        weather->fallSpeed = c.fallSpeed;
        // A drop is already falling when the bad velocity arrives; the count of 0 below shows that
        // it is discarded too, not just that emission stops.
        PutDrop({0.0f, 50.0f, -500.0f}, false);
        LogCapture capture;
        for (int frame = 0; frame < 3; ++frame) {
            weather->Update(0.05f);
            weather->PrepareFrame(camera);
            weather->Render(Pass(1));
        }
        EXPECT_EQ(weather->LiveDrops(), 0u);
        ASSERT_EQ(capture.lines.size(), 1u) << "logged once";
        EXPECT_TRUE(capture.Contains("move no rain"));
    }
    game.collisionMesh = nullptr;
}

} // namespace
