#pragma once
// Messages of the world and the game that the engine core does not declare, with their payloads.
// Each constructor registers its name on first use.

#include "core/NameId.h"
#include "core/objects/Payloads.h"

#include <cstddef>
#include <cstdint>

class PhysicsGeom;

extern const RegistryName kxGameResetName;
extern const RegistryName kxExtDamageMessageName;
extern const RegistryName kxHideEntityMessageName;

// Puts an object back to its state at the start of the game.
struct kxGameReset {
    kxGameReset();

    std::uint8_t value = 0;
};

// Damage from outside the game's own rules: the fields of kxDamageMessage (its first 20 bytes are a
// complete kxDamageMessage), then where it struck.
struct kxExtDamageMessage : kxDamageMessage {
    kxExtDamageMessage();

    Vec3 position;
    Vec3 normal;
    float extra = 0.0f;
};

// The word by which a damage message names the geometry it hit (0: none). It tells the receiver's own
// geometries apart, nothing more.
std::uint32_t DamageGeomWord(const PhysicsGeom* geom);

extern const RegistryName kxAddEntityListenerName;
extern const RegistryName kxDelEntityListenerName;
extern const RegistryName kxEntityKilledName;
extern const RegistryName kxGetGeometryName;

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

extern const RegistryName kxAddCheckpointName;
extern const RegistryName kxDelCheckpointName;
extern const RegistryName kxGetCheckpointName;
extern const RegistryName kxTriggerAddCheckpointName;
extern const RegistryName kxTriggerDelCheckpointName;
extern const RegistryName kxAddTargetName;
extern const RegistryName kxDelTargetName;

// From a checkpoint to an entity it watches: the checkpoint (its scene id) is now pending for it.
struct kxAddCheckpoint {
    explicit kxAddCheckpoint(std::uint32_t checkpointId = 0);

    std::uint32_t checkpoint = 0;
};
static_assert(sizeof(kxAddCheckpoint) == 4);

// From a checkpoint to an entity it watched: the checkpoint (its scene id) is passed.
struct kxDelCheckpoint {
    explicit kxDelCheckpoint(std::uint32_t checkpointId = 0);

    std::uint32_t checkpoint = 0;
};
static_assert(sizeof(kxDelCheckpoint) == 4);

// Asks an entity for the number of checkpoints it has passed; the entity writes it.
struct kxGetCheckpoint {
    kxGetCheckpoint();

    std::int32_t passed = 0;
};
static_assert(sizeof(kxGetCheckpoint) == 4);

// To a checkpoint, locally and from the host to its clients' copies: start or stop watching the entity
// (a scene id).
#pragma pack(push, 1)
struct kxTriggerAddCheckpoint {
    explicit kxTriggerAddCheckpoint(std::uint32_t entityId = 0);

    std::uint32_t entity = 0;
};

struct kxTriggerDelCheckpoint {
    explicit kxTriggerDelCheckpoint(std::uint32_t entityId = 0);

    std::uint32_t entity = 0;
};
#pragma pack(pop)
static_assert(sizeof(kxTriggerAddCheckpoint) == 4);
static_assert(sizeof(kxTriggerDelCheckpoint) == 4);

// From a car to its driver: the checkpoint (a scene id) to aim for, and one that is passed.
struct kxAddTarget {
    explicit kxAddTarget(std::uint32_t checkpointId = 0);

    std::uint32_t checkpoint = 0;
};
static_assert(sizeof(kxAddTarget) == 4);

struct kxDelTarget {
    explicit kxDelTarget(std::uint32_t checkpointId = 0);

    std::uint32_t checkpoint = 0;
};
static_assert(sizeof(kxDelTarget) == 4);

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

extern const RegistryName kxTurretFindName;

// Asks a vehicle's turrets which of them is to fire on a channel: an armed turret of the channel that
// has been idle longer than `rating` writes its own scene id and its idle time.
struct kxTurretFind {
    kxTurretFind();

    std::uint32_t groupMask = 0; // the channel
    std::uint32_t found = 0;     // the turret's scene id, 0 for none
    float rating = -1.0f;        // the best idle time so far, in seconds
};
static_assert(sizeof(kxTurretFind) == 12);

extern const RegistryName kxTurretAimName;

// The direction (world space) a vehicle's turrets of the masked groups are to aim along.
struct kxTurretAim {
    kxTurretAim();

    Vec3 direction;
    std::uint32_t groupMask = 0; // 0: every group
};
static_assert(sizeof(kxTurretAim) == 16);

extern const RegistryName kxTurretPosAimName;

// The world position a vehicle's turrets of the channel are to aim at.
struct kxTurretPosAim {
    kxTurretPosAim();

