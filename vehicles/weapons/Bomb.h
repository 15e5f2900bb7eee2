#pragma once
// kxBomb: dropped by the bomb launcher, it falls with the carrier's velocity under gravity and a drag
// on its horizontal speed, and explodes on touching anything but its owner (a direct hit on an entity
// that takes damage deals damage instead) or when its fuse runs out. Bombs that leave their scene by
// themselves go back to a pool shared by every game of the process (locked: server games run on
// worker threads); a destroyed bomb leaves the pool.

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

extern const RegistryName kxBombName;

class kxBomb : public EngineObject<kxBomb, MessageHandler, kxBombName> {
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
    // The bombs waiting for reuse, in pool order (a copy, taken under the pool's lock).
    static std::vector<kxBomb*> Pool();

    // Damages the hit entity, or shows an explosion when nothing took the damage; then leaves the scene.
    void Explode(std::uint32_t hitId);

    void OnGameReset();
    void OnSceneAdd();
    void OnSceneDel();
    void OnUpdate(float dt);
    void OnVisTest(kxVisTest& test);
    void OnRender(const RenderPassContext& payload);
    void OnContact(kxContact& contact);

    std::uint32_t ownerId = 0;
    std::unique_ptr<Model> model;
    BoxGeom box{{1.0f, 1.0f, 1.0f}};
    Vec3 velocity;
    float fuse = 0.0f;
    GameMLP* game = nullptr;

private:
    // Out of the scene and back to the pool.
    void Leave();
    bool leaving = false;
};
