#pragma once
// kxCreateCar: the mission-script command that puts a car into the game. Each firing builds one car of
// its definition with its control block, placement, start velocity, hit points, lights, add-on, boost
// and driver, remembers it and fires the command's targets; a host tells every client to build the same
// car under the same scene id from its own copy of the command. Saved in mission dumps. Thread of its
// game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "game/GameCar.h"

#include <cstdint>
#include <vector>

class GameMLP;
class kxCar;
struct CarDefinition;

extern const RegistryName kxCreateCarName;
extern const RegistryName kxCreateCarMessageName;

// The host's word to its clients, addressed to the command's scene id: the value of the firing and the
// scene id every machine places the car under.
#pragma pack(push, 1)
struct kxCreateCarMessage {
    kxCreateCarMessage();

    std::uint32_t value = 0;
    std::uint32_t carId = 0;
};
#pragma pack(pop)
static_assert(sizeof(kxCreateCarMessage) == 8);

class kxCreateCar : public EngineObject<kxCreateCar, kxTrigger, kxCreateCarName>, public GameCarCreator {
public:
    kxCreateCar();

    using kxTrigger::Release;

    // With a video device: the shared car shadow, made once and put into this command's scene.
    virtual void OnTriggerPreCache();
    // Takes the surviving cars out of the game (through their drivers where they have one), then
    // releases the command.
    void Release(void* payload) override;
    // Spawns one car (nothing while disabled) and fires the targets.
    virtual void OnTriggerMessage(std::uint32_t& value);
    // The client's copy of a car the host spawned. An id of 0 or one the scene already holds builds
    // nothing (logged).
    virtual void OnCreateCarMessage(kxCreateCarMessage& message);
    // Forgets the cars that are gone, then appends the others' ids.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& asked);
    virtual void OnTriggerOrientation(kxTriggerOrientation& asked);
    // The fields, then the trigger's record; Load reads the fields the dump's content version holds.
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Scene ids of the cars built, oldest first. CarType and Controls are GameCarCreator's.
    std::vector<std::uint32_t> SpawnedCars;
    Vec3 Position;
    Quat Rotation{0.0f, 0.0f, 0.0f, 1.0f};
    // In the command's own frame; the editor stores (0, 0, speed).
    Vec3 Velocity;
    // Before the definition's HitpointScale.
    float HitPoints = 1000.0f;
    float MaxHitPoints = 1000.0f;
    std::uint8_t HornOn = 0;
    std::uint8_t LightsOn = 0;
    // The driver's character name; empty: no driver model and no figure.
    WString DriverName;
    float Priority = 0.5f;
    // The boost fuel the car starts with, 1 a full tank.
    float Boost = 1.0f;
    // The editor's "Allow spot" option: saved and loaded only.
    std::uint8_t AllowSpot = 0;

private:
    // The definition for a car of that id: CarType's, else (unknown) in a network game the one at the id
    // modulo the count, in a local game a random one. Null (logged) without any definition.
    CarDefinition* ChooseDefinition(std::uint32_t carId) const;
    // Steps 5 to 11 of a spawn: the car built, placed under the id and set up. Null without a game.
    kxCar* BuildCar(CarDefinition& definition, std::uint32_t carId);
    GameMLP* Game() const;
};
