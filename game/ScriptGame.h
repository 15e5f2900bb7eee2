#pragma once
// The game modes: kxGame, what every game mode holds (the current player, the HUD messages), and the
// script game, the one game-mode entity of every game's scene.

#include "core/objects/EngineObject.h"

class GameMLP;
class kxPlayer;

extern const RegistryName kxGameName;
extern const RegistryName kxScriptGameName;

class kxGame : public EngineObject<kxGame, MessageHandler, kxGameName> {
public:
    kxGame();
    ~kxGame() override;

    // The local player.
    kxPlayer* CurrentPlayer() const { return currentPlayer; }

    GameMLP* game = nullptr;
    kxPlayer* currentPlayer = nullptr;
};

class kxScriptGame : public EngineObject<kxScriptGame, kxGame, kxScriptGameName> {
public:
    explicit kxScriptGame(GameMLP& gameModule);
    ~kxScriptGame() override;
};
