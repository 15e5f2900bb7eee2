#pragma once
// kxSpawnPedestrians: the script command that places pedestrians of its pool at random path nodes of the
// world inside a ring around the game camera (anywhere with subjects), each place tested free of
// obstacles with a physics sphere. The command owns the pedestrians of its pool. Thread of the game.

#include "core/triggers/Trigger.h"
#include "world/game/WorldPathNode.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <vector>

struct kxCollisionCull;

extern const RegistryName kxSpawnPedestriansName;

class kxSpawnPedestrians : public EngineObject<kxSpawnPedestrians, kxTrigger, kxSpawnPedestriansName> {
public:
    // The test sphere: collision category 0, collide bits 4096, flags sensor (bit 1) and active (bit 5).
    static constexpr std::uint32_t TEST_COLLIDE_BITS = 4096;
    static constexpr std::uint32_t TEST_FLAGS = GeomSensor | GeomActive;

    kxSpawnPedestrians();
    // Releases the pedestrians still in the pool; the placed ones are not this command's any more.
    ~kxSpawnPedestrians() override;
    // The saved fields; empty pools and a test sphere of its own.
    kxSpawnPedestrians(const kxSpawnPedestrians& other);

    // Enabled or not: with FullStart, SpawnCount placement attempts; then the targets fire.
    virtual void OnTrigger(std::uint32_t& value);
    // Appends the placed pedestrians' ids, then the pool's.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    // Something overlaps the test sphere: the pair makes no contact and counts as an obstacle.
    virtual void OnCollisionCull(kxCollisionCull& cull);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Pedestrians (kxSmartPed) waiting to be placed, and those placed; not saved.
    std::vector<MessageHandler*> PedPool;
    std::vector<MessageHandler*> PlacedPeds;
    std::vector<RingRecord> SpawnRings;
    SphereGeom TestSphere{1.0f};
    std::uint32_t BlockedCount = 0;

    std::vector<std::uint32_t> Subjects;
    // The outer and the inner radius of the ring around the camera.
    float SpawnIn = 3000.0f;
    float SpawnOut = 1000.0f;
    // Kept in the file; not used.
    float RemoveDistance = 3500.0f;
    std::uint32_t SpawnCount = 64;
    // Kept in the file; not used.
    std::uint32_t PedType = 0;
    std::uint8_t FullStart = 1;
    // Kept in the file; not used.
    std::uint8_t InstantEmpty = 1;

private:
    void SetUpTestSphere();
    void Place();
};
