/*
 * Defines the names of the core's payload records and the constructors that register them. Each
 * record type has a flag of its own, so the first one built enters the name in the registry and
 * later ones only test the flag.
 */
#include "core/objects/Payloads.h"

#include "core/objects/MessageHandler.h"

const RegistryName kxOrientationName("kxOrientation");
const RegistryName kxRespawnMessageName("kxRespawnMessage");
const RegistryName kxTargetMessageName("kxTargetMessage");
const RegistryName kxDamageMessageName("kxDamageMessage");

namespace {
std::atomic<bool> orientationRegistered{false};
std::atomic<bool> respawnRegistered{false};
std::atomic<bool> targetRegistered{false};
std::atomic<bool> damageRegistered{false};
} // namespace

kxOrientation::kxOrientation() {
    RegisterNameOnce(orientationRegistered, kxOrientationName);
}

// Every field comes from the caller; the other records are built without arguments and filled in
// afterwards.
kxRespawnMessage::kxRespawnMessage(const Vec3& newPosition, const Quat& newRotation, const Vec3& newVector)
    : position(newPosition), rotation(newRotation), vector(newVector) {
    RegisterNameOnce(respawnRegistered, kxRespawnMessageName);
}

kxTargetMessage::kxTargetMessage() {
    RegisterNameOnce(targetRegistered, kxTargetMessageName);
}

kxDamageMessage::kxDamageMessage() {
    RegisterNameOnce(damageRegistered, kxDamageMessageName);
}
