// The race panels, the race texts, the opponent portraits and the answer to a challenge.

#include "core/Engine.h"
#include "core/Format.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/Garage.h"
#include "frontend/career/RaceFunctions.h"
#include "game/race/RaceStandings.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"

namespace {

// The pending challenge, else the current race.
RaceDefinition& RaceShown(CareerProfile& profile) {
    // While a challenge is pending it takes over the panels, texts and portraits, until
    // kxAcceptChallenge clears it.
    return FindRace(profile,
                    profile.pendingChallenge.empty() ? profile.currentRace : profile.pendingChallenge);
}

RaceProgress& CurrentEntry(CareerProfile& profile) {
    return FindRaceProgress(profile.careerRaces, profile.currentRace);
}

// The race's window menu in the container, unless its first row is marked with the current race.
void RefillPanel(kxMenuItemUpdateItems& payload, CareerProfile& profile, RaceDefinition& race,
                 const WString& panel) {
    // Comes before the checks on the container, so the first car the race unlocks is shown on each
    // update, even when the panel itself is kept.
    if (!race.unlockCars.empty()) {
        if (CareerCar* car = profile.FindCareerCar(race.unlockCars.front())) {
            ShowCarDefinition(*car, 0, 0, 0);
        }
    }
    if (payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // The first row's IntName serves as the mark of which race the panel was built for; a match
    // skips the rebuild.
    if (!rows.empty() && EqualsNoCase(rows.front()->IntName, profile.currentRace)) {
        return;
    }
    // The container holds plain pointers and owns its rows, so they are deleted before the list is
    // cleared. If the new menu then fails to load, the container stays empty and the next update
    // tries again.
    for (kxGameMenuItem* row : rows) {
        delete row;
    }
    rows.clear();
    kxGameMenuItem* loaded = LoadMenu(panel, false, VarTree());
    if (loaded == nullptr) {
        return;
    }
    // Ownership moves from the menu store to the container, whose rows are deleted at the next
    // rebuild. Leaving the menu in the store would give it two owners.
    rows.push_back(TakeFromMenuStore(loaded).release());
    // Sets the mark checked above, replacing the IntName the menu file gave this item.
    rows.front()->IntName = profile.currentRace;
}

// Zero means no time has been recorded, and the item then keeps the text it came with.
WString TimeOrKeep(float seconds, const WString& text) {
    return seconds != 0.0f ? FormatRaceTime(seconds) : text;
}

// The item's own text is the format, so the menu file decides the wording around the number. The
// value is passed on as 32 bits.
WString Formatted(const WString& format, std::int64_t value) {
    return FormatW(format, static_cast<std::int32_t>(value));
}

} // namespace

void kxRacePanel::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    RaceDefinition& race = RaceShown(*profile);
    RefillPanel(payload, *profile, race, race.panel);
}

void kxGhostRacePanel::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    RaceDefinition& race = RaceShown(*profile);
    // Returns before the container is touched, so the rows already there stay.
    if (IsInvalidRace(race)) {
        return;
    }
    RefillPanel(payload, *profile, race, race.ghostPanel);
}

void kxRaceText::OnText(kxMenuText& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    const RaceDefinition& race = RaceShown(*profile);
    // The "Invalid" race has no texts of its own: the item keeps its text.
    if (race.name.empty() || IsInvalidRace(race)) {
        return;
    }
    const RaceProgress& entry = CurrentEntry(*profile);
    const VarTree& p = payload.Params;
    // A parameter counts as set when its value is a non-zero number. The chain below stops at the
    // first one set, so its order decides: with both "RaceType" and "LapCount" the item shows the
    // race's name.
    const auto on = [&p](const char16_t* name) { return ToInt(p.Get(name).value) != 0; };
    const auto text = [](std::int32_t key) {
        return Engine.language.GetText(static_cast<std::uint32_t>(key));
    };
    WString& out = payload.Text;
    if (on(u"RaceType")) {
        out = text(race.nameText);
    } else if (on(u"RaceLocation")) {
        out = text(race.descriptionText);
    } else if (on(u"Opponents")) {
        out = Formatted(out, static_cast<std::int64_t>(race.opponents.size()));
    } else if (on(u"LapCount")) {
        out = Formatted(out, race.lapCount);
    } else if (on(u"WinAmount")) {
        // The reward shrinks with each win: 1000 is shown as 1000 before the first win, 500 after
        // one and 333 after two, the fraction cut off. Adding 1 also keeps the divisor from being
        // zero.
        const float factor = 1.0f / static_cast<float>(entry.wins + 1);
        out = Formatted(out, static_cast<std::int32_t>(static_cast<float>(race.winReward) * factor));
    } else if (on(u"WinCount")) {
        out = Formatted(out, entry.wins);
    } else if (on(u"LoseCount")) {
        // Each start without a win counts as a loss: 7 starts and 3 wins show 4. Both are widened
        // first, so the subtraction cannot wrap in 32 bits.
        out = Formatted(out, static_cast<std::int64_t>(entry.starts) - static_cast<std::int64_t>(entry.wins));
    } else if (on(u"TrackTime")) {
        out = TimeOrKeep(entry.bestTrackTime, out);
    } else if (on(u"LapTime")) {
        out = TimeOrKeep(entry.bestLapTime, out);
    } else if (on(u"GhostName")) {
        out = entry.ghostName;
    } else if (on(u"GhostTrackTime")) {
        out = TimeOrKeep(entry.ghostTrackTime, out);
    } else if (on(u"GhostLapTime")) {
        out = TimeOrKeep(entry.ghostLapTime, out);
    } else {
        // With none of the parameters set, the item shows the race's general text.
        out = text(race.text);
    }
}

void kxAIImage::OnImage(kxMenuImage& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    const RaceDefinition& race = RaceShown(*profile);
    const std::int32_t index = ToInt(payload.Params.Get(u"Index").value);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. An index with no opponent clears the picture, so a race with three opponents leaves
    // slot 3 empty.
    payload.Texture = index >= 0 && static_cast<std::size_t>(index) < race.opponents.size()
                          ? race.opponents[static_cast<std::size_t>(index)].image
                          : nullptr;
}

void kxAcceptChallenge::OnClicked(kxMenuClicked& payload) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return;
    }
    if (ToInt(payload.Params.Get(u"Accept").value) != 0 && !profile->pendingChallenge.empty()) {
        // The unlock has to come before the clear below, because the race's name is taken from
        // that field.
        profile->UnlockRace(profile->pendingChallenge);
    }
    profile->pendingChallenge.clear();
    // Declining changes the profile too, so it is marked for either answer.
    MarkProfileDirty();
}

std::unique_ptr<MessageHandler> MakeRacePanel() {
    return MakeMenuFunction<kxRacePanel>();
}
std::unique_ptr<MessageHandler> MakeGhostRacePanel() {
    return MakeMenuFunction<kxGhostRacePanel>();
}
std::unique_ptr<MessageHandler> MakeRaceText() {
    return MakeMenuFunction<kxRaceText>();
}
std::unique_ptr<MessageHandler> MakeAIImage() {
    return MakeMenuFunction<kxAIImage>();
}
std::unique_ptr<MessageHandler> MakeAcceptChallenge() {
    return MakeMenuFunction<kxAcceptChallenge>();
}
