#pragma once
// CareerProfile: everything the career knows about the player: the car and race definitions of the
// career scripts, name, difficulty and money, the owned cars with their set-ups, the cars and races
// open to the player with their progress, and the list positions of the career pages. One profile is
// current at a time (CurrentProfile); every career function reads and changes that one. Changes are
// written to its file at once (SaveCurrentProfile) or, for the small ones, within half a second
// (MarkProfileDirty). Main thread only.

#include "core/EngineString.h"
#include "core/game/PlayerSlot.h"

#include <cstdint>
#include <deque>
#include <vector>

class VideoResource;
class VarTree;

struct UpgradeLevel {
    float cost = 0.0f;
    float valuePerc = 0.0f;
    float effect = 0.0f; // the torque scale of an engine level, the efficiency of a transmission level
};

// One "Car" element of the definitions.
struct CareerCar {
    WString name;
    std::vector<WString> types; // car model names; the car's own name when the XML gives none
    float buyPrice = 0.0f;
    float sellPrice = 0.0f;
    float repairCost = 0.0f;
    float repairValuePerc = 0.0f;
    float repairDefault = 0.0f;
    float nitroCost = 0.0f;
    float nitroValuePerc = 0.0f;
    float nitroMax = 0.0f;
    float nitroDefault = 0.0f;
    std::vector<UpgradeLevel> engineLevels;
    std::vector<UpgradeLevel> transmissionLevels;
};

struct RaceOpponent {
    std::int32_t nameText = 0;
    WString car;
    std::int32_t skin = 0;
    float gearSetting = 0.0f;       // "Tuning0"
    float suspensionSetting = 0.0f; // "Tuning1"
    float skill = 0.0f;
    VideoResource* image = nullptr; // a texture, owned by the profile that loaded it
};

struct RaceUnlock {
    WString race;
    float chance = -1.0f; // -1: not drawn
    std::vector<WString> choices;
};

// One "Race" element of the definitions.
struct RaceDefinition {
    WString name;
    std::uint8_t hidden = 0;
    std::uint8_t ghost = 0;
    WString popup;
    WString script;
    std::int32_t lapCount = 0;
    WString panel = u"Default_RaceWindow.kxMenu";
    WString ghostPanel = u"Default_GhostRaceWindow.kxMenu";
    std::int32_t nameText = 0;
    std::int32_t typeText = 0;
    std::int32_t descriptionText = 0;
    std::int32_t text = 0;
    std::vector<RaceOpponent> opponents;
    std::int32_t winReward = 0;
    std::int32_t loseReward = 0;
    std::int32_t unlockCountMin = 0;
    std::int32_t unlockCountMax = 0;
    std::vector<RaceUnlock> unlocks;
    std::vector<WString> unlockCars;
};

struct OwnedCar {
    CareerCar* car = nullptr; // null for a name no car has
    std::uint32_t type = 0;   // index into the car's types
    ControlBlock setup{false};
};

// Race types of RaceProgress::lastRaceType.
enum CareerRaceType : std::uint32_t {
    RACE_TYPE_CAREER = 0,
    RACE_TYPE_GHOST = 1,
    RACE_TYPE_QUICK = 2,
    RACE_TYPE_NETWORK = 3,
};

struct RaceProgress {
    RaceDefinition* race = nullptr;
    std::uint32_t lastRaceType = RACE_TYPE_CAREER; // not saved
    std::uint32_t starts = 0;
    std::uint32_t wins = 0;
    float bestTrackTime = 0.0f;
    float bestLapTime = 0.0f;
    WString ghostName;
    float ghostTrackTime = 0.0f;
    float ghostLapTime = 0.0f;
};

// One row of the shop's car list, rebuilt by every refill of the list.
struct ShownCar {
    WString modelName; // the car's first type, also the row key
    float price = 0.0f;
    std::uint8_t available = 0; // 1: taken from the available cars
    CareerCar* car = nullptr;
};

struct QuickRaceOpponent {
    WString name = u"AI";
    std::uint32_t car = 0; // index into cars
    std::uint32_t skin = 0;
    std::int32_t skill = 0;
    std::uint8_t enabled = 1;
};

inline constexpr std::size_t QUICK_RACE_OPPONENTS = 5;

