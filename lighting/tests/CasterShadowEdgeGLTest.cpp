// A dynamic caster lit by the sun on the Direct3D 9 device over OpenGL (llvmpipe when headless): its
// own map, projected into the light texture, darkens the wall behind it and never the caster itself.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "lighting/tests/QuadHost.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Fine enough that a pixel at the square is smaller than half a texel of its caster map.
constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

int Brightness(std::uint32_t pixel) {
    return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

class CasterShadowEdgeGLTest : public testing::Test {
protected:
    void SetUp() override {
        video = MakeGLDevice({WIDTH, HEIGHT});
        ASSERT_NE(video->device, nullptr);
        engineVideo = std::make_unique<EngineVideoScope>(video.get());
        savedSprites = TheSpriteRenderer;
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
        ConsoleVariables.Set(u"VideoMode", u"320x240@32");
        savedSlots = WorldInitSlots();
        savedLights = WorldLightCreator();
        RegisterLightingSubsystem();
        WorldCreateHook make = WorldInitSlots()[INIT_FRAME_RENDERER];
        WorldInitSlots()[INIT_FRAME_RENDERER] = [this, make](GameWorld& world) {
            std::vector<MessageHandler*> made = make(world);
            renderer = made.empty() ? nullptr : dynamic_cast<kxFastLighting*>(made.front());
            return made;
        };
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Update();
    }
    void TearDown() override {
        game.reset();
        WorldInitSlots() = savedSlots;
        WorldLightCreator() = savedLights;
        for (const char16_t* name :
             {u"VideoMode", u"LightingQuality", u"ShadowQuality", u"LocalShadowQuality"}) {
            ConsoleVariables.Set(name, u"");
        }
        if (video != nullptr) {
            video->ReleaseBufferPools(true);
        }
        TheSpriteRenderer = savedSprites;
        sprites.reset();
        engineVideo.reset();
        video.reset();
    }
    // A wall of the demo world shader 10 units ahead, filling the view.
    GameWorld& MakeWorld() {
        game = std::make_unique<FakeWorldGame>();
        auto* world = new GameWorld(*game);
        game->world.reset(world);
        world->Init();
        game->camera = &camera;
        const float grey[4] = {0.8f, 0.8f, 0.8f, 1.0f};
        world->shaderScope.SetData(world->shaderScope.AddVariable(u"WorldColour", 2, false, true), grey,
                                   sizeof grey);
        mesh = &AddSquareMesh(*world, *video);
        AddSquareObject(*world, *mesh, {0.0f, 0.0f, -10.0f}, 20.0f);
        return *world;
    }
    // Where a world point lands on the frame, in pixels (pixel centres on whole numbers).
    static Vec2 ScreenOf(const kxCamera& view, const Vec3& point) {
        const Matrix44& m = view.ViewProjection;
        float clip[4];
        for (int j = 0; j < 4; ++j) {
            clip[j] = point.x * m.At(0, j) + point.y * m.At(1, j) + point.z * m.At(2, j) + m.At(3, j);
        }
        return {(clip[0] / clip[3] * 0.5f + 0.5f) * WIDTH, (0.5f - clip[1] / clip[3] * 0.5f) * HEIGHT};
    }
    static std::size_t PixelOf(const kxCamera& view, const Vec3& point) {
        const Vec2 at = ScreenOf(view, point);
        const int x = std::clamp(static_cast<int>(at.x), 0, WIDTH - 1);
        const int y = std::clamp(static_cast<int>(at.y), 0, HEIGHT - 1);
        return static_cast<std::size_t>(y * WIDTH + x);
    }
    std::vector<std::uint32_t> DrawFrame(GameWorld& world) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0, 0, 1, 1}, 1.0f, 0);
        world.RenderFrame(&camera, {0, 32}, world.visibleSet);
        video->EndScene();
        video->Present();
        return GrabFrame(*video, WIDTH, HEIGHT);
    }

    DemoContent content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> engineVideo;
    SpriteRenderer* savedSprites = nullptr;
    std::unique_ptr<SpriteRenderer> sprites;
    std::array<WorldCreateHook, INIT_STEP_COUNT + 1> savedSlots;
    WorldLightHook savedLights;
    kxCamera camera;
    std::unique_ptr<FakeWorldGame> game;
    WorldMesh* mesh = nullptr;
    kxFastLighting* renderer = nullptr;
};

