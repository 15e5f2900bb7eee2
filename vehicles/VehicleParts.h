#pragma once
// What the flying and floating vehicles share: messages to all their turrets, the one-turret shot of
// a channel, kill listeners, and the body box of an airplane or ship type (placed in the type's
// model frame, seen and drawn through its transform). Thread of its game.

#include "core/Math.h"
#include "core/objects/MessageHandler.h"

#include <cstdint>
#include <vector>

class BoxGeom;
class Model;
class Scene;
struct RenderPassContext;
struct VehicleDefinition;
struct kxVisTest;

// Every turret of the list gets the message, flags 0.
void SendToTurrets(const std::vector<MessageHandler*>& turrets, NameId message, void* payload,
                   std::uint32_t size);
// kxTurretFind over the channel, then kxTurretFire of the channel to the turret that answered when it
// is in the scene.
void FireOneTurret(Scene* scene, const std::vector<MessageHandler*>& turrets, std::uint32_t channel);
// Releases the turrets (they leave with their carrier, their weapons with them) and empties the list.
void ReleaseTurrets(std::vector<MessageHandler*>& turrets);

// Once each; the order of adding kept.
void AddKillListener(std::vector<std::uint32_t>& listeners, std::uint32_t listener);
void DelKillListener(std::vector<std::uint32_t>& listeners, std::uint32_t listener);

inline constexpr std::uint32_t VEHICLE_BODY_CATEGORY = 0x10004;
inline constexpr std::uint32_t VEHICLE_BODY_COLLIDES = 1;

// The type's box about the body's origin, owned by the vehicle, GeomActive.
void SetUpVehicleBox(BoxGeom& box, const VehicleDefinition& definition, MessageHandler* owner);
// Position and rotation of the box's body frame.
void ReadVehicleBox(BoxGeom& box, Vec3& position, Quat& rotation);
void WriteVehicleBox(BoxGeom& box, const Vec3& position, const Quat& rotation);
// The sphere about the box's world bounds, radius their half size along x, in the test's view: sets
// the visible flag.
void VehicleBoxVisTest(BoxGeom& box, kxVisTest& test);
// The model with the box's transform in the request's pass.
void DrawOnVehicleBox(Model& model, BoxGeom& box, const RenderPassContext& context);
