#include "game/HUD.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/console/ConsoleCommand.h"
#include "core/input/InputSystem.h"
#include "game/GameRoot.h"
#include "render/RenderPassContext.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <atomic>

const RegistryName kxHUDName("kxHUD");

namespace {

kxHUD* currentHud = nullptr;

// The input device's code of Scroll Lock.
constexpr std::uint32_t KEY_SCROLL_LOCK = 70;
// The step that finishes a new menu's opening transitions.
constexpr float OPENING_STEP = 10.0f;

float StepOf(const void* payload, std::uint32_t size) {
    return payload != nullptr && size >= sizeof(float) ? *static_cast<const float*>(payload) : 0.0f;
}

// A menu that reacts to clicks is fed the cursor and draws it; the others (the racing HUD while the
// player drives) neither see nor show it.
std::unique_ptr<GameMenu> MakeMenu(const WString& name) {
    RunMenuFirstUseHooks();
    // The menu's own load finds the same items in the cache.
    const bool clickable = HasClickableItem(LoadMenu(name, true, VarTree()));
    auto menu = std::make_unique<GameMenu>(name, clickable);
    menu->Visible = 1;
    return menu;
}

FunctionCommand hudRefreshCommand(u"HUDREFRESH", [](const WString&) {
    ClearMenuCache();
    if (currentHud != nullptr) {
        currentHud->Refresh();
    }
});

FunctionCommand printHudStackCommand(u"PRINTHUDSTACK", [](const WString&) {
    if (currentHud == nullptr) {
        return;
    }
    for (const WString& name : currentHud->MenuNames()) {
        LogPrintf("%s", name);
    }
});

} // namespace

kxHUD* CurrentHUD() {
    return currentHud;
}

bool HudEnabled() {
    const VarEntry& entry = ConsoleVariables.Get(u"HUDEnabled");
    return !entry.isSet || ToInt(entry.value) != 0;
}

kxHUD::kxHUD() {
    HandlerTable<kxHUD>::Get().FillOnce([](HandlerTable<kxHUD>& table) {
        table.Add(kxGameResetName.id, [](kxHUD& self, void*, std::uint32_t, std::uint32_t) { self.Clear(); });
        table.Add(kxUserInputName.id, [](kxHUD& self, void* payload, std::uint32_t size, std::uint32_t) {
            self.Input(StepOf(payload, size));
        });
        table.Add(kxUpdateName.id, [](kxHUD& self, void* payload, std::uint32_t size, std::uint32_t) {
            self.Update(StepOf(payload, size));
        });
        table.Add(kxRenderName.id, [](kxHUD& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (payload != nullptr && size >= sizeof(RenderPassContext)) {
                self.Render(*static_cast<const RenderPassContext*>(payload));
            }
        });
        // The engine's own map keeps a name's first command, so this runs once per process.
        Engine.AddCommand(&hudRefreshCommand);
        Engine.AddCommand(&printHudStackCommand);
    });
    currentHud = this;
}

kxHUD::~kxHUD() {
    if (currentHud == this) {
        currentHud = nullptr;
    }
}

void kxHUD::Push(const WString& menuName) {
    kxHUD* hud = currentHud;
    if (hud == nullptr || Engine.video == nullptr) {
        return;
    }
    if (kxGameRoot* root = CurrentGameRoot(); root != nullptr && root->replay != nullptr) {
        return;
    }
    std::unique_ptr<GameMenu> menu = MakeMenu(menuName);
    menu->Update(OPENING_STEP, 0);
    hud->menus.push_back(std::move(menu));
}

void kxHUD::Remove(const WString& menuName) {
    kxHUD* hud = currentHud;
    if (hud == nullptr) {
        return;
    }
    for (auto menu = hud->menus.rbegin(); menu != hud->menus.rend(); ++menu) {
        if (EqualsNoCase((*menu)->Name, menuName) && !hud->IsRemoved(menu->get())) {
            if (hud->loopDepth > 0) {
                hud->removed.push_back(menu->get()); // freed once the loop is done with it
            } else {
                hud->menus.erase(std::next(menu).base());
            }
            return;
        }
    }
}

void kxHUD::Clear() {
    if (loopDepth > 0) {
        for (const std::unique_ptr<GameMenu>& menu : menus) {
            if (!IsRemoved(menu.get())) {
                removed.push_back(menu.get());
            }
        }
        return;
    }
    menus.clear();
    removed.clear();
}

bool kxHUD::IsRemoved(const GameMenu* menu) const {
    return std::find(removed.begin(), removed.end(), menu) != removed.end();
}

template <typename Step>
void kxHUD::ForEachMenu(Step step) {
    // A menu's input or update may push or remove menus (Continue on the result panel ends the race
    // and takes the panel away): new menus join at the top, removed ones stay alive until the loop ends.
    ++loopDepth;
    for (std::size_t i = 0; i < menus.size(); ++i) {
        GameMenu* menu = menus[i].get();
        if (!IsRemoved(menu)) {
            step(*menu);
        }
    }
    if (--loopDepth == 0 && !removed.empty()) {
        const std::vector<GameMenu*> gone = std::move(removed);
        removed.clear();
        std::erase_if(menus, [&gone](const std::unique_ptr<GameMenu>& menu) {
            return std::find(gone.begin(), gone.end(), menu.get()) != gone.end();
        });
    }
}

void kxHUD::Input(float) {
    bool enabled = HudEnabled();
    if (Application.debugMode && Engine.input != nullptr && Engine.input->KeyWentDown(KEY_SCROLL_LOCK)) {
        enabled = !enabled;
        ConsoleVariables.Set(u"HUDEnabled", Format("%d", enabled ? 1 : 0));
    }
    if (!enabled) {
        return;
    }
    ForEachMenu([](GameMenu& menu) { menu.Input(); });
}

void kxHUD::Update(float dt) {
    if (!HudEnabled()) {
        return;
    }
    ForEachMenu([dt](GameMenu& menu) { menu.Update(dt, 0); });
}

void kxHUD::Render(const RenderPassContext& context) {
    if (context.pass != HUD_PASS || !HudEnabled()) {
        return;
    }
    // Each menu stretches its virtual screen over the whole back buffer (RESX x RESY).
    ForEachMenu([](GameMenu& menu) { menu.Render(0.0f, 0.0f); });
}

void kxHUD::Refresh() {
    for (std::unique_ptr<GameMenu>& menu : menus) {
        const WString name = menu->Name;
        menu = MakeMenu(name);
    }
}

std::vector<WString> kxHUD::MenuNames() const {
    std::vector<WString> names;
    names.reserve(menus.size());
    for (const std::unique_ptr<GameMenu>& menu : menus) {
        if (!IsRemoved(menu.get())) {
            names.push_back(menu->Name);
        }
    }
    return names;
}
