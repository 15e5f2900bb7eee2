#pragma once
// kxNewRocket: the homing rocket of the rocket weapons. It accelerates toward its top speed, turns toward
// its target (with a lead for the target's velocity) while the target is inside a cone ahead, trails
// smoke and a speed trail, and on its first contact with anything but its owner leaves a scorch mark
// and damages what it hit, or shows an explosion when that takes no damage. Out of time, it vanishes.
// Pooled as the other projectiles (vehicles/weapons/Projectile.h). Each rocket holds its weapon's parameter
// block, so it flies on when the weapon is gone.

#include "core/EngineString.h"
#include "core/Math.h"
#include "vehicles/weapons/Projectile.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>

class Model;
class SoundChannel;
class kxSpeedTrail;
struct RenderPassContext;
struct kxContact;
struct kxVisTest;

extern const RegistryName kxNewRocketName;

// What a rocket weapon shares with the rockets it fires.
struct RocketParams {
    RocketParams();
    ~RocketParams();
    RocketParams(const RocketParams&) = delete;
    RocketParams& operator=(const RocketParams&) = delete;

    std::unique_ptr<Model> model;
    WString fireSound = u"Rocket_Fire.WAV";
    WString loopSound = u"Rocket_Loop.WAV";
    float maxVelocity = 11500.0f;
    float velocityLerp = 0.9f;
    float homingLerp = 2.5f;
    float homingLimitCos = 0.70710677f; // cos(45 degrees)
    float damage = 200.0f;
    std::uint32_t id = 0; // the weapon's scene id
    float timeToLive = 10.0f;
    WString explosion = u"Explosion";
    std::uint32_t alphaFaderId = 0xFFFFFFFFu; // the model's "AlphaFader", registered at the first draw
};

// The blocks of the rocket weapons in a scene (every game of the process; locked).
void AddRocketParams(const std::shared_ptr<RocketParams>& block);
void RemoveRocketParams(const RocketParams* block);
// The first block of that id, or null. Two games may hold weapons of the same id.
std::shared_ptr<RocketParams> FindRocketParams(std::uint32_t id);

class kxNewRocket : public Projectile<kxNewRocket, kxNewRocketName> {
public:
    static constexpr float HOMING_SPEED = 10.0f;
    static constexpr std::uint32_t DAMAGE_KIND = 5;

    kxNewRocket();

    // Damages the hit entity, or shows an explosion attached to it when it takes no damage; then leaves
    // the scene.
    void Explode(std::uint32_t hitId);

    PhysicsGeom& Geometry() { return box; }
    void OnSceneAdd();
    void OnSceneDel();
    void OnUpdate(float dt);
    void OnVisTest(kxVisTest& test);
    void OnRender(const RenderPassContext& payload);
    void OnContact(kxContact& contact);

    SoundChannel* loopSound = nullptr;
    float fade = 0.0f;
    BoxGeom box{{1.0f, 1.0f, 1.0f}};
    float speed = 0.0f;
    float timeToLive = 0.0f;
    std::uint32_t targetId = 0;
    Vec3 homingVector;
    std::shared_ptr<RocketParams> params;
    kxSpeedTrail* trail = nullptr;
};

// A pooled rocket or a new one, for the firing game's scene.
kxNewRocket* SpawnRocket(GameMLP* game, const Vec3& position, const Quat& rotation, float shooterSpeed,
                         const Vec3& aim, std::uint32_t targetId, std::uint32_t ownerId, float timeToLive,
                         const std::shared_ptr<RocketParams>& params);
