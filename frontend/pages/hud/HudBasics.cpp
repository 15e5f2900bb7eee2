#include "core/objects/EngineObject.h"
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
class kxRaceBonus : public EngineObject<kxRaceBonus, MessageHandler, kxRaceBonusName> {
public:
    kxRaceBonus() {
        HandlerTable<kxRaceBonus>::Get().FillOnce([](HandlerTable<kxRaceBonus>& table) {
            table.Add(kxMenuPosName.id, &DispatchMenuMessage<kxRaceBonus, kxMenuPos, &kxRaceBonus::OnPos>);
        });
    }
    virtual void OnPos(kxMenuPos&) {}
};

// The pause button and the pause overlay of a game without network.
class kxPauseFunc : public EngineObject<kxPauseFunc, MessageHandler, kxPauseFuncName> {
public:
    kxPauseFunc() {
        HandlerTable<kxPauseFunc>::Get().FillOnce([](HandlerTable<kxPauseFunc>& table) {
            using T = kxPauseFunc;
            table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::OnClicked>);
            table.Add(kxMenuEnabledName.id, &DispatchMenuMessage<T, kxMenuEnabled, &T::OnEnabled>);
            table.Add(kxMenuColorName.id, &DispatchMenuMessage<T, kxMenuColor, &T::OnColor>);
        });
    }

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
};

// The game mode's first message, or nothing while it has none.
class kxHUDMessage : public EngineObject<kxHUDMessage, MessageHandler, kxHUDMessageName> {
public:
    kxHUDMessage() {
        HandlerTable<kxHUDMessage>::Get().FillOnce([](HandlerTable<kxHUDMessage>& table) {
            table.Add(kxMenuTextName.id,
                      &DispatchMenuMessage<kxHUDMessage, kxMenuText, &kxHUDMessage::OnText>);
        });
    }
    virtual void OnText(kxMenuText& payload) {
        GameMLP* game = HudGame();
        if (game == nullptr || game->scriptGame == nullptr) {
            return;
        }
        const std::vector<GameMessage>& messages = game->scriptGame->messages;
        payload.Text = messages.empty() ? WString() : messages.front().text;
    }
};

} // namespace

std::unique_ptr<MessageHandler> MakeRaceBonus() {
    return std::make_unique<kxRaceBonus>();
}

std::unique_ptr<MessageHandler> MakePauseFunc() {
    return std::make_unique<kxPauseFunc>();
}

std::unique_ptr<MessageHandler> MakeHUDMessage() {
    return std::make_unique<kxHUDMessage>();
}
