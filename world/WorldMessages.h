#pragma once
// Messages of the world and the game that the engine core does not declare, with their payloads.
// Each constructor registers its name on first use.

#include "core/NameId.h"
#include "core/objects/Payloads.h"

#include <cstdint>

extern const RegistryName kxGameResetName;
extern const RegistryName kxExtDamageMessageName;
extern const RegistryName kxHideEntityMessageName;

// Puts an object back to its state at the start of the game.
struct kxGameReset {
    kxGameReset();

    std::uint8_t value = 0;
};

// Damage from outside the game's own rules; the fields of kxDamageMessage.
struct kxExtDamageMessage : kxDamageMessage {
    kxExtDamageMessage();
};

// An entity hides itself (1) or shows itself again (0).
struct kxHideEntityMessage {
    kxHideEntityMessage();

    std::uint8_t hide = 1;
};
