// The race strip's scroll buttons, colour, scrolling and selection, the start button's state and
// click, the race pop-up, and the ghost file of a race.

#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/game/GameStart.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/Garage.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/TemplateList.h"
#include "game/MPSessionLink.h"
#include "game/drivers/GhostHeader.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MultiList.h"

#include <algorithm>

namespace {

// Keeps the race strip's state in the current profile, so the handlers share it without calling
// one another. The arrow buttons change raceListPosition, and the strip's update handler scrolls
// towards that position. Selecting a row stores its item name as currentRace, which the start
// button and the pop-up later look up again. A click on start launches nothing here: it picks a
// race type, tells the clients if this machine hosts, and leaves a request in the handler's
// fields. Ghost files are found by a name built from the race's script and the lap count setting.
constexpr float GHOST_START_DELAY = 3.0f;

// The sum is cut towards zero, so fractions act unevenly: from 100, an amount of 0.5 stays at 100
// while -0.5 gives 99.
std::int32_t Stepped(std::int32_t position, float amount) {
    return static_cast<std::int32_t>(static_cast<float>(position) + amount);
}

// The host sends the description with the new position in 0.1 seconds.
void SendGameSoon() {
    if (MPSessionLink* session = CareerSession()) {
        session->gameTimer = 0.1f;
    }
}

// Without an Amount parameter the step is 0, yet the profile is still saved. The new position is
// not limited here; the OnEnabled handlers of the two buttons decide whether a further step is
// offered.
void StepRaces(const VarTree& params, float direction) {
    if (CareerProfile* profile = CurrentProfile()) {
        profile->raceListPosition =
            Stepped(profile->raceListPosition, direction * FloatParam(params, u"Amount", 0.0f));
        SaveCurrentProfile();
        SendGameSoon();
    }
}

std::int32_t GhostLapCountSetting() {
    return GetVarInt(ConsoleVariables.Get(u"GhostLapCount"), -1);
}

} // namespace

// The script is cut at its last dot and the lap count setting appended, so "City.abc" with 3 laps
// gives "City_3.kxGhost". A changed setting therefore points to another file. A script without a
// dot leaves the base empty, giving "_3.kxGhost".
WString GhostFileName(const RaceDefinition& race) {
    const std::size_t dot = race.script.rfind(u'.');
    const WString base = dot == WString::npos ? WString() : race.script.substr(0, dot);
    return FormatW(u"%s_%d.kxGhost", base, GhostLapCountSetting());
}

// An entry without a race is left as it is. A ghost file that is missing or unreadable clears the
// three fields, so that the values of an earlier ghost do not stay on show.
void UpdateGhostInfo(RaceProgress& entry) {
    if (entry.race == nullptr) {
        return;
    }
    const WString name = GhostFileName(*entry.race);
    GhostHeader ghost;
    if (!FileExists(name) || !ghost.ReadSummary(name)) {
        entry.ghostName.clear();
        entry.ghostTrackTime = 0.0f;
        entry.ghostLapTime = 0.0f;
        return;
    }
    entry.ghostName = ghost.name;
    // The recorded time includes the delay before the start: a header time of 63.5 is shown as
    // 60.5.
    entry.ghostTrackTime = ghost.time - GHOST_START_DELAY;
    // Caps the best lap at the whole recorded time, which is taken here with the start delay still
    // in it.
    entry.ghostLapTime = std::min(ghost.bestLap, ghost.time);
}

void kxPrevRace::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    payload.Enabled = profile != nullptr && profile->raceListPosition > 0 ? 1 : 0;
}

void kxPrevRace::OnClicked(kxMenuClicked& payload) {
    StepRaces(payload.Params, -1.0f);
}

void kxNextRace::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    // Amount acts as the width of one race and Limit as the part that needs no scrolling. With 10
    // races, Amount 120 and Limit 600, the button works while the position is below 600.
    payload.Enabled = profile != nullptr && static_cast<float>(profile->shownRaces.size()) *
                                                        FloatParam(payload.Params, u"Amount", 0.0f) -
                                                    FloatParam(payload.Params, u"Limit", 0.0f) >
                                                static_cast<float>(profile->raceListPosition)
                          ? 1
                          : 0;
}

void kxNextRace::OnClicked(kxMenuClicked& payload) {
    StepRaces(payload.Params, 1.0f);
}

void kxAvailableRaces::OnColor(kxMenuColor& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.Item == nullptr) {
        return;
    }
    const WString text = payload.Item->IntName;
    // A row that is neither the current race nor active keeps the colour it came with.
    if (!EqualsNoCase(text, profile->currentRace) && payload.Active == 0) {
        return;
    }
    // The lookup reports a race it can't find as an entry whose race is null, hence Color0 for a
    // race that is not open.
    const bool open = FindRaceProgressForItem(text, payload.Params).race != nullptr;
    ReadFloat4List(payload, payload.Params.GetString(open ? u"Color1" : u"Color0", WString()));
}

