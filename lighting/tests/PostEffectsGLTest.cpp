// The post-effect and spot-light demo shaders on the Direct3D 9 device over OpenGL (llvmpipe when
// headless): each compiles, and the cartoon effect changes the frame it is drawn over.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "lighting/effects/PostEffects.h"
#include "lighting/tests/LightingGLFixture.h"
#include "render/BufferPools.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;
constexpr Colour4 GREY = {0.3f, 0.3f, 0.3f, 1.0f};

class PostEffectsGLTest : public LightingGLFixture<FolderFixture, WIDTH, HEIGHT> {
protected:
    void SetUp() override {
        LightingGLFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ConsoleVariables.Set(u"PostFX", u"1");
    }
    void TearDown() override {
        scene.reset();
        ConsoleVariables.Set(u"PostFX", u"");
        LightingGLFixture::TearDown();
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
