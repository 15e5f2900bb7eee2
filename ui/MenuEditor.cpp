/*
 * Runs the menu editor as a message handler in a game's scene. Input and update messages go to the
 * editor's own menu alone, while the render message draws the edited menu into a texture and then
 * the editor's menu over the screen. The menu functions reach the editor through CurrentMenuEditor
 * and share the selection through SelectedMenuItem. Tree and selection hold plain pointers to
 * items of the edited menu, so they are only good while that menu is loaded.
 */
#include "ui/MenuEditor.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/Window.h"
#include "core/console/ConsoleCommand.h"
#include "core/game/GameServices.h"
#include "core/input/VirtualScreen.h"
#include "core/objects/Scene.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "ui/GameMenu.h"
#include "ui/MenuEditorFunctions.h"
#include "ui/MenuFile.h"
#include "ui/MultiList.h"
#include "ui/Offset.h"

const RegistryName kxMenuEditorName("kxMenuEditor");

kxMenuEditor* CurrentMenuEditor = nullptr;
kxGameMenuItem* SelectedMenuItem = nullptr;
std::map<WString, std::int32_t, NoCaseLess> ActiveBindingTable;

namespace {

// A null Engine.video stays null through the cast, so callers test the result.
VideoDevice* EditorDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

// The running game's scene; null without a game.
Scene* RunningGameScene() {
    GameFlow* flow = GetGameFlow();
    return flow != nullptr ? flow->CurrentGameScene() : nullptr;
}

} // namespace

kxMenuEditor::kxMenuEditor() {
    HandlerTable<kxMenuEditor>::Get().FillOnce([](HandlerTable<kxMenuEditor>& table) {
        using T = kxMenuEditor;
        table.Add(kxUserInputName.id, [](T& editor, void* payload, std::uint32_t, std::uint32_t) {
            editor.OnUserInput(payload);
        });
        table.Add(kxUpdateName.id, [](T& editor, void* payload, std::uint32_t size, std::uint32_t) {
            // A payload shorter than the whole struct is ignored, because dt is read straight out
            // of it.
            if (payload != nullptr && size >= sizeof(kxUpdatePayload)) {
                editor.OnUpdate(static_cast<kxUpdatePayload*>(payload)->dt);
            }
        });
        table.Add(kxRenderName.id, &DispatchMenuMessage<T, RenderPassContext, &T::OnRender>);
    });
    // Comes before the editor menu is loaded, so that the functions its bindings name are already
    // registered.
    RegisterMenuEditorFunctions();
    EditorMenu = std::make_unique<GameMenu>(u"Editor\\Editor.kxMenu", true);
    EditorMenu->Visible = 1;
    EditorMenu->VirtualWidth = WINDOW_WIDTH;
    EditorMenu->VirtualHeight = WINDOW_HEIGHT;
    // The cursor moves over the editor's whole width, in its own units.
    HoldCursorArea({WINDOW_WIDTH, WINDOW_HEIGHT});
    CurrentMenuEditor = this;
    OpenMenu(u"Race.kxMenu");
    VideoDevice* device = EditorDevice();
    // A window: the device leaves full screen with it.
    if (auto* window = dynamic_cast<kxWindow*>(Engine.window)) {
        window->LeaveFullScreen();
    }
    if (device != nullptr) {
        std::vector<VideoResource*> none;
        device->CreateRenderer(Engine.window, {WINDOW_WIDTH, WINDOW_HEIGHT}, PIXEL_X8R8G8B8, none);
    }
    if (Engine.window != nullptr) {
        Engine.window->Center(WINDOW_WIDTH, WINDOW_HEIGHT);
    }
    if (device != nullptr) {
        TextureDesc description;
        description.format = PIXEL_A8R8G8B8;
        description.type = TEXTURE_FLAT;
        description.width = description.textureWidth = PREVIEW_WIDTH;
        description.height = description.textureHeight = PREVIEW_HEIGHT;
        description.mipLevels = 1;
        // OnRender pushes this texture as a render target. Without a device it is never made, and
        // OnRender then skips the preview.
        description.renderTarget = 1;
        PreviewTexture.reset(device->CreateTexture(description));
    }
}

