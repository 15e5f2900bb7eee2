#pragma once
// kxNewBullet: the chain gun's projectile. It flies along a straight line losing speed, sweeps the stretch
// it covers each frame with its ray, and on the first hit leaves a hole, damages the entity hit and
// leaves the scene. Pooled as the other projectiles (vehicles/weapons/Projectile.h). All holes are drawn by
// one decal renderer in the scene of the first bullet of a drawn game; it goes with that scene and the next
// scene makes its own.

#include "core/Math.h"
#include "vehicles/weapons/Projectile.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>

class Model;
struct RenderPassContext;
struct kxContact;
struct kxVisTest;

extern const RegistryName kxNewBulletName;

// What a shooter gives each bullet.
struct BulletParams {
    float muzzleSpeed = 1500.0f;
    float deceleration = 50.0f; // speed lost per second
    float minimumSpeed = 1250.0f;
    float baseDamage = 2.0f;
    float additionalDamage = 2.5f;
    std::uint32_t damageKind = 3;
};
static_assert(sizeof(BulletParams) == 24);

class kxNewBullet : public Projectile<kxNewBullet, kxNewBulletName> {
public:
    kxNewBullet();
    ~kxNewBullet() override;

    // The damage factor of a contact position, 0 <= r < 1: its squared length truncated to a 64-bit
    // integer, the low 32 bits through one linear congruential step, over 2^32. A position whose squared
    // length is not a number or beyond the 64-bit range gives 0.
    static float RandomFactor(const Vec3& position);

    PhysicsGeom& Geometry() { return ray; }
    void OnSceneAdd();
    void OnUpdate(float dt);
    void OnVisTest(kxVisTest& test);
    void OnRender(const RenderPassContext& payload);
    void OnContact(kxContact& contact);

    std::unique_ptr<Model> model;
    RayGeom ray{1.0f};
    BulletParams params;
    float speed = 0.0f;
};

// A pooled bullet or a new one from start along the unit direction, for the firing game's scene.
kxNewBullet* SpawnBullet(GameMLP* game, const Vec3& start, const Vec3& direction, float shooterSpeed,
                         std::uint32_t ownerId, const BulletParams& params);
