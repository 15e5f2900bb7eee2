/*
 * Defines the registry names of the career's menu classes and enters them into the name registry.
 * The names are separate global objects, so code can refer to a single one, and a table of
 * pointers gathers them for the one registering loop. Including the header here is necessary: a
 * const object at namespace scope is private to its file unless it was declared extern before, and
 * other files would then fail to link.
 */
#include "frontend/career/CareerNames.h"

#include "core/objects/MessageHandler.h"

#include <atomic>

// Each variable is the class name with Name added, which is why a class already ending in Name
// doubles it: kxPlayerNameName holds "kxPlayerName".
const RegistryName kxPlayerNameName("kxPlayerName");
const RegistryName kxRaceStartName("kxRaceStart");
// One name for the class, without a digit. The loader's five objects of it are registered as
// "kxAIName0" to "kxAIName4", and those texts are not defined here.
const RegistryName kxAINameName("kxAIName");
const RegistryName kxRacingUpdatesName("kxRacingUpdates");
const RegistryName kxPhotosName("kxPhotos");
const RegistryName kxDeletePhotoName("kxDeletePhoto");

// These six belong to the profile page. They have no row in the career loader's table but are
// registered together with the others.
const RegistryName kxProfilesName("kxProfiles");
const RegistryName kxCreateProfileName("kxCreateProfile");
const RegistryName kxDeleteProfileName("kxDeleteProfile");
const RegistryName kxLoadProfileName("kxLoadProfile");
const RegistryName kxProfileNameName("kxProfileName");
const RegistryName kxDifficultyName("kxDifficulty");

// The garage, shop, tuning and opponent functions.
const RegistryName kxPrevAvailableCarName("kxPrevAvailableCar");
// A new class needs three entries: the definition here, the extern line in the header and a
// pointer in CAREER_CLASS_NAMES. Without the last one it compiles and links, but
// RegisterCareerNames passes it over.
const RegistryName kxNextAvailableCarName("kxNextAvailableCar");
const RegistryName kxAvailableCarsName("kxAvailableCars");
const RegistryName kxPrevPlayerCarName("kxPrevPlayerCar");
const RegistryName kxNextPlayerCarName("kxNextPlayerCar");
const RegistryName kxPlayerCarsName("kxPlayerCars");
const RegistryName kxPrevAICarName("kxPrevAICar");
const RegistryName kxNextAICarName("kxNextAICar");
const RegistryName kxAICarsName("kxAICars");
const RegistryName kxAISkillName("kxAISkill");
const RegistryName kxAIEnabledName("kxAIEnabled");
const RegistryName kxBuyCarName("kxBuyCar");
const RegistryName kxSellCarName("kxSellCar");
const RegistryName kxRepairCarName("kxRepairCar");
const RegistryName kxCarSkinsName("kxCarSkins");
const RegistryName kxAICarSkinsName("kxAICarSkins");
const RegistryName kxCarGearName("kxCarGear");
const RegistryName kxCarSuspensionName("kxCarSuspension");
const RegistryName kxCarSpeedName("kxCarSpeed");
// The three acceleration classes are separate classes with a name each, unlike kxAIName, where one
// class serves several numbered rows.
const RegistryName kxCarAccel0Name("kxCarAccel0");
const RegistryName kxCarAccel1Name("kxCarAccel1");
const RegistryName kxCarAccel2Name("kxCarAccel2");
const RegistryName kxCarGraphRenderName("kxCarGraphRender");
const RegistryName kxAIListName("kxAIList");
const RegistryName kxBuyTransmissionName("kxBuyTransmission");
const RegistryName kxBuyEngineName("kxBuyEngine");
const RegistryName kxBuyNitroName("kxBuyNitro");
const RegistryName kxBuyRepairName("kxBuyRepair");
const RegistryName kxCarUpgradeName("kxCarUpgrade");
const RegistryName kxPlayerCashName("kxPlayerCash");
const RegistryName kxCarPartsName("kxCarParts");
const RegistryName kxCarPartVariationsName("kxCarPartVariations");

// The race functions.
const RegistryName kxPrevRaceName("kxPrevRace");
const RegistryName kxNextRaceName("kxNextRace");
const RegistryName kxAvailableRacesName("kxAvailableRaces");
const RegistryName kxRacePanelName("kxRacePanel");
const RegistryName kxGhostRacePanelName("kxGhostRacePanel");
const RegistryName kxRaceTextName("kxRaceText");
const RegistryName kxAcceptChallengeName("kxAcceptChallenge");
const RegistryName kxAIImageName("kxAIImage");
const RegistryName kxRacePopupName("kxRacePopup");
const RegistryName kxPlayerScoreName("kxPlayerScore");

