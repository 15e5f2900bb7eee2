// The sprite renderer on the Direct3D 9 device over OpenGL (llvmpipe when headless), with the demo
// content's shader definitions: quads drawn and their pixels read back.

#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "platform/d3d9/D3D9Testing.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Small, but with room for black pixels around the red square, whose right and bottom edges lie at
// 28 and 20.
constexpr int SPRITE_RENDERER_GL_TEST_WIDTH = 32;
constexpr int SPRITE_RENDERER_GL_TEST_HEIGHT = 24;

// Each test runs once per shader model, with a device, content and renderer of its own.
class SpriteGLTest : public testing::TestWithParam<d3d9::ShaderModel> {
protected:
    void SetUp() override {
        log = std::make_unique<LogCapture>();
        content = std::make_unique<DemoContent>();
        video = MakeGLDevice({SPRITE_RENDERER_GL_TEST_WIDTH, SPRITE_RENDERER_GL_TEST_HEIGHT}, GetParam());
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // device without checking it.
        ASSERT_NE(video->device, nullptr);
        renderer = std::make_unique<SpriteRenderer>(video.get());
    }
    void TearDown() override {
        // The renderer goes before the device it draws with, and the content stays until both are
        // gone.
        renderer.reset();
        video.reset();
        content.reset();
    }

    // The presented frame as 0xRRGGBB, rows top to bottom.
    std::vector<std::uint32_t> Frame() {
        return GrabFrame(*video, SPRITE_RENDERER_GL_TEST_WIDTH, SPRITE_RENDERER_GL_TEST_HEIGHT);
    }

    std::unique_ptr<LogCapture> log; // from before the device exists
    std::unique_ptr<DemoContent> content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> renderer;
};

// Compares red, green and blue and ignores the top byte. Each may differ by 2, so 0x7F7F00 passes
// for 0x808000 whichever way a half is rounded.
bool Near(std::uint32_t pixel, std::uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                     static_cast<int>((expected >> shift) & 0xFF)) > 2) {
            return false;
        }
    }
    return true;
}

TEST_P(SpriteGLTest, SpritesLandOnTheirPixelsWithTheirTexelsColoursAndBlending) {
    // These shaders are static members, ready once the fixture has constructed a renderer. A
    // missing definition would make the pixel checks below fail for a less obvious reason.
    for (ShaderInstance* shader :
         {SpriteRenderer::solidShader, SpriteRenderer::alphaShader, SpriteRenderer::addShader}) {
        ASSERT_NE(shader, nullptr);
        EXPECT_NE(shader->definition, nullptr);
    }
    TextureDesc description;
    description.width = description.height = description.textureWidth = description.textureHeight = 2;
    description.mipLevels = 1;
    std::unique_ptr<Texture> texture(video->CreateTexture(description));
    ASSERT_NE(texture, nullptr);
    // In A8R8G8B8 these are red and green in the upper row, blue and white in the lower. Four
    // different texels show a flipped or swapped axis at once.
    const std::uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    // The pitch of 8 is two texels of 4 bytes. The const_cast is there because the data argument
    // takes a non-const pointer.
    texture->WritePixels({0, 0, 2, 2}, 0, {const_cast<std::uint32_t*>(texels), 8}, PIXEL_A8R8G8B8);

    video->BeginScene();
    video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
    // One texel per pixel at (4, 6), then a red square with a half-transparent green one on it.
    renderer->DrawSprite(texture.get(), {0, 0, 2, 2}, {4, 6, 6, 8}, {1, 1, 1, 1},
                         SpriteRenderer::solidShader);
    renderer->DrawRect({16, 4, 28, 20}, {1, 0, 0, 1}, SpriteRenderer::solidShader);
    // Half green over full red gives half of both, which the table below expects as 0x808000 at
    // (22, 12).
    renderer->DrawRect({20, 10, 24, 14}, {0, 1, 0, 0.5f}, SpriteRenderer::alphaShader);
    video->EndScene();
    video->Present();

    const std::vector<std::uint32_t> pixels = Frame();
    ASSERT_EQ(pixels.size(),
              static_cast<std::size_t>(SPRITE_RENDERER_GL_TEST_WIDTH * SPRITE_RENDERER_GL_TEST_HEIGHT));
    // Rows run top to bottom, so (4, 6) is element 6 * 32 + 4 = 196.
    auto at = [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y * SPRITE_RENDERER_GL_TEST_WIDTH + x)];
    };
    struct Case {
        int x;
        int y;
        std::uint32_t colour;
    };
    // Right and bottom edges are exclusive: the red square from 16 to 28 covers columns 16 to 27,
    // so 27 is red and 28 black. The neighbours of the texels are tested as well, since an error
    // of half a pixel would spill into them.
    const Case cases[] = {
        {4, 6, 0xFF0000},  {5, 6, 0x00FF00},   {4, 7, 0x0000FF},   {5, 7, 0xFFFFFF}, // the texels
        {3, 6, 0x000000},  {6, 7, 0x000000},   {4, 5, 0x000000},   {5, 8, 0x000000},
        {16, 4, 0xFF0000}, {27, 19, 0xFF0000}, {15, 4, 0x000000},  {28, 19, 0x000000}, // edges
        {16, 3, 0x000000}, {16, 20, 0x000000}, {22, 12, 0x808000}, {19, 12, 0xFF0000}, // blending
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Near(at(c.x, c.y), c.colour))
            << c.x << ", " << c.y << ": " << std::hex << at(c.x, c.y) << " instead of " << c.colour;
    }
    // The log was started before the device was made, so messages from loading and compiling the
    // shaders count too.
    EXPECT_FALSE(log->Contains("not found"));
    EXPECT_FALSE(log->Contains("contains errors"));
    EXPECT_FALSE(log->Contains("Error compiling"));
    EXPECT_FALSE(log->Contains("failed to validate"));
}

