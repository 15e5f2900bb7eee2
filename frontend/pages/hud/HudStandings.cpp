#include "frontend/pages/hud/HudFunctions.h"

std::unique_ptr<MessageHandler> MakePlayerRacePos() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakePlayerRaceLap() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceTime() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceNextPlayer() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRacePrevPlayer() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsHelpLine() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsName() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsPlace() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsTopSpeed() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsFastestLap() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsTotalTime() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsPrevCar() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsNextCar() {
    return nullptr;
}

std::unique_ptr<MessageHandler> MakeRaceResultsContinue() {
    return nullptr;
}
