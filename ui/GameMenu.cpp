/*
 * Runs menus as stacks of items loaded from menu files. A GameMenu puts its root item on its
 * stack, and its input, update and render calls become messages to the last entry. Switching loads
 * another file's items and pushes them on the caller's stack, so they take the messages from then
 * on. Menus hold plain pointers to items they do not own, so FreeMenus destroys the menus made
 * here first and the items after them.
 */
#include "ui/GameMenu.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/input/InputSystem.h"
#include "core/input/VirtualScreen.h"
#include "render/BufferPools.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "ui/Button.h"
#include "ui/GameMenuItem.h"
#include "ui/LinkFunctions.h"
#include "ui/MenuFile.h"
#include "ui/MultiList.h"
#include "ui/Offset.h"
#include "ui/Panel.h"

#include <algorithm>
#include <memory>
#include <vector>

GameMenu* MainGameMenu = nullptr;
GameMenu* MainMenu = nullptr;

namespace {

constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

std::vector<MenuFirstUseHook>& FirstUseHooks() {
    static std::vector<MenuFirstUseHook> hooks = {BuildMenuItemFactoryTable, RegisterLinkFunctions};
    return hooks;
}

bool firstUseHooksRan = false;

// Owns the menus behind MainMenu. Each has its own allocation, so plain pointers to them stay
// valid when the vector grows.
std::vector<std::unique_ptr<GameMenu>>& CreatedMenus() {
    static std::vector<std::unique_ptr<GameMenu>> menus;
    return menus;
}

VideoDevice* MenuDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

// The input system's cursor in the menu's virtual units: the cursor area scaled into the menu's size
// (the same numbers when they agree). False without an input system.
bool MenuCursor(const GameMenu& menu, float& outX, float& outY) {
    // The outputs are written only on success. With a cursor area 1600 wide and a menu 800 wide, a
    // cursor at 400 comes out as 400 x 800 / 1600 = 200.
    const std::int32_t* cursor = TheInputSystem != nullptr ? TheInputSystem->GetCursor() : nullptr;
    if (cursor == nullptr) {
        return false;
    }
    const VirtualScreen area = CursorArea();
    outX = static_cast<float>(static_cast<double>(cursor[0]) * menu.VirtualWidth / area.width);
    outY = static_cast<float>(static_cast<double>(cursor[1]) * menu.VirtualHeight / area.height);
    return true;
}

void SendDeactivate(MenuStack& stack, MessageHandler* entry) {
    kxMenuDeactivate payload;
    payload.Stack = &stack;
    payload.Item = MenuItemOf(entry);
    entry->HandleMessage(kxMenuDeactivateName.id, &payload, sizeof(payload), 0);
}

// With A and B on the stack and a file holding B and C, B is taken off, B and C get the switch
// message, A is deactivated if one of them raised ReplaceCount, and the stack ends as A, B, C,
// unless a handler changes it. Deactivated entries are not removed here, and no kxMenuActivate is
// sent.
void Switch(const WString& name, bool useCache, kxMenuSwitchMessage message, MenuStack& stack,
            const VarTree& params = VarTree()) {
    const MenuItemList items = LoadMenuItems(name, useCache, params);
    for (kxGameMenuItem* item : items) {
        // Must come before the deactivation loop: an item being reopened would otherwise get
        // kxMenuDeactivate while it is shown again.
        RemoveFromStack(stack, item);
    }
    message.Stack = &stack;
    message.ReplaceCount = 0;
    for (kxGameMenuItem* item : items) {
        item->HandleMessage(kxMenuSwitchMessageName.id, &message, sizeof(message), 0);
    }
    if (message.ReplaceCount != 0) {
        for (std::size_t i = 0; i < stack.size(); ++i) {
            SendDeactivate(stack, stack[i]);
        }
    }
    for (kxGameMenuItem* item : items) {
        stack.push_back(item);
    }
}

} // namespace

void RegisterMenuFirstUseHook(MenuFirstUseHook hook) {
    if (hook != nullptr) {
        FirstUseHooks().push_back(hook);
    }
}

void RunMenuFirstUseHooks() {
    if (firstUseHooksRan) {
        return;
    }
    // Set before the loop, so a nested call from a hook, say by making a menu, returns at once
    // instead of running the list again.
    firstUseHooksRan = true;
    // By index: a hook may register another.
    for (std::size_t i = 0; i < FirstUseHooks().size(); ++i) {
        FirstUseHooks()[i]();
    }
}

bool MenuFirstUseHooksRan() {
    return firstUseHooksRan;
}

