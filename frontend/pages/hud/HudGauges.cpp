#include "frontend/pages/hud/HudFunctions.h"

std::unique_ptr<MessageHandler> MakeMenuRotator() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeMenuPosition() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePlayerSpeed() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePlayerRPM() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePlayerGear() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePlayerBoost() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePlayerCrosshair() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceWrongWay() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceConnectionInterrupted() {
    return nullptr;
}
