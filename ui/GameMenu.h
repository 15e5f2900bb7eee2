#pragma once
// GameMenu: one menu on screen for its owner. It loads its menu file, keeps the stack of open menus
// and passes the owner's input, update and render calls to the top of that stack as messages. It
// draws into a pooled off-screen target of the virtual size (VirtualRTx x VirtualRTy, 800 x 600 by
// default) and stretches it over the back buffer, with the mouse cursor on top when shown. Main thread.

#include "core/EngineString.h"
#include "core/VarTree.h"
#include "render/VideoResource.h"
#include "ui/MenuMessages.h"

#include <cstdint>

class ShaderInstance;
class kxGameMenuItem;

using MenuFirstUseHook = void (*)();

// Steps run once, by the first menu instance of the process, before anything else it does; the item
// factory table comes first. Null is ignored.
void RegisterMenuFirstUseHook(MenuFirstUseHook hook);
// Runs the hooks the first time; later calls do nothing.
void RunMenuFirstUseHooks();
bool MenuFirstUseHooksRan();

class GameMenu {
public:
    // Without a video device the menu stays empty and does nothing.
    GameMenu(const WString& name, bool showCursor);
    // Releases the cursor texture and the shader; the items stay.
    ~GameMenu();
    GameMenu(const GameMenu&) = delete;
    GameMenu& operator=(const GameMenu&) = delete;

    // Deactivates every entry, empties the stack and clears Visible.
    void Close();
    // Close, then the root back on the stack, activated.
    void Reopen();
    void Input();
    void Update(float deltaTime, std::uint32_t userValue);
    // Draws the menu over the current back buffer.
    void Render(float offsetX, float offsetY);
    // Draws straight into the current target in virtual units, the selected item marked.
    void RenderDirect(kxGameMenuItem* selected);

    Texture* CursorTexture = nullptr;
    std::uint32_t FrameCounter = 0;
    ShaderInstance* SpriteShader = nullptr;
    std::int32_t VirtualWidth = 800;
    std::int32_t VirtualHeight = 600;
    WString Name;
    kxGameMenuItem* Root = nullptr;
    MenuStack Stack;
    std::uint8_t Visible = 0;
    std::uint8_t ShowCursor = 0;
};

// Opens a menu file on a stack: items already on it move to the top; when one of them replaces the
// current menu (kxMenuSwitchMessage's ReplaceCount) every current entry is deactivated first.
void SwitchMenu(const WString& name, MenuStack& stack);
// The same for the menu named by "Link", with "FadeStart", "FadeEnd", "FadeSpeed" (1 when absent) and
// "NoCache" (a non-zero value loads without the cache).
void SwitchMenuWithFade(const VarTree& params, MenuStack& stack);
// True when the item or one below it (in panels, dialogs, item lists and offset groups) is a button
// that runs functions on a click or a double click.
bool HasClickableItem(kxGameMenuItem* item);
// Removes the first entry that is the item; false when absent.
bool RemoveFromStack(MenuStack& stack, kxGameMenuItem* item);
// The index of the item's entry, -1 when absent.
std::int32_t FindListenerIndex(const MenuStack& stack, const kxGameMenuItem* item);

// The front end's menu instance; set by the game flow, null until then.
extern GameMenu* MainGameMenu;
// The program's main menu, which the game flow also knows as its global game menu: the one CREATEMENU
// makes and MENUENABLED shows or hides.
extern GameMenu* MainMenu;

// CREATEMENU: a menu of "<menuName>.kxMenu" with the cursor shown becomes MainMenu; the one before
// stays alive. The menus made here belong to the menu store.
GameMenu* CreateMainMenu(const WString& menuName);
// The same on a menu file name as given (no extension added).
GameMenu* CreateMainMenuOnFile(const WString& fileName);
// MENUENABLED: MainMenu's Visible; nothing without a main menu.
void SetMainMenuEnabled(bool enabled);
// The release step: the menus CREATEMENU made, then the items made from files, then the idle pooled
// buffers of the video device; the caches empty and both menu pointers become null.
void FreeMenus();
