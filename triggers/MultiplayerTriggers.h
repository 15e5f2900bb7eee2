#pragma once
// The commands that make a mission playable by several machines. kxMPCreateCar makes one car per player
// of the kxScriptMPCarParameter that fires it, tells the clients to make the same cars under the same
// scene ids, gives wrecked cars back at a spawn point and keeps its side's score. kxMPAction sends a
// score operation to players, sides and the score table, here and on every client. kxMPScoreMenu
// draws each side's name and score while Tab is held or after the game has ended. Thread of the game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/UpdatePayload.h"
#include "core/triggers/Trigger.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <functional>
#include <vector>

struct MPCarPlayerRecord;
struct RenderPassContext;

extern const RegistryName kxMPCreateCarName;
extern const RegistryName kxMPCreateCarMessageName;
extern const RegistryName kxMPActionName;
extern const RegistryName kxMPScoreMenuName;

// The host's word to its clients, addressed to the kxMPCreateCar: the parameter with the player records,
// and per record the spawn point used (0 without spawn links) and the scene id of its car. Entries past
// the record count are 0.
#pragma pack(push, 1)
struct kxMPCreateCarMessage {
    static constexpr int MAX_PLAYERS = 32;

    kxMPCreateCarMessage();

    std::uint32_t parameter = 0;
    std::uint32_t spawnPoints[MAX_PLAYERS] = {};
    std::uint32_t cars[MAX_PLAYERS] = {};
};
#pragma pack(pop)
static_assert(sizeof(kxMPCreateCarMessage) == 260);

// This machine's connection id in the game (its client link's); false without a client link. The game
// flow fills it at start-up; unset, no machine has one.
using MPConnectionIdLookup = std::function<bool(TriggerOwner& game, std::uint32_t& outConnectionId)>;
MPConnectionIdLookup& MPConnectionIdHook();

class kxMPCreateCar : public EngineObject<kxMPCreateCar, kxTrigger, kxMPCreateCarName> {
public:
    static constexpr float RESPAWN_DELAY = 4.0f;

    kxMPCreateCar();
    // Every saved field; no created cars, no score.
    kxMPCreateCar(const kxMPCreateCar& other);

    // The server: a car per player record of the firing parameter (the first 32; the others are logged
    // and skipped), the message to every connection, then the targets. Nothing while disabled, and no
    // car (logged) when the sender is no kxScriptMPCarParameter.
    virtual void OnTrigger(std::uint32_t& value);
    // A client: the same cars under the server's ids. A short message is ignored; an id the scene
    // already holds makes no car (logged). The targets are not fired.
    virtual void OnCreateCarMessage(void* payload, std::uint32_t size);
    // Gives back each wrecked car that has been destroyed for more than RESPAWN_DELAY seconds.
    virtual void Tick(kxUpdatePayload& update);
    // Forgets the cars the scene no longer holds; the answer is the rest.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    // Operation 0 adds the value to the side's score, 1 takes it off.
    virtual void OnAction(kxMPActionMessage& action);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Not saved.
    std::vector<std::uint32_t> CreatedCars;
    WString SideName;
    std::int32_t Score = 0;

    std::vector<std::uint32_t> SpawnLinks;
    std::uint8_t RandomLocations = 0;
    Vec3 Velocity;
    float HitPoints = 1000.0f;
    float MaxHitPoints = 1000.0f;
    std::uint8_t TurnOnHorn = 0;
    std::uint8_t TurnOnLights = 0;
    WString DriverModel;
    float Priority = 0.5f;

private:
    // The placement of the spawn point (the default placement for 0 or an unknown id).
    kxOrientation SpawnPlacement(std::uint32_t spawnId) const;
    // One player's car under the id (0: a new one), with its player and driver; 0 when none was made.
    std::uint32_t MakeCar(const MPCarPlayerRecord& record, const kxOrientation& placement,
                          std::uint32_t carId);
};

class kxMPAction : public EngineObject<kxMPAction, kxTrigger, kxMPActionName> {
public:
    kxMPAction();

    // While enabled: the action to each receiver (the sender without receivers) or, where a receiver
    // does not take it, to each entity it stands for, here and on every connection; then the targets.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> Receivers;
    std::uint32_t Subject = 0;
    // 0 "Add score", 1 "Del score", 2 "Add death", 3 "Del death", 4 "Add kill", 5 "Del kill", 6 "End game".
    std::uint32_t Operation = 0;
    std::int32_t Value = 1;
};

class kxMPScoreMenu : public EngineObject<kxMPScoreMenu, kxTrigger, kxMPScoreMenuName> {
public:
    static constexpr std::int32_t PASS_OVERLAY = 31;
    static constexpr std::uint32_t KEY_TAB = 15;

    kxMPScoreMenu();

    // Any action ends the game for the table.
    virtual void OnAction(kxMPActionMessage& action);
    // The overlay pass, while Tab is held or the game has ended: each side's name and score, two
    // sides to a row; nothing with exactly one side.
    virtual void Render(RenderPassContext& pass);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> SideLinks;
    // Not saved.
    std::uint8_t Ended = 0;
};
