/*
 * Constructs the message payloads and makes sure each message name is registered by the time a
 * payload of its type exists. Sender and receiver share the payload object itself: defaults are
 * set first, handlers then edit it, and the sender reads the answer back.
 */
#include "world/physics/PhysicsPayloads.h"

#include "core/NameId.h"
#include "core/objects/MessageHandler.h"

#include <atomic>

namespace {
// One flag for each payload type, handed to RegisterNameOnce together with that type's name.
std::atomic<bool> cullRegistered{false};
std::atomic<bool> collisionRegistered{false};
std::atomic<bool> contactRegistered{false};
std::atomic<bool> triangleRegistered{false};
std::atomic<bool> forceRegistered{false};
} // namespace

kxCollisionCull::kxCollisionCull(PhysicsGeom* g, PhysicsGeom* o) : geom(g), other(o) {
    RegisterNameOnce(cullRegistered, kxCollisionCullName);
}

kxCollision::kxCollision(PhysicsGeom* g, PhysicsGeom* o) : geom(g), other(o) {
    RegisterNameOnce(collisionRegistered, kxCollisionName);
}

kxContact::kxContact() {
    RegisterNameOnce(contactRegistered, kxContactName);
}

kxTriangleContact::kxTriangleContact(PhysicsGeom* g, PhysicsGeom* o, MessageHandler* own,
                                     MessageHandler* otherOwn, std::int32_t t)
    : geom(g), other(o), owner(own), otherOwner(otherOwn), triangle(t) {
    RegisterNameOnce(triangleRegistered, kxTriangleContactName);
}

kxPhysicsForce::kxPhysicsForce() {
    RegisterNameOnce(forceRegistered, kxPhysicsForceName);
}
