// The lighting windows against a headless game's renderer on the Direct3D 9 device over OpenGL
// (llvmpipe when headless): a fast-light edit reaches every light the command made and shows in the
// next frame; the global lighting's shadow map shows in the top-left corner while its window is open.

#include "editor/EditorResources.h"
#include "editor/Palette.h"
#include "editor/nodes/Lighting.h"
#include "editor/nodes/LightingWindows.h"
#include "editor/tests/DialogCases.h"
#include "lighting/tests/LitWallFixture.h"
#include "lighting/tests/ScriptFixture.h"
#include "platform/mfc/Testing.h"
#include "render/RenderPassContext.h"

#include <gtest/gtest.h>

namespace {

using namespace mfc;

constexpr int LIVE_WIDTH = 32;
constexpr int LIVE_HEIGHT = 24;

class FastLightLiveGLTest : public LitWallFixture<LIVE_WIDTH, LIVE_HEIGHT> {};

int CentreBrightness(const std::vector<std::uint32_t>& pixels) {
    return Brightness(pixels[static_cast<std::size_t>(LIVE_HEIGHT / 2 * LIVE_WIDTH + LIVE_WIDTH / 2)]);
}

TEST_F(FastLightLiveGLTest, AWindowEditReachesEveryLightTheCommandMade) {
    BuildPalette();
    RegisterEditorResources();
    // Local lights draw at high quality.
    ConsoleVariables.Set(u"LightingQuality", u"1");
    GameWorld& world = MakeWorld<ScriptWorldGame>(true);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(CurrentGameScene(), world.game.scene);
    auto* node = dynamic_cast<kxEditFastLight*>(
        PaletteAt(74).tool->CreateNew(static_cast<ScriptWorldGame*>(game.get())));
    ASSERT_NE(node, nullptr);
    kxFastLight& light = node->light;
    light.position = {0.0f, 0.0f, -8.0f};
    light.zNear = 0.0f;
    light.zFar = 6.0f;
    light.specular[3] = 0.0f;
    // The game's scene holds the command (and frees it with the game).
    world.game.scene->Add(node->GetHandler());
    std::uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        node->GetHandler()->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    std::vector<kxFastLight*> made;
    for (kxFastLight* live : renderer->lights) {
        if (live != &light && live->creationTime == light.creationTime) {
            made.push_back(live);
        }
    }
    ASSERT_EQ(made.size(), 3u);
    EXPECT_GT(CentreBrightness(DrawFrame(world)), 200);

    std::vector<GraphNode*> pending{node};
    node->OpenSettings(nullptr, pending);
    ASSERT_NE(node->window, nullptr);
    const HWND window = node->window->Handle();
    Put(window, 1108, u"0");
    for (kxFastLight* live : made) {
        EXPECT_EQ(live->diffuse[3], 0.0f);
    }
    EXPECT_LT(CentreBrightness(DrawFrame(world)), 10);
    Put(window, 1108, u"1");
    EXPECT_GT(CentreBrightness(DrawFrame(world)), 200);
    Press(window, IDC_LIGHT_CLOSE);
    EXPECT_EQ(node->window, nullptr);
}

constexpr int PREVIEW_WIDTH = 160;
constexpr int PREVIEW_HEIGHT = 144;

class ShadowPreviewGLTest : public LitWallFixture<PREVIEW_WIDTH, PREVIEW_HEIGHT> {
protected:
    // A frame of pass 16 sent to the node over a blue clear.
    std::vector<std::uint32_t> PreviewFrame(MessageHandler& node) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0, 0, 1, 1}, 1.0f, 0);
        RenderPassContext context = RenderPassContext::ForPass(&camera, 16);
        node.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        video->EndScene();
        video->Present();
        return GrabFrame(*video, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y * PREVIEW_WIDTH + x)] & 0xFFFFFF;
    }
};

TEST_F(ShadowPreviewGLTest, TheShadowMapShowsWhileTheWindowIsOpen) {
    BuildPalette();
    RegisterEditorResources();
    MakeWorld<ScriptWorldGame>(true);
    std::unique_ptr<EditNode> made(PaletteAt(72).tool->CreateNew(static_cast<ScriptWorldGame*>(game.get())));
    auto* node = dynamic_cast<kxEditGlobalLighting*>(made.get());
    ASSERT_NE(node, nullptr);
    node->shadowWidth = 64;
    node->shadowHeight = 64;
    ASSERT_TRUE(node->Settings(nullptr));
    ASSERT_EQ(node->windows.size(), 1u);
    const HWND window = node->windows[0]->Handle();
    Press(window, 1154);
    ASSERT_NE(GlobalShadowMap, nullptr);
    constexpr std::uint32_t BLUE = 0x0000FF;
    auto pixels = PreviewFrame(*node->GetHandler());
    EXPECT_NE(At(pixels, 10, 10), BLUE);
    EXPECT_NE(At(pixels, 120, 120), BLUE);
    EXPECT_EQ(At(pixels, 140, 10), BLUE);
    EXPECT_EQ(At(pixels, 10, 135), BLUE);
    Press(window, IDC_LIGHT_CLOSE);
    EXPECT_EQ(node->show, 0);
    pixels = PreviewFrame(*node->GetHandler());
    EXPECT_EQ(At(pixels, 10, 10), BLUE);
    made.reset();
    GlobalShadowMap.reset();
    GlobalShadowDepth.reset();
}

} // namespace
