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

extern const RegistryName kxAddEntityListenerName;
extern const RegistryName kxDelEntityListenerName;
extern const RegistryName kxEntityKilledName;
extern const RegistryName kxGetGeometryName;

class PhysicsGeom;

// The scene id of the listener to add.
struct kxAddEntityListener {
    kxAddEntityListener();

    std::uint32_t listener = 0;
};

// The scene id of the listener to remove.
struct kxDelEntityListener {
    kxDelEntityListener();

    std::uint32_t listener = 0;
};

// Sent at death to every listener.
struct kxEntityKilled {
    kxEntityKilled();

    std::uint32_t killer = 0; // the source of the fatal damage
    std::uint32_t killed = 0;
};
static_assert(sizeof(kxEntityKilled) == 8);

// Asks for the collision geometry an entity belongs to.
struct kxGetGeometry {
    kxGetGeometry();

    PhysicsGeom* geometry = nullptr;
};

// An entity hides itself (1) or shows itself again (0).
struct kxHideEntityMessage {
    kxHideEntityMessage();

    std::uint8_t hide = 1;
};

extern const RegistryName kxMPActionMessageName;

// A game action of a networked game on a player or driver: operation 0 adds the value to the bonus
// counter, 1 subtracts it; the subject is a scene id.
struct kxMPActionMessage {
    kxMPActionMessage();

    std::uint32_t operation = 0;
    std::int32_t value = 0;
    std::uint32_t subject = 0;
};
static_assert(sizeof(kxMPActionMessage) == 12);

extern const RegistryName kxTurretTargetName;
extern const RegistryName kxTurretFireName;

// The entity a vehicle's turrets are to aim at; the vehicle hands it to its turrets.
struct kxTurretTarget {
    kxTurretTarget();

    std::uint32_t target = 0; // scene id, 0 for none
    std::uint32_t channel = 0;
};
static_assert(sizeof(kxTurretTarget) == 8);

// Orders a vehicle's turrets to fire; the vehicle hands it to its turrets unchanged.
struct kxTurretFire {
    kxTurretFire();

    std::uint32_t channel = 0;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity;
    Vec3 aim;
};
static_assert(sizeof(kxTurretFire) == 56);

extern const RegistryName kxTurretAimName;

// The direction (world space) a vehicle's turrets of the masked groups are to aim along.
struct kxTurretAim {
    kxTurretAim();

    Vec3 direction;
    std::uint32_t groupMask = 0; // 0: every group
};
static_assert(sizeof(kxTurretAim) == 16);

extern const RegistryName kxTurretFindName;
extern const RegistryName kxTurretOrientationName;

// Asks the turrets of the masked groups for their best target: a turret whose target rates above
// `rating` writes its target's scene id and rating.
struct kxTurretFind {
    kxTurretFind();

    std::uint32_t groupMask = 0;
    std::uint32_t found = 0;
    float rating = -1.0f;
};
static_assert(sizeof(kxTurretFind) == 12);

// A turret asks its owner where it sits: the owner writes the placement in world space.
struct kxTurretOrientation {
    kxTurretOrientation();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t turret = 0; // the asking turret's scene id
};

// The messages that replays record and deliver again, by their sizes: a car's packed control input,
// and the traffic spawner's car added and car removed (each with its f32 time first). Their fields
// belong to the cars and the traffic.
extern const RegistryName kxCarInputName;
extern const RegistryName kxAddCarMessageName;
extern const RegistryName kxDelCarMessageName;
inline constexpr std::uint32_t CAR_INPUT_SIZE = 5;
inline constexpr std::uint32_t ADD_CAR_MESSAGE_SIZE = 16;
inline constexpr std::uint32_t DEL_CAR_MESSAGE_SIZE = 8;

extern const RegistryName kxPedScriptName;

class Animation;

// A script's orders to a pedestrian. Holds an animation of this process: a local message only, never
// sent over the network.
struct kxPedScript {
    kxPedScript();

    std::uint8_t hasMode = 0;
    std::uint32_t mode = 0;
    // Loop the animation in place of the idle one.
    std::uint8_t useAnimation = 0;
    Animation* animation = nullptr;
    std::uint8_t hasFirstHitPoints = 0;
    float firstHitPoints = 0.0f;
    std::uint8_t hasSecondHitPoints = 0;
    float secondHitPoints = 0.0f;
    std::uint32_t target = 0; // scene id, 0 for none
};
