#pragma once
// What the game flow asks of a car (kxCar, built above the game flow) in the game's own types: its
// names, control block, driving controls and state, its owning player and its own recording. A car
// class derives from it beside its engine-object base and WorldCar; the drivers find it from an entity
// with a cross cast. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/game/PlayerSlot.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class kxPlayer;
struct GhostHeader;

// The car's driving inputs.
struct CarControls {
    float throttle = 0.0f;
    float brake = 0.0f;
    float steer = 0.0f; // -1 to 1
    float handbrake = 0.0f;
    std::int32_t gear = 0; // other than 0: in gear; -1 reverse
};

class GameCar {
public:
    virtual ~GameCar() = default;

    virtual Vec3 GetPosition() const = 0;
    virtual Quat GetRotation() const = 0;
    // The velocity of the car's body.
    virtual Vec3 GetLinearVelocity() const = 0;
    virtual bool HasGroundContact() const = 0;
    // Sets controls.steer so that the car steers along the unit vector (the car's position minus the
    // point steered at) and returns how far the wanted steering lies beyond full lock (0 within it).
    virtual float SteerTowards(const Vec3& direction) = 0;
    // The steering value for the same unit vector before SteerTowards' clamp: full lock beside or
    // behind the car, mirrored in reverse, 0 in neutral.
    virtual float SteerAngleTo(const Vec3& direction) = 0;
    // The gear giving the most drive force, the present gear favoured by the factor (1 + bias).
    virtual std::int32_t GetOptimalGear(float bias) = 0;
    // Zeroes throttle, brake, steer and handbrake; switches the add-on and the boost off.
    virtual void ResetControls() = 0;
    // Places the body at the position raised by the car's ride height, with the rotation.
    virtual void SetTransform(const Vec3& position, const Quat& rotation) = 0;
    virtual Matrix44 GetBodyTransform() const = 0;
    // Turn and push the body as it is, without placing it.
    virtual void SetBodyRotation(const Quat& rotation) = 0;
    virtual void SetLinearVelocity(const Vec3& velocity) = 0;
    virtual bool IsTraffic() const = 0;
    // From the car's definition: half the body's width and the largest steering angle.
    virtual float HalfWidth() const = 0;
    virtual float MaxSteerAngle() const = 0;
    // The boost's charge, 0 to 1 (1: full); set through SetBoostLevel.
    virtual float GetBoostLevel() const = 0;
    virtual void SetBoostLevel(float level) = 0;

    WString playerName;
    WString displayName;
    // The name of the car's definition.
    WString definitionName;
    ControlBlock control;
    CarControls controls;
    // The player whose driver steers the car; null without one. Not owned.
    kxPlayer* owningPlayer = nullptr;
    // Set: the car may not be left.
    std::uint8_t leaveLocked = 0;
    // Decaying, accumulated from the physics forces on the car.
    Vec3 forceFeedback;
    // The car's own recording: while set the car does not hand its inputs to its driver. Shared with
    // the player slot and the ghost driver that replays it.
    std::shared_ptr<GhostHeader> recording;

    // Logged as the car's owner.
    std::uint32_t playerNumber = 0;
    // Counted by the driving code from the car's wreck on; 0 when built.
    float destroyedTime = 0.0f;
    // 0 hit points: wrecked. The car sets both from its definition.
    float hitpoints = 0.0f;
    float maxHitpoints = 0.0f;
    // Target priority; the race standings write 1 - place / racers, 0 when wrecked or out of the race.
    float priority = 0.0f;
    std::int32_t checkpointsPassed = 0;
    // Scene ids of the checkpoints still to pass, the next one first.
    std::vector<std::uint32_t> pendingCheckpoints;
    // The path toward the next checkpoint, the node next to the car first; filled by the standings.
    std::vector<kxCarNet::Node*> routeNodes;
    // 0 to 1, read by the racing AI.
    float aiSkill = 0.0f;
    // Set: the computer drives; the car's inputs are then not recorded.
    std::uint8_t computerDriven = 1;
    // Clear: car input is ignored.
    std::uint8_t inputEnabled = 1;
    // Set by every applied car input.
    std::uint8_t inputReceived = 0;
    // The last input record built from the local controls.
    std::uint8_t lastInput[5] = {0, 0, 0, 0, 16};
    // Factor on the drive force.
    float driveForceScale = 1.0f;
    // How long a wheel may be off the ground and still count as touching it.
    float contactThreshold = 0.15f;
};

// The car spawn command as the Rush set-up writes it before the command fires: the car's definition
// name, the head of the control block the car gets, and three flag bytes that the command keeps. The
// spawn command (built above the game flow) implements it; the set-up finds it from the command's
// entity with a cross cast. Thread of its game.
class GameCarCreator {
public:
    static constexpr int CONTROL_WORDS = 79;

    virtual ~GameCarCreator() = default;

    // A name that is no definition's gives a random car.
    WString CarType;
    // Words 0 to 78 are handed to the car; the block's later words keep their defaults.
    ControlBlock Controls;
    // Kept for the Rush set-up; the spawned car does not read them.
    std::uint8_t RushFlags[3] = {0, 0, 0};
};

// The car definitions as the game flow looks them up (the list lives above it). Empty until the cars
// fill them at start-up: no definitions.
struct CarDefinitionLookup {
    // The index of the definition with that id; without one -1, or with `random` a random index (-1
    // also then without any definition).
    std::function<std::int32_t(std::uint32_t id, bool random)> FindCarIndexById;
    // The definitions' names, in list order.
    std::function<std::vector<WString>()> Names;
};
inline CarDefinitionLookup& CarDefinitionHooks() {
    static CarDefinitionLookup hooks;
    return hooks;
}
