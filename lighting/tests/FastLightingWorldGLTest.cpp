// A world drawn lit through GameWorld on the Direct3D 9 device over OpenGL (llvmpipe when headless):
// the lighting's registration makes the frame renderer and the world's lights, the demo content's
// world and light shaders draw, pixels are read back.

#include "lighting/lights/FastLight.h"
#include "lighting/tests/LitWallFixture.h"
#include "lighting/tests/QuadHost.h"

#include <gtest/gtest.h>

namespace {

constexpr int FAST_LIGHTING_WORLD_GL_TEST_WIDTH = 32;
constexpr int FAST_LIGHTING_WORLD_GL_TEST_HEIGHT = 24;

class FastLightingWorldGLTest
    : public LitWallFixture<FAST_LIGHTING_WORLD_GL_TEST_WIDTH, FAST_LIGHTING_WORLD_GL_TEST_HEIGHT> {};

// Twice the size: the sun's shadow keeps a few pixels when the frame buffers are half of it.
class SunShadowGLTest
    : public LitWallFixture<2 * FAST_LIGHTING_WORLD_GL_TEST_WIDTH, 2 * FAST_LIGHTING_WORLD_GL_TEST_HEIGHT> {};

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
    return pixels[static_cast<std::size_t>(y * FAST_LIGHTING_WORLD_GL_TEST_WIDTH + x)];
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
        for (int x = 0; x < FAST_LIGHTING_WORLD_GL_TEST_WIDTH; ++x) {
            brightest =
                std::max(brightest, Brightness(At(pixels, x, FAST_LIGHTING_WORLD_GL_TEST_HEIGHT / 2)));
        }
        if (c.lit) {
            EXPECT_GT(brightest, 200);
            // The top corners lie beyond the light's range.
            EXPECT_LT(Brightness(At(pixels, 0, 0)), 10);
            EXPECT_LT(Brightness(At(pixels, FAST_LIGHTING_WORLD_GL_TEST_WIDTH - 1, 0)), 10);
        } else {
            EXPECT_LT(brightest, 10);
        }
        game.reset();
    }
}

// A square 4 units before the wall, between it and the sun, darkens the wall where the sun's light
// passes it: as a static object through the sun's cached map, as a dynamic caster through the caster
// map projected into the light texture. The square itself and the wall beside the shadow stay lit. The
// cached map's view comes from a fixed size or from the scene fit over the statics. Frame buffers of
// half the back buffer's size (pixel doubling) or twice it shade the same places.
TEST_F(SunShadowGLTest, ASquareBeforeTheSunDarkensTheWallBehindIt) {
    const struct {
        const char* name;
        bool caster;
        bool fit;
        const char16_t* videoMode;
        const char16_t* pixelDoubling;
    } cases[] = {{"cached map", false, false, u"64x48@32", u"0"},
                 {"cached map, scene fit", false, true, u"64x48@32", u"0"},
                 {"light texture", true, false, u"64x48@32", u"0"},
                 {"cached map, pixel doubling", false, false, u"64x48@32", u"1"},
                 {"light texture, pixel doubling", true, false, u"64x48@32", u"1"},
                 {"cached map, frame twice the back buffer", false, false, u"128x96@32", u"0"},
                 {"light texture, frame twice the back buffer", true, false, u"128x96@32", u"0"}};
    const Vec3 squareCentre = {-2.0f, 0.0f, -6.0f};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleVariables.Set(u"VideoMode", c.videoMode);
        ConsoleVariables.Set(u"PixelDoubling", c.pixelDoubling);
        ConsoleVariables.Set(u"LightingQuality", u"1");
        ConsoleVariables.Set(u"ShadowQuality", c.caster ? u"0" : u"1");
        ConsoleVariables.Set(u"LocalShadowQuality", c.caster ? u"1" : u"0");
        GameWorld& world = MakeWorld(true);
        ASSERT_NE(renderer, nullptr);
        if (c.caster) {
            const float h = 1.0f;
            world.game.scene->Add(
                new QuadHost(*video, world.shaderScope,
                             {Vec3Add(squareCentre, {-h, -h, 0}), Vec3Add(squareCentre, {h, -h, 0}),
                              Vec3Add(squareCentre, {h, h, 0}), Vec3Add(squareCentre, {-h, h, 0})},
                             {0, 0, 1}));
        } else {
            AddSquareObject(world, *mesh, squareCentre, 1.0f);
        }
        WorldLightSettings sun;
        sun.type = kxFastLight::TYPE_DIRECTIONAL;
        // An eighth of a turn about Y: the sun shines along (1, 0, -1).
        sun.rotation = {0.0f, 0.38268343f, 0.0f, 0.92387953f};
        sun.position = {-100.0f, 0.0f, 100.0f};
        sun.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
        sun.zNear = 0.0f;
        sun.zFar = 1000.0f;
        sun.shadowMode = c.caster ? 0 : 1;
        sun.shadowWidth = sun.shadowHeight = 256;
        kxFastLight* light = AddWorldLight(world, sun, c.caster, c.fit ? 0.0f : 40.0f);
        ASSERT_NE(light, nullptr);
        ASSERT_NEAR(light->constants.direction.x, -0.7071f, 1e-3f);
        ASSERT_NEAR(light->constants.direction.z, 0.7071f, 1e-3f);
        if (!c.caster) {
            ASSERT_NE(light->cachedShadow, nullptr);
        }
        const auto pixels = DrawFrame(world);
        // The square's light lands 4 units further along x on the wall.
        const int shadowed = Brightness(pixels[PixelOf(camera, {2.0f, 0.0f, -10.0f})]);
        const int beside = Brightness(pixels[PixelOf(camera, {6.0f, 0.0f, -10.0f})]);
        const int square = Brightness(pixels[PixelOf(camera, squareCentre)]);
        EXPECT_GT(beside, 300);
        EXPECT_GT(square, 300);
        EXPECT_LT(shadowed, 30);
        game.reset();
    }
    ConsoleVariables.Set(u"PixelDoubling", u"");
}

} // namespace
