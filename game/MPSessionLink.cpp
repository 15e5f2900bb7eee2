/*
 * Supplies the defaults a multiplayer session starts from and the slot for the function that makes
 * one.
 */
#include "game/MPSessionLink.h"

#include "core/Engine.h"
#include "core/VarTree.h"

namespace {
constexpr std::uint32_t DEFAULT_HOST_NAME_TEXT = 1100015;
}

WString& DefaultHostName() {
    static WString name;
    static bool filled = false;
    // A flag marks the first use, not an empty text, so a name cleared through the returned
    // reference is not filled again.
    if (!filled) {
        filled = true;
        name = Engine.language.GetText(DEFAULT_HOST_NAME_TEXT);
    }
    return name;
}

MPServerInfo::MPServerInfo() {
    const WString id = ConsoleVariables.GetString(u"MPGameID", WString());
    gameId = static_cast<std::uint32_t>(ToInt(id, 0));
    name = DefaultHostName();
}

MPGameMessage DefaultGameDescription() {
    MPGameMessage game{};
    game.lapCount = MP_DEFAULT_LAP_COUNT;
    game.maxPlayers = 6;
    WriteWireText(game.hostName, DefaultHostName());
    return game;
}

MPSessionMaker& MPSessionFactory() {
    static MPSessionMaker maker = nullptr;
    return maker;
}
