#include "game/ScriptGame.h"

const RegistryName kxGameName("kxGame");
const RegistryName kxScriptGameName("kxScriptGame");

kxGame::kxGame() = default;

kxGame::~kxGame() = default;

kxScriptGame::kxScriptGame(GameMLP& gameModule) {
    game = &gameModule;
}

kxScriptGame::~kxScriptGame() = default;
