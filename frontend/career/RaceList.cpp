// The race strip's cards and the start button's deferred start.

#include "core/Engine.h"
#include "core/Logger.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/TemplateList.h"
#include "ui/GameMenuItem.h"
#include "ui/ImageButton.h"

#include <algorithm>

namespace {

// A card's state, stored in raceStates at the same index as its race in shownRaces. Any change to
// one list must be made to the other.
constexpr std::uint32_t STATE_OPEN = 0;
constexpr std::uint32_t STATE_WON = 1;
constexpr std::uint32_t STATE_CLOSED = 2;

const TemplateListRule& CardRule() {
    static const TemplateListRule rule = {PLACE_BESIDE_BY_WIDTH, true, u"", 0.0f, 0.0f};
    return rule;
}

// Does nothing when the child is not an image button, so a card template may hold another kind of
// item there.
void ForceState(kxGameMenuItem& row, std::size_t child, bool on) {
    if (auto* image = dynamic_cast<kxImageButton*>(RowChild(row, child))) {
        image->ForcedState = on ? 1 : 0;
    }
}

} // namespace

void kxAvailableRaces::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    std::vector<RaceDefinition*>& shown = profile->shownRaces;
    std::vector<std::uint32_t>& states = profile->raceStates;
    shown.clear();
    states.clear();
    // "MP" wins over "Ghost": a multiplayer strip takes its entries unfiltered and marks them all
    // as won.
    if (ToInt(payload.Params.Get(u"MP").value) == 1) {
        for (RaceProgress& entry : profile->mpRaces) {
            shown.push_back(entry.race);
            states.push_back(STATE_WON);
        }
    } else {
        const bool ghost = ToInt(payload.Params.Get(u"Ghost").value) == 1;
        // The profile's own entries come first and are shown even when their race is hidden. One
        // win is enough for the won state.
        for (RaceProgress& entry : profile->careerRaces) {
            if (entry.race == nullptr || (ghost && entry.race->ghost == 0)) {
                continue;
            }
            shown.push_back(entry.race);
            states.push_back(entry.wins > 0 ? STATE_WON : STATE_OPEN);
        }
        // The remaining races follow as closed cards. The search compares addresses, so a race
        // already listed above is not shown twice; hidden races stay out until the profile has an
        // entry for them.
        for (RaceDefinition& race : profile->races) {
            if (race.hidden != 0 || (ghost && race.ghost == 0) ||
                std::find(shown.begin(), shown.end(), &race) != shown.end()) {
                continue;
            }
            shown.push_back(&race);
            states.push_back(STATE_CLOSED);
        }
    }
    // A multiplayer entry may lack its race: it shows no card.
    for (std::size_t i = shown.size(); i-- > 0;) {
        if (shown[i] == nullptr) {
            shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(i));
            states.erase(states.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    RefillTemplateList(payload, shown.size(), CardRule(), [&](kxGameMenuItem& row, std::size_t i) {
        const RaceDefinition& race = *shown[i];
        // The row's key is the race name, not its translated title.
        row.IntName = race.name;
        SetRowText(row, 0, Engine.language.GetText(static_cast<std::uint32_t>(race.nameText)));
        SetRowText(row, 1, Engine.language.GetText(static_cast<std::uint32_t>(race.typeText)));
        SetRowText(row, 2, Engine.language.GetText(static_cast<std::uint32_t>(race.descriptionText)));
        // Child 3 marks a won race and child 4 a closed one; an open race forces neither.
        ForceState(row, 3, states[i] == STATE_WON);
        ForceState(row, 4, states[i] == STATE_CLOSED);
    });
    const float amount = FloatParam(payload.Params, u"Amount", 160.0f);
    // The furthest scroll position that still fills the view. Six cards of 160 with a limit of 640
    // give 960 - 640 = 320, so a position of 480 steps back once to 320 and stops. This matters
    // when a refill shows fewer cards than before.
    const float last =
        static_cast<float>(shown.size()) * amount - FloatParam(payload.Params, u"Limit", 640.0f);
    // A step that does not move the position ends the loop (an amount of 0).
    while (static_cast<float>(profile->raceListPosition) > last) {
        const auto next = static_cast<std::int32_t>(static_cast<float>(profile->raceListPosition) - amount);
        if (next >= profile->raceListPosition) {
            break;
        }
        profile->raceListPosition = next;
    }
}

void kxRaceStart::OnMenuUpdate(kxGameMenuUpdate& payload) {
    if (startRequested == 0) {
        return;
    }
    // Cleared before any check, so a start that cannot be made is dropped and logged once rather
    // than tried again on each update.
    startRequested = 0;
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    // Stands in when the update brings no parameters; it must outlive the reference bound to it
    // below.
    const VarTree none;
    const VarTree& params = payload.UpdateParams != nullptr ? *payload.UpdateParams : none;
    RaceProgress& entry = FindRaceProgressForItem(profile->currentRace, params);
    if (raceType < RACE_TYPE_CAREER || raceType > RACE_TYPE_NETWORK || entry.race == nullptr) {
        LogPrintf("kxRaceStart: no race \"%s\" of type %d to start", profile->currentRace, raceType);
        return;
    }
    std::int32_t lapCount = ghostLapCount;
    // A career race takes the lap count from its definition; the other types use the count stored
    // with the request.
    if (raceType == RACE_TYPE_CAREER) {
        lapCount = entry.race->lapCount;
    }
    StartCareerRace(entry, raceType, lapCount);
}
