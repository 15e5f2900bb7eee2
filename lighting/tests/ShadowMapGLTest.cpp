// The fast light's world shadow on the GL device (llvmpipe when headless): a square of the world
// before a spot light leaves its depth in the every-frame map and in the cached one; the rest of the
// map keeps the cleared 0.

#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Draws a square's shadow on a real device and reads the depths back by two routes. The light
// first runs in mode 2, where asking for the shadow texture draws it, and then in mode 1, where
// BuildShaders draws a cached texture. Both use the same light view, so the centre texels must
// agree, while a corner the square does not reach stays 0.
constexpr int SHADOW_MAP_GL_TEST_SIZE = 32;

std::vector<float> ReadMap(D3D9Video& video, VideoResource* map) {
    // Starts at -1, a value that neither the cleared map nor a depth gives, so a failed read
    // cannot pass for a cleared one.
    std::vector<float> texels(SHADOW_MAP_GL_TEST_SIZE * SHADOW_MAP_GL_TEST_SIZE, -1.0f);
    EXPECT_TRUE(video.ReadPixels(map, texels.data(), SHADOW_MAP_GL_TEST_SIZE * SHADOW_MAP_GL_TEST_SIZE * 4));
    return texels;
}

TEST(ShadowMapGLTest, ASquareBeforeASpotLightLeavesItsDepthInTheMaps) {
    DemoContent content;
    auto video = MakeGLDevice({SHADOW_MAP_GL_TEST_SIZE, SHADOW_MAP_GL_TEST_SIZE});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    ConsoleVariables.Set(u"ShadowQuality", u"1");
    {
        // The inner block destroys the light, the world and their textures while the device still
        // exists.
        FakeWorldGame game;
        auto* world = new GameWorld(game);
        game.world.reset(world);
        world->Init();
        WorldMesh& mesh = AddSquareMesh(*world, *video);
        AddSquareObject(*world, mesh, {0.0f, 0.0f, -10.0f}, 2.0f);
        kxCamera camera;
        camera.SetDefaults();
        camera.Update();
        game.camera = &camera;

        kxFastLight light;
        light.SetType(kxFastLight::TYPE_SPOT);
        light.outerAngle = 1.2f;
        light.zFar = 100.0f;
        light.specular[3] = 0.0f; // fewer light shader variants to build
        light.shadowMode = 2;
        light.shadowWidth = light.shadowHeight = SHADOW_MAP_GL_TEST_SIZE;
        light.game = &game;
        light.TurnOn();
        // Follows the settings above so that the light's camera takes them up before the map is
        // drawn.
        light.UpdateView();
        video->BeginScene();
        // In mode 2 this call does the drawing itself, so it has to stand between BeginScene and
        // EndScene.
        VideoResource* map = light.GetShadowTexture();
        video->EndScene();
        ASSERT_NE(map, nullptr);
        const auto frame = ReadMap(*video, map);
        // Row 16, column 16 of 32: index 16 * 32 + 16 = 528.
        const float centre =
            frame[SHADOW_MAP_GL_TEST_SIZE / 2 * SHADOW_MAP_GL_TEST_SIZE + SHADOW_MAP_GL_TEST_SIZE / 2];
        EXPECT_GT(centre, 0.5f);
        EXPECT_LT(centre, 1.0f);
        EXPECT_EQ(frame[0], 0.0f);

        light.shadowMode = 1;
        light.BuildShaders(&game, &world->shaderScope);
        ASSERT_NE(light.cachedShadow, nullptr);
        // A plain texture: read through a lock.
        const LockedRect locked =
            light.cachedShadow->Lock({0, 0, SHADOW_MAP_GL_TEST_SIZE, SHADOW_MAP_GL_TEST_SIZE}, 0);
        ASSERT_NE(locked.bits, nullptr);
        std::vector<float> cached(SHADOW_MAP_GL_TEST_SIZE * SHADOW_MAP_GL_TEST_SIZE);
        // Copied row by row, since the pitch of a locked texture may be larger than the 32 * 4 =
        // 128 bytes of a row.
        for (int y = 0; y < SHADOW_MAP_GL_TEST_SIZE; ++y) {
            std::memcpy(&cached[y * SHADOW_MAP_GL_TEST_SIZE],
                        static_cast<const std::uint8_t*>(locked.bits) + y * locked.pitch,
                        SHADOW_MAP_GL_TEST_SIZE * 4);
        }
        light.cachedShadow->Unlock(0);
        EXPECT_NEAR(
            cached[SHADOW_MAP_GL_TEST_SIZE / 2 * SHADOW_MAP_GL_TEST_SIZE + SHADOW_MAP_GL_TEST_SIZE / 2],
            centre, 1e-5f);
        EXPECT_EQ(cached[0], 0.0f);
        video->ReleaseBufferPools(true);
    }
    // Console variables are global, so the setting must not reach the next test.
    ConsoleVariables.Set(u"ShadowQuality", u"");
}

} // namespace
