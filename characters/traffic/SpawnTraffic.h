#pragma once
// kxSpawnTraffic: the mission script command that fills the streets around the player cars with traffic.
// Pre-caching builds a pool of parked cars, chosen by their definitions' traffic weight; once fired it
// keeps up to `count` of them driving on the traffic net, each with a kxTrafficDriver: every frame it
// removes one car no player has seen for more than 5 seconds and, while below `count`, places one pooled
// car on a free traffic node near a player. Placements and removals are messages to itself, repeated by
// a host on every connection and stored by the replay recorder; a replay delivers them again in place of
// the spawner's own choices. Thread of its game.

#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "world/roads/CarNet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class SphereGeom;
class kxCar;
class kxTrafficDriver;
struct kxCollisionCull;
struct kxEntityKilled;

extern const RegistryName kxSpawnTrafficName;
// kxAddCarMessageName and kxDelCarMessageName are world/WorldMessages.h's.
extern const RegistryName kxRemoteAddCarMessageName;
extern const RegistryName kxTrafficCarPoolName;
extern const RegistryName kxAddParkedName;
extern const RegistryName kxDelParkedName;

// A placement as chosen: the recorder's time, the pool index, the traffic-net node index and the seed
// that picks the direction (0 as sent).
struct kxAddCarMessage {
    float time = 0.0f;
    std::uint32_t poolIndex = 0;
    std::uint32_t nodeIndex = 0;
    std::uint32_t directionSeed = 0;
};
static_assert(sizeof(kxAddCarMessage) == 16 && offsetof(kxAddCarMessage, directionSeed) == 12);

// The placement with the scene id the car takes; what travels host to client.
struct kxRemoteAddCarMessage {
    kxAddCarMessage add;
    std::uint32_t sceneId = 0;
};
static_assert(sizeof(kxRemoteAddCarMessage) == 20 && offsetof(kxRemoteAddCarMessage, sceneId) == 16);

// A removal: the recorder's time and the index into the active cars.
struct kxDelCarMessage {
    float time = 0.0f;
    std::uint32_t activeIndex = 0;
};
static_assert(sizeof(kxDelCarMessage) == 8 && offsetof(kxDelCarMessage, activeIndex) == 4);

// One more pooled car: the definition's id and the skin.
struct kxTrafficCarPool {
    std::uint32_t definitionId = 0;
    std::uint32_t skin = 0;
};
static_assert(sizeof(kxTrafficCarPool) == 8);

struct kxAddParked {
    std::uint32_t index = 0;
    std::uint32_t sceneId = 0;
};
static_assert(sizeof(kxAddParked) == 8);

struct kxDelParked {
    std::uint32_t index = 0;
};
static_assert(sizeof(kxDelParked) == 4);

class kxSpawnTraffic : public EngineObject<kxSpawnTraffic, kxTrigger, kxSpawnTrafficName> {
public:
    static constexpr float UNSEEN_LIMIT = 5.0f;
    static constexpr float SPAWN_SPEED = 50.0f;
    static constexpr float PROBE_SCALE = 5.5f;
    static constexpr std::uint32_t PROBE_CATEGORY = 16;
    static constexpr std::uint32_t PROBE_COLLIDES = 2560;

    struct ParkedCar {
        Vec3 position;
        Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
        kxCar* car = nullptr;
    };
    struct TrafficCarEntry {
        kxCar* car = nullptr;
        float unseenTime = 0.0f;
    };

    kxSpawnTraffic();
    // The pooled cars go with it; the active ones belong to the scene.
    ~kxSpawnTraffic() override;
    // The saved fields; the pools, cars and listeners start empty, with a probe of its own.
    kxSpawnTraffic(const kxSpawnTraffic& other);
    kxSpawnTraffic& operator=(const kxSpawnTraffic&) = delete;

    // Handlers, in table order.
    virtual void FillPool();
    virtual void Update(float dt);
    virtual void OnTriggerDestroy();
    virtual void Start();
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    virtual void OnEntityKilled(kxEntityKilled& kill);
    virtual void OnAddEntityListener(std::uint32_t listener);
    virtual bool OnDelEntityListener(std::uint32_t listener);
    virtual void LoadRecord(SerialReader& reader);
    // keepDistances: the three distances are taken from the record (the mission editor's reading).
    void LoadRecord(SerialReader& reader, bool keepDistances);
    virtual void SaveRecord(SerialWriter& writer);
    virtual void OnCollisionCull(kxCollisionCull& cull);
    virtual void OnTrafficCarPool(const kxTrafficCarPool& pool);
    virtual void OnAddCar(const kxAddCarMessage& add);
    virtual void OnDelCar(const kxDelCarMessage& remove);
    virtual void OnRemoteAddCar(const kxRemoteAddCarMessage& add);
    virtual void OnAddParked(const kxAddParked& parked);
    virtual void OnDelParked(const kxDelParked& parked);

    // One placement try on the candidate nodes: a random node, a random pooled car, and the probe
    // sized to that car free at the node.
    void TrySpawn(const std::vector<kxCarNet::Node*>& nodes);
    // The next value of the spawner's generator below n (n > 0).
    std::uint32_t Draw(std::uint32_t n);

    std::uint8_t running = 0;
    std::unique_ptr<SphereGeom> probe;
    std::uint32_t cullCount = 0;
    std::vector<ParkedCar> parkedCars;
    std::vector<kxCar*> pool;
    std::vector<TrafficCarEntry> active;
    std::vector<std::uint32_t> listeners;
    std::uint32_t seed = 0;
    std::vector<kxCar*> playerCars;
    std::vector<kxCarNet::Node*> candidates;
    std::vector<std::uint32_t> reservedList;
    float spawnIn = 1500.0f;
    float spawnOut = 1000.0f;
    float removeDistance = 2000.0f;
    std::uint32_t count = 64;
    std::uint32_t type = 0;
    std::uint8_t fullStart = 1;
    std::uint8_t instantEmpty = 1;

private:
    void MakeProbe();
    GameMLP* Game() const;
    // A pooled car of the definition and skin, marked as traffic and told to report to the spawner.
    void AddPooledCar(std::size_t definitionIndex, std::uint32_t skin);
    // The message to the spawner itself and, on a host that plays no replay, to every connection.
    void SendToSelfAndPeers(NameId messageId, void* payload, std::uint32_t size);
    // The candidate nodes of this frame, `playerCars` rebuilt; null: none.
    const std::vector<kxCarNet::Node*>* CandidateNodes();
    bool Seen(const TrafficCarEntry& entry) const;
    // The driving car at that index of `active` back at the end of `pool`: its driver and the driver's
    // player released, out of the scene.
    void ReturnToPool(std::size_t activeIndex);
};