kxMenuEditor::~kxMenuEditor() {
    // An editor that is no longer the current one must leave the pointer and the cursor area to
    // its successor.
    if (CurrentMenuEditor == this) {
        CurrentMenuEditor = nullptr;
        ReleaseCursorArea();
    }
    // Selection and tree point into the edited menu, so both are emptied before that menu goes.
    SelectedMenuItem = nullptr;
    Tree = MenuEditorNode();
    PreviewTexture.reset();
    EditorMenu.reset();
    EditedMenu.reset();
}

void kxMenuEditor::OnUserInput(void*) {
    if (EditorMenu != nullptr) {
        EditorMenu->Input();
    }
}

void kxMenuEditor::OnUpdate(float dt) {
    if (EditorMenu != nullptr) {
        EditorMenu->Update(dt, 0);
    }
}

void kxMenuEditor::OnRender(RenderPassContext& payload) {
    VideoDevice* device = EditorDevice();
    if (payload.pass != PREVIEW_PASS || device == nullptr) {
        return;
    }
    // The back buffer reads as 800 x 600 only while the preview is drawn. The real size must be
    // back before the editor's own menu is rendered below.
    const std::int32_t savedWidth = device->backBufferWidth;
    const std::int32_t savedHeight = device->backBufferHeight;
    device->backBufferWidth = PREVIEW_WIDTH;
    device->backBufferHeight = PREVIEW_HEIGHT;
    if (PreviewTexture != nullptr) {
        device->PushRenderTarget(PreviewTexture.get(), 0);
        // Alpha is cleared to 0 too, so parts the edited menu leaves undrawn stay transparent.
        device->Clear(CLEAR_COLOUR, Colour4{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0);
        if (CurrentMenuEditor != nullptr && CurrentMenuEditor->EditedMenu != nullptr) {
            CurrentMenuEditor->EditedMenu->RenderDirect(SelectedMenuItem);
        }
        device->PopRenderTarget();
    }
    device->backBufferWidth = savedWidth;
    device->backBufferHeight = savedHeight;
    if (EditorMenu != nullptr) {
        EditorMenu->Render(0.0f, 0.0f);
    }
}

void kxMenuEditor::OpenMenu(const WString& fileName) {
    // Resetting first lets the old menu go before the new one is built; the assignment alone would
    // have both alive at once.
    EditedMenu.reset();
    EditedMenu = std::make_unique<GameMenu>(fileName, false);
    EditedMenu->Visible = 1;
    // The update runs before the tree is built, so the tree shows the children as they stand after
    // it.
    EditedMenu->Update(10.0f, 0);
    Tree = MenuEditorNode();
    Tree.item = EditedMenu->Root;
    BuildTree(Tree);
}

void kxMenuEditor::BuildTree(MenuEditorNode& node) {
    node.children.clear();
    if (node.item == nullptr) {
        node.name.clear();
        return;
    }
    node.name = node.item->GetClassName();
    // Stays null for an item of another class, which makes its node a leaf.
    const std::vector<kxGameMenuItem*>* children = nullptr;
    if (node.item->IsA(kxPanelName.id)) { // dialogs are panels
        children = &static_cast<kxPanel*>(node.item)->Children;
    } else if (node.item->IsA(kxMultiListName.id)) {
        children = &static_cast<kxMultiList*>(node.item)->ItemArea.Children;
    } else if (node.item->IsA(kxOffsetName.id)) {
        children = &static_cast<kxOffset*>(node.item)->Children;
    }
    if (children == nullptr) {
        return;
    }
    for (kxGameMenuItem* child : *children) {
        // The reference stays valid through the recursion, since that call appends to the new
        // node's own children and not to this vector.
        MenuEditorNode& added = node.children.emplace_back();
        added.item = child;
        BuildTree(added);
    }
}

void OpenMenuEditorIn(Scene* scene) {
    if (scene == nullptr) {
        return;
    }
    // With the caches empty, later cached loads read their files again. The old editor is released
    // before the new one is made, so that a destructor run by that release cannot undo the
    // selection or cursor area of the new editor.
    ClearMenuCache();
    if (CurrentMenuEditor != nullptr) {
        CurrentMenuEditor->Release();
    }
    scene->Add(new kxMenuEditor());
}

ConsoleCommand& MenuEditorCommand() {
    // The scene is looked up each time the command runs, so one command object serves game after
    // game. Its argument text is not used.
    static FunctionCommand command(u"MENUEDITOR",
                                   [](const WString&) { OpenMenuEditorIn(RunningGameScene()); });
    return command;
}
