#pragma once
// What the game flow asks of a car (kxCar, built above the game flow) in the game's own types: its
// names, control block, driving controls and state, its owning player and its own recording. A car
// class derives from it beside its engine-object base and WorldCar; the drivers find it from an entity
// with a cross cast. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/game/PlayerSlot.h"

#include <cstdint>
#include <memory>

class kxPlayer;
struct GhostHeader;

// The car's driving inputs.
struct CarControls {
    float throttle = 0.0f;
    float brake = 0.0f;
    float steer = 0.0f; // -1 to 1
    float handbrake = 0.0f;
    float gear = 0.0f; // other than 0: in gear; -1 reverse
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
    // The gear giving the most drive force, the present gear favoured by the factor (1 + bias).
    virtual std::int32_t GetOptimalGear(float bias) = 0;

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
};
