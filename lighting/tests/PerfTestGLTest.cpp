// The renderer performance test on the Direct3D 9 device over OpenGL (llvmpipe when headless) with
// the demo content's street: the real measurement off-screen, which leaves the back buffer and the
// pools as they were, and the scene as it draws.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "lighting/PerfTest.h"
#include "lighting/renderer/FastLighting.h"
#include "lighting/tests/LightingGLFixture.h"
#include "render/BufferPools.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

constexpr int PERF_TEST_GL_TEST_WIDTH = 320;
constexpr int PERF_TEST_GL_TEST_HEIGHT = 240;

class PerfTestGLTest
    : public LightingGLFixture<FolderFixture, PERF_TEST_GL_TEST_WIDTH, PERF_TEST_GL_TEST_HEIGHT> {
protected:
    void SetUp() override {
        LightingGLFixture::SetUp();
        savedWindow = Engine.window;
        Engine.window = nullptr;
    }
    void TearDown() override {
        Engine.window = savedWindow;
        for (const char16_t* name :
             {u"CarLighting", u"FSAA", u"LightingQuality", u"LocalShadowQuality", u"MotionBlur",
              u"PixelDoubling", u"PostFX", u"RefFSAA", u"ReflectionQuality", u"ShadowQuality", u"SpecialFX",
              u"TextureQuality", u"VideoMode"}) {
            ConsoleVariables.Set(name, u"");
        }
        LightingGLFixture::TearDown();
    }

    // Made before the fixture's folder goes in front of it.
    DemoContent content;
    Window* savedWindow = nullptr;
};

TEST_F(PerfTestGLTest, TheMeasurementWritesBothFilesAndLeavesTheWindowAlone) {
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(KX_DATA_DIR) / "PerfData.log"))
        << "a PerfData.log in the build's data folder stops every detection";
    // The device again with its back buffer as a resource, to read it back; a picture in it.
    std::vector<VideoResource*> backBuffers(1, nullptr);
    video->CreateRenderer(nullptr, {PERF_TEST_GL_TEST_WIDTH, PERF_TEST_GL_TEST_HEIGHT}, PIXEL_X8R8G8B8,
                          backBuffers);
    std::unique_ptr<VideoResource> backBuffer(backBuffers[0]);
    ASSERT_NE(backBuffer, nullptr);
    video->BeginScene();
    video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0.2f, 0.4f, 0.6f, 1.0f}, 1.0f, 0);
    video->EndScene();
    std::vector<std::uint32_t> before(
        static_cast<std::size_t>(PERF_TEST_GL_TEST_WIDTH * PERF_TEST_GL_TEST_HEIGHT));
    ASSERT_TRUE(
        video->ReadPixels(backBuffer.get(), before.data(), static_cast<std::uint32_t>(before.size() * 4)));
    EXPECT_EQ(before[0] & 0xFFFFFFu, 0x336699u);

    LogCapture log;
    DetectFirstRun(u"");
    EXPECT_TRUE(log.Contains("FPS = "));
    EXPECT_TRUE(folder.Exists("PerfData.log"));
    EXPECT_TRUE(folder.Exists("Config.cfg"));
    EXPECT_NE(folder.Read("PerfData.log").find("VAR VideoMode "), std::string::npos);
    // Nothing of it stays in the pools.
    EXPECT_TRUE(RenderTargetPool().empty());
    EXPECT_TRUE(DepthStencilPool().empty());
    EXPECT_TRUE(TexturePool().empty());

    std::vector<std::uint32_t> after(before.size());
    ASSERT_TRUE(
        video->ReadPixels(backBuffer.get(), after.data(), static_cast<std::uint32_t>(after.size() * 4)));
    EXPECT_EQ(after, before);
}

TEST_F(PerfTestGLTest, TheStreetDrawsLitFromItsCamera) {
    video->deviceFlags |= VideoDevice::DEVICE_FLOAT16_TARGETS;
    kxPerfTest test;
    test.config.width = PERF_TEST_GL_TEST_WIDTH;
    test.config.height = PERF_TEST_GL_TEST_HEIGHT;
    test.config.highQuality = 1;
    test.config.localShadows = 1;
    test.config.shadows = 1;
    test.config.secondLayer = 1;
    RenderConfig& pushed = test.frameRenderer->PushRenderConfig();
    pushed = test.config;
    UpdateTargetFormats(pushed, video->maxRenderTargets);
    video->BeginScene();
    video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0);
    test.RenderPasses();
    video->EndScene();
    test.frameRenderer->PopRenderConfig();
    video->Present();
    const std::vector<std::uint32_t> pixels =
        GrabFrame(*video, PERF_TEST_GL_TEST_WIDTH, PERF_TEST_GL_TEST_HEIGHT);

    // The street and the houses in many shades; the sky above the far block black.
    std::set<std::uint32_t> shades(pixels.begin(), pixels.end());
    EXPECT_GT(shades.size(), 50u);
    EXPECT_EQ(pixels[static_cast<std::size_t>(2 * PERF_TEST_GL_TEST_WIDTH + PERF_TEST_GL_TEST_WIDTH / 2)],
              0u);
    std::size_t lit = 0;
    for (std::size_t i = static_cast<std::size_t>(PERF_TEST_GL_TEST_HEIGHT / 2) * PERF_TEST_GL_TEST_WIDTH;
         i < pixels.size(); ++i) {
        lit += pixels[i] != 0 ? 1 : 0;
    }
    EXPECT_GT(lit, pixels.size() / 4);
}

} // namespace
