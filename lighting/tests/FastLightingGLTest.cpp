// The frame renderer with the demo shaders on the Direct3D 9 device over OpenGL (llvmpipe when
// headless): a host without a game whose target object draws a wall facing the camera into the
// geometry buffers, lit by the demo lights.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "lighting/tests/LightingGLFixture.h"
#include "lighting/tests/QuadHost.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/SpriteRenderer.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr int FAST_LIGHTING_GL_TEST_WIDTH = 32;
constexpr int FAST_LIGHTING_GL_TEST_HEIGHT = 24;

constexpr float FAST_LIGHTING_GL_TEST_WALL_COLOUR[4] = {0.8f, 0.8f, 0.8f, 1.0f};

class FastLightingGLTest
    : public LightingGLFixture<FolderFixture, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT> {
protected:
    void SetUp() override {
        LightingGLFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ConsoleVariables.Set(u"VideoMode", u"32x24@32");
        scope.AddVariable(u"World", 3, false, true);
        viewProjId = scope.AddVariable(u"ViewProj", 3, false, true);
        camera.SetDefaults();
        camera.SetViewport(0, 0, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT);
        camera.Update();
        const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
        scope.SetMatrix(viewProjId, &viewProjection);
        scope.SetData(scope.AddVariable(u"WorldColour", 2, false, true), FAST_LIGHTING_GL_TEST_WALL_COLOUR,
                      sizeof FAST_LIGHTING_GL_TEST_WALL_COLOUR);
    }
    void TearDown() override {
        renderer.reset();
        host.reset();
        ConsoleVariables.Set(u"VideoMode", u"");
        ConsoleVariables.Set(u"LightingQuality", u"");
        LightingGLFixture::TearDown();
    }
    void MakeRenderer() {
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        // A wall at z = -10 facing +Z.
        host = std::make_unique<QuadHost>(*video, scope,
                                          std::array<Vec3, 4>{Vec3{-100, -100, -10}, Vec3{100, -100, -10},
                                                              Vec3{100, 100, -10}, Vec3{-100, 100, -10}},
                                          Vec3{0, 0, 1});
        renderer->targetObject = host.get();
        // The default fog (black from 0 to 100) out of the way.
        renderer->fogFar = 1.0e6f;
    }
    kxFastLight& AddLight(std::int32_t type) {
        auto& light = *lights.emplace_back(std::make_unique<kxFastLight>());
        light.SetType(type);
        light.diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
        light.specular[3] = 0.0f;
        // Unturned, the light's camera looks along -Z: the light shines onto the wall.
        light.TurnOn();
        renderer->Add(&light);
        light.UpdateView();
        return light;
    }
    std::uint32_t CentrePixel() {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 1, 1}, 1.0f, 0);
        for (std::int32_t pass = 0; pass < 32; ++pass) {
            RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
            renderer->Render(context);
            // The scene's own draws of pass 1 come after the renderer's geometry targets, as the
            // sky's do.
            if (pass == 1 && sky != nullptr) {
                renderer->DrawFullScreenQuad(sky.get(), 0);
            }
        }
        video->EndScene();
        video->Present();
        const auto pixels = GrabFrame(*video, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT);
        return pixels[static_cast<std::size_t>(FAST_LIGHTING_GL_TEST_HEIGHT / 2 *
                                                   FAST_LIGHTING_GL_TEST_WIDTH +
                                               FAST_LIGHTING_GL_TEST_WIDTH / 2)];
    }

    // A triangle whose long side crosses the view slantwise (the quad's last two corners meet), under
    // white ambient light, drawn as the renderer's target.
    void DrawSlantedTriangle() {
        host = std::make_unique<QuadHost>(*video, scope,
                                          std::array<Vec3, 4>{Vec3{-100, -100, -10}, Vec3{100, -100, -10},
                                                              Vec3{100, 100, -10}, Vec3{100, 100, -10}},
                                          Vec3{0, 0, 1});
        renderer->targetObject = host.get();
        renderer->fogFar = 1.0e6f;
        renderer->ambient = {1.0f, 1.0f, 1.0f, 1.0f};
        CentrePixel();
    }

    DemoContent content;
    ShaderVarSet scope;
    std::uint32_t viewProjId = 0;
    kxCamera camera;
    std::vector<std::unique_ptr<kxFastLight>> lights;
    std::unique_ptr<QuadHost> host;
    std::unique_ptr<kxFastLighting> renderer;
    // Drawn as the full-screen quad in pass 1 when set.
    std::unique_ptr<ShaderInstance> sky;
};

void ExpectColour(std::uint32_t pixel, int red, int green, int blue) {
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), red, 6) << std::hex << pixel;
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), green, 6) << std::hex << pixel;
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), blue, 6) << std::hex << pixel;
}