void kxAvailableRaces::OnMenuUpdate(kxGameMenuUpdate& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.Item == nullptr || !payload.Item->IsA(kxMultiListName.id)) {
        return;
    }
    // The IsA test above is what makes this cast valid.
    auto& list = static_cast<kxMultiList&>(*payload.Item);
    const std::vector<kxGameMenuItem*>& rows = list.ItemArea.Children;
    if (profile->scrollToCurrent != 0 && !rows.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            FloatRect r;
            rows[i]->GetRect(r);
            const float w = r.right - r.left;
            if (!EqualsNoCase(rows[i]->IntName, profile->currentRace)) {
                continue;
            }
            // Clearing the flag makes this a single jump, so later scrolling by the player is not
            // pulled back. While the rows are empty or none matches, the flag stays set and the
            // next update tries again.
            profile->scrollToCurrent = 0;
            FloatRect area;
            list.ItemArea.GetRect(area);
            // Takes the rows to be equally wide. For row 5 of width 100 in an area of 300, left is
            // 500 and least is 300: a position below 300 becomes 300, one above 500 becomes 500,
            // and one between them already shows the whole row.
            const auto left = static_cast<std::int32_t>(static_cast<float>(i) * w);
            const auto least =
                static_cast<std::int32_t>(w + (static_cast<float>(left) - (area.right - area.left)));
            if (profile->raceListPosition < least) {
                profile->raceListPosition = least;
            } else if (profile->raceListPosition > left) {
                profile->raceListPosition = left;
            }
            break;
        }
    }
    SmoothScroll(payload, static_cast<float>(profile->raceListPosition));
}

void kxAvailableRaces::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.NewItem == nullptr) {
        return;
    }
    profile->currentRace = payload.NewItem->IntName;
    // If the race is not among the career races, the entry found has no race and UpdateGhostInfo
    // returns at once.
    UpdateGhostInfo(FindRaceProgress(profile->careerRaces, profile->currentRace));
    SaveCurrentProfile();
    SendGameSoon();
}

void kxRaceStart::OnEnabled(kxMenuEnabled& payload) {
    CareerProfile* profile = CurrentProfile();
    bool enabled =
        profile != nullptr && FindRaceProgressForItem(profile->currentRace, payload.Params).race != nullptr;
    // A career, ghost or quick race needs a car of the player's own.
    if (enabled && !IsMPItem(payload.Params) && profile->CurrentOwnedCar() == nullptr) {
        enabled = false;
    }
    payload.Enabled = enabled ? 1 : 0;
}

// Records the request and the lap count setting as it stands at this moment.
void kxRaceStart::Request(std::int32_t type) {
    raceType = type;
    startRequested = 1;
    ghostLapCount = GhostLapCountSetting();
}

void kxRaceStart::OnClicked(kxMenuClicked& payload) {
    // Later tests override earlier ones: network wins over quick, quick over ghost, and career is
    // what remains when no parameter is set.
    std::int32_t type = RACE_TYPE_CAREER;
    if (ToInt(payload.Params.Get(u"Ghost").value) != 0) {
        type = RACE_TYPE_GHOST;
    }
    if (ToInt(payload.Params.Get(u"Quick").value) != 0) {
        type = RACE_TYPE_QUICK;
    }
    if (IsMPItem(payload.Params)) {
        type = RACE_TYPE_NETWORK;
    }
    MPSessionLink* session = CareerSession();
    if (session != nullptr && session->IsHosting()) {
        const auto value = static_cast<std::uint32_t>(type);
        session->SendToClients(1, kxMPStartName.id, &value, sizeof value, 0);
        // Out before the start hands the server to the game.
        session->Tick(0.0f);
    }
    Request(type);
}

void kxRacePopup::OnClicked(kxMenuClicked& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || payload.Stack == nullptr) {
        return;
    }
    RaceProgress& entry = FindRaceProgressForItem(profile->currentRace, payload.Params);
    // Covers both a race that is not open and one that has no pop-up menu.
    if (entry.race == nullptr || entry.race->popup.empty()) {
        LogPrintf("kxRacePopup: no race \"%s\" to show", profile->currentRace);
        return;
    }
    SwitchMenu(entry.race->popup, *payload.Stack);
}

std::unique_ptr<MessageHandler> MakePrevRace() {
    return MakeMenuFunction<kxPrevRace>();
}
std::unique_ptr<MessageHandler> MakeNextRace() {
    return MakeMenuFunction<kxNextRace>();
}
std::unique_ptr<MessageHandler> MakeAvailableRaces() {
    return MakeMenuFunction<kxAvailableRaces>();
}
std::unique_ptr<MessageHandler> MakeRaceStart() {
    return MakeMenuFunction<kxRaceStart>();
}
std::unique_ptr<MessageHandler> MakeRacePopup() {
    return MakeMenuFunction<kxRacePopup>();
}
