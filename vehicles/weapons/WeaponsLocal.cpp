/*
 * Shared steps of the weapons and projectiles: reading axes and ids, preparing and announcing
 * collision geometry, playing sounds, and turning a hit into damage or an explosion. Missing
 * partners such as a null entity, game, scene or audio device are handled here, so callers need
 * not test for them.
 */
#include "vehicles/weapons/WeaponsLocal.h"

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/NameId.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "render/Model.h"
#include "render/VideoDevice.h"
#include "vehicles/weapons/Explosion.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"

namespace weapons {

// With no rotation this gives (0, 0, 1); the weapons negate it to get their firing direction, here
// (0, 0, -1).
Vec3 RearAxis(const Quat& rotation) {
    const Matrix34 axes = QuatToMatrix34(rotation);
    return {axes.At(2, 0), axes.At(2, 1), axes.At(2, 2)};
}

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float LengthSquared(const Vec3& v) {
    return Dot(v, v);
}

std::uint32_t OtherId(const kxContact& contact) {
    return IdOf(contact.otherOwner);
}

std::uint32_t IdOf(const MessageHandler* entity) {
    return entity != nullptr ? entity->id : 0;
}

void OwnGeometry(PhysicsGeom& geometry, MessageHandler* owner, std::uint32_t category,
                 std::uint32_t collides) {
    geometry.SetCategoryBits(category);
    geometry.SetCollideBits(collides);
    // Or-ed in, so flags the geometry already has are kept.
    geometry.flags |= GeomActive;
    geometry.Disable();
    geometry.owner = owner;
}

void AnnounceGeometry(GameMLP* game, PhysicsGeom* geometry, bool add) {
    if (game == nullptr || game->scriptGame == nullptr || geometry == nullptr) {
        return;
    }
    // The payload is the address of this local pointer, not the geometry itself. A receiver must
    // copy the pointer out during the call, as the local is gone afterwards.
    PhysicsGeom* record = geometry;
    game->scriptGame->HandleMessage(add ? kxGeometryAddName.id : kxGeometryDelName.id, &record, sizeof record,
                                    0);
}

void PlayAt(const WString& name, const Vec3& position, float fullDistance, float silentDistance) {
    if (Engine.audio == nullptr || name.empty()) {
        return;
    }
    Play3D(Engine.audio, name, position, fullDistance, silentDistance, EntityVolumeGroup.GetValue(), nullptr);
}

VideoDevice* DrawingDevice() {
    // The cast gives null both when there is no device and when it is of another type.
    return dynamic_cast<VideoDevice*>(Engine.video);
}

void SpawnExplosionInto(Scene* scene, const Vec3& position, std::uint32_t attached, std::uint32_t source) {
    kxExplosion* explosion = SpawnExplosion(position, attached, source, 0, 0);
    if (scene != nullptr) {
        scene->Add(explosion);
    } else {
        // No scene can take the explosion, so it is freed here.
        delete explosion;
    }
}

void DamageOrExplode(Scene* scene, std::uint32_t hitId, std::uint32_t attacker, float value,
                     std::uint32_t kind, const Vec3& position) {
    kxDamageMessage damage;
    damage.source = attacker;
    damage.second = 0;
    damage.value = value;
    damage.kind = kind;
    // Id 0 is the world and is never looked up, so such a hit goes straight to the explosion,
    // attached to id 0. An entity that returns 0 gets the explosion attached to its own id.
    MessageHandler* hit = hitId != 0 && scene != nullptr ? scene->Find(hitId) : nullptr;
    if (hit == nullptr || hit->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0) == 0) {
        SpawnExplosionInto(scene, position, hitId, attacker);
    }
}

Box NodeBounds(const Model& model, const char16_t* prefix) {
    // The whole model's box stands when no node matches. The loop does not stop at a match, so
    // with nodes 2 and 5 matching, node 5 decides.
    Box bounds{model.centre, model.halfExtents};
    for (std::uint32_t i = 0; i < model.nodes.count; ++i) {
        if (StartsWithNoCase(model.nodes.data[i].name, prefix)) {
            bounds = model.nodes.data[i].nodeBox;
        }
    }
    return bounds;
}

} // namespace weapons