// Per target and with simultaneous targets, low and high quality.
TEST_F(FastLightingGLTest, ADirectionalLightLightsTheWall) {
    const struct {
        std::uint32_t targets;
        const char16_t* quality;
    } cases[] = {{1, u"0"}, {4, u"0"}, {4, u"1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targets << " targets, quality " << (c.quality[0] - u'0'));
        video->maxRenderTargets = c.targets;
        ConsoleVariables.Set(u"LightingQuality", c.quality);
        lights.clear();
        MakeRenderer();
        ExpectColour(CentrePixel(), 0, 0, 0);
        renderer->ambient = {1.0f, 1.0f, 1.0f, 1.0f};
        ExpectColour(CentrePixel(), 204, 204, 204);
        if (c.quality[0] == u'1') {
            // The default fog by the wall's view depth: a tenth of the way to its far end.
            renderer->fogFar = 100.0f;
            ExpectColour(CentrePixel(), 184, 184, 184);
            renderer->fogFar = 1.0e6f;
        }
        renderer->ambient = {0.0f, 0.0f, 0.0f, 1.0f};
        AddLight(kxFastLight::TYPE_DIRECTIONAL);
        ASSERT_GT(lights[0]->constants.direction.z, 0.0f);
        // The wall's light grey times the light's colour.
        ExpectColour(CentrePixel(), 204, 102, 51);
    }
}

// An omni light's pool on a floor seen straight down from near and from far off: the position rebuilt
// from the geometry buffer's depth is as good far off as near, so the pool's centre is lit alike.
TEST_F(FastLightingGLTest, AnOmniLightsPoolOnTheFloorIsTheSameNearAndFarOff) {
    video->maxRenderTargets = 4;
    ConsoleVariables.Set(u"LightingQuality", u"1");
    renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
    host = std::make_unique<QuadHost>(*video, scope,
                                      std::array<Vec3, 4>{Vec3{-2000, 0, -2000}, Vec3{2000, 0, -2000},
                                                          Vec3{2000, 0, 2000}, Vec3{-2000, 0, 2000}},
                                      Vec3{0, 1, 0});
    renderer->targetObject = host.get();
    renderer->fogFar = 1.0e6f;
    kxFastLight& light = AddLight(kxFastLight::TYPE_OMNI);
    light.position = {0.0f, 5.0f, 0.0f};
    light.zFar = 40.0f;
    light.UpdateView();
    std::uint32_t centre[2] = {};
    const float heights[2] = {30.0f, 600.0f};
    for (int i = 0; i < 2; ++i) {
        // Turned about X to look straight down.
        camera.Position = {0.0f, heights[i], 0.0f};
        camera.Rotation = {0.70710678f, 0.0f, 0.0f, 0.70710678f};
        camera.Update();
        const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
        scope.SetMatrix(viewProjId, &viewProjection);
        centre[i] = CentrePixel();
    }
    const int nearRed = static_cast<int>((centre[0] >> 16) & 0xFF);
    EXPECT_GT(nearRed, 60) << std::hex << centre[0];
    ExpectColour(centre[1], nearRed, static_cast<int>((centre[0] >> 8) & 0xFF),
                 static_cast<int>(centre[0] & 0xFF));
}

// Pixels of a world point of the view, {x, y} from the top left.
Vec2 PixelOf(const kxCamera& view, const Vec3& point) {
    const Matrix44& m = view.ViewProjection;
    const float x = point.x * m.At(0, 0) + point.y * m.At(1, 0) + point.z * m.At(2, 0) + m.At(3, 0);
    const float y = point.x * m.At(0, 1) + point.y * m.At(1, 1) + point.z * m.At(2, 1) + m.At(3, 1);
    const float w = point.x * m.At(0, 3) + point.y * m.At(1, 3) + point.z * m.At(2, 3) + m.At(3, 3);
    return {(x / w + 1.0f) * 0.5f * FAST_LIGHTING_GL_TEST_WIDTH,
            (1.0f - y / w) * 0.5f * FAST_LIGHTING_GL_TEST_HEIGHT};
}

int Red(const std::vector<std::uint32_t>& pixels, int x, int y) {
    return static_cast<int>((pixels[static_cast<std::size_t>(y * FAST_LIGHTING_GL_TEST_WIDTH + x)] >> 16) &
                            0xFF);
}

// A bright square of 4 x 4 pixels in the middle of a black frame: bloom spreads it to the pixels a few
// to its right and below (both blur slots at work), which stay black without bloom passes.
TEST_F(FastLightingGLTest, BloomSpreadsABrightSquareIntoItsNeighbours) {
    ConsoleVariables.Set(u"PostFX", u"1");
    renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
    const float unitsPerPixel =
        1.0f / (PixelOf(camera, {1.0f, 0.0f, -10.0f}).x - FAST_LIGHTING_GL_TEST_WIDTH / 2.0f);
    const float half = 2.0f * unitsPerPixel;
    host = std::make_unique<QuadHost>(*video, scope,
                                      std::array<Vec3, 4>{Vec3{-half, -half, -10}, Vec3{half, -half, -10},
                                                          Vec3{half, half, -10}, Vec3{-half, half, -10}},
                                      Vec3{0, 0, 1});
    renderer->targetObject = host.get();
    renderer->fogFar = 1.0e6f;
    renderer->ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    renderer->bloomColour = {1.0f, 1.0f, 1.0f, 1.0f};
    auto frame = [&](std::int32_t passes) {
        renderer->bloomPasses = passes;
        CentrePixel();
        return GrabFrame(*video, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT);
    };
    const auto plain = frame(0);
    const auto bloomed = frame(1);
    const int cx = FAST_LIGHTING_GL_TEST_WIDTH / 2;
    const int cy = FAST_LIGHTING_GL_TEST_HEIGHT / 2;
    EXPECT_NEAR(Red(plain, cx, cy), 204, 6);
    EXPECT_GE(Red(bloomed, cx, cy), Red(plain, cx, cy));
    for (const auto& [x, y] : {std::pair{cx + 5, cy}, std::pair{cx, cy + 5}, std::pair{cx - 6, cy}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        EXPECT_LT(Red(plain, x, y), 3);
        EXPECT_GT(Red(bloomed, x, y), 10);
    }
    ConsoleVariables.Set(u"PostFX", u"");
}

// A triangle's slanted edge: with FSAA 4 the multisampled frame is resolved into the final target and
// the edge's pixels take in-between values; without FSAA every pixel is lit or not.
TEST_F(FastLightingGLTest, FsaaFourResolvesASlantedEdge) {
    const struct {
        const char16_t* fsaa;
        bool blended;
    } cases[] = {{u"0", false}, {u"4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ToNarrow(WString(c.fsaa)));
        ConsoleVariables.Set(u"FSAA", c.fsaa);
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        DrawSlantedTriangle();
        const auto pixels = GrabFrame(*video, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT);
        int lit = 0;
        int between = 0;
        for (std::uint32_t pixel : pixels) {
            const int red = static_cast<int>((pixel >> 16) & 0xFF);
            lit += red >= 198 ? 1 : 0;
            between += red > 12 && red < 192 ? 1 : 0;
        }
        EXPECT_GT(lit, FAST_LIGHTING_GL_TEST_WIDTH * FAST_LIGHTING_GL_TEST_HEIGHT / 4);
        if (c.blended) {
            EXPECT_GE(between, FAST_LIGHTING_GL_TEST_WIDTH / 2);
        } else {
            EXPECT_EQ(between, 0);
        }
    }
    ConsoleVariables.Set(u"FSAA", u"");
}

// A far quad drawn in pass 1 after the geometry targets, depth tested without writing depth: green
// where the scene left the depth clear, as the sky.
const char* const SKY_VS = R"(
float4 main(float3 position : POSITION) : POSITION {
    return float4(position.xy, 1.0, 1.0);
}
)";
const char* const SKY_PS = R"(
float4 main() : COLOR0 { return float4(0.0, 1.0, 0.0, 1.0); }
)";
const char* const SKY_KXS = R"(<Root><Style Name="Default"><Technique><Pass Index="0">
  <Fragment VShader="TestSky.VSH" PShader="TestSky.PSH" Culling="None" ZWrite="0"/>
</Pass></Technique></Style></Root>)";

