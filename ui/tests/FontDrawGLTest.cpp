// A line of text drawn by the sprite renderer with a font of the font system, on the Direct3D 9 device
// over OpenGL (llvmpipe when headless), pixels read back.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/FontTable.h"
#include "ui/GdiFont.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The size of the back buffer and also of the frame read back, so the pixel index y * WIDTH + x
// holds for both.
constexpr int WIDTH = 96;
constexpr int HEIGHT = 32;

class FontDrawGLTest : public FolderFixture {
protected:
    void SetUp() override {
        // The last argument 0 keeps a driver already set in the environment. The variable has to
        // be in place before the device is created.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        video = std::make_unique<D3D9Video>();
        std::vector<VideoResource*> none;
        // The pixel format fixes the channel positions that the test reads: red at bit 16, green
        // at bit 8, blue at bit 0.
        video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        ASSERT_NE(video->device, nullptr);
        Engine.video = video.get();
        renderer = std::make_unique<SpriteRenderer>(video.get());
    }
    // The reverse of SetUp: font and renderer go while the device still exists, and the engine's
    // pointer is cleared before the device it points to is destroyed.
    void TearDown() override {
        font.reset();
        renderer.reset();
        Engine.video = nullptr;
        video.reset();
        content.reset();
        FolderFixture::TearDown();
    }

    std::unique_ptr<DemoContent> content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<GdiFont> font;
};

TEST_F(FontDrawGLTest, TextLandsInsideItsLineInTheFontColour) {
    // 31 is 1 + 2 + 4 + 8 + 16, all five character sets. Colour 1 is yellow, which the pixel test
    // looks for.
    font.reset(
        MakeFont(31, u"Arial", 20, false, 0.0f, 0.0f, {1.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}));
    const float width = font->GetTextWidth(u"HIH");
    // Rules out a width near zero, with which the box below would be almost empty.
    ASSERT_GT(width, 20.0f);
    video->BeginScene();
    video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
    renderer->DrawText(u"HIH", font.get(), 0, {8.0f, 4.0f}, 0, {1, 1, 1, 1}, SpriteRenderer::alphaShader,
                       false);
    video->EndScene();
    video->Present();
    const std::vector<std::uint32_t> pixels = GrabFrame(*video, WIDTH, HEIGHT);
    int yellow = 0;
    int outside = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const std::uint32_t pixel = pixels[static_cast<std::size_t>(y * WIDTH + x)];
            // The cleared background has to read back as exactly 0, top byte included, since any
            // other value counts as lit.
            const bool lit = pixel != 0;
            // The box starts at the drawing position 8, 4. The extra 1 takes in a partly covered
            // last column: a width of 30.5 gives columns 8 to 38. The height of 24 leaves some
            // room beyond the font size of 20.
            const bool inside = x >= 8 && x < 8 + static_cast<int>(width) + 1 && y >= 4 && y < 4 + 24;
            if (lit && !inside) {
                ++outside;
            }
            // Full coverage in the stems of H and I: red and green, no blue.
            if (inside && ((pixel >> 16) & 0xFF) > 0xF0 && ((pixel >> 8) & 0xFF) > 0xF0 &&
                (pixel & 0xFF) < 0x10) {
                ++yellow;
            }
        }
    }
    EXPECT_GT(yellow, 30);
    EXPECT_EQ(outside, 0);
}

} // namespace
