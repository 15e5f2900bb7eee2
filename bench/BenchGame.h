#pragma once
// The benchmarks' local game: a game of the program's game root (the game flow service registered) on
// a world, loaded step by step, with the script "Scripts\Bench.kxScript", which no data folder holds.

#include "core/EngineString.h"
#include "core/game/GameServices.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"

#include <memory>

// The current game, if any, is deleted first. Null when the world does not load.
inline GameMLP* StartBenchGame(const WString& world) {
    GetGameFlow()->DeleteCurrentGame();
    auto* root = static_cast<kxGameRoot*>(GetGameFlow()->CreateGameRoot());
    root->game = std::make_unique<GameMLP>(*root, world, u"Scripts\\Bench.kxScript");
    GameMLP* game = root->game.get();
    for (int i = 0; i < 1000 && !game->IsLoaded(); ++i) {
        game->LoadStep();
    }
    return game->IsLoaded() && game->scene != nullptr ? game : nullptr;
}
