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

kxHideEntityMessage::kxHideEntityMessage() {
    RegisterNameOnce(hideRegistered, kxHideEntityMessageName);
}

const RegistryName kxMPActionMessageName("kxMPActionMessage");

kxMPActionMessage::kxMPActionMessage() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxMPActionMessageName);
}

const RegistryName kxTurretTargetName("kxTurretTarget");
const RegistryName kxTurretFireName("kxTurretFire");

kxTurretTarget::kxTurretTarget() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretTargetName);
}

kxTurretFire::kxTurretFire() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretFireName);
}

const RegistryName kxTurretAimName("kxTurretAim");

kxTurretAim::kxTurretAim() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretAimName);
}

const RegistryName kxTurretFindName("kxTurretFind");
const RegistryName kxTurretOrientationName("kxTurretOrientation");

kxTurretFind::kxTurretFind() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretFindName);
}

kxTurretOrientation::kxTurretOrientation() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretOrientationName);
}

const RegistryName kxCarInputName("kxCarInput");
const RegistryName kxAddCarMessageName("kxAddCarMessage");
const RegistryName kxDelCarMessageName("kxDelCarMessage");

const RegistryName kxPedScriptName("kxPedScript");

kxPedScript::kxPedScript() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxPedScriptName);
}
