/*
 * Builds, holds and saves the career profile that the rest of the career works on. Construction
 * reads the definitions first and the player's state second, because saved or opening entries are
 * looked up among the cars and races already loaded. The free functions share one pointer to the
 * current profile. A small change only marks it dirty; the frame step then counts time and writes
 * it, while a flush writes at once. Whoever replaces or frees the profile flushes first, since
 * saving needs it alive and current.
 */
#include "frontend/career/CareerProfile.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/ProfileFile.h"
#include "render/VideoResource.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr float DEFERRED_SAVE_SECONDS = 0.5f;

CareerProfile*& CurrentProfileSlot() {
    static CareerProfile* current = nullptr;
    return current;
}

// The entry is reset on each call, so values written through an earlier miss do not show up in the
// next one. The object is shared: a reference kept from an earlier call sees the reset too.
RaceProgress& EmptyRaceProgress() {
    static RaceProgress empty;
    empty = RaceProgress();
    return empty;
}

std::int32_t IntParamOf(const VarTree& params, const char16_t* name) {
    return ToInt(params.Get(name).value);
}

} // namespace

CareerProfile::CareerProfile(const WString& path) {
    // 2: current before anything is read, so that what runs while loading sees it.
    CurrentProfileSlot() = this;
    // 3, 4
    LoadCareerXml(*this, u"Scripts\\Cars.XML");
    LoadCareerXml(*this, u"Scripts\\Races.XML");
    // A car without a "Type" gets its own name as the single type, so index 0 is valid for each
    // car read so far.
    for (CareerCar& car : cars) {
        if (car.types.empty()) {
            car.types.push_back(car.name);
        }
    }
    // 5: duplicate names.
    for (std::size_t i = 0; i < races.size(); ++i) {
        for (std::size_t j = i + 1; j < races.size(); ++j) {
            if (EqualsNoCase(RaceDisplayName(races[i]), RaceDisplayName(races[j]))) {
                LogPrintf("ERROR: Race %d and %d share name %s", static_cast<std::int32_t>(i),
                          static_cast<std::int32_t>(j), RaceDisplayName(races[i]));
            }
        }
    }
    // 6: unlocks of races that do not exist.
    for (RaceDefinition& race : races) {
        for (const RaceUnlock& unlock : race.unlocks) {
            if (IsInvalidRace(FindRace(*this, unlock.race))) {
                LogPrintf("ERROR: Race %s tries to unlock invalid race %s", RaceDisplayName(race),
                          unlock.race);
            }
        }
    }
    // 7, 8
    careerRaces.reserve(races.size());
    // ReadProfile receives only the profile, so the path must be stored before the call.
    filePath = path;
    // 9: a file that reads whole, else a new profile (a refused file is kept aside by the reader).
    if (ReadProfile(*this) == PROFILE_READ) {
        // The ghost and multiplayer races are not in the file.
        LoadCareerXml(*this, u"Scripts\\Available.XML", CAREER_XML_GHOST_AND_MP_RACES);
    } else {
        playerName = u"Player";
        currentCar = 0;
        // The defaults come before Available.XML because its "AvailableMoney" sets this field;
        // zeroed afterwards, the opening money would be lost.
        money = 0;
        raceListPosition = 0;
        shopListPosition = 0;
        ownedListPosition = 0;
        LoadCareerXml(*this, u"Scripts\\Available.XML");
    }
    // 10
    std::vector<OwnedCar>& setups = MPCarSetups();
    // The list outlives profiles, so records of an earlier one go first. Filling it last covers
    // cars that Available.XML added too, and the stored addresses hold because a deque does not
    // move its elements when more are appended.
    setups.clear();
    for (CareerCar& car : cars) {
        OwnedCar& record = setups.emplace_back();
        record.car = &car;
        record.type = 0;
        record.setup.scales103[0] = 1.0f; // condition
        record.setup.scales103[1] = 1.0f; // nitro
        record.setup.scales103[2] = 1.0f; // nitro maximum
    }
}

// The textures are deleted through loadedTextures alone; the opponents' image pointers only borrow
// them. The slot and the multiplayer records are cleared only when this profile is current, so
// destroying another one leaves the current pointer alone.
CareerProfile::~CareerProfile() {
    for (Texture* texture : loadedTextures) {
        delete texture;
    }
    if (CurrentProfileSlot() == this) {
        CurrentProfileSlot() = nullptr;
        MPCarSetups().clear(); // its records point into this profile's cars
    }
}

CareerCar* CareerProfile::FindCareerCar(const WString& name) {
    for (CareerCar& car : cars) {
        if (EqualsNoCase(car.name, name)) {
            return &car;
        }
    }
    return nullptr;
}

