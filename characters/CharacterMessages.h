#pragma once
// The messages of the walking figures that other folders do not declare, and the hook through which
// the vehicles folder makes a character's target ray. Each constructor registers its name on first use.

#include "core/Math.h"
#include "core/NameId.h"

#include <cstdint>
#include <functional>

class GameMLP;
class MessageHandler;
class PhysicsBody;

extern const RegistryName kxHitDamageName;
extern const RegistryName kxAITargetName;

// A fight move's blow, from the striking figure to the one it hit. Local only.
struct kxHitDamage {
    kxHitDamage();

    float damage = 0.0f;
    std::uint32_t kind = 1; // 1 for fight hits
    float force = 0.0f;     // not read by the receiver
    Vec3 direction;         // sent as zero
    float ragdollTime = 0.0f;
    PhysicsBody* body = nullptr; // the body the blow landed on; not read by the receiver
};

// An AI tells a character which entity to go for.
struct kxAITarget {
    kxAITarget();

    std::uint32_t target = 0; // scene id, 0 for none
    std::uint32_t mode = 0;   // not read by the character
};
static_assert(sizeof(kxAITarget) == 8);

// Makes the target ray a character keeps: an entity holding a long ray geometry in the game's collision
// space, which the character enters into the game's scene. Empty until the vehicles fill it: no ray is
// made.
using TargetRayHook = std::function<MessageHandler*(GameMLP& game)>;
TargetRayHook& TargetRayCreator();