// The slanted triangle before a sky: with and without FSAA the sky's pass meets a depth buffer it can
// draw with (the multisampled one with FSAA), so it shows beside the lit triangle.
TEST_F(FastLightingGLTest, TheSkyShowsBesideTheSceneWithAndWithoutFsaa) {
    folder.Write("Shaders/TestSky.VSH", SKY_VS);
    folder.Write("Shaders/TestSky.PSH", SKY_PS);
    folder.Write("Shaders/TestSky.KXS", SKY_KXS);
    // FSAA first: the shader validates on its first draw.
    for (const char16_t* fsaa : {u"4", u"0"}) {
        SCOPED_TRACE(ToNarrow(WString(fsaa)));
        ConsoleVariables.Set(u"FSAA", fsaa);
        renderer = std::make_unique<kxFastLighting>(nullptr, &scope);
        sky.reset(video->LoadShader(u"TestSky.KXS", VarTree()));
        ASSERT_NE(sky, nullptr);
        DrawSlantedTriangle();
        const auto pixels = GrabFrame(*video, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT);
        // The triangle covers the top left corner, the sky the bottom right one.
        ExpectColour(pixels[static_cast<std::size_t>(FAST_LIGHTING_GL_TEST_WIDTH + 1)], 204, 204, 204);
        ExpectColour(
            pixels[static_cast<std::size_t>((FAST_LIGHTING_GL_TEST_HEIGHT - 2) * FAST_LIGHTING_GL_TEST_WIDTH +
                                            FAST_LIGHTING_GL_TEST_WIDTH - 2)],
            0, 255, 0);
        sky.reset();
    }
    ConsoleVariables.Set(u"FSAA", u"");
}