std::int32_t CareerProfile::IndexOfOwnedCar(const WString& name) const {
    for (std::size_t i = 0; i < ownedCars.size(); ++i) {
        // An owned record can have no car (a name no car has); it is skipped here but still counts
        // in the index.
        if (ownedCars[i].car != nullptr && EqualsNoCase(ownedCars[i].car->name, name)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

OwnedCar* CareerProfile::CurrentOwnedCar() {
    if (currentCar < 0 || static_cast<std::size_t>(currentCar) >= ownedCars.size()) {
        return nullptr;
    }
    return &ownedCars[static_cast<std::size_t>(currentCar)];
}

std::int32_t CareerProfile::CurrentCarIndex() const {
    if (ownedCars.empty()) {
        return 0;
    }
    if (currentCar < 0 || static_cast<std::size_t>(currentCar) >= ownedCars.size()) {
        // With three owned cars, a stored index of 7 or -1 gives 2. The field itself is not
        // corrected.
        return static_cast<std::int32_t>(ownedCars.size() - 1);
    }
    return currentCar;
}

ControlBlock& CareerProfile::CurrentSetup() {
    if (OwnedCar* car = CurrentOwnedCar()) {
        return car->setup;
    }
    static ControlBlock shared{false};
    // Reset on each call without a current car, so changes made to this stand-by set-up last only
    // until the next such call.
    shared = ControlBlock(false);
    return shared;
}

CareerCar* CareerProfile::QuickRaceOpponentCar(std::size_t opponent) {
    if (opponent >= QUICK_RACE_OPPONENTS || cars.empty()) {
        return nullptr;
    }
    // With 12 cars, a stored index of 40 gives car 11. The empty check above keeps size() - 1 from
    // wrapping around.
    return &cars[std::min<std::size_t>(opponents[opponent].car, cars.size() - 1)];
}

void CareerProfile::UnlockRace(const WString& name) {
    RaceDefinition& race = FindRace(*this, name);
    for (const RaceProgress& entry : careerRaces) {
        // Comparing addresses works because FindRace returns the same definition for a name in any
        // letter case. A race already open also leaves currentRace as it was.
        if (entry.race == &race) {
            return;
        }
    }
    RaceProgress entry;
    entry.race = &race;
    careerRaces.push_back(entry);
    currentRace = name;
}

CareerProfile* CurrentProfile() {
    return CurrentProfileSlot();
}

void SetCurrentProfile(CareerProfile* profile) {
    CurrentProfileSlot() = profile;
}

void FreeCurrentProfile() {
    FlushProfile();
    delete CurrentProfileSlot();
    CurrentProfileSlot() = nullptr;
}

void RecreateProfile(const WString& path) {
    // The old profile goes first: its waiting change must be on disk before the new one reads the
    // file, which may be the same one.
    FreeCurrentProfile();
    CareerProfile* made = new (std::nothrow) CareerProfile(path);
    // After a success this repeats what the constructor did; when the allocation gave null, it
    // records that there is no profile.
    CurrentProfileSlot() = made;
}

bool SaveCurrentProfile() {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return false;
    }
    // A failed save is tried again at the next change; the old file stays whole meanwhile.
    profile->dirty = false;
    profile->dirtyTime = 0.0f;
    return WriteProfile(*profile);
}

void MarkProfileDirty() {
    CareerProfile* profile = CurrentProfile();
    // A second mark does not restart the clock, so steady changes cannot put the save off: marks
    // at 0.0 and 0.4 seconds are both written at about 0.5.
    if (profile != nullptr && !profile->dirty) {
        profile->dirty = true;
        profile->dirtyTime = 0.0f;
    }
}

void RunDeferredSave(float seconds) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr || !profile->dirty) {
        return;
    }
    // With frames of 0.2 seconds the sum reaches 0.6 on the third frame, and the save runs there.
    profile->dirtyTime += seconds;
    if (profile->dirtyTime >= DEFERRED_SAVE_SECONDS) {
        SaveCurrentProfile();
    }
}

void FlushProfile() {
    CareerProfile* profile = CurrentProfile();
    if (profile != nullptr && profile->dirty) {
        SaveCurrentProfile();
    }
}

RaceProgress& FindRaceProgress(std::vector<RaceProgress>& list, const WString& name) {
    for (RaceProgress& entry : list) {
        if (entry.race != nullptr && EqualsNoCase(RaceDisplayName(*entry.race), name)) {
            return entry;
        }
    }
    return EmptyRaceProgress();
}

RaceProgress& FindRaceProgressForItem(const WString& name, const VarTree& params) {
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return EmptyRaceProgress();
    }
    if (IntParamOf(params, u"MP") != 0) {
        return FindRaceProgress(profile->mpRaces, name);
    }
    if (IntParamOf(params, u"Ghost") != 0) {
        return FindRaceProgress(profile->ghostRaces, name);
    }
    return FindRaceProgress(profile->careerRaces, name);
}

std::vector<OwnedCar>& MPCarSetups() {
    static std::vector<OwnedCar> setups;
    return setups;
}
