/*
 * Creates the menu functions of the results, high-score and replay pages and registers them by
 * address. It may run more than once: the static objects are built on the first run and registered
 * again on later ones, while the replay player list is made anew each time. The end-of-race hook
 * and the replay page opener are set last.
 */
#include "core/game/GameServices.h"
#include "frontend/pages/results/HighScoreFunctions.h"
#include "frontend/pages/results/ReplayFunctions.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "frontend/pages/results/ScoreLists.h"
#include "ui/MenuFuncRegistry.h"

#include <memory>
#include <vector>

void LoadHighScoreFunctions() {
    // Static because their addresses are handed out below and must stay valid after this function
    // returns.
    static kxHighscoresContinue highscoresContinue;
    static kxReplayProgress replayProgress;
    static kxReplayPause replayPause;
    static kxReplayIncSpeed replayIncSpeed;
    static kxReplayDecSpeed replayDecSpeed;
    static kxReplayRestart replayRestart;
    static kxRetryGame retryGame;
    static kxExitReplay exitReplay;
    static kxNearMissCount nearMissCount;
    static kxNearMissXP nearMissXP;
    static kxNearStuntCount nearStuntCount;
    static kxNearStuntXP nearStuntXP;
    static kxFineCount fineCount;
    static kxFineXP fineXP;
    static kxEarnedXP earnedXP;
    static kxEarnedCash earnedCash;
    // A new player list each run; the ones before stay alive for the menus that still hold them.
    static std::vector<std::unique_ptr<kxReplayView>> replayViews;

    RegisterMenuFunc(&TrackScores());
    RegisterMenuFunc(&PlayerScores());
    RegisterMenuFunc(&highscoresContinue);
    // Growth of the vector moves only the owning pointers, not the views, so addresses registered
    // in earlier runs stay good.
    replayViews.push_back(std::make_unique<kxReplayView>());
    RegisterMenuFunc(replayViews.back().get());
    RegisterMenuFunc(&replayProgress);
    RegisterMenuFunc(&replayPause);
    RegisterMenuFunc(&replayIncSpeed);
    RegisterMenuFunc(&replayDecSpeed);
    RegisterMenuFunc(&replayRestart);
    RegisterMenuFunc(&retryGame);
    RegisterMenuFunc(&exitReplay);
    RegisterMenuFunc(&nearMissCount);
    RegisterMenuFunc(&nearMissXP);
    RegisterMenuFunc(&nearStuntCount);
    RegisterMenuFunc(&nearStuntXP);
    RegisterMenuFunc(&fineCount);
    RegisterMenuFunc(&fineXP);
    RegisterMenuFunc(&earnedXP);
    RegisterMenuFunc(&earnedCash);
    SetEndRushRaceHook();
    RegisterReplayPageOpener(OpenReplayPage);
}
