/*
 * Finds the nearest contact along a line by keeping a running best. Cast puts hitPoint at the far
 * end and collides the ray, contacts come back through OnContact, and each one closer to origin
 * replaces hitPoint. Callers read hitPoint once Cast has returned.
 */
#include "vehicles/TargetRay.h"

#include "core/objects/PayloadAs.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

const RegistryName kxTargetRayName("kxTargetRay");

namespace {

constexpr std::uint32_t RAY_CATEGORY = 16;
constexpr std::uint32_t RAY_COLLIDES = 1;

} // namespace

kxTargetRay::kxTargetRay(PhysicsSpace* space) {
    using Self = kxTargetRay;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxSceneAddName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxSceneDelName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
    });
    ray.owner = this;
    ray.SetLength(LENGTH);
    ray.SetCategoryBits(RAY_CATEGORY);
    ray.SetCollideBits(RAY_COLLIDES);
    ray.flags |= GeomActive;
    ray.Disable();
    if (space != nullptr) {
        space->AddGeom(&ray);
    }
}

kxTargetRay::~kxTargetRay() {
    // The ray is a member, so the space must let go of it before its memory goes.
    if (ray.space != nullptr) {
        ray.space->RemoveGeom(&ray);
    }
}

void kxTargetRay::Cast(const Vec3& from, const Vec3& direction, float length) {
    // Both points are set before Collide because OnContact measures against them.
    origin = from;
    hitPoint = Vec3Add(from, Vec3Scale(direction, length));
    ray.Set(from, direction);
    ray.SetLength(length);
    ray.Collide();
}

void kxTargetRay::OnContact(kxContact& contact) {
    // Squared lengths order like lengths, so no root is taken. Contacts at 60, 80 and 40 on a ray
    // of 100 leave 60, 60, then 40.
    if (weapons::LengthSquared(Vec3Sub(contact.position, origin)) <
        weapons::LengthSquared(Vec3Sub(hitPoint, origin))) {
        hitPoint = contact.position;
    }
    contact.accept = 0;
}
