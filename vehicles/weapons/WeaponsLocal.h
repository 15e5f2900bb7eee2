#pragma once
// Helpers shared by the weapon and projectile sources of this folder only.

#include "core/Math.h"
#include "core/objects/MessageHandler.h"

#include <cstdint>

class GameMLP;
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
// kxGeometryAdd or kxGeometryDel with the geometry to the game's script game.
void AnnounceGeometry(GameMLP* game, PhysicsGeom* geometry, bool add);
// Plays a sound once at a position at the effects volume; nothing without a device.
void PlayAt(const WString& name, const Vec3& position, float fullDistance, float silentDistance);
// The engine's video device when it is one that draws, else null.
VideoDevice* DrawingDevice();
// Makes an explosion (the vehicles' SpawnExplosion) and enters it into the scene.
void SpawnExplosionInto(Scene* scene, const Vec3& position, std::uint32_t attached, std::uint32_t source);

} // namespace weapons
