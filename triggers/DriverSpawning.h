#pragma once
// The commands that give entities made by other commands their drivers: kxCreateHumanDriver makes the
// local player over the entities its links (or its firer) made last, with a human driver on the game
// camera; kxCreateAIDriver gives each linked car an AI driver, or a traffic driver on the road net.
// kxCreateCharacterAI holds nothing and does nothing. None forwards its firing to the peers; nothing
// happens while disabled. The players and drivers belong to the scene. Thread of its game.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

struct kxCollisionCull;

extern const RegistryName kxCreateHumanDriverName;
extern const RegistryName kxCreateAIDriverName;
extern const RegistryName kxCreateCharacterAIName;
// Registered, never made.
extern const RegistryName kxCreatePlayerName;
void RegisterCreatePlayerName();

class kxCreateHumanDriver : public EngineObject<kxCreateHumanDriver, kxTrigger, kxCreateHumanDriverName> {
public:
    kxCreateHumanDriver();

    virtual void OnTrigger(std::uint32_t& value);
    // Releases the driver of the last firing; its player and the entities stay.
    virtual void OnReset();
    // Appends the script game's current player.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The driver made by the last firing; not saved.
    std::uint32_t DriverId = 0;
    std::vector<std::uint32_t> EntityLinks;
};

class kxCreateAIDriver : public EngineObject<kxCreateAIDriver, kxTrigger, kxCreateAIDriverName> {
public:
    kxCreateAIDriver();
    // Every saved field; no driven cars.
    kxCreateAIDriver(const kxCreateAIDriver& other);

    virtual void OnTrigger(std::uint32_t& value);
    // Drops the driven cars the scene no longer holds (for good), then answers with the rest.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    virtual void OnCollisionCull(kxCollisionCull& cull);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Every car a firing gave a driver, repeats kept; not saved.
    std::vector<std::uint32_t> DrivenCars;
    std::vector<std::uint32_t> CarLinks;
    std::vector<std::uint32_t> TargetLinks;
    std::uint8_t FollowPath = 0;
    // Saved and not used when firing: FirstPathNode, WeaponLevel, SpawnNearTarget, SpawnRockets,
    // NonAggressive.
    WString FirstPathNode;
    std::uint32_t WeaponLevel = 0;
    std::uint8_t SpawnNearTarget = 0;
    std::uint8_t RespawnNearTarget = 0;
    std::uint8_t SpawnRockets = 0;
    std::uint8_t TurnOnHorn = 0;
    std::uint8_t TurnOnLights = 0;
    std::uint8_t NonAggressive = 0;
    std::uint8_t AllowWeaponControl = 1;
    std::uint8_t AllowBoostControl = 1;
    std::uint8_t CrushTraffic = 0;
    float MaxVelocity = 1000000.0f;
    float MaxAcceleration = 1.0f;
    // The figure's model file; empty keeps the car's own.
    WString DriverModel;
    float Priority = 0.5f;

private:
    void DriveWithAI(MessageHandler& entity);
    void DriveWithTraffic(MessageHandler& entity);
};

class kxCreateCharacterAI : public EngineObject<kxCreateCharacterAI, kxTrigger, kxCreateCharacterAIName> {
public:
    kxCreateCharacterAI();
};
