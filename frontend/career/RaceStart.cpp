// The race start on the game root, the rules of a race's result, and the hand-over of a finished
// race's result to the profile.

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/Garage.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/MPSessionLink.h"
#include "game/drivers/GhostHeader.h"
#include "game/race/Finish.h"
#include "platform/win32/Random.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Carries a race from the menu to the track and its result back to the profile. StartCareerRace
// fills the game root's player slots by race type, remembers what it started, and starts the game.
// When a race finishes, OnRaceEnded matches it to that memory, builds a result and has
// ApplyRaceResult book it in the profile. The menus this returns wait in PendingResultMenus until
// the player continues from the high scores. InstallRaceEndHooks has to run before a race ends, or
// the result does not take this path.
const char16_t* const HUD_PREFIXES[] = {u"HUD\\SP_", u"HUD\\GR_", u"HUD\\QR_", u"HUD\\MP_"};
// Indexed by race type like HUD_PREFIXES, so the order of both tables must follow the RACE_TYPE_
// values.
const char16_t* const RESULT_MENUS[] = {u"Race.kxMenu", u"GhostRace.kxMenu", u"QuickRace.kxMenu",
                                        u"Host_Game.kxmenu"};

// Creates a root when the flow has none yet. The result is null without a flow, and also when the
// current root is of another class, because the cast then fails.
kxGameRoot* GameRootForStart() {
    GameFlow* flow = GetGameFlow();
    if (flow == nullptr) {
        return nullptr;
    }
    GameRoot* root = flow->CurrentGameRoot();
    if (root == nullptr) {
        root = flow->CreateGameRoot();
    }
    return dynamic_cast<kxGameRoot*>(root);
}

PlayerSlot PlayerSlotOf(CareerProfile& profile) {
    PlayerSlot slot;
    slot.name = profile.playerName;
    // The slot's car name stays empty if there is no owned car or its type index lies outside the
    // car's list of types.
    if (OwnedCar* owned = profile.CurrentOwnedCar();
        owned != nullptr && owned->car != nullptr && owned->type < owned->car->types.size()) {
        slot.car = owned->car->types[owned->type];
    }
    slot.SetControl(profile.CurrentSetup());
    // The player takes number 0; opponents count from 1.
    slot.number = 0;
    slot.SetAI(false);
    return slot;
}

PlayerSlot OpponentSlot(const WString& name, std::uint32_t number, float skill, const WString& car,
                        const ControlBlock& setup) {
    PlayerSlot slot;
    slot.name = name;
    slot.number = number;
    slot.SetAI(true);
    slot.skill = skill;
    slot.car = car;
    slot.SetControl(setup);
    return slot;
}

void FillCareerSlots(CareerProfile& profile, const RaceDefinition& race, std::vector<PlayerSlot>& slots) {
    slots.push_back(PlayerSlotOf(profile));
    for (std::size_t i = 0; i < race.opponents.size(); ++i) {
        const RaceOpponent& opponent = race.opponents[i];
        ControlBlock setup(false);
        SetSetupSkin(setup, static_cast<std::uint32_t>(opponent.skin));
        setup.SetGearingTune(opponent.gearSetting);
        setup.SetDragTune(opponent.suspensionSetting);
        slots.push_back(OpponentSlot(Engine.language.GetText(static_cast<std::uint32_t>(opponent.nameText)),
                                     static_cast<std::uint32_t>(i + 1),
                                     opponent.skill * 0.25f * static_cast<float>(profile.difficulty),
                                     opponent.car, setup));
    }
}

void FillGhostSlots(CareerProfile& profile, const RaceDefinition& race, std::vector<PlayerSlot>& slots) {
    PlayerSlot player = PlayerSlotOf(profile);
    // Works on a copy, so a ghost race starts with full condition and nitro while the values
    // stored in the profile stay as they were.
    ControlBlock setup = player.GetControl();
    setup.scales103[0] = 1.0f;
    setup.scales103[1] = 1.0f;
    player.SetControl(setup);
    slots.push_back(player);
    auto ghost = std::make_shared<GhostHeader>();
    // Without a readable ghost file the player drives alone.
    if (ghost->Read(GhostFileName(race))) {
        SetUpGhostRace(slots, ghost);
    }
}

