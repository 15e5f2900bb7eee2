#pragma once
// What the world asks of a car (kxCar, built above the world). A car class derives from it beside its
// engine-object base; the world finds it from a geometry's owner with a cross cast.

#include "core/EngineString.h"
#include "core/Math.h"
#include "render/Model.h"

#include <cstdint>
#include <memory>

class MessageHandler;
class PhysicsGeom;

class WorldCar {
public:
    virtual ~WorldCar() = default;

    // Puts the car back on the track after its countdown.
    virtual void RequestReset() = 0;
    // The car's current driver: its owning player's driver in the car's scene; null without one.
    virtual MessageHandler* GetOwner() { return nullptr; }
    // Switches the boost on or off; acts only while the boost's charge is above 0.01.
    virtual void SetBoostSound(bool on) { (void)on; }
    // The special add-on's own on/off operation (horn or police lights); nothing without an add-on.
    virtual void SwitchSpecial(std::uint8_t on, std::uint8_t apply) { (void)on, (void)apply; }
    // Mounts no special add-on (the one mounted goes); nothing without one.
    virtual void RemoveSpecial() {}
    // The boost's charge, 0 to 1 (1: full).
    virtual void SetBoostLevel(float level) { (void)level; }

    // Where the car is, and the height above it from which its reflection is seen (its definition's).
    virtual Vec3 CarPosition() const { return {}; }
    virtual float ReflectionHeight() const { return 0.0f; }

    // What the mission triggers read and set. The player whose driver steers the car (a kxPlayer; null
    // without one; not owned).
    virtual MessageHandler* OwningPlayer() const { return nullptr; }
    virtual void SetOwningPlayer(MessageHandler* player) { (void)player; }
    // Target priority.
    virtual float CarPriority() const { return 0.0f; }
    virtual void SetCarPriority(float priority) { (void)priority; }
    // The lights switch.
    virtual std::uint8_t LightsSwitch() const { return 0; }
    virtual void SetLightsSwitch(std::uint8_t on) { (void)on; }
    virtual WString PlayerName() const { return {}; }
    virtual void SetPlayerName(const WString& name) { (void)name; }
    // 0 hit points: wrecked.
    virtual float HitPoints() const { return 0.0f; }
    virtual void SetHitPoints(float hitPoints) { (void)hitPoints; }
    virtual float MaxHitPoints() const { return 0.0f; }
    virtual void SetMaxHitPoints(float hitPoints) { (void)hitPoints; }
    // The figure shown in the car: the car takes the model (null: none) and frees the one it had.
    virtual Model* DriverModel() const { return nullptr; }
    virtual void SetDriverModel(std::unique_ptr<Model> model) { (void)model; }
    // kxSpecialMessage with the byte to the special add-on (horn or police lights); nothing without one.
    virtual void SendSpecial(std::uint8_t on) { (void)on; }
    // The velocity of the car's body.
    virtual Vec3 CarVelocity() const { return {}; }
    // Counted by the car from its wreck on (while its hit points are 0); 0 when built.
    virtual float DestroyedTime() const { return 0.0f; }
    virtual void SetDestroyedTime(float seconds) { (void)seconds; }

    // Set by the car's constructor: the car passes collision walls and the ground plane leaves it be.
    std::uint8_t passesWalls = 0;
    // Set for the cars of the traffic.
    std::uint8_t traffic = 0;
    // Set when the car has been wrecked (and is to be reset).
    std::uint8_t wrecked = 0;

    static constexpr int WHEEL_COUNT = 4;
    // The wheels' geometries, in wheel order; null where the car has none.
    PhysicsGeom* wheelGeoms[WHEEL_COUNT] = {};
    // Per wheel: it touches a contact surface (the car clears them).
    std::uint8_t wheelOnSurface[WHEEL_COUNT] = {};
    // The surface values the handling uses, written by a contact surface under three wheels.
    float surfaceSticky = 0.0f;
    float surfaceSlippery = 0.0f;
    float surfaceSlip = 0.0f;
    float surfaceSteerScale = 0.0f;
    float surfaceRumble = 0.0f;
};
