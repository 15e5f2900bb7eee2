#include "game/MPSessionLink.h"

#include "core/Engine.h"
#include "core/VarTree.h"

namespace {
constexpr std::uint32_t LOCAL_PLAYER_NAME_TEXT = 1100015;
}

MPServerInfo::MPServerInfo() {
    const WString id = ConsoleVariables.GetString(u"MPGameID", WString());
    gameId = static_cast<std::uint32_t>(ToInt(id, 0));
    name = Engine.language.GetText(LOCAL_PLAYER_NAME_TEXT);
}

MPGameMessage DefaultGameDescription() {
    MPGameMessage game{};
    game.version = MP_GAME_VERSION;
    game.maxPlayers = 6;
    return game;
}

MPSessionMaker& MPSessionFactory() {
    static MPSessionMaker maker = nullptr;
    return maker;
}
