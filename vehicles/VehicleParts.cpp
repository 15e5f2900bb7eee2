/*
 * Helpers that work on data their callers keep: turret lists, listener lists and a body box.
 * Firing takes two steps: one query payload passes through the whole turret list, then the turret
 * whose id it carries gets the fire message. The box is set up once with an offset from its body;
 * after that the body's pose is read and written, while drawing uses the transform of the box
 * itself.
 */
#include "vehicles/VehicleParts.h"

#include "core/objects/Scene.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/visibility/VisTest.h"

#include <algorithm>

void SendToTurrets(const std::vector<MessageHandler*>& turrets, NameId message, void* payload,
                   std::uint32_t size) {
    for (MessageHandler* turret : turrets) {
        if (turret != nullptr) {
            turret->HandleMessage(message, payload, size, 0);
        }
    }
}

void FireOneTurret(Scene* scene, const std::vector<MessageHandler*>& turrets, std::uint32_t channel) {
    kxTurretFind find;
    // One payload visits the turrets in list order, so what one turret writes is there for the
    // next. The rating starts at -1, below any rating from 0 up.
    find.groupMask = channel;
    find.found = 0;
    find.rating = -1.0f;
    SendToTurrets(turrets, kxTurretFindName.id, &find, sizeof find);
    // The answer is an id, so it is looked up in the scene before use; 0 means that no turret
    // answered.
    MessageHandler* turret = find.found != 0 && scene != nullptr ? scene->Find(find.found) : nullptr;
    if (turret != nullptr) {
        kxTurretFire fire;
        fire.channel = channel;
        turret->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
    }
}

void ReleaseTurrets(std::vector<MessageHandler*>& turrets) {
    for (MessageHandler* turret : turrets) {
        if (turret != nullptr) {
            turret->Release();
        }
    }
    // The pointers may be dead after Release, so none may stay in the list. A second call then
    // finds nothing to release.
    turrets.clear();
}

void AddKillListener(std::vector<std::uint32_t>& listeners, std::uint32_t listener) {
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

void DelKillListener(std::vector<std::uint32_t>& listeners, std::uint32_t listener) {
    auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) {
        // Erasing one entry is enough, since AddKillListener lets no id in twice. An id that is
        // not listed changes nothing.
        listeners.erase(found);
    }
}

void SetUpVehicleBox(BoxGeom& box, const VehicleDefinition& definition, MessageHandler* owner) {
    box.SetHalfExtents(definition.boxHalfExtents);
    box.MakeTransformed();
    box.SetOffsetPosition(definition.boxCentre);
    box.SetCategoryBits(VEHICLE_BODY_CATEGORY);
    box.SetCollideBits(VEHICLE_BODY_COLLIDES);
    box.owner = owner;
    box.flags |= GeomActive;
}

void ReadVehicleBox(BoxGeom& box, Vec3& position, Quat& rotation) {
    const float* p = box.GetPosition();
    position = {p[0], p[1], p[2]};
    box.GetRotation(rotation);
}

void WriteVehicleBox(BoxGeom& box, const Vec3& position, const Quat& rotation) {
    box.SetPosition(position);
    box.SetRotation(rotation);
}

void VehicleBoxVisTest(BoxGeom& box, kxVisTest& test) {
    // Without a camera the flag stays as the caller set it. It is raised here but not cleared, so
    // a box out of view leaves an earlier result standing.
    if (test.camera == nullptr) {
        return;
    }
    float bounds[6] = {};
    box.GetBounds(bounds);
    if (test.camera->SphereVisible({bounds[0], bounds[1], bounds[2]}, bounds[3])) {
        test.visible = 1;
    }
}

void DrawOnVehicleBox(Model& model, BoxGeom& box, const RenderPassContext& context) {
    Matrix44 world;
    box.GetTransform(world);
    model.Draw(world, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
}