void FillQuickSlots(CareerProfile& profile, std::vector<PlayerSlot>& slots) {
    slots.push_back(PlayerSlotOf(profile));
    for (std::size_t i = 0; i < QUICK_RACE_OPPONENTS; ++i) {
        const QuickRaceOpponent& opponent = profile.opponents[i];
        // A disabled opponent leaves a gap in the numbers: with the first one off, the second
        // still gets number 2.
        if (opponent.enabled == 0) {
            continue;
        }
        CareerCar* car = profile.QuickRaceOpponentCar(i);
        ControlBlock setup(false);
        SetSetupSkin(setup, opponent.skin);
        slots.push_back(OpponentSlot(opponent.name, static_cast<std::uint32_t>(i + 1),
                                     static_cast<float>(opponent.skill * profile.difficulty),
                                     car != nullptr && !car->types.empty() ? car->types[0] : WString(),
                                     setup));
    }
}

// Stops at the first zero or at the field's length, so a name that fills its field without a
// terminator is read correctly.
WString FromNameField(const char16_t* field, std::size_t length) {
    std::size_t n = 0;
    while (n < length && field[n] != 0) {
        ++n;
    }
    return WString(field, n);
}

void FillNetworkSlots(kxGameRoot& root, std::vector<PlayerSlot>& slots) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        LogPrintf("StartCareerRace: a network race without a session");
        return;
    }
    session->HandOver(root);
    // Cleared after the hand-over, so that the list holds just the players of the session's game
    // description, in its order.
    slots.clear();
    const MPGameMessage& game = session->game;
    // The count comes from a message, so it is capped before it is used as an index into the
    // players.
    const std::uint32_t count = std::min<std::uint32_t>(game.playerCount, MP_GAME_PLAYERS);
    for (std::uint32_t i = 0; i < count; ++i) {
        const MPPlayerMessage& player = game.players[i];
        PlayerSlot slot;
        slot.name = FromNameField(player.playerName, std::size(player.playerName));
        slot.number = i;
        slot.remoteId = player.connectionId;
        slot.SetAI(false);
        slot.car = FromNameField(player.carName, std::size(player.carName));
        ControlBlock setup(false);
        // Copies the setup byte for byte, so the message's carSetup must hold at least a whole
        // ControlBlock in the same layout.
        std::memcpy(&setup, player.carSetup, sizeof setup);
        slot.SetControl(setup);
        slots.push_back(slot);
    }
    root.raceSelection[1] = 0xFFFFFFFFu;
    // The description's first word after the track is its lap count.
    root.raceSelection[0] = game.lapCount;
    if (root.game != nullptr) {
        root.game->worldPath = u"Invalid";
    }
}

// What StartCareerRace leaves for the end of the race. The race is kept by its display name and
// looked up again later, so no pointer into a profile's race list has to stay valid meanwhile.
struct LastStart {
    CareerProfile* profile = nullptr;
    std::uint32_t type = RACE_TYPE_CAREER;
    WString race;
};

LastStart& LastStarted() {
    static LastStart start;
    return start;
}

// The entry of the race started last in the list of its type, or null.
RaceProgress* LastStartedEntry() {
    const LastStart& start = LastStarted();
    CareerProfile* profile = CurrentProfile();
    // If another profile became current during the race, the result is not booked to it.
    if (profile == nullptr || profile != start.profile) {
        return nullptr;
    }
    // Quick races share the career list, as they have none of their own.
    std::vector<RaceProgress>& list = start.type == RACE_TYPE_NETWORK ? profile->mpRaces
                                      : start.type == RACE_TYPE_GHOST ? profile->ghostRaces
                                                                      : profile->careerRaces;
    RaceProgress& entry = FindRaceProgress(list, start.race);
    return entry.race != nullptr ? &entry : nullptr;
}

