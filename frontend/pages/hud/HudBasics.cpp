#include "frontend/pages/hud/HudFunctions.h"

std::unique_ptr<MessageHandler> MakeRaceBonus() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePauseFunc() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeHUDMessage() {
    return nullptr;
}