GameMenu::GameMenu(const WString& name, bool showCursor) : Name(name) {
    RunMenuFirstUseHooks();
    VideoDevice* device = MenuDevice();
    // Root stays null here, and Input, Update, Render and RenderDirect test it and return, so the
    // object can still be called.
    if (device == nullptr) {
        return;
    }
    Root = LoadMenu(name, true, VarTree());
    // The stack is still empty, so no message goes out. Visible is left at 0: until the owner sets
    // it, Render draws neither items nor cursor.
    Close();
    if (Root != nullptr) {
        Stack.push_back(Root);
        Root->Activate(&Stack);
    }
    if (showCursor) {
        CursorTexture = device->LoadTexture(u"Mouse.KXT");
    }
    ShowCursor = showCursor ? 1 : 0;
    SpriteShader = device->LoadShader(u"kxSprite_AlphaCopy.KXS", VarTree());
    if (SpriteShader != nullptr && TheSpriteRenderer != nullptr) {
        SpriteShader->SetParent(TheSpriteRenderer);
    }
    const VirtualScreen size = VirtualScreenSize();
    VirtualWidth = size.width;
    VirtualHeight = size.height;
}

// Root and the stack entries are neither deleted nor deactivated: the items belong to the menu
// store and outlive the menu.
GameMenu::~GameMenu() {
    delete CursorTexture;
    delete SpriteShader;
}

void GameMenu::Close() {
    // A copy: an entry's deactivation may change the stack.
    const MenuStack entries = Stack;
    for (MessageHandler* entry : entries) {
        // An entry that an earlier handler took off the live stack still gets its message. The
        // clear afterwards also drops whatever a handler pushed meanwhile.
        SendDeactivate(Stack, entry);
    }
    Stack.clear();
    Visible = 0;
}

// Menus opened on top of the root are gone afterwards, and Visible is 0 from Close, so the owner
// must set it again to have the menu drawn.
void GameMenu::Reopen() {
    Close();
    if (Root != nullptr) {
        Stack.push_back(Root);
        Root->Activate(&Stack);
    }
}

void GameMenu::Input() {
    if (Root == nullptr || Stack.empty()) {
        return;
    }
    kxGameMenuInput payload;
    payload.Stack = &Stack;
    payload.Time = Engine.time;
    payload.Inside = 1;
    float x = 0.0f;
    float y = 0.0f;
    // Without a cursor the message is still sent, with the payload's initial coordinates.
    if (ShowCursor != 0 && MenuCursor(*this, x, y)) {
        payload.X = payload.ScreenX = x;
        payload.Y = payload.ScreenY = y;
    }
    Stack.back()->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
}

void GameMenu::Update(float deltaTime, std::uint32_t userValue) {
    if (Root == nullptr) {
        return;
    }
    kxGameMenuUpdate payload;
    payload.Stack = &Stack;
    payload.DeltaTime = deltaTime;
    // The first update carries 0. The number also advances while the stack is empty, and wraps to
    // 0 after 4294967295.
    payload.Frame = FrameCounter++;
    payload.UserValue = userValue;
    if (!Stack.empty()) {
        Stack.back()->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    }
}

