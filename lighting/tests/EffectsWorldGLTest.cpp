// The effects in a drawn GameWorld on the Direct3D 9 device over OpenGL (llvmpipe when headless): the
// lighting's registration makes them in the world's Init and publishes them; fire lights the wall
// behind it and a street lamp's halo glows over the open sky in the world's frame.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/Explosion.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/FastSparks.h"
#include "lighting/effects/FireMaker.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/effects/ParticleRenderer.h"
#include "lighting/tests/LightingGLFixture.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/WorldDrawSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a whole game world with the lighting registered, then looks at its scene and at the frame
// it draws. Registration puts hooks into tables shared by the process; the world's Init runs them,
// and the effects they make enter the scene and are published through global pointers. The tests
// reach the effects through those pointers and the street halo hook. Hooks must therefore be
// registered before MakeWorld, and the game must be destroyed before the hooks and the device are
// put back.
constexpr int EFFECTS_WORLD_GL_TEST_WIDTH = 32;
constexpr int EFFECTS_WORLD_GL_TEST_HEIGHT = 24;

// The sum of the three colour channels, 0 to 765, so the limits of 10 and 60 used below are both
// dark greys at most.
int Brightness(std::uint32_t pixel) {
    return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

class EffectsWorldGLTest
    : public LightingGLFixture<testing::Test, EFFECTS_WORLD_GL_TEST_WIDTH, EFFECTS_WORLD_GL_TEST_HEIGHT> {
protected:
    void SetUp() override {
        LightingGLFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        TextureFactory().decoders = {&kxtDecoder};
        ConsoleVariables.Set(u"VideoMode", u"32x24@32");
        ConsoleVariables.Set(u"LightingQuality", u"1");
        // Both hooks are saved before registering, which changes them for the whole process; saved
        // afterwards, they would carry the lighting into later tests.
        savedSlots = WorldInitSlots();
        savedHalo = StreetHaloHook();
        RegisterLightingSubsystem();
        camera.SetDefaults();
        camera.SetViewport(0, 0, EFFECTS_WORLD_GL_TEST_WIDTH, EFFECTS_WORLD_GL_TEST_HEIGHT);
        camera.Update();
        ExplosionKinds().clear();
    }
    // Destroying the game takes the world and its effects with it, while the device and the hooks
    // they were made with still exist.
    void TearDown() override {
        game.reset();
        ExplosionKinds().clear();
        WorldInitSlots() = savedSlots;
        StreetHaloHook() = savedHalo;
        for (const char16_t* name : {u"VideoMode", u"LightingQuality"}) {
            ConsoleVariables.Set(name, u"");
        }
        TextureFactory().decoders = savedDecoders;
        LightingGLFixture::TearDown();
    }
    // The game owns the world, while the camera stays the fixture's and is only lent. The returned
    // reference is good until game is reset or MakeWorld is called again.
    GameWorld& MakeWorld() {
        game = std::make_unique<FakeWorldGame>();
        auto* world = new GameWorld(*game);
        game->world.reset(world);
        world->Init();
        game->camera = &camera;
        return *world;
    }
    std::vector<std::uint32_t> DrawFrame(GameWorld& world) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0, 0, 0, 1}, 1.0f, 0);
        // Asks for the passes from 0 up to 32. Unlike the single effect tests, the world itself
        // decides here who draws in each pass.
        world.RenderFrame(&camera, {0, 32}, world.visibleSet);
        video->EndScene();
        video->Present();
        return GrabFrame(*video, EFFECTS_WORLD_GL_TEST_WIDTH, EFFECTS_WORLD_GL_TEST_HEIGHT);
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y * EFFECTS_WORLD_GL_TEST_WIDTH + x)];
    }

    DemoContent content;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
    std::array<WorldCreateHook, INIT_STEP_COUNT + 1> savedSlots;
    std::function<void(const Vec3&)> savedHalo;
    kxCamera camera;
    std::unique_ptr<FakeWorldGame> game;
};

