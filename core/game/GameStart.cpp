/*
 * Starts games and replays by obtaining a game root from the registered GameFlow and calling it. A
 * script game needs a root that already exists, while the quick game and the replay create one if
 * necessary. Those two also reset the root before they hand it new work.
 */
#include "core/game/GameStart.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"

#include <vector>

namespace {

constexpr std::uint32_t QUICK_GAME_PLAYERS = 32;

// The current game root, created when there is none; null (logged) when there is none to be had.
GameRoot* CurrentOrNewGameRoot(const char* caller) {
    GameFlow* flow = GetGameFlow();
    if (flow == nullptr) {
        LogPrintf("%S: the game is not built", caller);
        return nullptr;
    }
    GameRoot* root = flow->CurrentGameRoot();
    if (root == nullptr) {
        root = flow->CreateGameRoot();
    }
    if (root == nullptr) {
        LogPrintf("%S: there is no game root", caller);
    }
    return root;
}

} // namespace

bool StartScriptGame(const WString& scriptPath, std::uint32_t argument) {
    GameFlow* flow = GetGameFlow();
    GameRoot* root = flow != nullptr ? flow->CurrentGameRoot() : nullptr;
    if (root == nullptr) {
        LogPrintf("StartScriptGame: there is no game root");
        return false;
    }
    return root->StartGame(scriptPath, argument, true, true);
}

bool StartQuickGame(const WString& scriptPath) {
    GameRoot* root = CurrentOrNewGameRoot("StartQuickGame");
    if (root == nullptr) {
        return false;
    }
    // The quick game is these 32 players: a second start replaces them rather than adding 32 more.
    std::vector<PlayerSlot>& slots = root->PlayerSlots();
    slots.clear();
    // This reference is valid only until the next emplace_back, which may move the slots, so the
    // human player is completed before the loop.
    PlayerSlot& human = slots.emplace_back();
    human.name = u"Zemi";
    human.number = 0;
    human.SetAI(false);
    human.SetControl(ControlBlock(GetVarInt(ConsoleVariables.Get(u"ManualGear"), 0) != 0));
    // Starts at 1 because the human player is number 0, so each number equals its slot's index.
    for (std::uint32_t k = 1; k < QUICK_GAME_PLAYERS; ++k) {
        PlayerSlot& ai = slots.emplace_back();
        ai.name = u"AI";
        ai.number = k;
        ai.SetAI(true);
        ai.SetControl(ControlBlock(false));
    }
    // Comes before StartGame so that no earlier replay is still current when the new game begins.
    root->Reset();
    return root->StartGame(scriptPath, 1, true, true);
}

GameRoot* StartReplay(const WString& replayPath) {
    GameRoot* root = CurrentOrNewGameRoot("StartReplay");
    if (root == nullptr) {
        return nullptr;
    }
    // The reset releases the current replay, so it must precede SetCurrentReplay or it would
    // release the new one.
    root->Reset();
    // The flow cannot be null here, because the root came from it. If this fails, the root
    // remains, already reset.
    GameReplay* replay = GetGameFlow()->CreateReplay(replayPath, *root);
    if (replay == nullptr) {
        LogPrintf("StartReplay: %s could not be opened", replayPath);
        return nullptr;
    }
    root->SetCurrentReplay(replay);
    replay->Restart();
    return root;
}

int GetVarInt(const VarEntry& entry, int defaultValue) {
    return entry.isSet ? ToInt(entry.value) : defaultValue;
}
