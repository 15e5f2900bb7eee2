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

std::uint32_t DamageGeomWord(const PhysicsGeom* geom) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(geom));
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

const RegistryName kxAddCheckpointName("kxAddCheckpoint");
const RegistryName kxDelCheckpointName("kxDelCheckpoint");
const RegistryName kxGetCheckpointName("kxGetCheckpoint");
const RegistryName kxTriggerAddCheckpointName("kxTriggerAddCheckpoint");
const RegistryName kxTriggerDelCheckpointName("kxTriggerDelCheckpoint");
const RegistryName kxAddTargetName("kxAddTarget");
const RegistryName kxDelTargetName("kxDelTarget");

kxAddCheckpoint::kxAddCheckpoint(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAddCheckpointName);
}

kxDelCheckpoint::kxDelCheckpoint(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDelCheckpointName);
}

kxGetCheckpoint::kxGetCheckpoint() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxGetCheckpointName);
}

kxTriggerAddCheckpoint::kxTriggerAddCheckpoint(std::uint32_t entityId) : entity(entityId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerAddCheckpointName);
}

kxTriggerDelCheckpoint::kxTriggerDelCheckpoint(std::uint32_t entityId) : entity(entityId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerDelCheckpointName);
}

kxAddTarget::kxAddTarget(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAddTargetName);
}

kxDelTarget::kxDelTarget(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDelTargetName);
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

const RegistryName kxCarInputName("kxCarInput");
const RegistryName kxAddCarMessageName("kxAddCarMessage");
const RegistryName kxDelCarMessageName("kxDelCarMessage");
