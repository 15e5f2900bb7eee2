/*
 * Turns the last finish of FinishList into a line of text each time a menu asks for it. The
 * handler takes the finish, DemoRaceResultLine picks the racer's entry and formats it, and nothing
 * is kept between two requests.
 */
#include "app/DemoRaceResult.h"

#include "core/Format.h"
#include "core/objects/EngineObject.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "game/race/Finish.h"
#include "game/race/RaceStandings.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"

const RegistryName kxDemoRaceResultName("kxDemoRaceResult");

namespace {

class kxDemoRaceResult : public EngineObject<kxDemoRaceResult, MessageHandler, kxDemoRaceResultName> {
public:
    kxDemoRaceResult() {
        HandlerTable<kxDemoRaceResult>::Get().FillOnce([](HandlerTable<kxDemoRaceResult>& table) {
            table.Add(kxMenuTextName.id, SizedHandler<kxDemoRaceResult, kxMenuText, &kxDemoRaceResult::Text>);
        });
    }
    void Text(kxMenuText& text) {
        text.Text = FinishList().empty() ? WString() : DemoRaceResultLine(*FinishList().back());
    }
};

} // namespace

WString DemoRaceResultLine(const kxFinish& finish) {
    // 0 means that no driven entity is known, so the search by id skips it.
    std::uint32_t local = 0;
    GameMLP* game = finish.Game();
    if (game != nullptr && game->scriptGame != nullptr && game->scriptGame->CurrentPlayer() != nullptr) {
        local = game->scriptGame->CurrentPlayer()->current;
    }
    const RaceResultEntry* found = nullptr;
    for (const RaceResultEntry& entry : finish.entries) {
        if (local != 0 && entry.id == local) {
            found = &entry;
            break;
        }
    }
    for (const RaceResultEntry& entry : finish.entries) {
        // The test for null keeps a match by id, and otherwise the first player-driven entry.
        if (found == nullptr && entry.playerDriven != 0) {
            found = &entry;
        }
    }
    // Places count from 0, so place 0 is shown as "1."; a negative place means none yet.
    if (found == nullptr || found->place < 0) {
        return WString();
    }
    // A finished racer shows the last split. One still racing, or without splits, shows the
    // finish's running GameTimer.
    const float time =
        found->finished != 0 && !found->splits.empty() ? found->splits.back() : finish.GameTimer;
    return FormatW(u"%d. %s", found->place + 1, FormatRaceTime(time));
}

void RegisterDemoRaceResult() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    static kxDemoRaceResult function;
    RegisterMenuFunc(&function);
}
