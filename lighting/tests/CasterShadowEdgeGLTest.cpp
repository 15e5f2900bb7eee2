// A dynamic caster lit by the sun on the Direct3D 9 device over OpenGL (llvmpipe when headless): its
// own map, projected into the light texture, darkens the wall behind it and never the caster itself.

#include "lighting/lights/FastLight.h"
#include "lighting/tests/LitWallFixture.h"
#include "lighting/tests/QuadHost.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Fine enough that a pixel at the square is smaller than half a texel of its caster map.
class CasterShadowEdgeGLTest : public LitWallFixture<320, 240> {};

// A square caster 4 units before the wall, lit by the sun, with its own caster map projected into the
// light texture. Its shadow lands on the wall; every pixel of the square, up to its outline, stays as
// bright as its middle. The filtered map blends the caster's depth with the cleared texels around its
// silhouette, which must not read as the caster lying in front of itself.
TEST_F(CasterShadowEdgeGLTest, TheCastersOwnOutlineStaysLit) {
    ConsoleVariables.Set(u"LightingQuality", u"1");
    ConsoleVariables.Set(u"ShadowQuality", u"0");
    ConsoleVariables.Set(u"LocalShadowQuality", u"1");
    GameWorld& world = MakeWorld(true);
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

// Two square casters side by side above the middle of the view, each with its own map projected over
// its screen rectangle: each shadow lands behind its own square, and the wall between them and
// beside them stays lit.
TEST_F(CasterShadowEdgeGLTest, EachCasterShadowsTheWallThroughItsOwnMap) {
    ConsoleVariables.Set(u"LightingQuality", u"1");
    ConsoleVariables.Set(u"ShadowQuality", u"0");
    ConsoleVariables.Set(u"LocalShadowQuality", u"1");
    GameWorld& world = MakeWorld(true);
    ASSERT_NE(renderer, nullptr);
    for (const Vec3& centre : {Vec3{-4.0f, 2.5f, -6.0f}, Vec3{1.5f, 2.5f, -6.0f}}) {
        const std::array<Vec3, 4> corners = {Vec3Add(centre, {-1, -1, 0}), Vec3Add(centre, {1, -1, 0}),
                                             Vec3Add(centre, {1, 1, 0}), Vec3Add(centre, {-1, 1, 0})};
        world.game.scene->Add(new QuadHost(*video, world.shaderScope, corners, {0, 0, 1}));
    }
    WorldLightSettings sun;
    sun.type = kxFastLight::TYPE_DIRECTIONAL;
    // The sun shines along (1, 0, -1): a square's shadow lies 4 units to its right on the wall.
    sun.rotation = {0.0f, 0.38268343f, 0.0f, 0.92387953f};
    sun.position = {-100.0f, 0.0f, 100.0f};
    sun.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    sun.zNear = 0.0f;
    sun.zFar = 1000.0f;
    sun.shadowMode = 0;
    ASSERT_NE(AddWorldLight(world, sun, true, 40.0f), nullptr);

    const auto pixels = DrawFrame(world);
    // Above the middle of the frame: a screen rectangle upside down would miss both shadows.
    EXPECT_LT(Brightness(pixels[PixelOf(camera, {0.0f, 2.5f, -10.0f})]), 30);
    EXPECT_LT(Brightness(pixels[PixelOf(camera, {5.5f, 2.5f, -10.0f})]), 30);
    EXPECT_GT(Brightness(pixels[PixelOf(camera, {-2.5f, 2.5f, -10.0f})]), 300);
    EXPECT_GT(Brightness(pixels[PixelOf(camera, {8.5f, 2.5f, -10.0f})]), 300);
    EXPECT_GT(Brightness(pixels[PixelOf(camera, {1.5f, 2.5f, -6.0f})]), 300);
}

} // namespace
