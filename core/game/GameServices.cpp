#include "core/game/GameServices.h"

namespace {
GameFlow* gameFlow = nullptr;
StartTriggerWorldPathSetter worldPathSetter = nullptr;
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
