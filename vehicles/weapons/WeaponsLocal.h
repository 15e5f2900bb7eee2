#pragma once
// Helpers shared by the weapon and projectile sources of this folder only.

#include "core/Math.h"
#include "core/UpdatePayload.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/PayloadAs.h"

#include <cstdint>

class GameMLP;
class Model;
class PhysicsGeom;
class VideoDevice;
class Scene;
struct kxContact;

namespace weapons {

// The third row of the rotation's matrix (the body's rear axis).
Vec3 RearAxis(const Quat& rotation);
float Dot(const Vec3& a, const Vec3& b);
float LengthSquared(const Vec3& v);
// The scene id of a contact's other side; 0 for the world (no owning entity).
std::uint32_t OtherId(const kxContact& contact);
// The scene id of an entity, 0 for none.
std::uint32_t IdOf(const MessageHandler* entity);
// Geometry that its owner collides itself: the bits, disabled (out of the space's all-pairs pass) and
// GeomActive (without a body it meets the world mesh only so).
void OwnGeometry(PhysicsGeom& geometry, MessageHandler* owner, std::uint32_t category,
                 std::uint32_t collides);
// kxGeometryAdd or kxGeometryDel with the geometry to the game's script game.
void AnnounceGeometry(GameMLP* game, PhysicsGeom* geometry, bool add);
// Plays a sound once at a position at the effects volume; nothing without a device.
void PlayAt(const WString& name, const Vec3& position, float fullDistance, float silentDistance);
// The engine's video device when it is one that draws, else null.
VideoDevice* DrawingDevice();
// Makes an explosion (the vehicles' SpawnExplosion) and enters it into the scene.
void SpawnExplosionInto(Scene* scene, const Vec3& position, std::uint32_t attached, std::uint32_t source);
// A direct hit: kxDamageMessage (attacker, second word 0, value, kind) to the entity of that id in the
// scene; when there is none or it takes no damage, an explosion at the position attached to it.
void DamageOrExplode(Scene* scene, std::uint32_t hitId, std::uint32_t attacker, float value,
                     std::uint32_t kind, const Vec3& position);
// The model's bounds, or those of its last node whose name begins with the prefix (any case).
Box NodeBounds(const Model& model, const char16_t* prefix);

// Handler adaptors of this folder's tables.
template <typename T>
void Nothing(T&, void*, std::uint32_t, std::uint32_t) {}

// A message whose payload is not read: the member operation.
template <typename T, void (T::*Operation)()>
void Call(T& object, void*, std::uint32_t, std::uint32_t) {
    (object.*Operation)();
}

// kxUpdate or kxFinalUpdate: the member operation with the frame time.
template <typename T, void (T::*Operation)(float) = &T::OnUpdate>
void UpdateHandler(T& object, void* payload, std::uint32_t size, std::uint32_t) {
    if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
        (object.*Operation)(update->dt);
    }
}

} // namespace weapons