TEST_P(SpriteGLTest, TheLineShaderDrawsInItsColour) {
    video->BeginScene();
    video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
    // Clip space: the triangle covers the top-left half of the screen.
    video->DrawTriangle({-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {0, 0, 1, 1});
    video->EndScene();
    video->Present();
    const std::vector<std::uint32_t> pixels = Frame();
    ASSERT_EQ(pixels.size(),
              static_cast<std::size_t>(SPRITE_RENDERER_GL_TEST_WIDTH * SPRITE_RENDERER_GL_TEST_HEIGHT));
    // Pixel (2, 2) lies well inside the triangle and (30, 22) well beyond its diagonal, so the
    // result does not depend on how the edge itself is filled.
    EXPECT_TRUE(Near(pixels[2 * SPRITE_RENDERER_GL_TEST_WIDTH + 2], 0x0000FF))
        << std::hex << pixels[2 * SPRITE_RENDERER_GL_TEST_WIDTH + 2];
    EXPECT_TRUE(Near(pixels[22 * SPRITE_RENDERER_GL_TEST_WIDTH + 30], 0x000000))
        << std::hex << pixels[22 * SPRITE_RENDERER_GL_TEST_WIDTH + 30];
}

// Shader model 1.4 has no pixel shaders 2.0: the sprites take their texture-stage technique.
INSTANTIATE_TEST_SUITE_P(ShaderModels, SpriteGLTest,
                         testing::Values(d3d9::SHADER_MODEL_3_0, d3d9::SHADER_MODEL_1_4),
                         [](const testing::TestParamInfo<d3d9::ShaderModel>& info) {
                             // The name becomes part of the test's name, where letters, digits and
                             // underscores are suitable.
                             return info.param == d3d9::SHADER_MODEL_3_0 ? "Model30" : "Model14";
                         });

} // namespace

namespace {

// The unit models' shader of the demo content compiles on the GL device and draws in pass 0.
TEST(UnitModelShaderGLTest, CompilesAndTakesPartInPassZero) {
    // Declared first so that it also catches what is logged while the content and the device are
    // set up.
    LogCapture log;
    DemoContent content;
    auto video = MakeGLDevice({SPRITE_RENDERER_GL_TEST_WIDTH, SPRITE_RENDERER_GL_TEST_HEIGHT});
    ASSERT_NE(video->device, nullptr);
    std::unique_ptr<ShaderInstance> shader(video->LoadShader(u"kxUnitModel.KXS", VarTree()));
    // Bit n stands for pass n, so exactly 1 means pass 0 and no other.
    EXPECT_EQ(shader->GetPassMask(0), 1u);
    EXPECT_TRUE(shader->HasAllShaders());
    EXPECT_FALSE(log.Contains("not found"));
    EXPECT_FALSE(log.Contains("failed"));
    // The shader is released while the device that loaded it still exists.
    shader.reset();
    video.reset();
}

} // namespace
