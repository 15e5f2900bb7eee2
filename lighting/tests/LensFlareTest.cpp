// The lens flare's fade, view test, virtual screen points and query pacing on the recording wrapper.

#include "lighting/effects/LensFlare.h"

#include "lighting/tests/LightingFixture.h"
#include "render/UnitModels.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"
#include "world/tests/FakeWorldGame.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Checks the flare in two ways: by setting its state fields directly and stepping the fade, and by
// sending it render messages and counting when queries start. The geometry helpers are static and
// need no flare state. The fixture builds the flare after the unit models are loaded and releases
// it before they are freed, so each test starts from a new flare that has no query result.
class LensFlareTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        // The new far distance goes in before Update, which recomputes the camera for it.
        camera.SetFar(20000.0f);
        camera.Update();
        ASSERT_TRUE(WriteUnitModels());
        LoadUnitModels();
        flare = std::make_unique<kxLensFlare>();
        log.clear();
    }
    void TearDown() override {
        flare.reset();
        FreeUnitModels();
        LightingFixture::TearDown();
    }
    void Render() {
        RenderPassContext context = RenderPassContext::ForPass(&camera, kxLensFlare::FLARE_PASS);
        flare->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }

    std::unique_ptr<kxLensFlare> flare;
};

TEST_F(LensFlareTest, FadesInOverATenthOfASecondOnlyWhileSeenAndInView) {
    // No render runs in this test, so the view flag is set by hand.
    flare->inView = 1;
    flare->Update(0.05f);
    EXPECT_EQ(flare->intensity, 0.0f); // dark until a query has seen the sun
    flare->occluded = 0;
    for (int i = 0; i < 10; ++i) {
        flare->Update(0.01f);
    }
    EXPECT_NEAR(flare->intensity, 1.0f, 1e-5f);
    EXPECT_NEAR(flare->Alpha(), std::sqrt(0.2f), 1e-5f);
    // One second is ten times the fade time, so this step shows the intensity being held at 1.
    flare->Update(1.0f);
    EXPECT_EQ(flare->intensity, 1.0f);
    flare->inView = 0;
    flare->Update(0.1f);
    EXPECT_NEAR(flare->intensity, 0.5f, 1e-5f);
}

TEST_F(LensFlareTest, ExactlyTenUnitsOutsideAPlaneIsOutOfView) {
    const FrustumPlane& near = camera.Planes[Frustum::PLANE_NEAR];
    // A plane's points satisfy dot(normal, p) = d, and larger values lie inside. Subtracting 10
    // normals therefore lands 10 units outside, which is already rejected, while 9.5 is still
    // accepted.
    const Vec3 onPlane = Vec3Scale(near.normal, near.d);
    EXPECT_TRUE(kxLensFlare::InView(camera, Vec3Add(Vec3Scale(near.normal, near.d + 50.0f), {0, 0, 0})));
    EXPECT_FALSE(kxLensFlare::InView(camera, Vec3Sub(onPlane, Vec3Scale(near.normal, 10.0f))));
    EXPECT_TRUE(kxLensFlare::InView(camera, Vec3Sub(onPlane, Vec3Scale(near.normal, 9.5f))));
}

TEST_F(LensFlareTest, TheScreenCentreOf800x600IsTheVirtualCentreForAllFiveSprites) {
    // The virtual screen is 200 by 150, so 800x600 is divided by 4: 400 / 4 = 100 and 300 / 4 =
    // 75.
    const Vec2 centre = kxLensFlare::ToVirtual({400.0f, 300.0f}, 800, 600);
    EXPECT_EQ(centre.x, 100.0f);
    EXPECT_EQ(centre.y, 75.0f);
    for (const Vec2& point : kxLensFlare::SpritePoints(centre)) {
        EXPECT_EQ(point.x, 100.0f);
        EXPECT_EQ(point.y, 75.0f);
    }
    // The sprites lie on the line from the sun through the centre (100, 75). The sun's x of 20 is
    // 80 left of it, so point 1 is at 100 - 40 = 60 and point 4 at 100 + 80 = 180. Point 3 is half
    // way out on the far side, at y 75 + 30 = 105.
    const auto points = kxLensFlare::SpritePoints({20.0f, 15.0f});
    EXPECT_EQ(points[1].x, 60.0f);
    EXPECT_EQ(points[3].y, 105.0f);
    EXPECT_EQ(points[4].x, 180.0f);
    // The far corner itself still counts as on the screen.
    EXPECT_TRUE(kxLensFlare::OnVirtualScreen({200.0f, 150.0f}));
    EXPECT_FALSE(kxLensFlare::OnVirtualScreen({-0.5f, 75.0f}));
    // A back buffer below the virtual size does not divide by zero.
    EXPECT_EQ(kxLensFlare::ToVirtual({50.0f, 40.0f}, 64, 48).x, 50.0f);
}

TEST_F(LensFlareTest, AQueryWaitsTenPollsAfterItsResultAndNeedsASky) {
    ASSERT_NE(flare->nativeQuery, nullptr);
    Render();
    EXPECT_EQ(flare->pending, 0); // no sky: nothing
    FakeWorldGame game;
    game.world = std::make_unique<GameWorld>(game);
    auto sky = std::make_unique<kxSky>(*static_cast<GameWorld*>(game.world.get()), 0.0f, u"Skies\\None");
    ASSERT_EQ(CurrentSky, sky.get());
    Render();
    EXPECT_EQ(flare->inView, 1);
    EXPECT_EQ(flare->pending, 1);
    video->UpdateOcclusionQueries(true);
    EXPECT_EQ(flare->pending, 0);
    EXPECT_EQ(flare->occluded, 1); // the null device draws no pixel
    int polls = 0;
    // The bound of 20 ends the loop even if no query ever starts. The render that starts one skips
    // the update but is still counted, which gives 10 + 1 = 11.
    for (; polls < 20 && flare->pending == 0; ++polls) {
        Render();
        if (flare->pending == 0) {
            video->UpdateOcclusionQueries(false);
        }
    }
    EXPECT_EQ(polls, 11); // ten polls, then the query on the next render
    sky.reset();
}

} // namespace
