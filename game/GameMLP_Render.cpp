// The game module's drawing: the world through the game camera unless a full-screen dialog hides it,
// the overlays (the mission editor's objects, the camera editor's guide lines) and post effects, the
// menu on top, and the sound shares of the game and the menu.

#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "core/NameId.h"
#include "core/audio/VolumeGroup.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"
#include "ui/Dialog.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "world/WorldBase.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"

namespace {

constexpr std::int32_t RENDER_LAYERS = 32;
// Each camera-edit guide line reaches this far to either side of the entity.
constexpr float GUIDE_REACH = 60.0f;
constexpr Colour4 SIDE_GUIDE_COLOUR{1.0f, 0.2f, 0.2f, 1.0f};
constexpr Colour4 VIEW_GUIDE_COLOUR{0.2f, 0.4f, 1.0f, 1.0f};

// The open dialogs of the shown menu from the top: the full-screen flag of the last one looked at,
// stopping at the first that covers those below.
bool MenuHidesGame() {
    if (MainMenu == nullptr || MainMenu->Visible == 0) {
        return false;
    }
    bool hides = false;
    for (auto entry = MainMenu->Stack.rbegin(); entry != MainMenu->Stack.rend(); ++entry) {
        const auto* dialog = dynamic_cast<const kxDialog*>(*entry);
        if (dialog == nullptr) {
            continue;
        }
        hides = dialog->Fullscreen != 0;
        if (dialog->Overlapping != 0) {
            break;
        }
    }
    return hides;
}

// The menu's share of the sound: 1 without a shown menu, else 1 - the topmost dialog's fade (0 without
// a dialog).
float MenuShare() {
    if (MainMenu == nullptr || MainMenu->Visible == 0) {
        return 1.0f;
    }
    for (auto entry = MainMenu->Stack.rbegin(); entry != MainMenu->Stack.rend(); ++entry) {
        if (const auto* dialog = dynamic_cast<const kxDialog*>(*entry)) {
            return 1.0f - dialog->Visibility;
        }
    }
    return 0.0f;
}

// The post effects' frame start and drawing (their pass 0), when the world made them.
void PostEffectsBeginFrame() {
    if (PostEffectsFrame* effects = CurrentPostEffectsFrame()) {
        effects->BeginFrame(0);
    }
}
void PostEffectsRender() {
    if (PostEffectsFrame* effects = CurrentPostEffectsFrame()) {
        effects->Render(0);
    }
}

} // namespace

void GameMLP::Render() {
    auto* drawn = dynamic_cast<GameWorld*>(world.get());
    if (!MenuHidesGame() && drawn != nullptr && camera != nullptr && IsLoaded()) {
        if (Engine.video != nullptr) {
            Engine.video->Clear(0.55f, 0.7f, 0.9f, 1.0f, 1.0f, 0);
        }
        camera->Update();
        PostEffectsBeginFrame();
        ShaderVarSet& scope = drawn->shaderScope;
        const Matrix44 view = Matrix44Transpose(camera->View);
        const Matrix44 projection = Matrix44Transpose(camera->Projection);
        const Matrix44 viewProjection = Matrix44Transpose(camera->ViewProjection);
        scope.PushMatrix(ViewVarId, &view);
        scope.PushMatrix(ProjVarId, &projection);
        scope.PushMatrix(ViewProjVarId, &viewProjection);
        scope.PushData(CamPosVarId, &camera->Position, sizeof(Vec3));
        drawn->ComputeMainVisibility();
        drawn->RenderPasses(camera, {0, RENDER_LAYERS}, drawn->visibleSet);
        drawn->EndFrame();
        const MissionEditorHooks& editor = MissionEditor();
        Scene* editorScene = editor.isOpen && editor.isOpen() && editor.scene ? editor.scene() : nullptr;
        if (editorScene != nullptr) {
            static const NameId lightingId = HashName("GenLighting0");
            for (std::int32_t layer = 0; layer < RENDER_LAYERS; ++layer) {
                kxTriggerRender payload;
                payload.camera = camera;
                payload.passIndex = static_cast<std::uint32_t>(layer);
                payload.passBit = 1u << layer;
                payload.lightingId = lightingId;
                editorScene->Broadcast(kxTriggerRenderName.id, &payload, sizeof payload, 0);
                if (editor.renderPass) {
                    RenderPassContext pass = RenderPassContext::ForPass(camera, layer);
                    editor.renderPass(pass);
                }
            }
        }
        if (CameraEditFlag != 0 && CameraEditing()) {
            DrawCameraGuides();
        }
        PostEffectsRender();
        scope.PopValue(ViewVarId);
        scope.PopValue(ProjVarId);
        scope.PopValue(ViewProjVarId);
        scope.PopValue(CamPosVarId);
    }
    if (MainMenu != nullptr) {
        MainMenu->Render(0.0f, 0.0f);
    }
    const float menuShare = MenuShare();
    EntityVolumeGroup.SetValue((1.0f - pauseFade) * menuShare);
    FadeVolumeGroup.SetValue(1.0f - menuShare);
}

void GameMLP::DrawCameraGuides() {
    auto* video = dynamic_cast<VideoDevice*>(Engine.video);
    kxPlayer* player = scriptGame != nullptr ? scriptGame->CurrentPlayer() : nullptr;
    kxCamMode* record = EditedCameraRecord();
    if (video == nullptr || player == nullptr || record == nullptr) {
        return;
    }
    // The lines take their matrices from the scope bound last: the game camera's.
    if (auto* drawn = dynamic_cast<GameWorld*>(world.get()); drawn != nullptr && camera != nullptr) {
        const IntRect& viewport = camera->Viewport;
        video->SetViewport(&drawn->shaderScope,
                           {static_cast<float>(viewport.left), static_cast<float>(viewport.top),
                            static_cast<float>(viewport.right), static_cast<float>(viewport.bottom)},
                           0.0f, 1.0f);
    }
    const Vec3 centre = player->GetPosition();
    // The entity's axes turned by the record's rotation: its side (x) and its view (z) axis.
    const Matrix34 axes = QuatToMatrix34(QuatMultiply(record->rotation, player->GetRotation()));
    const struct {
        int row;
        Colour4 colour;
    } guides[] = {{0, SIDE_GUIDE_COLOUR}, {2, VIEW_GUIDE_COLOUR}};
    for (const auto& guide : guides) {
        const Vec3 reach =
            Vec3Scale({axes.At(guide.row, 0), axes.At(guide.row, 1), axes.At(guide.row, 2)}, GUIDE_REACH);
        video->DrawLine(Vec3Sub(centre, reach), Vec3Add(centre, reach), guide.colour);
    }
}