// An unlock without choices opens its race at once. One with choices adds its menus and leaves the
// race in pendingChallenge, which holds a single race: a second offer from the same result
// replaces the first.
void UnlockOrOffer(CareerProfile& profile, const RaceUnlock& unlock, std::vector<WString>& menus) {
    if (unlock.choices.empty()) {
        profile.UnlockRace(unlock.race);
        return;
    }
    menus.insert(menus.end(), unlock.choices.begin(), unlock.choices.end());
    profile.pendingChallenge = unlock.race;
}

void OnRaceEnded(kxFinish& finish) {
    CareerProfile* profile = CurrentProfile();
    GameMLP* game = finish.Game();
    // Lets through just the game whose script StartCareerRace started last; the end of other games
    // leaves the profile alone.
    if (profile == nullptr || game == nullptr || LastCareerScript().empty() ||
        !EqualsNoCase(game->ScriptPath(), LastCareerScript())) {
        return;
    }
    RaceProgress* entry = LastStartedEntry();
    const std::int32_t local = finish.FindLocalResult();
    // FindLocalResult gives an index, checked at both ends before it is used on the entries.
    if (entry == nullptr || local < 0 || static_cast<std::size_t>(local) >= finish.entries.size()) {
        LogPrintf("The career race \"%s\" ended without its player", LastStarted().race);
        return;
    }
    const RaceResultEntry& racer = finish.entries[static_cast<std::size_t>(local)];
    CareerRaceResult result;
    if (const GameCar* car = finish.CarOf(racer)) {
        // A car with 75 of 100 hitpoints gives 0.75. A maximum of zero counts as undamaged, which
        // also avoids the division.
        result.condition = car->maxHitpoints > 0.0f ? car->hitpoints / car->maxHitpoints : 1.0f;
        result.nitro = car->GetBoostLevel();
    } else {
        // With no car left to ask, the values from before the race are carried over, so writing
        // them back changes nothing beyond the clamping.
        const ControlBlock& setup = profile->CurrentSetup();
        result.condition = setup.scales103[0];
        result.nitro = setup.scales103[1];
    }
    result.condition = std::clamp(result.condition, 0.0f, 1.0f);
    result.nitro = std::clamp(result.nitro, 0.0f, 1.0f);
    result.prize = static_cast<float>(EarnedCash());
    result.trackTime = finish.GetResultTime(local);
    result.bestLap = finish.GetBestLap(local);
    // Places count from 0, so 0 is the winner. The profile is updated right here; just the menus
    // wait.
    PendingResultMenus() = ApplyRaceResult(*entry, result, racer.place == 0 ? 1u : 0u);
}

void OnHighscoresContinue() {
    if (PendingResultMenus().empty()) {
        return;
    }
    // The list is taken out and emptied before the menus are shown, so a further Continue doesn't
    // show them again. The explicit clear is needed because a moved-from vector has no guaranteed
    // content.
    const std::vector<WString> menus = std::move(PendingResultMenus());
    PendingResultMenus().clear();
    ShowCareerMenus(menus);
}

} // namespace

WString& LastCareerScript() {
    static WString script;
    return script;
}

std::vector<WString>& PendingResultMenus() {
    static std::vector<WString> menus;
    return menus;
}

void InstallRaceEndHooks() {
    RaceEnded() = OnRaceEnded;
    AfterHighscoresContinue() = OnHighscoresContinue;
}

