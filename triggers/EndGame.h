#pragma once
// Hands control back to the menus: ends a hosted network game, points the global menu at MenuName
// (making it when there is none) and lets Escape open it. Acts also while disabled; while a replay
// rebuilds its game (ReplayRestarting) it only fires its targets. Runs on the thread of its game; the
// menu and MenuAccess change on the main thread (at once there, else at the end of its next frame).

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>

extern const RegistryName kxEndGameName;

class kxEndGame : public EngineObject<kxEndGame, kxTrigger, kxEndGameName> {
public:
    kxEndGame();

    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    // MenuName from content version 49 on.
    void Load(SerialReader& reader) override;

    // The global menu's enabled flag.
    std::uint8_t Success = 0;
    // The game root's menuEnabled flag: set, the game runs on under the menu.
    std::uint8_t Silent = 0;
    WString MenuName;
};