// The settings and the multiplayer page.
const RegistryName kxGhostLapCountName("kxGhostLapCount");
// The texts from here on, like those above that have a row in the loader's table, are spelled
// exactly as in that row; keep the two in step when renaming.
const RegistryName kxMPFindServersName("kxMPFindServers");
const RegistryName kxMPServersName("kxMPServers");
const RegistryName kxMPCreateServerName("kxMPCreateServer");
const RegistryName kxMPDestroyServerName("kxMPDestroyServer");
const RegistryName kxMPJoinServerName("kxMPJoinServer");
const RegistryName kxMPHostNameName("kxMPHostName");
const RegistryName kxMPTrackName("kxMPTrack");
const RegistryName kxMPMaxPlayersName("kxMPMaxPlayers");
const RegistryName kxMPPlayersName("kxMPPlayers");
const RegistryName kxMPLapCountName("kxMPLapCount");
const RegistryName kxMPChatWindowName("kxMPChatWindow");
const RegistryName kxMPChatFieldName("kxMPChatField");
const RegistryName kxMPPushLinkFuncName("kxMPPushLinkFunc");
const RegistryName kxMPPopLinkFuncName("kxMPPopLinkFunc");
const RegistryName kxMPServerName("kxMPServer");
const RegistryName kxMPFixedTuningName("kxMPFixedTuning");
const RegistryName kxMPFixedCarName("kxMPFixedCar");
const RegistryName kxMPKickName("kxMPKick");

// Pointers rather than copies, so the table and the single variables mean the same objects. It
// follows the loader's order, with kxAIName once in place of five rows, and ends with the profile
// page's six: 71 - 4 + 6 = 73 entries. The addresses are constants, so the table itself is ready
// before any constructor runs, though the names it points to may not be.
const RegistryName* const CAREER_CLASS_NAMES[] = {
    &kxPlayerNameName,
    &kxPrevRaceName,
    &kxNextRaceName,
    &kxAvailableRacesName,
    &kxRacePanelName,
    &kxGhostRacePanelName,
    &kxPrevAvailableCarName,
    &kxNextAvailableCarName,
    &kxAvailableCarsName,
    &kxPrevPlayerCarName,
    &kxNextPlayerCarName,
    &kxPlayerCarsName,
    &kxPrevAICarName,
    &kxNextAICarName,
    &kxAICarsName,
    &kxAINameName,
    &kxAISkillName,
    &kxAIEnabledName,
    &kxBuyCarName,
    &kxSellCarName,
    &kxRepairCarName,
    &kxCarSkinsName,
    &kxAICarSkinsName,
    &kxRaceTextName,
    &kxRaceStartName,
    &kxCarGearName,
    &kxCarSuspensionName,
    &kxCarSpeedName,
    &kxCarAccel0Name,
    &kxCarAccel1Name,
    &kxCarAccel2Name,
    &kxCarGraphRenderName,
    &kxAIListName,
    &kxBuyTransmissionName,
    &kxBuyEngineName,
    &kxBuyNitroName,
    &kxBuyRepairName,
    &kxCarUpgradeName,
    &kxPlayerCashName,
    &kxAcceptChallengeName,
    &kxAIImageName,
    &kxGhostLapCountName,
    &kxMPFindServersName,
    &kxMPServersName,
    &kxMPCreateServerName,
    &kxMPDestroyServerName,
    &kxMPJoinServerName,
    &kxMPHostNameName,
    &kxMPTrackName,
    &kxMPMaxPlayersName,
    &kxMPPlayersName,
    &kxMPLapCountName,
    &kxMPChatWindowName,
    &kxMPChatFieldName,
    &kxMPPushLinkFuncName,
    &kxMPPopLinkFuncName,
    &kxMPServerName,
    &kxMPFixedTuningName,
    &kxMPFixedCarName,
    &kxMPKickName,
    &kxRacePopupName,
    &kxRacingUpdatesName,
    &kxPhotosName,
    &kxDeletePhotoName,
    &kxPlayerScoreName,
    &kxCarPartsName,
    &kxCarPartVariationsName,
    &kxProfilesName,
    &kxCreateProfileName,
    &kxDeleteProfileName,
    &kxLoadProfileName,
    &kxProfileNameName,
    &kxDifficultyName,
};
// Other files see the table without its length, so they cannot use sizeof on it and need this
// count. It follows the table by itself when an entry is added.
const std::size_t CAREER_CLASS_NAME_COUNT = sizeof CAREER_CLASS_NAMES / sizeof CAREER_CLASS_NAMES[0];

// Walks the table in order and hands over each name with a flag of its own. Calling it again is
// allowed: the flags are static, so RegisterNameOnce meets the same ones as before.
void RegisterCareerNames() {
    // Sized by the same expression as the count, so flag i exists for each entry i. Being static,
    // the flags start out false without an initializer.
    static std::atomic<bool> registered[sizeof CAREER_CLASS_NAMES / sizeof CAREER_CLASS_NAMES[0]];
    for (std::size_t i = 0; i < CAREER_CLASS_NAME_COUNT; ++i) {
        // Flag and name must share the index; a flag used for two names would let only the first
        // of them in.
        RegisterNameOnce(registered[i], *CAREER_CLASS_NAMES[i]);
    }
}
