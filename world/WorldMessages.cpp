#include "world/WorldMessages.h"

#include "core/objects/MessageHandler.h"
#include "core/objects/Payloads.h"

#include <cstddef>

const RegistryName kxGameResetName("kxGameReset");
const RegistryName kxExtDamageMessageName("kxExtDamageMessage");

static_assert(sizeof(kxExtDamageMessage) == sizeof(kxDamageMessage));
static_assert(offsetof(kxExtDamageMessage, kind) == offsetof(kxDamageMessage, kind));
static_assert(offsetof(kxExtDamageMessage, flag2) == offsetof(kxDamageMessage, flag2));

namespace {
std::atomic<bool> gameResetRegistered{false};
std::atomic<bool> extDamageRegistered{false};
} // namespace

kxGameReset::kxGameReset() {
    RegisterNameOnce(gameResetRegistered, kxGameResetName);
}

kxExtDamageMessage::kxExtDamageMessage() {
    RegisterNameOnce(extDamageRegistered, kxExtDamageMessageName);
}