    Vec3 position;
    std::uint32_t channel = 0; // 0: every channel
};
static_assert(sizeof(kxTurretPosAim) == 16);

extern const RegistryName kxWeaponGetAmmoName;

// Counts the weapons of a channel that can fire now: a turret passes it to its weapon, and a weapon
// whose reload is over adds 1 (the chain gun always does).
struct kxWeaponGetAmmo {
    kxWeaponGetAmmo();

    std::uint32_t channel = 0;
    std::int32_t count = 0;
};
static_assert(sizeof(kxWeaponGetAmmo) == 8);

extern const RegistryName kxTurretOrientationName;

// A turret asks its owner where it sits: the owner writes the placement in world space and its
// velocity (the fields of kxOrientation), the turret id left as the sender gave it.
struct kxTurretOrientation {
    kxTurretOrientation();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 vector;
    std::uint32_t turret = 0; // the asking turret's scene id
};
static_assert(sizeof(kxTurretOrientation) == 44);

// The messages that replays record and deliver again, by their sizes: a car's packed control input,
// and the traffic spawner's car added and car removed (each with its f32 time first). Their fields
// belong to the cars and the traffic.
extern const RegistryName kxCarInputName;
extern const RegistryName kxAddCarMessageName;
extern const RegistryName kxDelCarMessageName;
inline constexpr std::uint32_t CAR_INPUT_SIZE = 5;
inline constexpr std::uint32_t ADD_CAR_MESSAGE_SIZE = 16;
inline constexpr std::uint32_t DEL_CAR_MESSAGE_SIZE = 8;

extern const RegistryName kxServerCarInputName;

// A car's control record as replays, ghosts and the network carry it: byte 0 throttle (bits 0-5, in
// 1/15) with the lights toggle (6) and horn held (7); byte 1 horn pressed; byte 2 brake (bits 0-3, in
// 1/15), handbrake (4-6, in 1/7) and boost held (7); byte 3 the signed steering in 1/127; byte 4 the
// signed 4-bit gear, the input type (bits 4-5) and the reset request (6, 7 read alike). Each setter
// touches only its own bits.
struct kxCarInput {
    kxCarInput(); // gear 0, input type 1: 00 00 00 00 10

    float GetThrottle() const;
    void SetThrottle(float value); // clamped to 0..4
    float GetBrake() const;
    void SetBrake(float value); // clamped to 0..1
    float GetHandbrake() const;
    void SetHandbrake(float value); // clamped to 0..1
    float GetSteer() const;
    void SetSteer(float value); // clamped to -1..1; negative steers left

    std::int32_t GetGear() const; // -8..7: -1 reverse, 0 neutral
    void SetGear(std::int32_t gear);
    std::uint32_t GetInputType() const; // 0 digital, else analog
    void SetInputType(std::uint32_t type);
    bool LightsToggle() const { return (bytes[0] & 0x40) != 0; }
    void SetLightsToggle(bool on) { SetBit(0, 0x40, on); }
    bool HornHeld() const { return (bytes[0] & 0x80) != 0; }
    void SetHornHeld(bool on) { SetBit(0, 0x80, on); }
    bool HornPressed() const { return bytes[1] != 0; }
    void SetHornPressed(bool on) { bytes[1] = on ? 1 : 0; }
    bool BoostHeld() const { return (bytes[2] & 0x80) != 0; }
    void SetBoostHeld(bool on) { SetBit(2, 0x80, on); }
    bool ResetRequest() const { return (bytes[4] & 0xC0) != 0; }
    void SetResetRequest(bool on); // clears the reserved bit 7

    // All five bytes alike.
    bool operator==(const kxCarInput& other) const;

    std::uint8_t bytes[CAR_INPUT_SIZE] = {0, 0, 0, 0, 16};

private:
    void SetBit(int byte, std::uint8_t mask, bool on) {
        bytes[byte] = static_cast<std::uint8_t>(on ? bytes[byte] | mask : bytes[byte] & ~mask);
    }
};
static_assert(sizeof(kxCarInput) == CAR_INPUT_SIZE);

// The server's copy of a car input for its clients, with the server's replay time at which it was
// applied.
struct kxServerCarInput {
    kxServerCarInput(); // the default input, time 0

    bool operator==(const kxServerCarInput& other) const;

    kxCarInput input;
    std::uint8_t padding[3] = {}; // written 0, ignored
    float time = 0.0f;
};
static_assert(sizeof(kxServerCarInput) == 12 && offsetof(kxServerCarInput, time) == 8);
inline constexpr std::uint32_t SERVER_CAR_INPUT_SIZE = 12;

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
