/*
 * Flies a chain gun bullet from the shot to its hit or until it is too slow. SpawnBullet readies a
 * pooled bullet, OnUpdate sweeps its ray over one frame's path, and OnContact marks the hole,
 * deals the damage and retires the bullet. A null owner is the sign that the bullet has left, and
 * both methods test it. BulletDecals is shared by all bullets, so its scene is compared before a
 * hole is added.
 */
#include "vehicles/weapons/Bullet.h"

#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "lighting/effects/SmartDecalRenderer.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <cmath>

const RegistryName kxNewBulletName("kxNewBullet");

namespace {

constexpr std::uint32_t BULLET_CATEGORY = 128;
constexpr std::uint32_t BULLET_COLLIDES = 5;
constexpr float HOLE_OFFSET = 1.25f;
const Vec3 HOLE_SIZE{5.0f, 5.0f, 2.5f};

} // namespace

kxNewBullet::kxNewBullet() {
    model = std::make_unique<Model>(u"Models\\Bullet.KXM", WString());
    weapons::OwnGeometry(ray, this, BULLET_CATEGORY, BULLET_COLLIDES);
}

// The model is destroyed here, where its class is known.
kxNewBullet::~kxNewBullet() = default;

// The same position gives the same factor, with no random state to keep. For (3, 4, 0) the squared
// length is 25, and 25 * 1664525 + 1013904223 = 1055517348, which over 2^32 is about 0.246. The
// product may wrap; that is the modulo of the step. Lengths out of range leave n at 0, which
// yields about 0.236.
float kxNewBullet::RandomFactor(const Vec3& position) {
    const float squared = position.x * position.x + position.y * position.y + position.z * position.z;
    std::uint32_t n = 0;
    // 2^63 is the first value out of the signed 64-bit range.
    if (squared >= 0.0f && squared < 9.2233720368547758e18f) {
        n = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(squared)));
    }
    const std::uint32_t next = n * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<double>(next) / 4294967296.0);
}

kxNewBullet* SpawnBullet(GameMLP* game, const Vec3& start, const Vec3& direction, float shooterSpeed,
                         std::uint32_t ownerId, const BulletParams& params) {
    kxNewBullet* bullet = kxNewBullet::Take();
    bullet->game = game;
    // The firing game's set: a pooled bullet may come from a game that is gone.
    bullet->model->SetParent(game != nullptr ? game->RenderVariables() : nullptr);
    bullet->params = params;
    // Only speed takes the shooter's share; params.muzzleSpeed stays as the base the damage is
    // scaled by. A bullet from a fast shooter can thus do more than its nominal damage.
    bullet->speed = params.muzzleSpeed + shooterSpeed;
    bullet->ownerId = ownerId;
    bullet->ray.Set(start, direction);
    return bullet;
}

// The renderer is made once, by the first bullet for which all of this is present; later bullets
// find BulletDecals set. Adding it to the bullet's scene ties its life to that scene.
void kxNewBullet::OnSceneAdd() {
    VideoDevice* device = weapons::DrawingDevice();
    if (BulletDecals == nullptr && device != nullptr && game != nullptr && owner != nullptr &&
        game->worldShaderScope != nullptr) {
        auto* renderer = new kxSmartDecalRenderer(game->worldShaderScope, 0);
        renderer->SetTexture(device->LoadTexture(u"Bullethole.KXT"),
                             device->LoadShader(u"kxSmartDecal_Mod.KXS", VarTree()));
        BulletDecals = renderer;
        owner->Add(renderer);
    }
}

void kxNewBullet::OnUpdate(float dt) {
    Vec3 start;
    Vec3 direction;
    ray.Get(start, direction);
    const float step = speed * dt * SoundDistanceScale;
    // The ray still starts at the old position and is as long as this frame's path, so a thin
    // target between two positions is not skipped. The start moves on only after the sweep.
    ray.SetLength(step);
    ray.Collide();
    // A hit during the sweep has already retired the bullet, so it must not be moved or made to
    // leave again.
    if (owner == nullptr) {
        return;
    }
    ray.Set(Vec3Add(start, Vec3Scale(direction, step)), direction);
    speed -= params.deceleration * dt;
    // With the default values a bullet lasts about (1500 - 1250) / 50 = 5 s; 50 more from the
    // shooter gives it one second more.
    if (speed < params.minimumSpeed) {
        Leave();
    }
}

// Contacts with the shooter are refused without ending the sweep, so a bullet fired from inside
// its carrier can still hit what lies beyond. A contact without an owning entity is the world and
// counts as a hit.
void kxNewBullet::OnContact(kxContact& contact) {
    if (owner == nullptr || (contact.otherOwner != nullptr && contact.otherOwner->id == ownerId)) {
        contact.accept = 0;
        return;
    }
    // Holes only in a drawn game's own scene.
    if (BulletDecals != nullptr && BulletDecals->owner == owner) {
        BulletDecals->AddDecal(Vec3Add(contact.position, Vec3Scale(contact.normal, HOLE_OFFSET)),
                               contact.normal, HOLE_SIZE);
    }
    const float r = RandomFactor(contact.position);
    kxExtDamageMessage damage;
    damage.source = ownerId;
    damage.second = DamageGeomWord(contact.otherGeom);
    // The damage shrinks with the speed left: with the defaults, r = 0.5 and speed 1400 it is (2 +
    // 1.25) * 1400 / 1500, about 3.03. muzzleSpeed must not be 0.
    damage.value = (params.baseDamage + params.additionalDamage * r) * speed / params.muzzleSpeed;
    damage.kind = params.damageKind;
    damage.position = contact.position;
    damage.normal = contact.normal;
    damage.extra = 0.0f;
    if (MessageHandler* hit = contact.otherOwner) {
        // A result of 0 counts as not taken, and only then is the plain part of the same record
        // sent. An entity that handles both messages is therefore damaged once.
        if (hit->HandleMessage(kxExtDamageMessageName.id, &damage, sizeof damage, 0) == 0) {
            hit->HandleMessage(kxDamageMessageName.id, static_cast<kxDamageMessage*>(&damage),
                               sizeof(kxDamageMessage), 0);
        }
    }
    Leave();
    contact.accept = 0;
    contact.continueContacts = 0;
}

void kxNewBullet::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr || model == nullptr) {
        return;
    }
    Vec3 start;
    Vec3 direction;
    ray.Get(start, direction);
    test.visible = test.camera->SphereVisible(start, model->halfExtents.x) ? 1 : 0;
}

void kxNewBullet::OnRender(const RenderPassContext& payload) {
    if (model == nullptr) {
        return;
    }
    Vec3 start;
    Vec3 direction;
    ray.Get(start, direction);
    Matrix44 transform = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, transform);
    // The translation goes into row 3, after the look rotation has filled the matrix.
    transform.At(3, 0) = start.x;
    transform.At(3, 1) = start.y;
    transform.At(3, 2) = start.z;
    transform.At(3, 3) = 1.0f;
    model->DrawPass(transform, static_cast<std::uint32_t>(payload.pass), payload.techniqueKey, nullptr);
}
