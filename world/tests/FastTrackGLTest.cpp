// The demo road shader on the Direct3D 9 device over OpenGL (llvmpipe when headless): a straight road
// of two curve points, seen from above its near end, lies below the horizon in the demo road
// texture's colours.

#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "platform/d3d9/tests/MesaLibraries.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/game/GameWorld.h"
#include "world/objects/FastTrack.h"
#include "world/tests/FakeWorldGame.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

const bool mesaKept = KeepMesaLibrariesLoaded();

constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
constexpr std::uint32_t BACKGROUND = 0x0000FFu;
// The demo road texture's colours.
constexpr std::uint32_t EDGE = 0xF0F0F0u;
constexpr std::uint32_t ASPHALT = 0x505458u;

TEST(FastTrackGLTest, TheDemoRoadShaderBendsTheRibbonAlongTheCurve) {
    DemoContent content;
    RegisterTextureDecoders();
    const std::vector<WString> savedTextureFolders = TextureFactory().folders;
    TextureFactory().folders = {u"Textures"};
    auto video = std::make_unique<D3D9Video>();
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
    ASSERT_NE(video->device, nullptr);
    EngineVideo* savedVideo = Engine.video;
    Engine.video = video.get();
    {
        FakeWorldGame game;
        auto* world = new GameWorld(game);
        game.world.reset(world);
        world->Init();
        ResetRoadNodeList();
        RoadNodeTree& tree = RoadNodeList();
        tree.nodes.push_back(std::make_unique<RoadNode>());
        tree.root = tree.current = tree.nodes.back().get();
        tree.root->controlPoints = {{0, 0, 2000}, {0, 0, -2000}};
        kxFastTrack track(&world->shaderScope, game);
        ASSERT_NE(track.meshes[0]->records[0].shaders[1], nullptr);

        // Above and behind the road's near end, looking along -Z down it.
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Position = {0.0f, 150.0f, 2300.0f};
        camera.Update();
        const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
        world->shaderScope.SetMatrix(ViewProjVarId, &viewProjection);
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 1, 1}, 1.0f, 0);
        for (std::int32_t pass : {0, 1, 2}) {
            RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
            track.OnRender(context);
        }
        video->EndScene();
        video->Present();
        const auto pixels = GrabFrame(*video, WIDTH, HEIGHT);
        int above = 0;
        for (int y = 0; y < HEIGHT / 2 - 1; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                above += pixels[static_cast<std::size_t>(y * WIDTH + x)] != BACKGROUND ? 1 : 0;
            }
        }
        EXPECT_EQ(above, 0);
        // A row across the road's near part: white edge lines round grey asphalt, background beside.
        std::vector<std::uint32_t> row(pixels.begin() + 38 * WIDTH, pixels.begin() + 39 * WIDTH);
        const auto first =
            std::find_if(row.begin(), row.end(), [](std::uint32_t p) { return p != BACKGROUND; });
        const auto last =
            std::find_if(row.rbegin(), row.rend(), [](std::uint32_t p) { return p != BACKGROUND; });
        ASSERT_NE(first, row.end());
        EXPECT_EQ(*first, EDGE);
        EXPECT_EQ(*last, EDGE);
        EXPECT_GE(std::count(row.begin(), row.end(), ASPHALT), 10);
        ResetRoadNodeList();
    }
    Engine.video = savedVideo;
    TextureFactory().folders = savedTextureFolders;
}

} // namespace