// A square caster 4 units before the wall, lit by the sun, with its own caster map projected into the
// light texture. Its shadow lands on the wall; every pixel of the square, up to its outline, stays as
// bright as its middle. The filtered map blends the caster's depth with the cleared texels around its
// silhouette, which must not read as the caster lying in front of itself.
TEST_F(CasterShadowEdgeGLTest, TheCastersOwnOutlineStaysLit) {
    ConsoleVariables.Set(u"LightingQuality", u"1");
    ConsoleVariables.Set(u"ShadowQuality", u"0");
    ConsoleVariables.Set(u"LocalShadowQuality", u"1");
    GameWorld& world = MakeWorld();
    ASSERT_NE(renderer, nullptr);
    const Vec3 centre = {-2.0f, 0.0f, -6.0f};
    const std::array<Vec3, 4> corners = {Vec3Add(centre, {-1, -1, 0}), Vec3Add(centre, {1, -1, 0}),
                                         Vec3Add(centre, {1, 1, 0}), Vec3Add(centre, {-1, 1, 0})};
    world.game.scene->Add(new QuadHost(*video, world.shaderScope, corners, {0, 0, 1}));
    WorldLightSettings sun;
    sun.type = kxFastLight::TYPE_DIRECTIONAL;
    // An eighth of a turn about Y: the sun shines along (1, 0, -1).
    sun.rotation = {0.0f, 0.38268343f, 0.0f, 0.92387953f};
    sun.position = {-100.0f, 0.0f, 100.0f};
    sun.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    sun.zNear = 0.0f;
    sun.zFar = 1000.0f;
    sun.shadowMode = 0;
    auto* light = dynamic_cast<kxFastLight*>(WorldLightCreator()(world, sun));
    ASSERT_NE(light, nullptr);
    light->dynamicShadows = 1;
    light->fitted = 1;
    light->orthoWidth = light->orthoHeight = 40.0f;
    light->UpdateView();
    world.game.scene->Add(light);

    const auto pixels = DrawFrame(world);
    EXPECT_LT(Brightness(pixels[PixelOf(camera, {2.0f, 0.0f, -10.0f})]), 30);
    EXPECT_GT(Brightness(pixels[PixelOf(camera, {6.0f, 0.0f, -10.0f})]), 300);
    const int middle = Brightness(pixels[PixelOf(camera, centre)]);
    EXPECT_GT(middle, 300);
    // The pixels whose centres lie inside the square's outline by half a pixel.
    Vec2 low = {1e9f, 1e9f};
    Vec2 high = {-1e9f, -1e9f};
    for (const Vec3& corner : corners) {
        const Vec2 at = ScreenOf(camera, corner);
        low = {std::min(low.x, at.x), std::min(low.y, at.y)};
        high = {std::max(high.x, at.x), std::max(high.y, at.y)};
    }
    int darkened = 0;
    for (int y = static_cast<int>(std::ceil(low.y + 0.5f)); y <= static_cast<int>(high.y - 0.5f); ++y) {
        for (int x = static_cast<int>(std::ceil(low.x + 0.5f)); x <= static_cast<int>(high.x - 0.5f); ++x) {
            const int b = Brightness(pixels[static_cast<std::size_t>(y * WIDTH + x)]);
            if (b < middle - 30) {
                ADD_FAILURE() << "caster pixel (" << x << ", " << y << ") is " << b << ", its middle "
                              << middle;
                if (++darkened == 8) {
                    return;
                }
            }
        }
    }
}

} // namespace
