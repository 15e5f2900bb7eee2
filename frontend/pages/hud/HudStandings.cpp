// The race HUD's standings (own place, lap, race time, the racers just ahead and behind) and the result
// panel (names, place word, times, top speed, help line, the camera buttons and the way on to the high
// scores). All of them read the current finish; only the camera buttons and Continue change anything.

#include "cars/Car.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/drivers/EntityCamera.h"
#include "game/race/Finish.h"
#include "game/race/RaceStandings.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuMessages.h"

#include <cstdint>

namespace {

const RegistryName kxPlayerRacePosName("kxPlayerRacePos");
const RegistryName kxPlayerRaceLapName("kxPlayerRaceLap");
const RegistryName kxRaceTimeName("kxRaceTime");
const RegistryName kxRaceNextPlayerName("kxRaceNextPlayer");
const RegistryName kxRacePrevPlayerName("kxRacePrevPlayer");
const RegistryName kxRaceResultsHelpLineName("kxRaceResultsHelpLine");
const RegistryName kxRaceResultsNameFuncName("kxRaceResultsName");
const RegistryName kxRaceResultsPlaceName("kxRaceResultsPlace");
const RegistryName kxRaceResultsTopSpeedName("kxRaceResultsTopSpeed");
const RegistryName kxRaceResultsFastestLapName("kxRaceResultsFastestLap");
const RegistryName kxRaceResultsTotalTimeName("kxRaceResultsTotalTime");
const RegistryName kxRaceResultsPrevCarName("kxRaceResultsPrevCar");
const RegistryName kxRaceResultsNextCarName("kxRaceResultsNextCar");
const RegistryName kxRaceResultsContinueName("kxRaceResultsContinue");
const RegistryName kxPlayerInRaceName("kxPlayerInRace");

constexpr std::uint32_t HELP_LINE_TEXT = 60020;
constexpr std::uint32_t CLIENT_HELP_LINE_TEXT = 60021;
constexpr std::uint32_t TOP_SPEED_TEXT = 60022;
constexpr std::int32_t FIRST_PLACE_TEXT = 160010;
// Added to PlaceKey for the last place.
constexpr std::int32_t LAST_PLACE_OFFSET = 22;

std::int32_t EntryCount(const kxFinish& finish) {
    return static_cast<std::int32_t>(finish.entries.size());
}

// The racer ahead (step -1) or behind (step 1) of the local one: its place and name, or the gap.
void NeighbourText(kxMenuText& payload, std::int32_t step) {
    kxFinish* finish = FindCurrentFinish();
    if (finish == nullptr || finish->GameTimer < 0.0f) {
        return;
    }
    RaceResultEntry* local = LocalEntry(finish);
    if (local == nullptr) {
        return;
    }
    const std::int32_t place = local->place;
    if ((step < 0 && place == 0) || (step > 0 && place == EntryCount(*finish) - 1)) {
        return;
    }
    const std::int32_t index = EntryIndexAtPlace(*finish, place + step);
    RaceResultEntry* other = EntryAt(*finish, index);
    if (other == nullptr) {
        return;
    }
    if (HudIntParam(payload.Params, u"Time", 0) == 1) {
        const float gap = step < 0 ? local->standingsTime - other->standingsTime
                                   : other->standingsTime - local->standingsTime;
        payload.Text = FormatRaceTime(gap);
        return;
    }
    if (EntryEntity(*finish, *other) == nullptr) {
        return;
    }
    payload.Text = FormatW(u"%d. %s", other->place + 1, finish->GetResultName(index));
}

// The entry the result item shows: sel of the local entry and the item's Index; -1 for none.
std::int32_t RowEntry(const kxFinish& finish, const VarTree& params) {
    return SelectedEntry(finish.FindLocalResult(), HudIntParam(params, u"Index", 0), EntryCount(finish));
}

// The game camera follows the entry's car in mode 0.
void WatchEntry(kxFinish& finish, std::int32_t index) {
    GameMLP* game = finish.Game();
    RaceResultEntry* entry = EntryAt(finish, index);
    if (game == nullptr || game->camera == nullptr || entry == nullptr ||
        EntryEntity(finish, *entry) == nullptr) {
        return;
    }
    game->camera->target = entry->id;
    game->camera->SetMode(0);
}

// Steps from the watched entry to the next (+1) or previous (-1) one still racing, wrapping, at most
// once round the list; the camera moves when that is another entry than the watched one.
void StepCamera(std::int32_t step) {
    kxFinish* finish = FindCurrentFinish();
    if (finish == nullptr) {
        return;
    }
    const std::int32_t count = EntryCount(*finish);
    const std::int32_t watched = finish->FindCameraResult();
    if (count == 0 || (step < 0 && watched < 0)) {
        return;
    }
    std::int32_t index = watched;
    for (std::int32_t i = 0; i < count; ++i) {
        index = step > 0 ? (index + 1) % count : (index + count - 1) % count;
        if (finish->entries[static_cast<std::size_t>(index)].finished == 0) {
            if (index != watched) {
                WatchEntry(*finish, index);
            }
            return;
        }
    }
}

class kxPlayerRacePos : public MenuFunction<kxPlayerRacePos, MessageHandler, kxPlayerRacePosName> {
public:
    // The item's text as a format with (own place + 1, racers).
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        RaceResultEntry* local = LocalEntry(finish);
        if (local != nullptr) {
            payload.Text = FormatW(payload.Text, local->place + 1, EntryCount(*finish));
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerRacePos::OnText>>;
};

class kxPlayerRaceLap : public MenuFunction<kxPlayerRaceLap, MessageHandler, kxPlayerRaceLapName> {
public:
    // The item's text as a format with (current lap, lap count); the lap never passes the count.
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        RaceResultEntry* local = LocalEntry(finish);
        if (local == nullptr) {
            return;
        }
        const auto lapCount = static_cast<std::int32_t>(finish->LapCount);
        std::int32_t lap = static_cast<std::int32_t>(local->laps) + 1;
        if (lap > lapCount) {
            lap = lapCount;
        }
        payload.Text = FormatW(payload.Text, lap, lapCount);
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerRaceLap::OnText>>;
};

class kxRaceTime : public MenuFunction<kxRaceTime, MessageHandler, kxRaceTimeName> {
public:
    virtual void OnText(kxMenuText& payload) {
        if (kxFinish* finish = FindCurrentFinish()) {
            payload.Text = FormatRaceTime(finish->GameTimer);
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceTime::OnText>>;
};

class kxRaceNextPlayer : public MenuFunction<kxRaceNextPlayer, MessageHandler, kxRaceNextPlayerName> {
public:
    // "%d. %s" of the racer one place ahead, or with Time 1 the gap to him.
    virtual void OnText(kxMenuText& payload) { NeighbourText(payload, -1); }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceNextPlayer::OnText>>;
};

class kxRacePrevPlayer : public MenuFunction<kxRacePrevPlayer, MessageHandler, kxRacePrevPlayerName> {
public:
    // "%d. %s" of the racer one place behind, or with Time 1 the gap to him.
    virtual void OnText(kxMenuText& payload) { NeighbourText(payload, 1); }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRacePrevPlayer::OnText>>;
};

class kxRaceResultsHelpLine
    : public MenuFunction<kxRaceResultsHelpLine, MessageHandler, kxRaceResultsHelpLineName> {
public:
    // A network client's help line, else the local one.
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        if (LocalEntry(finish) == nullptr) {
            return;
        }
        GameMLP* game = finish->Game();
        const bool client = game != nullptr && game->context != nullptr && game->context->IsClientOnly();
        payload.Text = Engine.language.GetText(client ? CLIENT_HELP_LINE_TEXT : HELP_LINE_TEXT);
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceResultsHelpLine::OnText>>;
};

// Not named kxRaceResultsName in C++: that is the finish's message name.
class kxRaceResultsNameFunc
    : public MenuFunction<kxRaceResultsNameFunc, MessageHandler, kxRaceResultsNameFuncName> {
public:
    // The racer's name of the watched car (Camera not 0) or of the selected entry.
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        if (LocalEntry(finish) == nullptr) {
            return;
        }
        const std::int32_t index = HudIntParam(payload.Params, u"Camera", 0) != 0
                                       ? finish->FindCameraResult()
                                       : RowEntry(*finish, payload.Params);
        RaceResultEntry* entry = EntryAt(*finish, index);
        if (entry != nullptr && EntryEntity(*finish, *entry) != nullptr) {
            payload.Text = finish->GetResultName(index);
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceResultsNameFunc::OnText>>;
};

class kxRaceResultsPlace : public MenuFunction<kxRaceResultsPlace, MessageHandler, kxRaceResultsPlaceName> {
public:
    // The place word of the local racer: PlaceKey + place, PlaceKey + 22 for the last place.
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        RaceResultEntry* local = LocalEntry(finish);
        // Before the standings place the racer there is no place word.
        if (local == nullptr || local->place < 0) {
            return;
        }
        const std::int32_t base = HudIntParam(payload.Params, u"PlaceKey", FIRST_PLACE_TEXT);
        const std::int32_t key =
            local->place == EntryCount(*finish) - 1 ? base + LAST_PLACE_OFFSET : base + local->place;
        payload.Text = Engine.language.GetText(static_cast<std::uint32_t>(key));
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceResultsPlace::OnText>>;
};

class kxRaceResultsTopSpeed
    : public MenuFunction<kxRaceResultsTopSpeed, MessageHandler, kxRaceResultsTopSpeedName> {
public:
    // Text 60022 with the top speed x 0.36 x 0.75: 0.75 times the value.
    virtual void OnText(kxMenuText& payload) {
        if (const kxCar* car = SelectedCar(payload.Params)) {
            const double shown = static_cast<double>(car->topSpeed) * static_cast<double>(0.36f) * 0.75;
            payload.Text = FormatW(Engine.language.GetText(TOP_SPEED_TEXT), shown);
        }
    }
    // The top speed x 0.36.
    virtual void OnValue(kxMenuValue& payload) {
        if (const kxCar* car = SelectedCar(payload.Params)) {
            payload.Value = car->topSpeed * 0.36f;
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceResultsTopSpeed::OnText>,
                            MenuSlot<kxMenuValueName, &kxRaceResultsTopSpeed::OnValue>>;

private:
    // The car of the selected entry; null when there is none or the entity is no car.
    static const kxCar* SelectedCar(const VarTree& params) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr) {
            return nullptr;
        }
        RaceResultEntry* entry = EntryAt(*finish, RowEntry(*finish, params));
        return entry != nullptr ? EntryCar(*finish, *entry) : nullptr;
    }
};

class kxRaceResultsFastestLap
    : public MenuFunction<kxRaceResultsFastestLap, MessageHandler, kxRaceResultsFastestLapName> {
public:
    // The selected entry's fastest lap, once it has crossed the line.
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr) {
            return;
        }
        const std::int32_t index = RowEntry(*finish, payload.Params);
        RaceResultEntry* entry = EntryAt(*finish, index);
        if (entry != nullptr && !entry->splits.empty()) {
            payload.Text = FormatRaceTime(finish->GetBestLap(index));
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceResultsFastestLap::OnText>>;
};

class kxRaceResultsTotalTime
    : public MenuFunction<kxRaceResultsTotalTime, MessageHandler, kxRaceResultsTotalTimeName> {
public:
    // The race time before the entry's first crossing; then its lap time (LapTime not 0) or its result
    // time.
    virtual void OnText(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr) {
            return;
        }
        const std::int32_t index = RowEntry(*finish, payload.Params);
        RaceResultEntry* entry = EntryAt(*finish, index);
        if (entry == nullptr) {
            return;
        }
        if (entry->splits.empty()) {
            payload.Text = FormatRaceTime(finish->GameTimer);
        } else if (HudIntParam(payload.Params, u"LapTime", 0) != 0) {
            payload.Text = FormatRaceTime(finish->GetCurrentLap(index));
        } else {
            payload.Text = FormatRaceTime(finish->GetResultTime(index));
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceResultsTotalTime::OnText>>;
};

class kxRaceResultsPrevCar
    : public MenuFunction<kxRaceResultsPrevCar, MessageHandler, kxRaceResultsPrevCarName> {
public:
    virtual void OnClicked(kxMenuClicked&) { StepCamera(-1); }

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxRaceResultsPrevCar::OnClicked>>;
};

class kxRaceResultsNextCar
    : public MenuFunction<kxRaceResultsNextCar, MessageHandler, kxRaceResultsNextCarName> {
public:
    virtual void OnClicked(kxMenuClicked&) { StepCamera(1); }

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxRaceResultsNextCar::OnClicked>>;
};

class kxRaceResultsContinue
    : public MenuFunction<kxRaceResultsContinue, MessageHandler, kxRaceResultsContinueName> {
public:
    // kxEnterHighScores to the finish: at once in a local game, else to the server's finish of the same
    // id through the client space. A networked game shows no high-score page: once the race is over,
    // the host's Continue fires that page's links.
    virtual void OnClicked(kxMenuClicked&) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr) {
            return;
        }
        std::uint8_t unused = 0;
        GameMLP* game = finish->Game();
        kxGameContext* context = game != nullptr ? game->context : nullptr;
        if (context == nullptr || context->IsLocal()) {
            finish->HandleMessage(kxEnterHighScoresName.id, &unused, sizeof unused, 0);
        } else if (finish->raceEnded != 0 && context->server != nullptr && context->replay == nullptr) {
            FireHighscoresContinue();
        } else if (context->clientSpace != nullptr) {
            context->clientSpace->Send(finish->id, kxEnterHighScoresName.id, &unused, sizeof unused, 0);
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxRaceResultsContinue::OnClicked>>;
};

// Hides the standings' items while the local player races in no race (a mission without a finish),
// where their texts would stay the formats of the menu file: alpha 0 without a local entry.
class kxPlayerInRace : public MenuFunction<kxPlayerInRace, MessageHandler, kxPlayerInRaceName> {
public:
    virtual void OnColor(kxMenuColor& payload) {
        if (LocalEntry(FindCurrentFinish()) == nullptr) {
            payload.A = 0.0f;
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxPlayerInRace::OnColor>>;
};

} // namespace

const HudFunctionMaker MakePlayerRacePos = MakeMenuFunction<kxPlayerRacePos>;
const HudFunctionMaker MakePlayerRaceLap = MakeMenuFunction<kxPlayerRaceLap>;
const HudFunctionMaker MakeRaceTime = MakeMenuFunction<kxRaceTime>;
const HudFunctionMaker MakeRaceNextPlayer = MakeMenuFunction<kxRaceNextPlayer>;
const HudFunctionMaker MakeRacePrevPlayer = MakeMenuFunction<kxRacePrevPlayer>;
const HudFunctionMaker MakeRaceResultsHelpLine = MakeMenuFunction<kxRaceResultsHelpLine>;
const HudFunctionMaker MakeRaceResultsName = MakeMenuFunction<kxRaceResultsNameFunc>;
const HudFunctionMaker MakeRaceResultsPlace = MakeMenuFunction<kxRaceResultsPlace>;
const HudFunctionMaker MakeRaceResultsTopSpeed = MakeMenuFunction<kxRaceResultsTopSpeed>;
const HudFunctionMaker MakeRaceResultsFastestLap = MakeMenuFunction<kxRaceResultsFastestLap>;
const HudFunctionMaker MakeRaceResultsTotalTime = MakeMenuFunction<kxRaceResultsTotalTime>;
const HudFunctionMaker MakeRaceResultsPrevCar = MakeMenuFunction<kxRaceResultsPrevCar>;
const HudFunctionMaker MakeRaceResultsNextCar = MakeMenuFunction<kxRaceResultsNextCar>;
const HudFunctionMaker MakeRaceResultsContinue = MakeMenuFunction<kxRaceResultsContinue>;
const HudFunctionMaker MakePlayerInRace = MakeMenuFunction<kxPlayerInRace>;
