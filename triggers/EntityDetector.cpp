/*
 * Moves a sensor sphere along with an optional target and turns its overlaps with listed entities
 * into enter and leave messages. Each update places the sphere through Follow first, then asks the
 * watched entities for their geometry and reports only changes of the stored state, so a lasting
 * overlap stays silent. The list shrinks as entities vanish or stop answering. The answers about
 * placement, target and geometry all come from that same sphere.
 */
#include "triggers/EntityDetector.h"

#include "core/UpdatePayload.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <atomic>

const RegistryName kxEntityDetectorName("kxEntityDetector");
const RegistryName kxVolumeEnterName("kxVolumeEnter");
const RegistryName kxVolumeLeaveName("kxVolumeLeave");

// The flag is static, so the name is registered along with the first such message built.
kxVolumeEnter::kxVolumeEnter() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxVolumeEnterName);
}

kxVolumeLeave::kxVolumeLeave() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxVolumeLeaveName);
}

kxEntityDetector::kxEntityDetector(PhysicsSpace* physics, std::uint32_t targetId, const Vec3& at,
                                   float radius, std::uint8_t autoDestroy,
                                   const std::vector<std::uint32_t>& entities)
    : space(physics), offset(at), target(targetId), AutoDestroy(autoDestroy) {
    // The table belongs to the class, not to one detector, so the lambdas capture nothing and get
    // their detector as `self`.
    HandlerTable<kxEntityDetector>::Get().FillOnce([](HandlerTable<kxEntityDetector>& table) {
        table.Add(kxOrientationName.id,
                  SizedHandler<kxEntityDetector, kxOrientation, &kxEntityDetector::OnOrientation>);
        table.Add(kxTargetMessageName.id,
                  SizedHandler<kxEntityDetector, kxTargetMessage, &kxEntityDetector::OnTargetMessage>);
        table.Add(kxGetGeometryName.id,
                  SizedHandler<kxEntityDetector, kxGetGeometry, &kxEntityDetector::OnGetGeometry>);
        table.Add(kxUpdateName.id,
                  [](kxEntityDetector& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                          self.OnUpdate(update->dt);
                      }
                  });
        table.Add(kxGameResetName.id,
                  [](kxEntityDetector& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
    });
    watched.reserve(entities.size());
    for (std::uint32_t entity : entities) {
        // Untested equals neither other state, so the first test of an entity sends a message
        // either way: one that starts outside is reported with kxVolumeLeave.
        watched.push_back({entity, STATE_UNTESTED});
    }
    // A radius the physics layer refuses makes no sphere: such a detector meets nothing.
    sphere = new SphereGeom(radius);
    // With a target, the offset is a place relative to it, so the sphere reaches its real position
    // only with the first Follow.
    sphere->SetPosition(offset);
    sphere->owner = this;
    sphere->flags |= GeomSensor | GeomActive;
    sphere->SetCategoryBits(SPHERE_CATEGORY);
    sphere->SetCollideBits(0xFFFFFFFFu);
    // Overlaps come from the explicit pair tests in OnUpdate, not from contacts reported by the
    // space.
    sphere->Disable();
    // Without a space the sphere still exists, so Position and the geometry answer keep working.
    if (space != nullptr) {
        sphere->AddToSpace(space);
    }
}

kxEntityDetector::~kxEntityDetector() {
    // The geometry leaves its space as it goes.
    delete sphere;
}

Vec3 kxEntityDetector::Position() const {
    const float* p = sphere->GetPosition();
    return Vec3{p[0], p[1], p[2]};
}

// A lost target ends the current update in both cases. With AutoDestroy at 0 the cleared id makes
// the next update take the first return, and the detector goes on as a fixed one.
bool kxEntityDetector::Follow() {
    if (target == 0) {
        return true;
    }
    MessageHandler* followed = owner != nullptr ? owner->Find(target) : nullptr;
    kxOrientation frame;
    if (followed != nullptr && followed->HandleMessage(kxOrientationName.id, &frame, sizeof frame, 0) != 0) {
        const Matrix44 m = Matrix::FromRotationPosition(QuatToMatrix34(frame.rotation), frame.position);
        // The offset turns with the target: (0, 0, 5) on an unrotated target at (10, 0, 0) puts
        // the sphere at (10, 0, 5).
        sphere->SetPosition(Matrix44TransformCoord(m, offset));
        return true;
    }
    if (AutoDestroy == 0) {
        // Stays where the target was last seen.
        target = 0;
    } else {
        Release();
    }
    return false;
}

void kxEntityDetector::OnUpdate(float) {
    // Follow may have released the detector, so its result is tested before the owner is read.
    if (!Follow() || owner == nullptr) {
        return;
    }
    // What the reports set off may release this detector: the scene holds the deletion back.
    Scene* scene = owner;
    ++scene->depth;
    for (std::size_t i = 0; i < watched.size();) {
        MessageHandler* entity = scene->Find(watched[i].entity);
        kxGetGeometry query;
        if (entity == nullptr || entity->HandleMessage(kxGetGeometryName.id, &query, sizeof query, 0) == 0) {
            // Dropped for good and without a leave message, even if it was inside. The index
            // stays: erasing B from A, B, C moves C into its place, and C is tested next.
            watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // An entity that answers with a null geometry stays on the list and counts as outside.
        const bool inside = query.geometry != nullptr && space != nullptr &&
                            PhysicsSpace::CollidePair(space, sphere, query.geometry);
        const std::uint32_t state = inside ? STATE_INSIDE : STATE_OUTSIDE;
        if (state != watched[i].state) {
            // Stored before the report, so an update set off by the receiver would not send the
            // same change again.
            watched[i].state = state;
            if (inside) {
                Report(kxVolumeEnter(), kxVolumeEnterName.id, watched[i].entity);
            } else {
                Report(kxVolumeLeave(), kxVolumeLeaveName.id, watched[i].entity);
            }
        }
        ++i;
    }
    // Must balance the increment above, so the loop has no early return.
    --scene->depth;
}

// Takes the enter or leave object as its plain base, so the message id alone tells the receiver
// which of the two happened.
void kxEntityDetector::Report(kxVolumeMessage message, NameId messageId, std::uint32_t entity) {
    MessageHandler* receiver = owner != nullptr ? owner->Find(volume) : nullptr;
    if (receiver == nullptr) {
        return;
    }
    message.target = target;
    message.entity = entity;
    receiver->HandleMessage(messageId, &message, sizeof message, 0);
}

void kxEntityDetector::OnOrientation(kxOrientation& placement) {
    // Only the position is filled in; the rotation stays as the asker set it.
    placement.position = Position();
}

void kxEntityDetector::OnTargetMessage(kxTargetMessage& answer) {
    // The word holds a scene id, not a pointer: the sphere's is its detector's.
    answer.target = id;
    answer.position = Position();
    // kxHUDLink shows only targets whose x is not 0.
    answer.value.x = 1.0f;
    answer.value.y = 0.0f;
}

void kxEntityDetector::OnGetGeometry(kxGetGeometry& query) {
    // The sphere is lent: it stays the detector's and is deleted with it.
    query.geometry = sphere;
}

void kxEntityDetector::OnGameReset() {
    Release();
}
