#pragma once
// kxNewBullet: the chain gun's projectile. It flies along a straight line losing speed, sweeps the stretch
// it covers each frame with its ray, and on the first hit leaves a hole, damages the entity hit and
// leaves the scene. Bullets that leave their scene by themselves go back to a pool shared by every game
// of the process (locked: server games run on worker threads); a destroyed bullet leaves the pool. All
// holes are drawn by one decal renderer in the scene of the first bullet of a drawn game; it goes with
// that scene and the next scene makes its own.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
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

class kxNewBullet : public EngineObject<kxNewBullet, MessageHandler, kxNewBulletName> {
public:
    kxNewBullet();
    ~kxNewBullet() override;

    // The bullets waiting for reuse, in pool order (a copy, taken under the pool's lock).
    static std::vector<kxNewBullet*> Pool();
    // How many bullets were ever constructed (any thread).
    static std::uint64_t Constructed();
    // The damage factor of a contact position, 0 <= r < 1: its squared length truncated to a 64-bit
    // integer, the low 32 bits through one linear congruential step, over 2^32. A position whose squared
    // length is not a number or beyond the 64-bit range gives 0.
    static float RandomFactor(const Vec3& position);

    void OnGameReset();
    void OnSceneAdd();
    void OnSceneDel();
    void OnUpdate(float dt);
    void OnVisTest(kxVisTest& test);
    void OnRender(const RenderPassContext& payload);
    void OnContact(kxContact& contact);

    std::uint32_t ownerId = 0;
    std::unique_ptr<Model> model;
    RayGeom ray{1.0f};
    BulletParams params;
    float speed = 0.0f;
    GameMLP* game = nullptr;

    // Out of the scene by itself, and so into the pool.
    void Leave();
    bool leaving = false;
};

// A pooled bullet or a new one from start along the unit direction, for the firing game's scene.
kxNewBullet* SpawnBullet(GameMLP* game, const Vec3& start, const Vec3& direction, float shooterSpeed,
                         std::uint32_t ownerId, const BulletParams& params);
