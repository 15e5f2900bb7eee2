// The world renderer on the Direct3D 9 device over OpenGL (llvmpipe when headless), with the demo
// content's world shader: objects sharing a mesh part drawn in one instanced call, pixels read back.

#include "core/Engine.h"
#include "render/Camera.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/game/GameWorld.h"
#include "world/render/WorldRender.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;

TEST(WorldGLTest, AnInstancedChunkDrawsWithTheWorldShader) {
    DemoContent content;
    auto video = MakeGLDevice({WIDTH, HEIGHT});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    {
        FakeWorldGame game;
        auto* world = new GameWorld(game);
        game.world.reset(world);
        world->Init();
        kxWorldRender& render = *world->worldRender;
        ASSERT_FALSE(render.freeBuffers.empty());

        WorldMesh& mesh = AddSquareMesh(*world, *video);
        // The left half of the view and the right half, both 10 units ahead.
        for (float x : {-4.0f, 4.0f}) {
            AddSquareObject(*world, mesh, {x, 0.0f, -10.0f}, 4.0f);
        }

        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Update();
        game.camera = &camera;
        // Instanced (one call for both), then object by object.
        for (int calls : {1, 2}) {
            if (calls == 2) {
                render.freeBuffers.clear();
            }
            video->BeginScene();
            video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
            video->renderStats = {};
            world->RenderFrame(&camera, {0, 32}, world->visibleSet);
            EXPECT_EQ(video->renderStats.renderCalls, calls);
            video->EndScene();
            video->Present();
            const auto pixels = GrabFrame(*video, WIDTH, HEIGHT);
            // The default world colour (0.8 grey) across the middle row; black in the corner.
            for (int x : {4, 12, 19, 27}) {
                const std::uint32_t pixel = pixels[static_cast<std::size_t>(HEIGHT / 2 * WIDTH + x)];
                EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 204, 2) << x << " " << calls;
                EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 204, 2) << x << " " << calls;
            }
            EXPECT_EQ(pixels[0], 0u);
        }
    }
}

} // namespace
