// The post-effect and spot-light demo shaders on the Direct3D 9 device over OpenGL (llvmpipe when
// headless): each compiles, and the cartoon effect changes the frame it is drawn over.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "lighting/effects/PostEffects.h"
#include "render/BufferPools.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Mesa's driver libraries stay loaded to the end (see the world's GL tests).
const bool mesaKept = [] {
    for (const char* library :
         {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    return true;
}();

constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;
constexpr Colour4 GREY = {0.3f, 0.3f, 0.3f, 1.0f};

class PostEffectsGLTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        video = std::make_unique<D3D9Video>();
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        ASSERT_NE(video->device, nullptr);
        savedVideo = Engine.video;
        Engine.video = video.get();
        savedSprites = TheSpriteRenderer;
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
        ConsoleVariables.Set(u"PostFX", u"1");
    }
    void TearDown() override {
        scene.reset();
        ConsoleVariables.Set(u"PostFX", u"");
        video->ReleaseBufferPools(true);
        TheSpriteRenderer = savedSprites;
        sprites.reset();
        Engine.video = savedVideo;
        video.reset();
        FolderFixture::TearDown();
    }
    // A grey frame drawn through the post effects: cleared inside BeginFrame and Render.
    std::vector<std::uint32_t> Frame(kxPostEffects& effects) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
        effects.BeginFrame(0);
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, GREY, 1.0f, 0);
        effects.Render(0);
        video->EndScene();
        video->Present();
        return GrabFrame(*video, WIDTH, HEIGHT);
    }
    static int Green(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return static_cast<int>((pixels[static_cast<std::size_t>(y * WIDTH + x)] >> 8) & 0xFF);
    }

    DemoContent content;
    std::unique_ptr<D3D9Video> video;
    EngineVideo* savedVideo = nullptr;
    SpriteRenderer* savedSprites = nullptr;
    std::unique_ptr<SpriteRenderer> sprites;
    std::unique_ptr<TestScene> scene = std::make_unique<TestScene>();
};

TEST_F(PostEffectsGLTest, ThePostAndSpotShadersCompile) {
    LogCapture capture;
    for (const char16_t* name : {u"kxPostBloom.KXS", u"kxPostBloomBlurH.KXS", u"kxPostBloomBlurV.KXS",
                                 u"kxPostCartoon.KXS", u"kxSpotLight_NoShadow_Ambient.KXS",
                                 u"kxSpotLight_NoShadow_Diffuse.KXS", u"kxSpotLight_NoShadow_Specular.KXS"}) {
        SCOPED_TRACE(NarrowString(name).get());
        std::unique_ptr<ShaderInstance> shader(video->LoadShader(name, VarTree()));
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetPassMask(0), 1u);
        EXPECT_TRUE(shader->HasAllShaders());
    }
    for (const WString& line : capture.lines) {
        EXPECT_EQ(std::string(NarrowString(line).get()).find("rror"), std::string::npos)
            << NarrowString(line).get();
    }
}

TEST_F(PostEffectsGLTest, TheCartoonEffectChangesTheFrame) {
    auto* effects = new kxPostEffects(nullptr);
    scene->Add(effects);
    auto* bloom = new kxPostBloom();
    scene->Add(bloom);
    // A dark grey frame has nothing above the bloom's threshold: it comes through as it was drawn.
    const auto plain = Frame(*effects);
    EXPECT_NEAR(Green(plain, WIDTH / 2, HEIGHT / 2), 77, 2);
    bloom->Release();
    scene->Add(new kxPostCartoon());
    const auto cartoon = Frame(*effects);
    // 0.3 falls to the step at 0.25; the flat frame has no edges to darken.
    EXPECT_NEAR(Green(cartoon, WIDTH / 2, HEIGHT / 2), 64, 2);
    EXPECT_EQ(video->renderTargetStack.size(), 1u);
}

} // namespace
