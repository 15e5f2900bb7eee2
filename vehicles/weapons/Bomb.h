#pragma once
// kxBomb: dropped by the bomb launcher, it falls with the carrier's velocity under gravity and a drag
// on its horizontal speed, and explodes on touching anything but its owner (a direct hit on an entity
// that takes damage deals damage instead) or when its fuse runs out. Pooled as the other projectiles
// (vehicles/weapons/Projectile.h).

#include "core/Math.h"
#include "vehicles/weapons/Projectile.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>

class Model;
struct RenderPassContext;
struct kxContact;
struct kxVisTest;

extern const RegistryName kxBombName;

class kxBomb : public Projectile<kxBomb, kxBombName> {
public:
    static constexpr float DAMAGE = 100.0f;
    static constexpr std::uint32_t DAMAGE_KIND = 5;
    static constexpr float DRAG = 0.3f;
    static constexpr float GRAVITY = 58.86f * 6.0f;

    kxBomb();
    ~kxBomb() override;

    // A pooled bomb or a new one, ready for the game's scene.
    static kxBomb* Create(GameMLP* game, const Vec3& position, const Quat& rotation, const Vec3& velocity,
                          std::uint32_t ownerId, float fuse);

    // Damages the hit entity, or shows an explosion when nothing took the damage; then leaves the scene.
    void Explode(std::uint32_t hitId);

    PhysicsGeom& Geometry() { return box; }
    void OnSceneAdd();
    void OnUpdate(float dt);
    void OnVisTest(kxVisTest& test);
    void OnRender(const RenderPassContext& payload);
    void OnContact(kxContact& contact);

    std::unique_ptr<Model> model;
    BoxGeom box{{1.0f, 1.0f, 1.0f}};
    Vec3 velocity;
    float fuse = 0.0f;
};
