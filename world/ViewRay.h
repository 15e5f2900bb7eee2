#pragma once
// The view ray: a ray geometry, never in the collision space, that answers line-of-sight and ground
// questions by colliding on demand with the world's collision mesh and, when asked, one target geometry.
// One per game, shared by its users and not guarded: a user sets the ray, casts and reads the result
// before the next one sets it. Thread of its game.

#include "core/objects/EngineObject.h"
#include "world/physics/PhysicsGeom.h"

#include <functional>

class PhysicsSpace;
struct kxCollisionCull;
struct kxContact;

extern const RegistryName kxViewRayName;

class kxViewRay : public RayGeom, public EngineObject<kxViewRay, MessageHandler, kxViewRayName> {
public:
    // Gives the world's collision mesh at each cast; null while the world has none.
    using WorldMeshSource = std::function<PhysicsGeom*()>;

    static constexpr float NO_HIT = 1e9f;

    // `space` is the game's physics space (the casts' contact pipeline; null sends the contacts only).
    kxViewRay(PhysicsSpace* space, WorldMeshSource worldMesh);

    // Casts from the ray's start along its direction over `length`. Without a target: true when anything
    // of the world's mesh was hit; with one: true when this cast hit the target before anything else.
    // The hit fields change only when a contact is nearer than the ones already recorded by this cast;
    // a miss leaves them as the last hit left them, and nearestDistance at NO_HIT.
    bool Cast(float length);

    // kxCollisionCull: the pair is allowed unless the other geometry is the ignored one.
    virtual void OnCollisionCull(kxCollisionCull& cull);
    // kxContact: keeps the contact when it is strictly nearer than the recorded one.
    virtual void OnContact(const kxContact& contact);

    PhysicsSpace* gameSpace;
    WorldMeshSource worldMesh;
    PhysicsGeom* nearestGeom = nullptr;
    Vec3 hitPoint;
    Vec3 hitNormal;
    float nearestDistance = NO_HIT;
    // Set directly by the user before a cast.
    PhysicsGeom* ignoredGeom = nullptr;
    PhysicsGeom* targetGeom = nullptr;
};
