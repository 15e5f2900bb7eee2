#include "frontend/career/CareerLoader.h"

#include "core/Logger.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/CareerSession.h"
#include "frontend/career/PlayerFunctions.h"
#include "ui/MenuFuncRegistry.h"

#include <vector>

namespace {

struct LoadedState {
    bool loaded = false;
    std::vector<std::unique_ptr<MessageHandler>> functions;
    MessageHandler* raceStarter = nullptr;
    CareerSessionFrontEnd frontEnd;
    std::unique_ptr<MPSessionLink> session;
};

LoadedState& State() {
    static LoadedState state;
    return state;
}

} // namespace

std::array<CareerFunctionRow, CAREER_FUNCTION_ROWS>& CareerFunctionRows() {
    static std::array<CareerFunctionRow, CAREER_FUNCTION_ROWS> rows = {{
        {u"kxPlayerName", true, MakePlayerName},
        {u"kxPrevRace", true, nullptr},
        {u"kxNextRace", true, nullptr},
        {u"kxAvailableRaces", true, nullptr},
        {u"kxRacePanel", true, nullptr},
        {u"kxGhostRacePanel", true, nullptr},
        {u"kxPrevAvailableCar", true, nullptr},
        {u"kxNextAvailableCar", true, nullptr},
        {u"kxAvailableCars", true, nullptr},
        {u"kxPrevPlayerCar", true, nullptr},
        {u"kxNextPlayerCar", true, nullptr},
        {u"kxPlayerCars", true, nullptr},
        {u"kxPrevAICar", true, nullptr},
        {u"kxNextAICar", true, nullptr},
        {u"kxAICars", true, nullptr},
        {u"kxAIName0", false, nullptr},
        {u"kxAIName1", false, nullptr},
        {u"kxAIName2", false, nullptr},
        {u"kxAIName3", false, nullptr},
        {u"kxAIName4", false, nullptr},
        {u"kxAISkill", true, nullptr},
        {u"kxAIEnabled", true, nullptr},
        {u"kxBuyCar", true, nullptr},
        {u"kxSellCar", true, nullptr},
        {u"kxRepairCar", true, nullptr},
        {u"kxCarSkins", true, nullptr},
        {u"kxAICarSkins", true, nullptr},
        {u"kxRaceText", true, nullptr},
        {u"kxRaceStart", true, nullptr},
        {u"kxCarGear", true, nullptr},
        {u"kxCarSuspension", true, nullptr},
        {u"kxCarSpeed", true, nullptr},
        {u"kxCarAccel0", true, nullptr},
        {u"kxCarAccel1", true, nullptr},
        {u"kxCarAccel2", true, nullptr},
        {u"kxCarGraphRender", true, nullptr},
        {u"kxAIList", true, nullptr},
        {u"kxBuyTransmission", true, nullptr},
        {u"kxBuyEngine", true, nullptr},
        {u"kxBuyNitro", true, nullptr},
        {u"kxBuyRepair", true, nullptr},
        {u"kxCarUpgrade", true, nullptr},
        {u"kxPlayerCash", true, nullptr},
        {u"kxAcceptChallenge", true, nullptr},
        {u"kxAIImage", true, nullptr},
        {u"kxGhostLapCount", true, nullptr},
        {u"kxMPFindServers", true, nullptr},
        {u"kxMPServers", true, nullptr},
        {u"kxMPCreateServer", true, nullptr},
        {u"kxMPDestroyServer", true, nullptr},
        {u"kxMPJoinServer", true, nullptr},
        {u"kxMPHostName", true, nullptr},
        {u"kxMPTrack", true, nullptr},
        {u"kxMPMaxPlayers", true, nullptr},
        {u"kxMPPlayers", true, nullptr},
        {u"kxMPLapCount", true, nullptr},
        {u"kxMPChatWindow", true, nullptr},
        {u"kxMPChatField", true, nullptr},
        {u"kxMPPushLinkFunc", true, nullptr},
        {u"kxMPPopLinkFunc", true, nullptr},
        {u"kxMPServer", true, nullptr},
        {u"kxMPFixedTuning", true, nullptr},
        {u"kxMPFixedCar", true, nullptr},
        {u"kxMPKick", true, nullptr},
        {u"kxRacePopup", true, nullptr},
        {u"kxRacingUpdates", true, MakeRacingUpdates},
        {u"kxPhotos", true, MakePhotos},
        {u"kxDeletePhoto", true, MakeDeletePhoto},
        {u"kxPlayerScore", true, nullptr},
        {u"kxCarParts", true, nullptr},
        {u"kxCarPartVariations", true, nullptr},
    }};
    return rows;
}

void LoadRacingFunctions() {
    LoadedState& state = State();
    if (state.loaded) {
        LogPrintf("LOADRACINGFUNCTIONS: the career functions are loaded already");
        return;
    }
    state.loaded = true;
    // 1
    RecreateProfile(u"Misc\\Default.KRS");
    // 2: without the network layer every multiplayer item does nothing.
    if (MPSessionMaker maker = MPSessionFactory()) {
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
        if (i + 1 == RACE_START_ROW) {
            state.raceStarter = function.get();
        }
        if (rows[i].byClassId) {
            RegisterMenuFunc(function.get());
        } else {
            RegisterMenuFuncAs(function.get(), rows[i].name);
        }
        state.functions.push_back(std::move(function));
    }
}

bool RacingFunctionsLoaded() {
    return State().loaded;
}

void ReleaseRacingFunctions() {
    LoadedState& state = State();
    FlushProfile();
    for (auto& function : state.functions) {
        UnregisterMenuFunc(function.get());
    }
    state.functions.clear();
    state.raceStarter = nullptr;
    state.session.reset();
    FreeCurrentProfile();
    state.loaded = false;
}

MessageHandler* RaceStarter() {
    return State().raceStarter;
}

MPSessionLink* CareerSession() {
    return State().session.get();
}
