// The sky dome on the Direct3D 9 device over OpenGL (llvmpipe when headless): drawn with a solid
// shader around the camera, it covers the whole frame; the demo sky shows around a loaded world.

#include "core/Engine.h"
#include "core/Format.h"
#include "core/MLP.h"
#include "core/ResourceFactory.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "data/builder/DemoSky.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxmTestFile.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/GameWorldFile.h"
#include "world/tests/WorldDrawSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// The frame is small because the test reads back each pixel and compares it.
constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;

// A row vector goes through World and then ViewProj. No main view runs in the first test, so the
// test publishes ViewProj itself.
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
// The one technique pass has index 2, so of the four passes the test runs only that one draws the
// box. Culling is off because the camera stands inside the box and looks at the inner side of its
// faces.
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
        // The inner block ends the sky, the world and the game, in that order, while the device
        // and its engine scope still exist.
        FakeWorldGame game;
        auto* world = new GameWorld(game);
        // The game owns the world from here; the raw pointer is kept for the calls below.
        game.world.reset(world);
        world->Init();
        kxSky sky(*world, 0.3f, u"Skies\\Demo");
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.SetFar(SKY_DOME_FAR);
        camera.Position = {500.0f, 20.0f, -300.0f};
        camera.Update();
        // HLSL packs matrix constants by column unless told otherwise, so the matrix is transposed
        // to suit the shader's mul(vector, matrix). It is read after Update, which works it out
        // from the position and far distance set above.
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
            // An exact match works here: the shader writes pure red with no blending or texture,
            // and the clear is black.
            red += pixel == 0xFF0000u ? 1 : 0;
        }
        // Red must fill 32 * 24 = 768 pixels. A gap in the dome, or a part cut off by the far
        // plane, would leave black pixels and a lower count.
        EXPECT_EQ(red, WIDTH * HEIGHT);
    }
}

} // namespace

namespace {

// The demo sky around a loaded world, over the built demo data: a fixture world with a square of the
// world shader 20 units ahead of the camera, and the demo sky's gradient everywhere else.
class DemoSkyGLTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The demo sky's textures are KXT files, so the factory gets just the decoder that reads
        // them.
        TextureFactory().decoders = {&kxtDecoder};
    }
    void TearDown() override {
        // The factory outlives the fixture and holds the address of its decoder, so the old list
        // goes back before that member is destroyed.
        TextureFactory().decoders = savedDecoders;
        FolderFixture::TearDown();
    }

    // Copied while the fixture is constructed, before SetUp replaces the factory's list.
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
};

