/*
 * Keeps three process-wide pointers, each replaced by its register function and returned by its
 * getter, which gives null until something is registered; there is no locking.
 */
#include "core/game/GameServices.h"

namespace {
GameFlow* gameFlow = nullptr;
StartTriggerWorldPathSetter worldPathSetter = nullptr;
ReplayPageOpener replayPageOpener = nullptr;
} // namespace

void RegisterGameFlow(GameFlow* flow) {
    gameFlow = flow;
}

GameFlow* GetGameFlow() {
    return gameFlow;
}

void RegisterStartTriggerWorldPath(StartTriggerWorldPathSetter setter) {
    worldPathSetter = setter;
}

StartTriggerWorldPathSetter GetStartTriggerWorldPath() {
    return worldPathSetter;
}

void RegisterReplayPageOpener(ReplayPageOpener opener) {
    replayPageOpener = opener;
}

ReplayPageOpener GetReplayPageOpener() {
    return replayPageOpener;
}