// The effects enter the scene in the order the world makes them, each published.
TEST_F(EffectsWorldGLTest, TheWorldsInitMakesAndPublishesTheEffects) {
    GameWorld& world = MakeWorld();
    std::vector<MessageHandler*> all;
    // Collect lists the scene's objects in order, and the loop keeps that order while dropping
    // classes that are not effects, so the comparison checks sequence and number together.
    world.game.scene->Collect(all, 0);
    std::vector<std::string> effects;
    const std::vector<std::string> known = {"FireMaker",           "kxFastParticleRenderer",
                                            "kxExplosionMaker",    "kxParticleRenderer",
                                            "kxParticleGroupImpl", "kxFastSparks"};
    for (MessageHandler* object : all) {
        const std::string name = NarrowString(object->GetClassName()).get();
        if (std::find(known.begin(), known.end(), name) != known.end()) {
            effects.push_back(name);
        }
    }
    // The five particle groups stand between the particle renderer and the sparks. Making one
    // effect more, one fewer or in another place fails the comparison.
    const std::vector<std::string> expected = {"FireMaker",           "kxFastParticleRenderer",
                                               "kxExplosionMaker",    "kxParticleRenderer",
                                               "kxParticleGroupImpl", "kxParticleGroupImpl",
                                               "kxParticleGroupImpl", "kxParticleGroupImpl",
                                               "kxParticleGroupImpl", "kxFastSparks"};
    EXPECT_EQ(effects, expected);
    Scene& scene = *world.game.scene;
    // Two null pointers would also compare equal, but the list above has already shown that each
    // of these classes is in the scene.
    EXPECT_EQ(scene.FindByClass(FireMakerName.id), CurrentFireMaker);
    EXPECT_EQ(scene.FindByClass(kxFastParticleRendererName.id), CurrentFastParticleRenderer);
    EXPECT_EQ(scene.FindByClass(kxExplosionMakerName.id), CurrentExplosionMaker);
    EXPECT_EQ(scene.FindByClass(kxParticleRendererName.id), CurrentParticleRenderer);
    // The sparks are published as a SparkSink, another base of the object than the one the scene
    // returns, so the pointer has to be cast across before the two can be compared.
    EXPECT_EQ(dynamic_cast<SparkSink*>(scene.FindByClass(kxFastSparksName.id)), PublishedSparks());
    // The groups share one class name, so a search by class could not tell them apart; their table
    // is checked instead.
    for (kxParticleGroupImpl* group : HaloGroups) {
        EXPECT_NE(group, nullptr);
    }
    EXPECT_FALSE(ExplosionKinds().empty()) << "the explosion kinds are loaded";
    // world and scene refer to objects inside game and must not be used from here on. The
    // published pointer has to be cleared by the destruction, or it would dangle.
    game.reset();
    EXPECT_EQ(CurrentFireMaker, nullptr);
}

// A fire set in front of the wall goes into the light buffer and lights the wall around it; without
// it (and without lights) the wall stays dark. A street halo glows over the sky at its point.
TEST_F(EffectsWorldGLTest, FireLightsTheWallAndAStreetHaloGlows) {
    // The same scene is drawn without and with the effects, so the bright pixels of the second
    // turn can only come from the fire and the halo.
    for (bool burning : {false, true}) {
        SCOPED_TRACE(burning ? "fire" : "no fire");
        GameWorld& world = MakeWorld();
        const float grey[4] = {0.8f, 0.8f, 0.8f, 1.0f};
        world.shaderScope.SetData(world.shaderScope.AddVariable(u"WorldColour", 2, false, true), grey,
                                  sizeof grey);
        // The wall 40 ahead covers the right half of the view.
        WorldMesh& mesh = AddSquareMesh(world, *video);
        // Centred at x = 60 and reaching 60 to each side, the square starts at x = 0, the middle
        // of the view.
        AddSquareObject(world, mesh, {60.0f, 0.0f, -40.0f}, 60.0f);
        ASSERT_NE(CurrentFireMaker, nullptr);
        // The flame stands 2 in front of the wall. The halo lies left of the middle, where no wall
        // covers it, and far off. Both have y = 0, which is why the middle row is sampled for
        // each.
        const Vec3 flame{12.0f, 0.0f, -38.0f};
        const Vec3 halo{-150.0f, 0.0f, -600.0f};
        if (burning) {
            ParticleSet* fire = CurrentFireMaker->AcquireSet(kxParticleGroup::ACQUIRE_ALWAYS);
            ASSERT_NE(fire, nullptr);
            fire->position = flame;
            fire->angle = 0.0f;
            // Calling an empty std::function throws, so the hook is checked before it is used.
            ASSERT_TRUE(StreetHaloHook());
            StreetHaloHook()(halo);
        }
        const auto pixels = DrawFrame(world);
        const Vec2 flamePixel = camera.ProjectPoint(flame);
        const Vec2 haloPixel = camera.ProjectPoint(halo);
        const int fireLight =
            Brightness(At(pixels, static_cast<int>(flamePixel.x), EFFECTS_WORLD_GL_TEST_HEIGHT / 2));
        const int haloGlow =
            Brightness(At(pixels, static_cast<int>(haloPixel.x), EFFECTS_WORLD_GL_TEST_HEIGHT / 2));
        if (burning) {
            EXPECT_GT(fireLight, 60);
            EXPECT_GT(haloGlow, 60);
        } else {
            EXPECT_LT(fireLight, 10);
            EXPECT_LT(haloGlow, 10);
        }
        // The wall's far corner and the sky's top left stay dark either way.
        EXPECT_LT(Brightness(At(pixels, EFFECTS_WORLD_GL_TEST_WIDTH - 1, 0)), 10);
        EXPECT_LT(Brightness(At(pixels, 0, 0)), 10);
        // Ends this world before the next turn makes another, so the published effects are those
        // of a single world.
        game.reset();
    }
}

} // namespace
