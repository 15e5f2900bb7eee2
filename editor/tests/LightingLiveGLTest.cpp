// The lighting windows against a headless game's renderer on the Direct3D 9 device over OpenGL
// (llvmpipe when headless): a fast-light edit reaches every light the command made and shows in the
// next frame; the global lighting's shadow map shows in the top-left corner while its window is open.

#include "core/objects/HostSpace.h"
#include "editor/EditorResources.h"
#include "editor/MissionDocument.h"
#include "editor/MissionEditor.h"
#include "editor/Palette.h"
#include "editor/nodes/Hud.h"
#include "editor/nodes/Lighting.h"
#include "editor/nodes/LightingWindows.h"
#include "editor/nodes/Screen.h"
#include "editor/tests/DialogCases.h"
#include "game/GameMLP.h"
#include "lighting/tests/LitWallFixture.h"
#include "lighting/tests/ScriptFixture.h"
#include "platform/mfc/Testing.h"
#include "render/RenderPassContext.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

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
    // A frame of the passes 0 to 31 over a blue clear, each given to `send`.
    std::vector<std::uint32_t> PassesFrame(const std::function<void(RenderPassContext&)>& send) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, {0, 0, 1, 1}, 1.0f, 0);
        for (std::int32_t pass = 0; pass < 32; ++pass) {
            RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
            send(context);
        }
        video->EndScene();
        video->Present();
        return GrabFrame(*video, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    }
    // A frame of the passes sent to the node.
    std::vector<std::uint32_t> PreviewFrame(MessageHandler& node) {
        return PassesFrame([&](RenderPassContext& context) {
            node.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
        });
    }
    // A global-lighting node with its window open and its shadow map built.
    kxEditGlobalLighting* OpenGlobalLighting() {
        BuildPalette();
        RegisterEditorResources();
        MakeWorld<ScriptWorldGame>(true);
        auto* node = dynamic_cast<kxEditGlobalLighting*>(
            PaletteAt(72).tool->CreateNew(static_cast<ScriptWorldGame*>(game.get())));
        if (node == nullptr) {
            return nullptr;
        }
        node->shadowWidth = 64;
        node->shadowHeight = 64;
        if (!node->Settings(nullptr) || node->windows.size() != 1) {
            delete node;
            return nullptr;
        }
        Press(node->windows[0]->Handle(), 1154);
        return node;
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y * PREVIEW_WIDTH + x)] & 0xFFFFFF;
    }
};

TEST_F(ShadowPreviewGLTest, TheShadowMapShowsWhileTheWindowIsOpen) {
    std::unique_ptr<kxEditGlobalLighting> made(OpenGlobalLighting());
    kxEditGlobalLighting* node = made.get();
    ASSERT_NE(node, nullptr);
    const HWND window = node->windows[0]->Handle();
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

// The game view's passes for the editor's scene reach the global lighting's own handler, which draws
// the preview, and never a runtime half: a showing screen image in the same scene, which draws over the
// whole view when its own kxRender reaches it, leaves the frame as it was.
TEST_F(ShadowPreviewGLTest, TheGameViewsPassesReachOnlyTheEditorClassesOwnHandlers) {
    RegisterEditorSubsystem();
    kxEditGlobalLighting* lighting = OpenGlobalLighting();
    ASSERT_NE(lighting, nullptr);
    ASSERT_NE(GlobalShadowMap, nullptr);
    auto documentScene = std::make_unique<PlainHostSpace>();
    documentScene->RegisterNew(lighting->GetHandler());
    auto* image = new kxEditScreenImage();
    image->Elapsed = 1.0f;
    image->Color = Colour4{1.0f, 0.0f, 0.0f, 1.0f};
    documentScene->RegisterNew(image->GetHandler());
    auto* hud = new kxEditHUDLink();
    hud->Shown = 1;
    documentScene->RegisterNew(hud->GetHandler());
    Scene* const savedScene = editorScene;
    editorScene = documentScene.get();
    const MissionEditorHooks& hooks = MissionEditor();
    ASSERT_TRUE(hooks.renderPass);

    constexpr std::uint32_t BLUE = 0x0000FF;
    constexpr std::uint32_t RED = 0xFF0000;
    auto pixels = PassesFrame([&](RenderPassContext& pass) { hooks.renderPass(pass); });
    EXPECT_NE(At(pixels, 10, 10), BLUE);
    EXPECT_NE(At(pixels, 10, 10), RED);
    EXPECT_EQ(At(pixels, 140, 10), BLUE);
    EXPECT_EQ(At(pixels, 80, 135), BLUE);
    // Sent plainly, the screen image's runtime half covers the view.
    pixels = PreviewFrame(*image->GetHandler());
    EXPECT_EQ(At(pixels, 140, 10), RED);

    editorScene = savedScene;
    documentScene.reset();
    GlobalShadowMap.reset();
    GlobalShadowDepth.reset();
}

} // namespace
