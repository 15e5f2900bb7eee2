#pragma once
// Messages of the world and the game that the engine core does not declare, with their payloads.
// Each constructor registers its name on first use.

#include "core/NameId.h"

#include <cstdint>

extern const RegistryName kxGameResetName;
extern const RegistryName kxExtDamageMessageName;

// Puts an object back to its state at the start of the game.
struct kxGameReset {
    kxGameReset();

    std::uint8_t value = 0;
};

// Damage from outside the game's own rules; laid out as kxDamageMessage.
struct kxExtDamageMessage {
    kxExtDamageMessage();

    std::uint32_t source = 0;
    std::uint32_t second = 0;
    float value = 0.0f;
    std::uint32_t kind = 0;
    std::uint8_t flag1 = 0;
    std::uint8_t flag2 = 0;
};