// Prepares everything before StartGame, as the end of the race is judged by what is recorded here.
// Without a profile, race or root it returns before changing either the profile or the menus.
void StartCareerRace(RaceProgress& entry, std::int32_t type, std::int32_t lapCount) {
    CareerProfile* profile = CurrentProfile();
    kxGameRoot* root = GameRootForStart();
    if (profile == nullptr || entry.race == nullptr || root == nullptr) {
        LogPrintf("StartCareerRace: no profile, race or game root");
        return;
    }
    RaceDefinition& race = *entry.race;
    profile->currentRace = race.name;
    profile->scrollToCurrent = 1;
    entry.starts += 1;
    MarkProfileDirty();
    root->menuEnabled = 0;
    if (MainMenu != nullptr) {
        MainMenu->Close();
    }
    // ApplyRaceResult later picks the result menu by this value and decides from it whether the
    // race pays rewards.
    entry.lastRaceType = static_cast<std::uint32_t>(type);
    root->ghostFile.clear();
    // Guards the table index; a type outside the range keeps the prefix of the previous race.
    if (type >= RACE_TYPE_CAREER && type <= RACE_TYPE_NETWORK) {
        root->hudPrefix = HUD_PREFIXES[type];
    }
    if (type == RACE_TYPE_GHOST) {
        root->ghostFile = GhostFileName(race);
    }
    if (MainMenu != nullptr) {
        if (kxGameMenuItem* ingame =
                LoadMenu(FormatW(u"%sIngame.kxMenu", root->hudPrefix), true, VarTree())) {
            MainMenu->Stack.push_back(ingame);
            ingame->Activate(&MainMenu->Stack);
        }
    }
    std::vector<PlayerSlot>& slots = root->slots;
    slots.clear();
    switch (type) {
        case RACE_TYPE_CAREER:
            FillCareerSlots(*profile, race, slots);
            root->raceSelection[0] = static_cast<std::uint32_t>(lapCount);
            root->raceSelection[1] = 0xFFFFFFFFu;
            break;
        case RACE_TYPE_GHOST:
            root->raceSelection[1] = 0;
            root->raceSelection[0] = static_cast<std::uint32_t>(lapCount);
            FillGhostSlots(*profile, race, slots);
            break;
        case RACE_TYPE_QUICK:
            FillQuickSlots(*profile, slots);
            root->raceSelection[1] = 0xFFFFFFFFu;
            root->raceSelection[0] = static_cast<std::uint32_t>(lapCount);
            break;
        case RACE_TYPE_NETWORK:
            // The lapCount argument plays no part here; the session's description supplies the
            // laps.
            FillNetworkSlots(*root, slots);
            break;
        default:
            break;
    }
    // OnRaceEnded finds the entry through this record and the script below, so both are set before
    // the game starts.
    LastStarted() = {profile, entry.lastRaceType, RaceDisplayName(race)};
    LastCareerScript() = race.script;
    // Drops result menus of an earlier race that were not shown, which would otherwise appear
    // after this one.
    PendingResultMenus().clear();
    root->Reset();
    root->StartGame(race.script, 1, true, true);
}

