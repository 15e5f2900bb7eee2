#pragma once
// kxMenuEditor: the in-game menu editor. Joined to the running game's scene, it shows its own menu
// "Editor\Editor.kxMenu" in a 1250 x 600 window, with a live preview of the edited menu ("Race.kxMenu"),
// the tree of that menu's items and a property page for the item chosen in the tree. It writes no
// file: changes live in the loaded items only. One editor at a time; main thread only.

#include "core/EngineString.h"
#include "core/objects/EngineObject.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class GameMenu;
class Scene;

class kxGameMenuItem;
struct RenderPassContext;

extern const RegistryName kxMenuEditorName;

// One item of the edited menu and the nodes of its child items.
struct MenuEditorNode {
    WString name; // the item's class name
    kxGameMenuItem* item = nullptr;
    std::vector<MenuEditorNode> children;
};

class kxMenuEditor : public EngineObject<kxMenuEditor, MessageHandler, kxMenuEditorName> {
public:
    static constexpr std::int32_t WINDOW_WIDTH = 1250;
    static constexpr std::int32_t WINDOW_HEIGHT = 600;
    static constexpr std::int32_t PREVIEW_WIDTH = 800;
    static constexpr std::int32_t PREVIEW_HEIGHT = 600;
    static constexpr std::int32_t PREVIEW_PASS = 30;

    // Registers the editor's functions, opens its menu and "Race.kxMenu", becomes the current editor
    // and holds the cursor area at 1250 x 600, sets the display to a 1250 x 600 window and makes the
    // preview target.
    kxMenuEditor();
    // Clears the current editor (and its cursor area) when it is this one and the selection; frees the
    // tree, the preview target and both menus.
    ~kxMenuEditor() override;
    kxMenuEditor(const kxMenuEditor&) = delete;
    kxMenuEditor& operator=(const kxMenuEditor&) = delete;

    // The editor menu's input; the payload is not read.
    virtual void OnUserInput(void* payload);
    // The editor menu's update with the frame step.
    virtual void OnUpdate(float dt);
    // Pass 30 only: the edited menu into the preview target at 800 x 600, then the editor menu on top.
    virtual void OnRender(RenderPassContext& payload);

    // The file becomes the edited menu, settled by one 10-second update, and the tree is rebuilt.
    void OpenMenu(const WString& fileName);
    // Fills the node from its item and recurses into the children of panels, dialogs, lists and
    // offsets.
    static void BuildTree(MenuEditorNode& node);

    std::unique_ptr<GameMenu> EditorMenu;
    std::unique_ptr<GameMenu> EditedMenu;
    std::unique_ptr<Texture> PreviewTexture;
    MenuEditorNode Tree;
};

// The newest editor, or null.
extern kxMenuEditor* CurrentMenuEditor;
// The edited menu's item chosen in the tree, or null.
extern kxGameMenuItem* SelectedMenuItem;
// Message name (ignoring case) to the index of the binding being edited, for messages bound several
// times.
extern std::map<WString, std::int32_t, NoCaseLess> ActiveBindingTable;

// MENUEDITOR in a game's scene: empties the menu caches, releases the current editor and adds a new one
// to the scene. Without a scene (no game running) nothing happens.
void OpenMenuEditorIn(Scene* scene);
// The MENUEDITOR command for the engine's command map.
class ConsoleCommand;
ConsoleCommand& MenuEditorCommand();
