#include "vehicles/weapons/WeaponsLocal.h"

#include "core/Engine.h"
#include "core/NameId.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "render/VideoDevice.h"
#include "vehicles/weapons/Explosion.h"
#include "world/physics/PhysicsPayloads.h"

namespace weapons {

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

void AnnounceGeometry(GameMLP* game, PhysicsGeom* geometry, bool add) {
    if (game == nullptr || game->scriptGame == nullptr || geometry == nullptr) {
        return;
    }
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
    return dynamic_cast<VideoDevice*>(Engine.video);
}

void SpawnExplosionInto(Scene* scene, const Vec3& position, std::uint32_t attached, std::uint32_t source) {
    kxExplosion* explosion = SpawnExplosion(position, attached, source, 0, 0);
    if (scene != nullptr) {
        scene->Add(explosion);
    } else {
        delete explosion;
    }
}

} // namespace weapons
