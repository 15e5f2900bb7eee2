#pragma once
// kxHUD: the in-game HUD, a stack of menus drawn over the game (bottom first). The game world makes one
// when it is initialised with a display and adds it to the game's scene; the newest HUD is the current
// one, which the drivers, the finish and the script commands push their menus on and remove them from
// by name. Owns its menus. Main thread.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "core/objects/EngineObject.h"

#include <memory>
#include <vector>

class GameMenu;
struct RenderPassContext;

extern const RegistryName kxHUDName;

class kxHUD : public EngineObject<kxHUD, MessageHandler, kxHUDName> {
public:
    // The render pass in which the menus are drawn.
    static constexpr std::int32_t HUD_PASS = 30;

    // Becomes the current HUD; the first one also adds HUDREFRESH and PRINTHUDSTACK to the engine's
    // command map.
    kxHUD();
    // Clears the current-HUD pointer when it names this HUD; frees the menus.
    ~kxHUD() override;
    kxHUD(const kxHUD&) = delete;
    kxHUD& operator=(const kxHUD&) = delete;

    // On the current HUD (nothing without one): while the game root plays no replay and a video device
    // exists, a menu of that name, enabled and updated once by 10 s, goes on top of the stack. A menu
    // with an item that reacts to clicks gets the cursor and draws it.
    static void Push(const WString& menuName);
    // On the current HUD: takes the topmost menu of that name (ignoring case) off the stack; nothing
    // when none is there. During the HUD's input or update it leaves the stack when that loop ends.
    static void Remove(const WString& menuName);

    // kxGameReset: every menu is destroyed (during the input or update loop, when it ends).
    virtual void Clear();
    // kxUserInput: the Scroll Lock switch in debug mode, then each menu's input while HUDEnabled is on.
    virtual void Input(float dt);
    // kxUpdate: each menu's update while HUDEnabled is on.
    virtual void Update(float dt);
    // kxRender: the menus in the HUD pass while HUDEnabled is on.
    virtual void Render(const RenderPassContext& context);

    // HUDREFRESH: each menu replaced in place by a fresh, enabled one of the same name.
    void Refresh();
    // The menus' names, bottom first.
    std::vector<WString> MenuNames() const;

    std::vector<std::unique_ptr<GameMenu>> menus;

private:
    // The step for each menu not taken away, bottom first; removals wait until the outermost loop ends.
    template <typename Step>
    void ForEachMenu(Step step);
    bool IsRemoved(const GameMenu* menu) const;

    std::int32_t loopDepth = 0;
    std::vector<GameMenu*> removed; // still in menus until the loop ends
};

// The newest HUD, null when there is none.
kxHUD* CurrentHUD();

// HUDEnabled: unset counts as on.
bool HudEnabled();
