/*
 * Gives each of the two messages its registered name on first construction, guarded by one atomic
 * flag per type, and keeps the target-ray hook in a function-local static that starts empty.
 */
#include "characters/CharacterMessages.h"

#include "core/objects/MessageHandler.h"

#include <atomic>

const RegistryName kxHitDamageName("kxHitDamage");
const RegistryName kxAITargetName("kxAITarget");

kxHitDamage::kxHitDamage() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxHitDamageName);
}

kxAITarget::kxAITarget() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAITargetName);
}

TargetRayHook& TargetRayCreator() {
    static TargetRayHook creator;
    return creator;
}
