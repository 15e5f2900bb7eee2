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

// Enters every career class name into the registry (once).
void RegisterCareerNames();
