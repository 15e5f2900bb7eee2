#include "frontend/pages/hud/HudFunctions.h"

std::unique_ptr<MessageHandler> MakePlayerMap() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRacePlayers() {
    return nullptr;
}