// Frame buffers larger than the back buffer (and its depth buffer): the renderer draws them with a
// depth buffer of their own size, so the whole frame reaches the back buffer, not its top-left part.
// With bloom the whole frame gets brighter alike, with and without FSAA.
TEST_F(FastLightingGLTest, FrameBuffersLargerThanTheBackBufferAreDrawnWhole) {
    const struct {
        const char* name;
        const char16_t* postEffects;
        const char16_t* fsaa;
    } cases[] = {{"plain", u"0", u"0"}, {"bloom", u"1", u"0"}, {"bloom, FSAA 4", u"1", u"4"}};
    ConsoleVariables.Set(u"VideoMode", u"64x48@32");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleVariables.Set(u"PostFX", c.postEffects);
        ConsoleVariables.Set(u"FSAA", c.fsaa);
        MakeRenderer();
        ASSERT_EQ(renderer->Bottom().width, 64);
        renderer->ambient = {1.0f, 1.0f, 1.0f, 1.0f};
        renderer->bloomColour = {1.0f, 1.0f, 1.0f, 1.0f};
        const std::uint32_t centre = CentrePixel();
        const int level = static_cast<int>((centre >> 16) & 0xFF);
        if (c.postEffects[0] == u'1') {
            EXPECT_GT(level, 204 + 20) << std::hex << centre;
        } else {
            EXPECT_NEAR(level, 204, 6) << std::hex << centre;
        }
        const auto pixels = GrabFrame(*video, FAST_LIGHTING_GL_TEST_WIDTH, FAST_LIGHTING_GL_TEST_HEIGHT);
        for (const auto& [x, y] :
             {std::pair{1, 1}, std::pair{FAST_LIGHTING_GL_TEST_WIDTH - 2, 1},
              std::pair{1, FAST_LIGHTING_GL_TEST_HEIGHT - 2},
              std::pair{FAST_LIGHTING_GL_TEST_WIDTH - 2, FAST_LIGHTING_GL_TEST_HEIGHT - 2}}) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            ExpectColour(pixels[static_cast<std::size_t>(y * FAST_LIGHTING_GL_TEST_WIDTH + x)], level, level,
                         level);
        }
        EXPECT_EQ(video->depthStencilStack.size(), 1u);
    }
    ConsoleVariables.Set(u"PostFX", u"");
    ConsoleVariables.Set(u"FSAA", u"");
}

// A record pushed for a 256 x 256 target: the final copy fills the whole target, not the back
// buffer's size in its top-left corner.
TEST_F(FastLightingGLTest, TheFinalCopyFillsAWholeLargerTarget) {
    constexpr int SIZE = 256;
    MakeRenderer();
    renderer->ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    RenderConfig& pushed = renderer->PushRenderConfig();
    pushed = renderer->Bottom();
    pushed.width = SIZE;
    pushed.height = SIZE;
    VideoResource* target =
        AcquireRenderTargetBuffer(video.get(), RenderTargetDescription(PIXEL_A8R8G8B8, SIZE, SIZE), 0, 0);
    VideoResource* depth = AcquireDepthStencilBuffer(video.get(), {SIZE, SIZE}, PIXEL_D24S8, false, 0, 0);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    video->BeginScene();
    video->PushRenderTarget(target, 0);
    video->PushDepthStencil(depth, 0);
    video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 1, 1}, 1.0f, 0);
    for (std::int32_t pass = 0; pass < 32; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        renderer->Render(context);
    }
    EXPECT_EQ(renderer->offScreen, 1);
    renderer->PopRenderConfig();
    video->PopRenderTarget();
    video->PopDepthStencil();
    video->EndScene();
    std::vector<std::uint32_t> pixels(SIZE * SIZE);
    ASSERT_TRUE(video->ReadPixels(target, pixels.data(), SIZE * SIZE * 4));
    for (const auto& [x, y] : {std::pair{4, 4}, std::pair{SIZE / 2, SIZE / 2}, std::pair{SIZE - 4, SIZE - 4},
                               std::pair{SIZE - 4, 4}, std::pair{4, SIZE - 4}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        ExpectColour(pixels[static_cast<std::size_t>(y * SIZE + x)], 204, 204, 204);
    }
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(target);
}

} // namespace
