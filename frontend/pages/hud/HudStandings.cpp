// The race HUD's standings (own place, lap, race time, the racers just ahead and behind) and the result
// panel (names, place word, times, top speed, help line, the camera buttons and the way on to the high
// scores). All of them read the current finish; only the camera buttons and Continue change anything.

#include "cars/Car.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/objects/EngineObject.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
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
    RaceResultEntry* local = EntryAt(*finish, finish->FindLocalResult());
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
        const float gap = step < 0 ? local->lead - other->lead : other->lead - local->lead;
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

class kxPlayerRacePos : public EngineObject<kxPlayerRacePos, MessageHandler, kxPlayerRacePosName> {
public:
    kxPlayerRacePos() {
        HandlerTable<kxPlayerRacePos>::Get().FillOnce([](HandlerTable<kxPlayerRacePos>& table) {
            using T = kxPlayerRacePos;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // The item's text as a format with (own place + 1, racers).
    void Text(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        RaceResultEntry* local = finish != nullptr ? EntryAt(*finish, finish->FindLocalResult()) : nullptr;
        if (local != nullptr) {
            payload.Text = FormatW(payload.Text, local->place + 1, EntryCount(*finish));
        }
    }
};

class kxPlayerRaceLap : public EngineObject<kxPlayerRaceLap, MessageHandler, kxPlayerRaceLapName> {
public:
    kxPlayerRaceLap() {
        HandlerTable<kxPlayerRaceLap>::Get().FillOnce([](HandlerTable<kxPlayerRaceLap>& table) {
            using T = kxPlayerRaceLap;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // The item's text as a format with (current lap, lap count); the lap never passes the count.
    void Text(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        RaceResultEntry* local = finish != nullptr ? EntryAt(*finish, finish->FindLocalResult()) : nullptr;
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
};

class kxRaceTime : public EngineObject<kxRaceTime, MessageHandler, kxRaceTimeName> {
public:
    kxRaceTime() {
        HandlerTable<kxRaceTime>::Get().FillOnce([](HandlerTable<kxRaceTime>& table) {
            using T = kxRaceTime;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    void Text(kxMenuText& payload) {
        if (kxFinish* finish = FindCurrentFinish()) {
            payload.Text = FormatRaceTime(finish->GameTimer);
        }
    }
};

class kxRaceNextPlayer : public EngineObject<kxRaceNextPlayer, MessageHandler, kxRaceNextPlayerName> {
public:
    kxRaceNextPlayer() {
        HandlerTable<kxRaceNextPlayer>::Get().FillOnce([](HandlerTable<kxRaceNextPlayer>& table) {
            using T = kxRaceNextPlayer;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // "%d. %s" of the racer one place ahead, or with Time 1 the gap to him.
    void Text(kxMenuText& payload) { NeighbourText(payload, -1); }
};

class kxRacePrevPlayer : public EngineObject<kxRacePrevPlayer, MessageHandler, kxRacePrevPlayerName> {
public:
    kxRacePrevPlayer() {
        HandlerTable<kxRacePrevPlayer>::Get().FillOnce([](HandlerTable<kxRacePrevPlayer>& table) {
            using T = kxRacePrevPlayer;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // "%d. %s" of the racer one place behind, or with Time 1 the gap to him.
    void Text(kxMenuText& payload) { NeighbourText(payload, 1); }
};

class kxRaceResultsHelpLine
    : public EngineObject<kxRaceResultsHelpLine, MessageHandler, kxRaceResultsHelpLineName> {
public:
    kxRaceResultsHelpLine() {
        HandlerTable<kxRaceResultsHelpLine>::Get().FillOnce([](HandlerTable<kxRaceResultsHelpLine>& table) {
            using T = kxRaceResultsHelpLine;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // A network client's help line, else the local one.
    void Text(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr || finish->FindLocalResult() == -1) {
            return;
        }
        GameMLP* game = finish->Game();
        const bool client = game != nullptr && game->context != nullptr && game->context->IsClientOnly();
        payload.Text = Engine.language.GetText(client ? CLIENT_HELP_LINE_TEXT : HELP_LINE_TEXT);
    }
};

// Not named kxRaceResultsName in C++: that is the finish's message name.
class kxRaceResultsNameFunc
    : public EngineObject<kxRaceResultsNameFunc, MessageHandler, kxRaceResultsNameFuncName> {
public:
    kxRaceResultsNameFunc() {
        HandlerTable<kxRaceResultsNameFunc>::Get().FillOnce([](HandlerTable<kxRaceResultsNameFunc>& table) {
            using T = kxRaceResultsNameFunc;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // The racer's name of the watched car (Camera not 0) or of the selected entry.
    void Text(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr || finish->FindLocalResult() == -1) {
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
};

class kxRaceResultsPlace : public EngineObject<kxRaceResultsPlace, MessageHandler, kxRaceResultsPlaceName> {
public:
    kxRaceResultsPlace() {
        HandlerTable<kxRaceResultsPlace>::Get().FillOnce([](HandlerTable<kxRaceResultsPlace>& table) {
            using T = kxRaceResultsPlace;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // The place word of the local racer: PlaceKey + place, PlaceKey + 22 for the last place.
    void Text(kxMenuText& payload) {
        kxFinish* finish = FindCurrentFinish();
        RaceResultEntry* local = finish != nullptr ? EntryAt(*finish, finish->FindLocalResult()) : nullptr;
        // Before the standings place the racer there is no place word.
        if (local == nullptr || local->place < 0) {
            return;
        }
        const std::int32_t base = HudIntParam(payload.Params, u"PlaceKey", FIRST_PLACE_TEXT);
        const std::int32_t key =
            local->place == EntryCount(*finish) - 1 ? base + LAST_PLACE_OFFSET : base + local->place;
        payload.Text = Engine.language.GetText(static_cast<std::uint32_t>(key));
    }
};

class kxRaceResultsTopSpeed
    : public EngineObject<kxRaceResultsTopSpeed, MessageHandler, kxRaceResultsTopSpeedName> {
public:
    kxRaceResultsTopSpeed() {
        HandlerTable<kxRaceResultsTopSpeed>::Get().FillOnce([](HandlerTable<kxRaceResultsTopSpeed>& table) {
            using T = kxRaceResultsTopSpeed;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
            table.Add(kxMenuValueName.id, &DispatchMenuMessage<T, kxMenuValue, &T::Value>);
        });
    }
    // Text 60022 with the top speed x 0.36 x 0.75: 0.75 times the value.
    void Text(kxMenuText& payload) {
        if (const kxCar* car = SelectedCar(payload.Params)) {
            const double shown = static_cast<double>(car->topSpeed) * static_cast<double>(0.36f) * 0.75;
            payload.Text = FormatW(Engine.language.GetText(TOP_SPEED_TEXT), shown);
        }
    }
    // The top speed x 0.36.
    void Value(kxMenuValue& payload) {
        if (const kxCar* car = SelectedCar(payload.Params)) {
            payload.Value = car->topSpeed * 0.36f;
        }
    }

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
    : public EngineObject<kxRaceResultsFastestLap, MessageHandler, kxRaceResultsFastestLapName> {
public:
    kxRaceResultsFastestLap() {
        HandlerTable<kxRaceResultsFastestLap>::Get().FillOnce(
            [](HandlerTable<kxRaceResultsFastestLap>& table) {
                using T = kxRaceResultsFastestLap;
                table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
            });
    }
    // The selected entry's fastest lap, once it has crossed the line.
    void Text(kxMenuText& payload) {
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
};

class kxRaceResultsTotalTime
    : public EngineObject<kxRaceResultsTotalTime, MessageHandler, kxRaceResultsTotalTimeName> {
public:
    kxRaceResultsTotalTime() {
        HandlerTable<kxRaceResultsTotalTime>::Get().FillOnce([](HandlerTable<kxRaceResultsTotalTime>& table) {
            using T = kxRaceResultsTotalTime;
            table.Add(kxMenuTextName.id, &DispatchMenuMessage<T, kxMenuText, &T::Text>);
        });
    }
    // The race time before the entry's first crossing; then its lap time (LapTime not 0) or its result
    // time.
    void Text(kxMenuText& payload) {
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
};

class kxRaceResultsPrevCar
    : public EngineObject<kxRaceResultsPrevCar, MessageHandler, kxRaceResultsPrevCarName> {
public:
    kxRaceResultsPrevCar() {
        HandlerTable<kxRaceResultsPrevCar>::Get().FillOnce([](HandlerTable<kxRaceResultsPrevCar>& table) {
            using T = kxRaceResultsPrevCar;
            table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::Clicked>);
        });
    }
    void Clicked(kxMenuClicked&) { StepCamera(-1); }
};

class kxRaceResultsNextCar
    : public EngineObject<kxRaceResultsNextCar, MessageHandler, kxRaceResultsNextCarName> {
public:
    kxRaceResultsNextCar() {
        HandlerTable<kxRaceResultsNextCar>::Get().FillOnce([](HandlerTable<kxRaceResultsNextCar>& table) {
            using T = kxRaceResultsNextCar;
            table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::Clicked>);
        });
    }
    void Clicked(kxMenuClicked&) { StepCamera(1); }
};

class kxRaceResultsContinue
    : public EngineObject<kxRaceResultsContinue, MessageHandler, kxRaceResultsContinueName> {
public:
    kxRaceResultsContinue() {
        HandlerTable<kxRaceResultsContinue>::Get().FillOnce([](HandlerTable<kxRaceResultsContinue>& table) {
            using T = kxRaceResultsContinue;
            table.Add(kxMenuClickedName.id, &DispatchMenuMessage<T, kxMenuClicked, &T::Clicked>);
        });
    }
    // kxEnterHighScores to the finish: at once in a local game, else to the server's finish of the same
    // id through the client space.
    void Clicked(kxMenuClicked&) {
        kxFinish* finish = FindCurrentFinish();
        if (finish == nullptr) {
            return;
        }
        std::uint8_t unused = 0;
        GameMLP* game = finish->Game();
        kxGameContext* context = game != nullptr ? game->context : nullptr;
        if (context == nullptr || context->IsLocal()) {
            finish->HandleMessage(kxEnterHighScoresName.id, &unused, sizeof unused, 0);
        } else if (context->clientSpace != nullptr) {
            context->clientSpace->Send(finish->id, kxEnterHighScoresName.id, &unused, sizeof unused, 0);
        }
    }
};

} // namespace

std::unique_ptr<MessageHandler> MakePlayerRacePos() {
    return std::make_unique<kxPlayerRacePos>();
}

std::unique_ptr<MessageHandler> MakePlayerRaceLap() {
    return std::make_unique<kxPlayerRaceLap>();
}

std::unique_ptr<MessageHandler> MakeRaceTime() {
    return std::make_unique<kxRaceTime>();
}

std::unique_ptr<MessageHandler> MakeRaceNextPlayer() {
    return std::make_unique<kxRaceNextPlayer>();
}

std::unique_ptr<MessageHandler> MakeRacePrevPlayer() {
    return std::make_unique<kxRacePrevPlayer>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsHelpLine() {
    return std::make_unique<kxRaceResultsHelpLine>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsName() {
    return std::make_unique<kxRaceResultsNameFunc>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsPlace() {
    return std::make_unique<kxRaceResultsPlace>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsTopSpeed() {
    return std::make_unique<kxRaceResultsTopSpeed>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsFastestLap() {
    return std::make_unique<kxRaceResultsFastestLap>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsTotalTime() {
    return std::make_unique<kxRaceResultsTotalTime>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsPrevCar() {
    return std::make_unique<kxRaceResultsPrevCar>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsNextCar() {
    return std::make_unique<kxRaceResultsNextCar>();
}

std::unique_ptr<MessageHandler> MakeRaceResultsContinue() {
    return std::make_unique<kxRaceResultsContinue>();
}
