/*
 * Sets up and tears down what the career menus run on: the current profile, an optional
 * multiplayer session and the function objects the menus call by name. Loading walks a fixed
 * table, makes an object per row, registers it and keeps it in one static state, which also
 * remembers the race starter. The menu registry is given bare pointers while the state owns the
 * objects, so release has to unregister before it frees. The loaded flag makes a second load a
 * no-op until the release has run.
 */
#include "frontend/career/CareerLoader.h"

#include "core/Logger.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/CareerSession.h"
#include "frontend/career/GarageFunctions.h"
#include "frontend/career/MPFunctions.h"
#include "frontend/career/PlayerFunctions.h"
#include "frontend/career/RaceFunctions.h"
#include "ui/MenuFuncRegistry.h"

#include <vector>

namespace {

// Owns the objects in functions; raceStarter and frontEnd.starter merely point at one of them.
// Members are destroyed in reverse order, so at program exit session goes before the frontEnd that
// was handed to its maker.
struct LoadedState {
    bool loaded = false;
    std::vector<std::unique_ptr<MessageHandler>> functions;
    MessageHandler* raceStarter = nullptr;
    CareerSessionFrontEnd frontEnd;
    std::unique_ptr<MPSessionLink> session;
};

// Built on first use, so the accessors below also work before a load and then give false or null.
LoadedState& State() {
    static LoadedState state;
    return state;
}

} // namespace

// The order matters: RACE_START_ROW counts from 1 and must keep naming the kxRaceStart row, now
// the 29th, at index 28. A row inserted above it shifts that number. The five kxAIName rows share
// one maker, so they are registered under the row name, which byClassId = false selects. The table
// is returned by mutable reference, so a change to a row affects later loads and releases.
std::array<CareerFunctionRow, CAREER_FUNCTION_ROWS>& CareerFunctionRows() {
    static std::array<CareerFunctionRow, CAREER_FUNCTION_ROWS> rows = {{
        {u"kxPlayerName", true, MakePlayerName},
        {u"kxPrevRace", true, MakePrevRace},
        {u"kxNextRace", true, MakeNextRace},
        {u"kxAvailableRaces", true, MakeAvailableRaces},
        {u"kxRacePanel", true, MakeRacePanel},
        {u"kxGhostRacePanel", true, MakeGhostRacePanel},
        {u"kxPrevAvailableCar", true, MakePrevAvailableCar},
        {u"kxNextAvailableCar", true, MakeNextAvailableCar},
        {u"kxAvailableCars", true, MakeAvailableCars},
        {u"kxPrevPlayerCar", true, MakePrevPlayerCar},
        {u"kxNextPlayerCar", true, MakeNextPlayerCar},
        {u"kxPlayerCars", true, MakePlayerCars},
        {u"kxPrevAICar", true, MakePrevAICar},
        {u"kxNextAICar", true, MakeNextAICar},
        {u"kxAICars", true, MakeAICars},
        {u"kxAIName0", false, MakeAIName},
        {u"kxAIName1", false, MakeAIName},
        {u"kxAIName2", false, MakeAIName},
        {u"kxAIName3", false, MakeAIName},
        {u"kxAIName4", false, MakeAIName},
        {u"kxAISkill", true, MakeAISkill},
        {u"kxAIEnabled", true, MakeAIEnabled},
        {u"kxBuyCar", true, MakeBuyCar},
        {u"kxSellCar", true, MakeSellCar},
        {u"kxRepairCar", true, MakeRepairCar},
        {u"kxCarSkins", true, MakeCarSkins},
        {u"kxAICarSkins", true, MakeAICarSkins},
        {u"kxRaceText", true, MakeRaceText},
        {u"kxRaceStart", true, MakeRaceStart},
        {u"kxCarGear", true, MakeCarGear},
        {u"kxCarSuspension", true, MakeCarSuspension},
        {u"kxCarSpeed", true, MakeCarSpeed},
        {u"kxCarAccel0", true, MakeCarAccel0},
        {u"kxCarAccel1", true, MakeCarAccel1},
        {u"kxCarAccel2", true, MakeCarAccel2},
        {u"kxCarGraphRender", true, MakeCarGraphRender},
        {u"kxAIList", true, MakeAIList},
        {u"kxBuyTransmission", true, MakeBuyTransmission},
        {u"kxBuyEngine", true, MakeBuyEngine},
        {u"kxBuyNitro", true, MakeBuyNitro},
        {u"kxBuyRepair", true, MakeBuyRepair},
        {u"kxCarUpgrade", true, MakeCarUpgrade},
        {u"kxPlayerCash", true, MakePlayerCash},
        {u"kxAcceptChallenge", true, MakeAcceptChallenge},
        {u"kxAIImage", true, MakeAIImage},
        {u"kxGhostLapCount", true, MakeGhostLapCount},
        {u"kxMPFindServers", true, MakeMPFindServers},
        {u"kxMPServers", true, MakeMPServers},
        {u"kxMPCreateServer", true, MakeMPCreateServer},
        {u"kxMPDestroyServer", true, MakeMPDestroyServer},
        {u"kxMPJoinServer", true, MakeMPJoinServer},
        {u"kxMPHostName", true, MakeMPHostName},
        {u"kxMPTrack", true, MakeMPTrack},
        {u"kxMPMaxPlayers", true, MakeMPMaxPlayers},
        {u"kxMPPlayers", true, MakeMPPlayers},
        {u"kxMPLapCount", true, MakeMPLapCount},
        {u"kxMPChatWindow", true, MakeMPChatWindow},
        {u"kxMPChatField", true, MakeMPChatField},
        {u"kxMPPushLinkFunc", true, MakeMPPushLinkFunc},
        {u"kxMPPopLinkFunc", true, MakeMPPopLinkFunc},
        {u"kxMPServer", true, MakeMPServer},
        {u"kxMPFixedTuning", true, MakeMPFixedTuning},
        {u"kxMPFixedCar", true, MakeMPFixedCar},
        {u"kxMPKick", true, MakeMPKick},
        {u"kxRacePopup", true, MakeRacePopup},
        {u"kxRacingUpdates", true, MakeRacingUpdates},
        {u"kxPhotos", true, MakePhotos},
        {u"kxDeletePhoto", true, MakeDeletePhoto},
        {u"kxPlayerScore", true, MakePlayerScore},
        {u"kxCarParts", true, MakeCarParts},
        {u"kxCarPartVariations", true, MakeCarPartVariations},
    }};
    return rows;
}