// Books a finished race and returns the menus to show, the result menu first and then those of
// offered choices. Without a profile the list is empty. The order inside matters: the reward
// depends on the wins before this race, and the unlocks come after the payout.
std::vector<WString> ApplyRaceResult(RaceProgress& entry, const CareerRaceResult& result, std::uint32_t won) {
    std::vector<WString> menus;
    CareerProfile* profile = CurrentProfile();
    if (profile == nullptr) {
        return menus;
    }
    UpdateGhostInfo(entry);
    MPSessionLink* session = CareerSession();
    // On a client the race counts as a network race whatever type the entry held, so it earns no
    // career rewards.
    if (session != nullptr && session->IsClient()) {
        entry.lastRaceType = RACE_TYPE_NETWORK;
    }
    menus.push_back(RESULT_MENUS[std::min<std::uint32_t>(entry.lastRaceType, RACE_TYPE_NETWORK)]);
    // Rewards need a career race that is still the profile's selected one. Otherwise the result
    // menu is the whole outcome.
    if (entry.lastRaceType != RACE_TYPE_CAREER || entry.race == nullptr ||
        !EqualsNoCase(profile->currentRace, entry.race->name)) {
        SaveCurrentProfile();
        return menus;
    }
    RaceDefinition& race = *entry.race;
    // Selects the first race in the list without a win, before this race's own win is counted. It
    // must follow the comparison with currentRace above, and if all races are won the selection
    // stays.
    for (const RaceProgress& open : profile->careerRaces) {
        if (open.race != nullptr && open.wins == 0) {
            profile->currentRace = open.race->name;
            break;
        }
    }
    // A best time of 0 means none is set yet, so the first result is taken whatever its value.
    if (result.trackTime < entry.bestTrackTime || entry.bestTrackTime == 0.0f) {
        entry.bestTrackTime = result.trackTime;
    }
    if (result.bestLap < entry.bestLapTime || entry.bestLapTime == 0.0f) {
        entry.bestLapTime = result.bestLap;
    }
    ControlBlock& setup = profile->CurrentSetup();
    // Damage and used nitro carry over, since the next career start takes its setup from here.
    setup.scales103[0] = result.condition;
    setup.scales103[1] = result.nitro;
    // The cash collected on the track is paid in full, won or lost.
    profile->money = MoneyPlus(profile->money, result.prize);
    // Rewards shrink with earlier wins: a winReward of 1000 pays 1000 at first, 500 after one win
    // and 250 after three. Taken before wins goes up below.
    const float factor = 1.0f / static_cast<float>(entry.wins + 1);
    if (won != 1) {
        profile->money = MoneyPlus(profile->money, factor * static_cast<float>(race.loseReward));
        SaveCurrentProfile();
        return menus;
    }
    profile->money = MoneyPlus(profile->money, factor * static_cast<float>(race.winReward));
    entry.wins += 1;
    for (const WString& name : race.unlockCars) {
        CareerCar* car = profile->FindCareerCar(name);
        // An unknown car name is skipped, and a car that is already available is not added twice.
        if (car != nullptr && std::find(profile->availableCars.begin(), profile->availableCars.end(), car) ==
                                  profile->availableCars.end()) {
            profile->availableCars.push_back(car);
        }
    }
    std::vector<const RaceUnlock*> candidates;
    for (const RaceUnlock& unlock : race.unlocks) {
        if (FindRaceProgress(profile->careerRaces, unlock.race).race != nullptr) {
            continue;
        }
        // A chance of -1 marks a certain unlock. Other values just put it into the draw below,
        // where candidates are picked without weighting.
        if (unlock.chance == -1.0f) {
            UnlockOrOffer(*profile, unlock, menus);
        } else {
            candidates.push_back(&unlock);
        }
    }
    std::int32_t draws = race.unlockCountMin;
    const std::int32_t spread = race.unlockCountMax - race.unlockCountMin;
    if (spread > 0) {
        // The upper count is exclusive: 1 to 3 gives 1 + (0 or 1), so one or two draws. If the
        // counts are equal, the minimum applies as it is.
        draws = race.unlockCountMin + win32::rand() % spread;
    }
    for (std::int32_t i = 0; i < draws && !candidates.empty(); ++i) {
        const auto pick = static_cast<std::size_t>(win32::rand()) % candidates.size();
        UnlockOrOffer(*profile, *candidates[pick], menus);
        // Removing the pick keeps it from being drawn twice; the loop ends early when no
        // candidates are left.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    SaveCurrentProfile();
    return menus;
}

void ShowCareerMenus(const std::vector<WString>& menus) {
    if (MainMenu == nullptr) {
        return;
    }
    for (const WString& menu : menus) {
        SwitchMenu(menu, MainMenu->Stack);
    }
    if (kxGameRoot* root = CurrentGameRoot()) {
        // Undoes the switch-off made by StartCareerRace, so that the menus work again after the
        // race.
        root->menuEnabled = 1;
    }
    MainMenu->Visible = 1;
}

// Books and shows in one step, without going through PendingResultMenus.
void ShowRaceResultMenus(RaceProgress& entry, const CareerRaceResult& result, std::uint32_t won) {
    ShowCareerMenus(ApplyRaceResult(entry, result, won));
}
