#pragma once
// Street furniture with code of its own. kxQuillBonus spins in place and is collected by a car or a
// bike: it counts, chimes and hides for 30 s; it is never solid. kxStreetLight is a damage object
// that, on entering the scene, puts a halo at its head and casts a ray from there to the ground,
// where its pool of light becomes a decal; kxLightCallback receives the ray's contacts. Main thread.

#include "world/objects/DamageObject.h"

#include <atomic>
#include <cstdint>

extern const RegistryName kxQuillBonusName;
extern const RegistryName kxStreetLightName;
extern const RegistryName kxLightCallbackName;

// The program's one bonus counter: the bonuses collected, changed by the players' bonus actions too (the
// career pages reset it). Any thread: server games run on workers.
extern std::atomic<std::int32_t> CollectedBonusCount;

class kxQuillBonus : public EngineObject<kxQuillBonus, kxWorldObject, kxQuillBonusName> {
public:
    static constexpr float RESPAWN_TIME = 30.0f;
    static constexpr float SPIN_RATE = 4.0f; // radians per second
    static constexpr std::uint32_t COLLECTOR_CATEGORIES = 0x200 | 0x400;

    explicit kxQuillBonus(WorldGame& game);

    void OnGameReset() override;
    // Hidden while the timer is below 0 (before this frame's time is added); spins; rebuilds the matrix.
    virtual void OnUpdate(float dt);
    virtual void OnTriangleContact(kxTriangleContact& contact);

    WorldGame& game;
    // Negative while collected.
    float respawnTimer = 0.0f;
};

// Keeps the contact of the lamp's ray whose normal points most upward (the first on ties).
class kxLightCallback : public EngineObject<kxLightCallback, MessageHandler, kxLightCallbackName> {
public:
    static constexpr float LIFT = 1.6f;

    kxLightCallback();

    void OnContact(const kxContact& contact);

    PhysicsGeom* contactGeom = nullptr;
    // The contact point lifted by 1.6 along the normal.
    Vec3 lightPoint;
    Vec3 normal;
};

class kxStreetLight : public EngineObject<kxStreetLight, kxDamageObject, kxStreetLightName> {
public:
    static constexpr float RAY_LENGTH = 100.0f;
    static constexpr std::uint32_t RAY_CATEGORY = 0x10;
    static constexpr std::uint32_t RAY_COLLIDES = 1;
    static constexpr float DECAL_DEPTH = 25.0f;

    explicit kxStreetLight(WorldGame& game);

    // The damage object's handling, then the halo and the pool of light.
    void OnSceneAdd() override;
    // The lamp head in the world: the local point (0, -8, -4) under the object's pose.
    Vec3 HeadPosition() const;
};
