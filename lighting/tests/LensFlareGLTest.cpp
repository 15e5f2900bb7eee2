// The lens flare's occlusion query on the GL device (llvmpipe when headless): the sun seen in an
// empty view, then hidden by a box drawn before it.

#include "core/tests/FolderFixture.h"
#include "lighting/effects/LensFlare.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/UnitModels.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"
#include "world/tests/FakeWorldGame.h"

#include <gtest/gtest.h>

namespace {

// Draws two frames on a real GL device and reads the flare's occlusion query after each, first
// with an empty view and then with a box in front of the sun. Each frame runs clear, optional box,
// flare, present and query collection in that order. The flare's fade is then stepped by hand, so
// the visible and hidden results both show in its intensity.
class LensFlareGLTest : public FolderFixture {};

TEST_F(LensFlareGLTest, ABoxBeforeTheSunHidesIt) {
    DemoContent content;
    auto video = MakeGLDevice({64, 48});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    ASSERT_TRUE(WriteUnitModels());
    LoadUnitModels();
    ASSERT_NE(UnitBoxModel, nullptr);
    kxCamera camera;
    camera.SetDefaults();
    camera.SetViewport(0, 0, 64, 48);
    camera.SetFar(20000.0f);
    camera.Update();
    ShaderVarSet scope;
    const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
    scope.SetMatrix(scope.AddVariable(u"ViewProj", 3, false, true), &viewProjection);
    UnitBoxModel->SetParent(&scope);
    {
        FakeWorldGame game;
        game.world = std::make_unique<GameWorld>(game);
        // The flare issues no query without a current sky, so one has to exist before the first
        // frame.
        kxSky sky(*static_cast<GameWorld*>(game.world.get()), 0.0f, u"Skies\\None");
        kxLensFlare flare;
        auto frame = [&](bool occluder) {
            video->BeginScene();
            video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
            // The box must be drawn before the flare, because its depth values are what the query
            // is tested against.
            if (occluder) {
                Matrix44 world = MATRIX44_IDENTITY;
                Matrix44Scale(world, {5.0f, 5.0f, 5.0f});
                Matrix44Translate(world, {0.0f, 0.0f, -30.0f});
                UnitBoxModel->Draw(world, 0, 0);
            }
            RenderPassContext context = RenderPassContext::ForPass(&camera, kxLensFlare::FLARE_PASS);
            flare.Render(context);
            video->EndScene();
            video->Present();
            // Passing true brings the result in before the lambda returns, so pending can be
            // checked straight afterwards.
            video->UpdateOcclusionQueries(true);
        };
        frame(false);
        EXPECT_EQ(flare.pending, 0);
        EXPECT_EQ(flare.occluded, 0);
        flare.Update(0.1f);
        EXPECT_EQ(flare.intensity, 1.0f);
        // Resetting age lets the next frame query at once. Otherwise the flare would still be
        // waiting out its polls and occluded would keep the first frame's 0.
        flare.age = 0;
        frame(true);
        EXPECT_EQ(flare.occluded, 1);
        flare.Update(0.1f);
        // Fading out is slower than fading in: 0.1 s raised the intensity from 0 to 1 but lowers
        // it only to 0.5.
        EXPECT_NEAR(flare.intensity, 0.5f, 1e-5f);
    }
    // The scope is a local while the box model is global, so the link is cut before the scope is
    // destroyed.
    UnitBoxModel->SetParent(nullptr);
    FreeUnitModels();
}

} // namespace
