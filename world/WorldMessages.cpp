#include "world/WorldMessages.h"

#include "core/objects/MessageHandler.h"

const RegistryName kxGameResetName("kxGameReset");
const RegistryName kxExtDamageMessageName("kxExtDamageMessage");

static_assert(sizeof(kxExtDamageMessage) == sizeof(kxDamageMessage));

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

const RegistryName kxAddEntityListenerName("kxAddEntityListener");
const RegistryName kxDelEntityListenerName("kxDelEntityListener");
const RegistryName kxEntityKilledName("kxEntityKilled");
const RegistryName kxGetGeometryName("kxGetGeometry");

kxAddEntityListener::kxAddEntityListener() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAddEntityListenerName);
}

kxDelEntityListener::kxDelEntityListener() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDelEntityListenerName);
}

kxEntityKilled::kxEntityKilled() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxEntityKilledName);
}

kxGetGeometry::kxGetGeometry() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxGetGeometryName);
}

const RegistryName kxHideEntityMessageName("kxHideEntityMessage");

kxHideEntityMessage::kxHideEntityMessage() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxHideEntityMessageName);
}
