#pragma once
// The payloads of the physics messages. Owners answer by editing them; each constructor registers its
// message name on first use and sets the defaults the sender starts from.

#include "core/Math.h"

#include <cstdint>

class MessageHandler;
class PhysicsBody;
class PhysicsGeom;
class PhysicsJointBase;

// May the pair collide at all: the receiver clears allow to cull it.
struct kxCollisionCull {
    kxCollisionCull(PhysicsGeom* geom, PhysicsGeom* other);

    PhysicsGeom* geom;
    PhysicsGeom* other;
    std::uint8_t allow = 1;
};

// The pair touches: the receiver clears accept to reject it.
struct kxCollision {
    kxCollision(PhysicsGeom* geom, PhysicsGeom* other);

    PhysicsGeom* geom;
    PhysicsGeom* other;
    std::uint8_t accept = 1;
};

// One contact point, from the receiver's side. The sender fills geom to continue.
struct kxContact {
    kxContact();

    PhysicsGeom* geom = nullptr;
    PhysicsGeom* otherGeom = nullptr;
    // The body this contact pushes on the receiver's side; the receiver may replace it or clear it.
    PhysicsBody* body = nullptr;
    PhysicsBody* otherBody = nullptr;
    MessageHandler* owner = nullptr;
    MessageHandler* otherOwner = nullptr;
    Vec3 position;
    // The direction in which the receiver's geometry moves to end the penetration.
    Vec3 normal;
    float depth = 0.0f;
    std::uint8_t accept = 1;
    std::uint8_t continueContacts = 1;
    // 1: the receiver's body is not moved by this contact.
    std::uint32_t immovable = 0;
    // 1: the receiver's side acts as a sensor for this contact.
    std::uint8_t sensor = 0;
    Vec3 frictionDirection;
    float frictionFactor = 100.0f;
    // Kept for the receivers; it has no effect on the contact.
    float secondFrictionFactor = 100.0f;
    float slip1 = 0.0f;
    float slip2 = 0.0f;
    float softErp = 0.0f;
    float softCfm = 0.0f;
    float bounce = 0.0f;
    float bounceVelocityFactor = 0.0f;
};

// A mesh triangle about to be tested: the receiver clears accept to drop it.
struct kxTriangleContact {
    kxTriangleContact(PhysicsGeom* geom, PhysicsGeom* other, MessageHandler* owner,
                      MessageHandler* otherOwner, std::int32_t triangle);

    PhysicsGeom* geom;
    PhysicsGeom* other;
    MessageHandler* owner;
    MessageHandler* otherOwner;
    std::int32_t triangle;
    std::uint8_t accept = 1;
};

// The forces of one contact joint after a step; the joint's Body1, Body2, Geom1 and Geom2 tell the
// receiver which side it is.
struct kxPhysicsForce {
    kxPhysicsForce();

    PhysicsJointBase* joint = nullptr;
    float step = 0.0f;
    Vec3 force1;
    Vec3 torque1;
    Vec3 force2;
    Vec3 torque2;
};
