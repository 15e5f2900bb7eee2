/*
 * Runs a spinning pickup that comes back after a while, and lights the ground under street lamps.
 * The pickup's whole state is one timer: contact sets it negative, updates count it up, and its
 * sign decides both hiding and collecting. The lamp does its work once per scene entry, with a
 * temporary ray whose contacts go to a temporary receiver that is read straight afterwards.
 */
#include "world/objects/StreetFurniture.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/PayloadAs.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

const RegistryName kxQuillBonusName("kxQuillBonus");
const RegistryName kxStreetLightName("kxStreetLight");
const RegistryName kxLightCallbackName("kxLightCallback");

std::atomic<std::int32_t> CollectedBonusCount{0};

namespace {

const Vec3 LAMP_HEAD{0.0f, -8.0f, -4.0f};

} // namespace

// ---- kxQuillBonus ----

kxQuillBonus::kxQuillBonus(WorldGame& owningGame) : game(owningGame) {
    using Table = HandlerTable<kxQuillBonus>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id, [](kxQuillBonus& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxGameResetName.id,
                  [](kxQuillBonus& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxTriangleContactName.id,
                  [](kxQuillBonus& self, void* p, std::uint32_t size, std::uint32_t) {
                      if (auto* contact = PayloadAs<kxTriangleContact>(p, size)) {
                          self.OnTriangleContact(*contact);
                      }
                  });
    });
}

void kxQuillBonus::OnGameReset() {
    respawnTimer = 0.0f;
}

void kxQuillBonus::OnUpdate(float dt) {
    // Taken before the time is added, so a timer going from -0.01 to 0.01 still hides the bonus
    // for this update and shows it from the next.
    hidden = respawnTimer < 0.0f ? 1 : 0;
    respawnTimer += dt;
    Quat turned;
    GetRotation(turned);
    Quat::Yaw(turned, SPIN_RATE * dt);
    SetRotation(turned);
    // The row form the world renderer draws with.
    SetWorldMatrix(Matrix::FromRotationPosition(QuatToMatrix34(rotation), position));
}

void kxQuillBonus::OnTriangleContact(kxTriangleContact& contact) {
    // The timer test makes a pickup count once, even if one touch reports several triangles: the
    // first sets it to -30 and the rest fail. Either collector bit is enough, so 0x401 passes
    // through 0x400.
    if (respawnTimer >= 0.0f && contact.other != nullptr &&
        (contact.other->GetCategoryBits() & COLLECTOR_CATEGORIES) != 0) {
        ++CollectedBonusCount;
        PlayLooped(Engine.audio, u"Bling.wav", EntityVolumeGroup.GetValue(), 0);
        respawnTimer = -RESPAWN_TIME;
    }
    // Refused for every contact, collected or not, so nothing bumps into the bonus.
    contact.accept = 0;
}

// ---- kxLightCallback ----

kxLightCallback::kxLightCallback() {
    using Table = HandlerTable<kxLightCallback>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxContactName.id, [](kxLightCallback& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* contact = PayloadAs<kxContact>(p, size)) {
                self.OnContact(*contact);
            }
        });
    });
}

// A null contactGeom means that nothing is stored yet, so the first contact is taken whatever its
// slope. Later ones need a strictly larger normal.y: of 0.2, 0.9 and 0.9 the second stays.
void kxLightCallback::OnContact(const kxContact& contact) {
    if (contactGeom != nullptr && !(contact.normal.y > normal.y)) {
        return;
    }
    contactGeom = contact.otherGeom;
    lightPoint = Vec3Add(contact.position, Vec3Scale(contact.normal, LIFT));
    normal = contact.normal;
}

// ---- kxStreetLight ----

kxStreetLight::kxStreetLight(WorldGame& owningGame) : EngineObject(owningGame, WString()) {}

Vec3 kxStreetLight::HeadPosition() const {
    return Matrix44TransformCoord(Matrix::FromRotationPosition(QuatToMatrix34(rotation), position),
                                  LAMP_HEAD);
}

void kxStreetLight::OnSceneAdd() {
    kxDamageObject::OnSceneAdd();
    const Vec3 head = HeadPosition();
    if (StreetHaloHook()) {
        StreetHaloHook()(head);
    }
    // Declared before the ray, which points to it as owner, so it is destroyed after the ray. Both
    // live only in this call, so the contacts must be in by the time CollidePair returns.
    kxLightCallback callback;
    RayGeom ray(RAY_LENGTH);
    ray.SetCategoryBits(RAY_CATEGORY);
    ray.SetCollideBits(RAY_COLLIDES);
    ray.flags |= GeomSensor | GeomActive;
    ray.owner = &callback;
    ray.Set(head, {0.0f, -1.0f, 0.0f});
    // The ray is tested against the collision mesh alone, not the whole space. Without a mesh
    // there is no contact and so no decal, but the halo is already placed.
    if (game->collisionMesh != nullptr) {
        PhysicsSpace::CollidePair(game->physics, &ray, game->collisionMesh);
    }
    if (callback.contactGeom != nullptr && StreetLightDecal()) {
        // Gives a side between 150 and 225; a random 10 makes (10 + 50) * 3 = 180.
        const float size = (RandomRange(0.0f, 25.0f) + 50.0f) * 3.0f;
        StreetLightDecal()(*game, callback.lightPoint, callback.normal, {size, size, DECAL_DEPTH});
    }
}
