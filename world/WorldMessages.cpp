#include "world/WorldMessages.h"

#include "core/objects/MessageHandler.h"

const RegistryName kxGameResetName("kxGameReset");
const RegistryName kxExtDamageMessageName("kxExtDamageMessage");
const RegistryName kxHideEntityMessageName("kxHideEntityMessage");

static_assert(sizeof(kxExtDamageMessage) == sizeof(kxDamageMessage));

namespace {
std::atomic<bool> gameResetRegistered{false};
std::atomic<bool> extDamageRegistered{false};
std::atomic<bool> hideRegistered{false};
} // namespace

kxGameReset::kxGameReset() {
    RegisterNameOnce(gameResetRegistered, kxGameResetName);
}

kxExtDamageMessage::kxExtDamageMessage() {
    RegisterNameOnce(extDamageRegistered, kxExtDamageMessageName);
}

kxHideEntityMessage::kxHideEntityMessage() {
    RegisterNameOnce(hideRegistered, kxHideEntityMessageName);
}