void GameMenu::Render(float offsetX, float offsetY) {
    VideoDevice* device = MenuDevice();
    SpriteRenderer* sprites = TheSpriteRenderer;
    if (Root == nullptr || device == nullptr || sprites == nullptr) {
        return;
    }
    TextureDesc description;
    description.format = PIXEL_A8R8G8B8;
    description.width = description.textureWidth = static_cast<std::uint32_t>(VirtualWidth);
    description.height = description.textureHeight = static_cast<std::uint32_t>(VirtualHeight);
    description.mipLevels = 1;
    description.renderTarget = 1;
    VideoResource* target = AcquireTextureBuffer(device, description);
    VideoResource* depth =
        AcquireDepthStencilBuffer(device, {VirtualWidth, VirtualHeight}, PIXEL_D24S8, false, 0, 0);
    if (target == nullptr) {
        ReleasePooledBuffer(depth);
        return;
    }
    device->PushRenderTarget(target, 0);
    device->PushDepthStencil(depth, 0);
    // A pooled buffer may hold an earlier picture. Clearing to alpha 0 also leaves no colour or
    // cover where no item draws.
    device->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, Colour4{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0);
    const FloatRect area = {0.0f, 0.0f, static_cast<float>(VirtualWidth), static_cast<float>(VirtualHeight)};
    sprites->SetClip(sprites, area, 0.0f, 1.0f);
    // A hidden menu sends no render message, yet the cleared target is still drawn over the back
    // buffer below.
    if (Visible != 0 && !Stack.empty()) {
        kxGameMenuRender payload;
        payload.Stack = &Stack;
        payload.OffsetX = offsetX;
        payload.OffsetY = offsetY;
        Stack.back()->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
    // Items may have changed the clip while drawing; the cursor needs the whole area again.
    sprites->SetClip(sprites, area, 0.0f, 1.0f);
    float x = 0.0f;
    float y = 0.0f;
    if (Visible != 0 && ShowCursor != 0 && CursorTexture != nullptr && MenuCursor(*this, x, y)) {
        const FloatRect source = GetTextureRect(*CursorTexture);
        // The texture is drawn at its own size with its top left corner on the cursor: 32 wide at
        // x = 100 covers 100 to 132.
        sprites->DrawSprite(CursorTexture, source,
                            {x, y, x + source.right - source.left, y + source.bottom - source.top}, WHITE,
                            SpriteRenderer::alphaShader);
    }
    // The target must be off the device before it is read as a texture, and the last draw has to
    // land in what was bound before.
    device->PopRenderTarget();
    device->PopDepthStencil();
    const auto width = static_cast<float>(device->backBufferWidth);
    const auto height = static_cast<float>(device->backBufferHeight);
    sprites->SetClip(sprites, {0.0f, 0.0f, width, height}, 0.0f, 1.0f);
    sprites->DrawSprite(target, GetTextureRect(*target), {0.0f, 0.0f, width, height}, WHITE, SpriteShader);
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(target);
}

// Does not look at Visible and draws no cursor. The virtual size set on the shared renderer has to
// be cleared at the end, or it would still apply to later sprites.
void GameMenu::RenderDirect(kxGameMenuItem* selected) {
    SpriteRenderer* sprites = TheSpriteRenderer;
    if (Root == nullptr || sprites == nullptr) {
        return;
    }
    const auto width = static_cast<float>(VirtualWidth);
    const auto height = static_cast<float>(VirtualHeight);
    sprites->SetClip(sprites, {0.0f, 0.0f, width, height}, 0.0f, 1.0f);
    sprites->SetVirtualSize(width, height);
    if (!Stack.empty()) {
        kxGameMenuRender payload;
        payload.Stack = &Stack;
        payload.Selected = selected;
        payload.Red = 1.0f;
        payload.Green = 0.0f;
        payload.Blue = 0.0f;
        payload.AlphaTint = 0.5f;
        Stack.back()->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
    sprites->ClearVirtualSize();
}

// Depth first, stopping at the first hit. A button without click functions goes on to the
// container tests, and a null child counts as not clickable.
bool HasClickableItem(kxGameMenuItem* item) {
    if (item == nullptr) {
        return false;
    }
    if (item->IsA(kxButtonName.id)) {
        const auto* button = static_cast<const kxButton*>(item);
        if (!button->ClickedFunctions.empty() || !button->DoubleClickedFunctions.empty()) {
            return true;
        }
    }
    const std::vector<kxGameMenuItem*>* children = nullptr;
    if (item->IsA(kxPanelName.id)) { // dialogs are panels
        children = &static_cast<kxPanel*>(item)->Children;
    } else if (item->IsA(kxMultiListName.id)) {
        children = &static_cast<kxMultiList*>(item)->ItemArea.Children;
    } else if (item->IsA(kxOffsetName.id)) {
        children = &static_cast<kxOffset*>(item)->Children;
    }
    return children != nullptr && std::any_of(children->begin(), children->end(), HasClickableItem);
}

void SwitchMenu(const WString& name, MenuStack& stack) {
    Switch(name, true, kxMenuSwitchMessage{}, stack);
}

void SwitchMenuWithFade(const VarTree& params, MenuStack& stack) {
    kxMenuSwitchMessage message;
    message.FadeStart = params.Get(u"FadeStart").GetFloat(1.0f);
    message.FadeEnd = params.Get(u"FadeEnd").GetFloat(1.0f);
    message.FadeSpeed = params.Get(u"FadeSpeed").GetFloat(1.0f);
    const bool noCache = ToInt(params.Get(u"NoCache").value) != 0;
    // The set's other variables (such as TextKey) reach the opened menu's function bindings.
    Switch(params.Get(u"Link").value, !noCache, message, stack, params);
}

// Only the first of several equal entries goes. A null item is refused even if the stack held a
// null entry.
bool RemoveFromStack(MenuStack& stack, kxGameMenuItem* item) {
    const auto found = std::find(stack.begin(), stack.end(), static_cast<MessageHandler*>(item));
    if (item == nullptr || found == stack.end()) {
        return false;
    }
    stack.erase(found);
    return true;
}

std::int32_t FindListenerIndex(const MenuStack& stack, const kxGameMenuItem* item) {
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (item != nullptr && stack[i] == static_cast<const MessageHandler*>(item)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

GameMenu* CreateMainMenu(const WString& menuName) {
    return CreateMainMenuOnFile(Format("%s.kxMenu", menuName));
}

GameMenu* CreateMainMenuOnFile(const WString& fileName) {
    // An earlier main menu keeps its place in the list, so pointers to it stay valid until
    // FreeMenus.
    MainMenu = CreatedMenus().emplace_back(std::make_unique<GameMenu>(fileName, true)).get();
    return MainMenu;
}

void SetMainMenuEnabled(bool enabled) {
    if (MainMenu != nullptr) {
        // Only drawing depends on this: Input and Update do not test Visible, so a disabled menu
        // still reacts when its owner calls them.
        MainMenu->Visible = enabled ? 1 : 0;
    }
}

// The pointers go first, so nothing finds a dead menu through them, then the menus, then the cache
// and the items. The first-use flag is not reset, so a menu made later does not run the hooks
// again.
void FreeMenus() {
    MainMenu = nullptr;
    MainGameMenu = nullptr;
    CreatedMenus().clear();
    ClearMenuCache();
    MenuStore().clear();
    ResetMenuLoopReports();
    // The menus' off-screen targets went back to the pools each frame: free them with the device.
    if (VideoDevice* device = MenuDevice()) {
        device->ReleaseBufferPools(false);
    }
}
