/*
 * Moves a dropped bomb through the scene until its fuse runs out or it touches something other
 * than its owner. Both ways end in Explode, which settles the damage and takes the bomb out of the
 * scene. Create overwrites the state a pooled bomb keeps from its last use and must run before the
 * bomb enters the scene, because OnSceneAdd plays the sound at the box's position.
 */
#include "vehicles/weapons/Bomb.h"

#include "game/GameMLP.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

const RegistryName kxBombName("kxBomb");

namespace {

constexpr std::uint32_t BOMB_CATEGORY = 32;
constexpr std::uint32_t BOMB_COLLIDES = 5;

} // namespace

kxBomb::kxBomb() {
    weapons::OwnGeometry(box, this, BOMB_CATEGORY, BOMB_COLLIDES);
}

// The model is destroyed here, where its class is known.
kxBomb::~kxBomb() = default;

kxBomb* kxBomb::Create(GameMLP* game, const Vec3& position, const Quat& rotation, const Vec3& velocity,
                       std::uint32_t ownerId, float fuse) {
    kxBomb* bomb = Take();
    bomb->game = game;
    bomb->model = std::make_unique<Model>(u"Models\\Bomb.KXM", WString());
    // The firing game's set: a pooled bomb may come from a game that is gone.
    bomb->model->SetParent(game != nullptr ? game->RenderVariables() : nullptr);
    const Box bounds = weapons::NodeBounds(*bomb->model, u"Bomb");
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

void kxBomb::OnSceneAdd() {
    weapons::PlayAt(u"Bomb_Fire.WAV", Vec3{box.GetPosition()[0], box.GetPosition()[1], box.GetPosition()[2]},
                    50.0f * SoundDistanceScale, 250.0f * SoundDistanceScale);
}

// Velocity is changed first and the position then moves with the new value. With dt 0.1 a bomb at
// 70 sideways slows to 70 * 0.97 = 67.9 and moves 6.79, while its fall speed grows by 35.3 and
// takes it 3.53 down.
void kxBomb::OnUpdate(float dt) {
    fuse -= dt;
    // A fuse of exactly 0 still flies this frame. The id 0 passed on means that no entity was hit.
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
    // This comes last because a contact may explode the bomb and take it out of the scene, after
    // which it must not be moved.
    box.Collide();
}

// The scene is needed to find the hit entity or show the explosion, so the damage is dealt before
// Leave gives up the owner.
void kxBomb::Explode(std::uint32_t hitId) {
    const float* p = box.GetPosition();
    weapons::DamageOrExplode(owner, hitId, ownerId, DAMAGE, DAMAGE_KIND, {p[0], p[1], p[2]});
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

// A bomb that has exploded has no owner any more, so a further contact from the same sweep cannot
// set it off twice.
void kxBomb::OnContact(kxContact& contact) {
    // A contact without an owning entity is the world: the bomb explodes on it as well.
    if (owner != nullptr && (contact.otherOwner == nullptr || weapons::OtherId(contact) != ownerId)) {
        Explode(weapons::OtherId(contact));
    }
    contact.accept = 0;
    contact.continueContacts = 0;
}