// Compares the three low bytes one by one and ignores the top byte. The tolerance is inclusive and
// applies per channel: with 2, 0xCECACC passes for 0xCCCCCC, while 0xCFCCCC fails because one
// channel is 3 off.
bool NearColour(std::uint32_t pixel, std::uint32_t expected, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                     static_cast<int>((expected >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

TEST_F(DemoSkyGLTest, TheDemoSkyShowsWhereTheWorldDrawsNothing) {
    constexpr int VIEW_WIDTH = 64;
    constexpr int VIEW_HEIGHT = 48;
    DemoContent content;
    WorldFixture fixture;
    WorldSections sections;
    sections.materials[0].shader = "kxWorld.KXS";
    folder.Write("Maps/View.KXW", WorldBytes(fixture, sections));
    auto video = MakeGLDevice({VIEW_WIDTH, VIEW_HEIGHT});
    ASSERT_NE(video->device, nullptr);
    EngineVideoScope engineVideo(video.get());
    // Capturing starts before the world and sky load, because the lines checked below are written
    // during loading.
    LogCapture log;
    FakeWorldGame host(u"Maps\\View.KXW");
    GameWorld& world = host.Load<GameWorld>();
    // The scene takes the sky over, and constructing it makes it CurrentSky, which the checks
    // below go through.
    host.contextScene.Add(new kxSky(world, 0.0f, u"Skies\\Demo"));
    ASSERT_NE(CurrentSky, nullptr);
    ASSERT_NE(CurrentSky->dome, nullptr);
    EXPECT_EQ(CurrentSky->hasFlare, 1);
    EXPECT_TRUE(log.Contains("FogFar = 6000.00"));
    EXPECT_FALSE(log.Contains("Sky.KXT^7 not found"));
    EXPECT_FALSE(log.Contains("Reflection.KXT^7 not found"));

    // Above the middle of the world box, looking along -Z; a square of half size 4 centred 20 units
    // ahead.
    kxCamera camera;
    camera.SetDefaults();
    camera.SetViewport(0, 0, VIEW_WIDTH, VIEW_HEIGHT);
    camera.Position = {world.worldBox[0], world.worldBox[1] + world.worldBox[4], world.worldBox[2]};
    camera.Update();
    host.camera = &camera;
    const Vec3 centre = Vec3Add(camera.Position, {0.0f, 0.0f, -20.0f});
    AddSquareObject(world, AddSquareMesh(world, *video), centre, 4.0f);
    video->BeginScene();
    video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
    DrawMainView(world, camera);
    video->EndScene();
    video->Present();
    const auto pixels = GrabFrame(*video, VIEW_WIDTH, VIEW_HEIGHT);

    int square = 0;
    int sky = 0;
    int wrongCount = 0;
    WString wrong; // the first pixel that is not as expected
    for (int y = 0; y < VIEW_HEIGHT; ++y) {
        for (int x = 0; x < VIEW_WIDTH; ++x) {
            // The ray goes through the pixel's centre, hence the half. It has to be of unit length
            // for acos(ray.y) below to be its angle from straight up.
            Vec3 ray = Vec3Sub(camera.Unproject(x + 0.5f, y + 0.5f), camera.Position);
            Vec3Normalize(ray);
            // Where the ray meets the square's plane, relative to its centre.
            const float along = -20.0f / ray.z;
            // The larger of the two offsets measures distance in a square shape, so one limit
            // describes all four sides. A ray with x = 0.2 and z = -0.98 reaches the plane after
            // about 20.4 units, 4.08 from the centre, which is in the skipped edge band.
            const float across = std::max(std::fabs(ray.x * along), std::fabs(ray.y * along));
            const std::uint32_t pixel = pixels[static_cast<std::size_t>(y * VIEW_WIDTH + x)];
            std::uint32_t expected = 0;
            int tolerance = 0;
            if (across < 3.5f) {
                expected = 0xCCCCCCu;
                tolerance = 2;
                ++square;
            } else if (across > 4.5f) {
                // The gradient is looked up by the angle from straight up as a share of a half
                // turn: 0 overhead, 0.5 at the horizon, 1 straight down.
                expected = DemoSkyColour(std::acos(ray.y) / std::numbers::pi_v<float>);
                tolerance = 10;
                ++sky;
            } else {
                continue; // the square's edge
            }
            if (!NearColour(pixel, expected, tolerance)) {
                if (wrong.empty()) {
                    // Only the first mismatch is kept as text, so a wholly wrong frame still gives
                    // a short failure message.
                    wrong = Format("%d, %d: %06x for %06x", x, y, pixel, expected);
                }
                ++wrongCount;
            }
        }
    }
    EXPECT_EQ(wrongCount, 0) << NarrowString(wrong).get();
    EXPECT_GT(square, 0);
    // The comparisons mean nothing if few pixels were classed as sky, so more than 64 * 48 / 2 =
    // 1536 of them are required.
    EXPECT_GT(sky, VIEW_WIDTH * VIEW_HEIGHT / 2);
    // Destruction by id takes effect at once, with no flush, and the sky must clear CurrentSky as
    // it goes.
    host.contextScene.DestroyById(CurrentSky->id);
    EXPECT_EQ(CurrentSky, nullptr);
}

} // namespace
