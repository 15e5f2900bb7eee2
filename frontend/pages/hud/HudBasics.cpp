#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/ScriptGame.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuMessages.h"

const RegistryName kxRaceBonusName("kxRaceBonus");
const RegistryName kxPauseFuncName("kxPauseFunc");
const RegistryName kxHUDMessageName("kxHUDMessage");

namespace {

// A bonus display that shows nothing: the item stays where its file put it.
class kxRaceBonus : public MenuFunction<kxRaceBonus, MessageHandler, kxRaceBonusName> {
public:
    virtual void OnPos(kxMenuPos&) {}

    using Slots = MenuSlots<MenuSlot<kxMenuPosName, &kxRaceBonus::OnPos>>;
};

// The pause button and the pause overlay of a game without network.
class kxPauseFunc : public MenuFunction<kxPauseFunc, MessageHandler, kxPauseFuncName> {
public:
    // "Pause" non-zero pauses, 0 resumes; without it the paused flag turns over.
    virtual void OnClicked(kxMenuClicked& payload) {
        GameMLP* game = HudGame();
        if (game == nullptr) {
            return;
        }
        const VarEntry& pause = payload.Params.Get(u"Pause");
        if (pause.isSet) {
            game->paused = ToInt(pause.value) != 0 ? 1 : 0;
        } else {
            game->paused = game->paused != 0 ? 0 : 1;
        }
    }
    // Enabled only while the game root has neither a server nor a client link.
    virtual void OnEnabled(kxMenuEnabled& payload) {
        kxGameRoot* root = CurrentGameRoot();
        if (root != nullptr) {
            payload.Enabled = root->IsLocal() ? 1 : 0;
        }
    }
    // The alpha follows the game's pause fade.
    virtual void OnColor(kxMenuColor& payload) {
        if (GameMLP* game = HudGame()) {
            payload.A *= game->pauseFade;
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxPauseFunc::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxPauseFunc::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxPauseFunc::OnColor>>;
};

// The game mode's first message, or nothing while it has none.
class kxHUDMessage : public MenuFunction<kxHUDMessage, MessageHandler, kxHUDMessageName> {
public:
    virtual void OnText(kxMenuText& payload) {
        GameMLP* game = HudGame();
        if (game == nullptr || game->scriptGame == nullptr) {
            return;
        }
        const std::vector<GameMessage>& messages = game->scriptGame->messages;
        payload.Text = messages.empty() ? WString() : messages.front().text;
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxHUDMessage::OnText>>;
};

} // namespace

const HudFunctionMaker MakeRaceBonus = MakeMenuFunction<kxRaceBonus>;
const HudFunctionMaker MakePauseFunc = MakeMenuFunction<kxPauseFunc>;
const HudFunctionMaker MakeHUDMessage = MakeMenuFunction<kxHUDMessage>;
