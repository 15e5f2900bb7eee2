#include "vehicles/weapons/Bomb.h"

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <algorithm>

const RegistryName kxBombName("kxBomb");

namespace {

constexpr std::uint32_t BOMB_CATEGORY = 32;
constexpr std::uint32_t BOMB_COLLIDES = 5;

CriticalSection& PoolLock() {
    static InitializedCriticalSection lock;
    return lock;
}

std::vector<kxBomb*>& BombPool() {
    // Never destroyed: pooled objects stay reachable until the process ends.
    static auto* pool = new std::vector<kxBomb*>();
    return *pool;
}

} // namespace

kxBomb::kxBomb() {
    using Self = kxBomb;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxSceneAddName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        table.Add(kxSceneDelName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, const RenderPassContext, &Self::OnRender>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
    });
    box.SetCategoryBits(BOMB_CATEGORY);
    box.SetCollideBits(BOMB_COLLIDES);
    box.flags |= GeomActive;
    box.Disable();
    box.owner = this;
}

kxBomb::~kxBomb() {
    CriticalSectionLock lock(PoolLock());
    std::vector<kxBomb*>& pool = BombPool();
    pool.erase(std::remove(pool.begin(), pool.end(), this), pool.end());
}

std::vector<kxBomb*> kxBomb::Pool() {
    CriticalSectionLock lock(PoolLock());
    return BombPool();
}

kxBomb* kxBomb::Create(GameMLP* game, const Vec3& position, const Quat& rotation, const Vec3& velocity,
                       std::uint32_t ownerId, float fuse) {
    kxBomb* bomb = nullptr;
    {
        CriticalSectionLock lock(PoolLock());
        std::vector<kxBomb*>& pool = BombPool();
        if (!pool.empty()) {
            bomb = pool.back();
            pool.pop_back();
        }
    }
    if (bomb == nullptr) {
        bomb = new kxBomb();
    }
    bomb->game = game;
    bomb->leaving = false;
    bomb->model = std::make_unique<Model>(u"Models\\Bomb.KXM", WString());
    // The firing game's set: a pooled bomb may come from a game that is gone.
    bomb->model->SetParent(game != nullptr ? game->RenderVariables() : nullptr);
    Box bounds{bomb->model->centre, bomb->model->halfExtents};
    for (std::uint32_t i = 0; i < bomb->model->nodes.count; ++i) {
        const ModelNode& node = bomb->model->nodes.data[i];
        if (StartsWithNoCase(node.name, u"Bomb")) {
            bounds = node.nodeBox;
        }
    }
    // A model without nodes has no bounds: the box keeps its size.
    if (bounds.halfExtents.x >= 0.0f && bounds.halfExtents.y >= 0.0f && bounds.halfExtents.z >= 0.0f) {
        bomb->box.SetHalfExtents(bounds.halfExtents);
    }
    bomb->box.SetPosition(position);
    bomb->box.SetRotation(rotation);
    bomb->velocity = velocity;
    bomb->fuse = fuse;
    bomb->ownerId = ownerId;
    return bomb;
}

void kxBomb::Leave() {
    if (owner == nullptr) {
        return;
    }
    // Only a bomb that leaves by itself is pooled: one removed by its scene is about to be destroyed.
    leaving = true;
    owner->Remove(this);
    leaving = false;
}

void kxBomb::OnGameReset() {
    Leave();
}

void kxBomb::OnSceneAdd() {
    weapons::AnnounceGeometry(game, &box, true);
    weapons::PlayAt(u"Bomb_Fire.WAV", Vec3{box.GetPosition()[0], box.GetPosition()[1], box.GetPosition()[2]},
                    50.0f * SoundDistanceScale, 250.0f * SoundDistanceScale);
}

void kxBomb::OnSceneDel() {
    weapons::AnnounceGeometry(game, &box, false);
    if (leaving) {
        CriticalSectionLock lock(PoolLock());
        BombPool().push_back(this);
    }
}

void kxBomb::OnUpdate(float dt) {
    fuse -= dt;
    if (fuse < 0.0f) {
        Explode(0);
        return;
    }
    const float* p = box.GetPosition();
    Vec3 position{p[0], p[1], p[2]};
    const float drag = 1.0f - DRAG * dt;
    velocity.x *= drag;
    velocity.z *= drag;
    velocity.y -= GRAVITY * dt;
    position = Vec3Add(position, Vec3Scale(velocity, dt));
    Vec3 direction = velocity;
    Vec3Normalize(direction);
    Matrix44 look = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, look);
    box.SetPosition(position);
    box.SetRotation(MatrixToQuat(look));
    box.Collide();
}

void kxBomb::Explode(std::uint32_t hitId) {
    kxDamageMessage damage;
    damage.source = ownerId;
    damage.second = 0;
    damage.value = DAMAGE;
    damage.kind = DAMAGE_KIND;
    Scene* scene = owner;
    MessageHandler* hit = hitId != 0 && scene != nullptr ? scene->Find(hitId) : nullptr;
    if (hit == nullptr || hit->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0) == 0) {
        const float* p = box.GetPosition();
        weapons::SpawnExplosionInto(scene, {p[0], p[1], p[2]}, hitId, ownerId);
    }
    Leave();
}

void kxBomb::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr) {
        return;
    }
    float bounds[6];
    box.GetBounds(bounds);
    test.visible = test.camera->SphereVisible({bounds[0], bounds[1], bounds[2]}, bounds[3]) ? 1 : 0;
}

void kxBomb::OnRender(const RenderPassContext& payload) {
    if (model == nullptr) {
        return;
    }
    Matrix44 transform;
    box.GetTransform(transform);
    model->DrawPass(transform, static_cast<std::uint32_t>(payload.pass), payload.techniqueKey, nullptr);
}

void kxBomb::OnContact(kxContact& contact) {
    // A contact without an owning entity is the world: the bomb explodes on it as well.
    if (owner != nullptr && (contact.otherOwner == nullptr || weapons::OtherId(contact) != ownerId)) {
        Explode(weapons::OtherId(contact));
    }
    contact.accept = 0;
    contact.continueContacts = 0;
}