void LoadRacingFunctions() {
    LoadedState& state = State();
    if (state.loaded) {
        LogPrintf("LOADRACINGFUNCTIONS: the career functions are loaded already");
        return;
    }
    // Set before the work starts, so a call made from within the loading also stops at the test
    // above.
    state.loaded = true;
    // 1
    RecreateProfile(u"Misc\\Default.KRS");
    // 2: without the network layer every multiplayer item does nothing.
    if (MPSessionMaker maker = MPSessionFactory()) {
        // The maker gets frontEnd while its starter is still null; the starter is filled in at the
        // end, once the table has been walked.
        state.session = maker(state.frontEnd);
    }
    // 3
    const auto& rows = CareerFunctionRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].make == nullptr) {
            continue;
        }
        std::unique_ptr<MessageHandler> function = rows[i].make();
        if (function == nullptr) {
            continue;
        }
        // i counts from 0 and the constant from 1, so this matches at i = 28. The bare pointer
        // stays valid because the object is moved into functions by its unique_ptr and keeps its
        // address.
        if (i + 1 == RACE_START_ROW) {
            state.raceStarter = function.get();
        }
        if (rows[i].byClassId) {
            RegisterMenuFunc(function.get());
        } else {
            RegisterMenuFuncAs(function.get(), rows[i].name);
        }
        // From here the state owns the object; without this the registry's pointer would dangle at
        // the end of the turn.
        state.functions.push_back(std::move(function));
    }
    // The program's front end: the current profile, the main menu and this race starter.
    state.frontEnd.starter = dynamic_cast<kxRaceStart*>(state.raceStarter);
}

bool RacingFunctionsLoaded() {
    return State().loaded;
}

// Undoes the load in a fixed order: save, unregister, free the functions, then the session and
// last the profile. It does not test the loaded flag; without a load the function list is simply
// empty.
void ReleaseRacingFunctions() {
    LoadedState& state = State();
    // Comes first, while the profile still exists; FreeCurrentProfile below would otherwise drop a
    // waiting change.
    FlushProfile();
    for (auto& function : state.functions) {
        UnregisterMenuFunc(function.get());
    }
    // The objects registered under names of their own (the five opponent name fields).
    for (const CareerFunctionRow& row : CareerFunctionRows()) {
        // These rows were entered by name, so they are removed by name as well. This must use the
        // same row names as the load did.
        if (!row.byClassId && row.make != nullptr) {
            UnregisterMenuFuncByName(row.name);
        }
    }
    state.functions.clear();
    // Both pointers refer to an object just freed, so they are cleared before the session is
    // destroyed and before RaceStarter can be asked again.
    state.raceStarter = nullptr;
    state.frontEnd.starter = nullptr;
    state.session.reset();
    FreeCurrentProfile();
    // Allows LoadRacingFunctions to run again from the start.
    state.loaded = false;
}

// The state keeps ownership; the pointer is good only until ReleaseRacingFunctions.
MessageHandler* RaceStarter() {
    return State().raceStarter;
}

// Also owned by the state, so callers must not delete it or keep it past the release.
MPSessionLink* CareerSession() {
    return State().session.get();
}
