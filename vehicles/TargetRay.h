#pragma once
// kxTargetRay: a long probe ray that finds where a line from a point first meets something. A character
// keeps one for aiming. The ray sits disabled in its game's collision space, so the space's own pass
// never collides it; Cast collides it at once. Used on the thread of its game.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "world/physics/PhysicsGeom.h"

class PhysicsSpace;
struct kxContact;

extern const RegistryName kxTargetRayName;

class kxTargetRay : public EngineObject<kxTargetRay, MessageHandler, kxTargetRayName> {
public:
    static constexpr float LENGTH = 15000.0f;

    // Joins the space (none: a ray that meets nothing).
    explicit kxTargetRay(PhysicsSpace* space);
    ~kxTargetRay() override;

    // The hit point becomes the nearest contact along the ray, or the far end when nothing is met.
    void Cast(const Vec3& from, const Vec3& direction, float length);
    void OnContact(kxContact& contact);

    RayGeom ray{1.0f};
    Vec3 origin;
    Vec3 hitPoint;
};
