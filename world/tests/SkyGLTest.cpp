// The sky dome on the Direct3D 9 device over OpenGL (llvmpipe when headless): drawn with a solid
// shader around the camera, it covers the whole frame.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxmTestFile.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"
#include "world/tests/FakeWorldGame.h"

#include <gtest/gtest.h>

namespace {

constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;

const char* const SOLID_VS = R"(
float4x4 World;
float4x4 ViewProj;
float4 main(float3 position : POSITION) : POSITION {
    return mul(mul(float4(position, 1), World), ViewProj);
}
)";
const char* const SOLID_PS = R"(
float4 main() : COLOR0 { return float4(1, 0, 0, 1); }
)";
const char* const SKY_KXS = R"(<Root><Style Name="Default"><Technique><Pass Index="2">
  <Fragment VShader="Solid.VSH" PShader="Solid.PSH" Culling="None"/>
</Pass></Technique></Style></Root>)";

class SkyGLTest : public FolderFixture {};

TEST_F(SkyGLTest, TheDomeCoversTheFrame) {
    folder.Write("Solid.VSH", SOLID_VS);
    folder.Write("Solid.PSH", SOLID_PS);
    folder.Write("Sky.KXS", SKY_KXS);
    // Half size 10000: drawn at 8000 around the camera, inside its far distance.
    folder.Write("Models/Sky.KXM", kxm::BoxFile("Sky.KXS", 10000.0f).Write());
    auto video = MakeGLDevice({WIDTH, HEIGHT});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    {
        FakeWorldGame game;
        auto* world = new GameWorld(game);
        game.world.reset(world);
        world->Init();
        kxSky sky(*world, 0.3f, u"Skies\\Demo");
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.SetFar(SKY_DOME_FAR);
        camera.Position = {500.0f, 20.0f, -300.0f};
        camera.Update();
        const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
        world->shaderScope.SetMatrix(ViewProjVarId, &viewProjection);

        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
        for (std::int32_t pass : {0, 1, 2, 3}) {
            RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
            sky.OnRender(context);
        }
        video->EndScene();
        video->Present();
        const auto pixels = GrabFrame(*video, WIDTH, HEIGHT);
        int red = 0;
        for (std::uint32_t pixel : pixels) {
            red += pixel == 0xFF0000u ? 1 : 0;
        }
        EXPECT_EQ(red, WIDTH * HEIGHT);
    }
}

} // namespace
