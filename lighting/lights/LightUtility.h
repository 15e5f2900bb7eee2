#pragma once
// The light-utility receivers: kxLightUtilityPartial answers kxLightTest, kxLightUtility answers
// kxLightTest and kxLightRender; both answers do nothing and nothing makes either class yet. Their
// names are registered at start-up. Main thread.

#include "core/objects/EngineObject.h"

extern const RegistryName kxLightTestName;
extern const RegistryName kxLightRenderName;
extern const RegistryName kxLightUtilityPartialName;
extern const RegistryName kxLightUtilityName;

// Enters the two class names and the two message names in the registry.
void RegisterLightUtilityNames();

class kxLightUtilityPartial
    : public EngineObject<kxLightUtilityPartial, MessageHandler, kxLightUtilityPartialName> {
public:
    kxLightUtilityPartial();
};

class kxLightUtility : public EngineObject<kxLightUtility, MessageHandler, kxLightUtilityName> {
public:
    kxLightUtility();
};
