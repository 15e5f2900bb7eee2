/*
 * Answers ray questions on demand: the constructor registers the cull and contact handlers once
 * for the class, and Cast runs pair tests whose contacts arrive at OnContact. That handler keeps
 * the nearest one in the hit fields, and Cast judges from them when the tests are done. The result
 * stays in the object, so it has to be read before the next Cast.
 */
#include "world/ViewRay.h"

#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

const RegistryName kxViewRayName("kxViewRay");

namespace {

constexpr float RAY_LENGTH = 50000.0f;
constexpr std::uint32_t VIEW_RAY_CATEGORY = 0x10;

} // namespace

kxViewRay::kxViewRay(PhysicsSpace* space, WorldMeshSource mesh)
    : RayGeom(RAY_LENGTH), gameSpace(space), worldMesh(std::move(mesh)) {
    HandlerTable<kxViewRay>::Get().FillOnce([](HandlerTable<kxViewRay>& table) {
        table.Add(kxCollisionCullName.id, [](kxViewRay& self, void* p, std::uint32_t, std::uint32_t) {
            self.OnCollisionCull(*static_cast<kxCollisionCull*>(p));
        });
        table.Add(kxContactName.id, [](kxViewRay& self, void* p, std::uint32_t, std::uint32_t) {
            self.OnContact(*static_cast<const kxContact*>(p));
        });
    });
    flags |= GeomSensor | GeomActive;
    SetCategoryBits(VIEW_RAY_CATEGORY);
    SetCollideBits(0xFFFFFFFFu);
    PhysicsGeom::owner = static_cast<MessageHandler*>(this);
}

bool kxViewRay::Cast(float length) {
    nearestDistance = NO_HIT;
    SetLength(length);
    SetParams(false, false);
    // The pair test sends no kxCollisionCull, so the ignored geometry is skipped here.
    PhysicsGeom* mesh = worldMesh ? worldMesh() : nullptr;
    if (mesh != nullptr && mesh != ignoredGeom) {
        PhysicsSpace::CollidePair(gameSpace, this, mesh);
    }
    if (targetGeom == nullptr) {
        return nearestDistance != NO_HIT;
    }
    // The target is tested after the mesh into the same hit fields: with the mesh hit at depth 20
    // and the target at 30, nearestGeom stays the mesh and the result is false.
    if (targetGeom != ignoredGeom) {
        PhysicsSpace::CollidePair(gameSpace, this, targetGeom);
    }
    // The nearest geometry of an earlier cast does not count.
    return nearestDistance != NO_HIT && nearestGeom == targetGeom;
}

void kxViewRay::OnCollisionCull(kxCollisionCull& cull) {
    cull.allow = cull.other != ignoredGeom ? 1 : 0;
}

void kxViewRay::OnContact(const kxContact& contact) {
    // At equal depths the first contact stays, so the mesh wins a tie with the target.
    if (contact.depth < nearestDistance) {
        nearestGeom = contact.otherGeom;
        hitPoint = contact.position;
        hitNormal = contact.normal;
        nearestDistance = contact.depth;
    }
}