class CareerProfile {
public:
    // Builds the profile by the construction steps and makes it current. A file at `path` that does
    // not read whole is kept as "<name>.bad" and the profile starts new.
    explicit CareerProfile(const WString& path);
    // Frees the loaded portraits; the current-profile pointer goes null when it points here.
    ~CareerProfile();
    CareerProfile(const CareerProfile&) = delete;
    CareerProfile& operator=(const CareerProfile&) = delete;

    // The first car of that name (ignoring case), or null.
    CareerCar* FindCareerCar(const WString& name);
    // The first owned car of that car name, -1 when none.
    std::int32_t IndexOfOwnedCar(const WString& name) const;
    // The owned car at the current index, or null when the index is outside the owned cars.
    OwnedCar* CurrentOwnedCar();
    // The current index as the pages use it: outside the owned cars, the last one (0 with none).
    std::int32_t CurrentCarIndex() const;
    // The current owned car's set-up, else a shared default set-up.
    ControlBlock& CurrentSetup();
    // The opponent's car; a car index beyond the cars (from a file) counts as the last car. Null without
    // cars or for an opponent outside 0 to 4.
    CareerCar* QuickRaceOpponentCar(std::size_t opponent);
    // Opens a race for the career (current race = name) unless it is open already.
    void UnlockRace(const WString& name);
    WString GetPlayerName() const { return playerName; }

    WString filePath;
    // Element addresses stay put while definitions are appended (Available.XML may add after pointers
    // exist).
    std::deque<RaceDefinition> races;
    std::int32_t difficulty = 0;
    WString playerName;
    std::int32_t currentCar = 0;
    std::int32_t money = 0;
    std::deque<CareerCar> cars;
    std::vector<OwnedCar> ownedCars;
    std::vector<CareerCar*> availableCars;
    std::vector<RaceProgress> careerRaces;
    std::vector<RaceProgress> ghostRaces;
    std::vector<RaceProgress> mpRaces;
    std::vector<RaceDefinition*> shownRaces; // not saved
    std::vector<std::uint32_t> raceStates;   // not saved
    std::vector<ShownCar> shownCars;         // not saved
    WString currentRace;
    std::int32_t raceListPosition = 0;
    std::uint8_t scrollToCurrent = 1;
    CareerCar* activeShopCar = nullptr;
    std::int32_t shopListPosition = 0;
    WString reservedText;
    std::int32_t ownedListPosition = 0;
    QuickRaceOpponent opponents[QUICK_RACE_OPPONENTS];
    float opponentListPositions[QUICK_RACE_OPPONENTS] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    WString pendingChallenge; // not saved

    // Textures the definitions loaded ("Image"), freed with the profile.
    std::vector<VideoResource*> loadedTextures;
    // True while a change waits for the deferred save; dirtyTime counts seconds since the mark.
    bool dirty = false;
    float dirtyTime = 0.0f;
};

// The current profile, or null.
CareerProfile* CurrentProfile();
// Makes another profile current; the one before is neither saved nor freed (a second career in one
// process, as the network tests hold).
void SetCurrentProfile(CareerProfile* profile);
// Destroys the current profile (a waiting change written first) and makes a new one from the path;
// with no memory for it there is no current profile.
void RecreateProfile(const WString& path);
// Writes the current profile now; false (logged, the old file intact) when it could not be written.
// False without a profile.
bool SaveCurrentProfile();
// Asks for the current profile to be written within half a second (RunDeferredSave).
void MarkProfileDirty();
// The deferred save's frame step: writes a profile marked dirty half a second ago or more.
void RunDeferredSave(float seconds);
// Writes a waiting change at once (exit, replacement).
void FlushProfile();
// Destroys the current profile, a waiting change written first.
void FreeCurrentProfile();

// The shared empty entry of a missing race progress, and the lookups of a race list.
RaceProgress& FindRaceProgress(std::vector<RaceProgress>& list, const WString& name);
// In the multiplayer races when the asking item's parameter "MP" is set, else the ghost races for
// "Ghost", else the career races. The shared empty entry without a profile.
RaceProgress& FindRaceProgressForItem(const WString& name, const VarTree& params);

// One record per car of the current profile, type 0 and a default set-up with condition, nitro and
// the value after them at 1.0; rebuilt by every profile construction.
std::vector<OwnedCar>& MPCarSetups();
