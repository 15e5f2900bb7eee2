#include "frontend/pages/hud/HudFunctions.h"
#include "ui/MenuFuncRegistry.h"

#include <vector>

void LoadRacingHudFunctions() {
    static const HudFunctionMaker makers[] = {
        MakeMenuRotator,
        MakeMenuPosition,
        MakePlayerSpeed,
        MakePlayerRPM,
        MakePlayerGear,
        MakePlayerBoost,
        MakePlayerMirror,
        MakePlayerMap,
        MakePlayerCrosshair,
        MakePlayerRacePos,
        MakePlayerRaceLap,
        MakeRaceTime,
        MakeRacePlayers,
        MakeRaceNextPlayer,
        MakeRacePrevPlayer,
        MakeRaceWrongWay,
        MakeRaceResultsHelpLine,
        MakeRaceResultsName,
        MakeRaceResultsPlace,
        MakeRaceResultsTopSpeed,
        MakeRaceResultsFastestLap,
        MakeRaceResultsTotalTime,
        MakeRaceResultsPrevCar,
        MakeRaceResultsNextCar,
        MakeRaceResultsContinue,
        MakeRaceConnectionInterrupted,
        MakeRaceBonus,
        MakePauseFunc,
        MakeHUDMessage,
        // The items of the car and of the race hide without them.
        MakePlayerInCar,
        MakePlayerInRace,
    };
    // Kept until the process ends and never destroyed: a function's destructor could otherwise run at
    // exit after the pools and registries it reaches.
    static auto* kept = new std::vector<std::unique_ptr<MessageHandler>>();
    for (HudFunctionMaker make : makers) {
        kept->push_back(make());
        RegisterMenuFunc(kept->back().get());
    }
}
