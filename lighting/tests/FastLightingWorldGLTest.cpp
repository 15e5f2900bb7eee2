// A world drawn lit through GameWorld on the Direct3D 9 device over OpenGL (llvmpipe when headless):
// the lighting's registration makes the frame renderer and the world's lights, the demo content's
// world and light shaders draw, pixels are read back.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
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

#include <gtest/gtest.h>

namespace {

constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;

int Brightness(std::uint32_t pixel) {
    return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

class FastLightingWorldGLTest : public testing::Test {
protected:
    void SetUp() override {
        video = MakeGLDevice({WIDTH, HEIGHT});
        ASSERT_NE(video->device, nullptr);
        engineVideo = std::make_unique<EngineVideoScope>(video.get());
        savedSprites = TheSpriteRenderer;
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
        ConsoleVariables.Set(u"VideoMode", u"32x24@32");
        savedSlots = WorldInitSlots();
        savedLights = WorldLightCreator();
        RegisterLightingSubsystem();
        // The renderer the world makes, noted.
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
        for (const char16_t* name : {u"VideoMode", u"LightingQuality", u"ReflectionQuality"}) {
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
    // A world with a wall of the demo world shader 10 units ahead of the camera, filling the view
    // but for its left quarter.
    GameWorld& MakeWorld() {
        game = std::make_unique<FakeWorldGame>();
        auto* world = new GameWorld(*game);
        game->world.reset(world);
        world->Init();
        game->camera = &camera;
        const float grey[4] = {0.8f, 0.8f, 0.8f, 1.0f};
        world->shaderScope.SetData(world->shaderScope.AddVariable(u"WorldColour", 2, false, true), grey,
                                   sizeof grey);
        WorldMesh& mesh = AddSquareMesh(*world, *video);
        AddSquareObject(*world, mesh, {6.0f, 0.0f, -10.0f}, 10.0f);
        return *world;
    }
    // A world light made through the lighting's hook and entered into the scene, as the world's
    // load does.
    void AddWorldLight(GameWorld& world, const WorldLightSettings& settings) {
        MessageHandler* light = WorldLightCreator()(world, settings);
        ASSERT_NE(light, nullptr);
        world.game.scene->Add(light);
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
    kxFastLighting* renderer = nullptr;
};

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
    return pixels[static_cast<std::size_t>(y * WIDTH + x)];
}

// Low and high quality, per target and with simultaneous targets: an omni light 2 units in front of
// the wall (whose mesh has no normals) lights it, brightest nearest the light and dark beyond its
// range; without high quality the local light is not drawn.
TEST_F(FastLightingWorldGLTest, TheWorldsOmniLightLightsTheWall) {
    const struct {
        std::uint32_t targets;
        const char16_t* quality;
        bool lit;
    } cases[] = {{1, u"1", true}, {4, u"1", true}, {4, u"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targets << " targets, quality " << (c.quality[0] - u'0'));
        video->maxRenderTargets = c.targets;
        ConsoleVariables.Set(u"LightingQuality", c.quality);
        GameWorld& world = MakeWorld();
        ASSERT_NE(renderer, nullptr);
        WorldLightSettings omni;
        omni.type = kxFastLight::TYPE_OMNI;
        omni.position = {4.0f, 0.0f, -8.0f};
        omni.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
        omni.zNear = 0.0f;
        omni.zFar = 6.0f;
        AddWorldLight(world, omni);
        const auto pixels = DrawFrame(world);
        int brightest = 0;
        for (int x = 0; x < WIDTH; ++x) {
            brightest = std::max(brightest, Brightness(At(pixels, x, HEIGHT / 2)));
        }
        if (c.lit) {
            EXPECT_GT(brightest, 200);
            // The top corners lie beyond the light's range.
            EXPECT_LT(Brightness(At(pixels, 0, 0)), 10);
            EXPECT_LT(Brightness(At(pixels, WIDTH - 1, 0)), 10);
        } else {
            EXPECT_LT(brightest, 10);
        }
        game.reset();
    }
}

} // namespace
