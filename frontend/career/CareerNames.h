#pragma once
// The names of the career's classes: the 71 functions of the career page, the profile page's six,
// the three lap and player-count settings and the multiplayer session's interface. Each enters the
// registry at start-up (RegisterCareerNames).

#include "core/NameId.h"

#include <cstddef>

// The career page's function classes, in the loader's order (kxAIName stands once for its five rows).
extern const RegistryName* const CAREER_CLASS_NAMES[];
extern const std::size_t CAREER_CLASS_NAME_COUNT;

extern const RegistryName kxPlayerNameName;
extern const RegistryName kxRaceStartName;
extern const RegistryName kxAINameName;
extern const RegistryName kxRacingUpdatesName;
extern const RegistryName kxPhotosName;
extern const RegistryName kxDeletePhotoName;

extern const RegistryName kxProfilesName;
extern const RegistryName kxCreateProfileName;
extern const RegistryName kxDeleteProfileName;
extern const RegistryName kxLoadProfileName;
extern const RegistryName kxProfileNameName;
extern const RegistryName kxDifficultyName;

// The garage, shop, tuning and opponent functions.
extern const RegistryName kxPrevAvailableCarName;
extern const RegistryName kxNextAvailableCarName;
extern const RegistryName kxAvailableCarsName;
extern const RegistryName kxPrevPlayerCarName;
extern const RegistryName kxNextPlayerCarName;
extern const RegistryName kxPlayerCarsName;
extern const RegistryName kxPrevAICarName;
extern const RegistryName kxNextAICarName;
extern const RegistryName kxAICarsName;
extern const RegistryName kxAISkillName;
extern const RegistryName kxAIEnabledName;
extern const RegistryName kxBuyCarName;
extern const RegistryName kxSellCarName;
extern const RegistryName kxRepairCarName;
extern const RegistryName kxCarSkinsName;
extern const RegistryName kxAICarSkinsName;
extern const RegistryName kxCarGearName;
extern const RegistryName kxCarSuspensionName;
extern const RegistryName kxCarSpeedName;
extern const RegistryName kxCarAccel0Name;
extern const RegistryName kxCarAccel1Name;
extern const RegistryName kxCarAccel2Name;
extern const RegistryName kxCarGraphRenderName;
extern const RegistryName kxAIListName;
extern const RegistryName kxBuyTransmissionName;
extern const RegistryName kxBuyEngineName;
extern const RegistryName kxBuyNitroName;
extern const RegistryName kxBuyRepairName;
extern const RegistryName kxCarUpgradeName;
extern const RegistryName kxPlayerCashName;
extern const RegistryName kxCarPartsName;
extern const RegistryName kxCarPartVariationsName;

// The race functions.
extern const RegistryName kxPrevRaceName;
extern const RegistryName kxNextRaceName;
extern const RegistryName kxAvailableRacesName;
extern const RegistryName kxRacePanelName;
extern const RegistryName kxGhostRacePanelName;
extern const RegistryName kxRaceTextName;
extern const RegistryName kxAcceptChallengeName;
extern const RegistryName kxAIImageName;
extern const RegistryName kxRacePopupName;
extern const RegistryName kxPlayerScoreName;

// The lap and player-count settings and the multiplayer page's functions.
extern const RegistryName kxGhostLapCountName;
extern const RegistryName kxMPFindServersName;
extern const RegistryName kxMPServersName;
extern const RegistryName kxMPCreateServerName;
extern const RegistryName kxMPDestroyServerName;
extern const RegistryName kxMPJoinServerName;
extern const RegistryName kxMPHostNameName;
extern const RegistryName kxMPTrackName;
extern const RegistryName kxMPMaxPlayersName;
extern const RegistryName kxMPPlayersName;
extern const RegistryName kxMPLapCountName;
extern const RegistryName kxMPChatWindowName;
extern const RegistryName kxMPChatFieldName;
extern const RegistryName kxMPPushLinkFuncName;
extern const RegistryName kxMPPopLinkFuncName;
extern const RegistryName kxMPServerName;
extern const RegistryName kxMPFixedTuningName;
extern const RegistryName kxMPFixedCarName;
extern const RegistryName kxMPKickName;

// Enters every career class name into the registry (once).
void RegisterCareerNames();
