/*
 * Wraps the library's hinge joint, along with the base it shares with the contact records of a
 * space. The hinge is created without bodies; SetBodies then just stores them until Attach sets
 * bit 0 of flags, and from there on a change of bodies reaches the library at once through
 * AttachJoint. The library joint's user data leads back to the wrapper.
 */
#include "world/physics/PhysicsJoint.h"

#include "core/Logger.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsLibrary.h"
#include "world/physics/PhysicsLocal.h"
#include "world/physics/PhysicsSpace.h"

#include <cstddef>
#include <ode/ode.h>

// The space hands its PhysicsFeedback to the library through a cast, so the layouts must agree.
// Sixteen doubles make 128 bytes; a single-precision library would have 64 and stop the build
// here.
static_assert(sizeof(PhysicsFeedback) == sizeof(dJointFeedback));
static_assert(offsetof(PhysicsFeedback, torque2) == offsetof(dJointFeedback, t2));

namespace {
// A null body becomes a null handle, which the library takes as the static world, so a joint may
// hold one body against it.
dBodyID PhysicsJointBodyHandle(PhysicsBody* body) {
    return body != nullptr ? body->body : nullptr;
}
} // namespace

PhysicsJointBase::~PhysicsJointBase() {
    if (joint != nullptr) {
        PhysicsScope scope;
        dJointDestroy(joint);
    }
}

void PhysicsJointBase::SetBodies(PhysicsBody* first, PhysicsBody* second) {
    body1 = first;
    body2 = second;
    if ((flags & 1) != 0) {
        AttachJoint();
    }
}

void PhysicsJointBase::AttachJoint() {
    if (joint != nullptr) {
        dJointAttach(joint, PhysicsJointBodyHandle(body1), PhysicsJointBodyHandle(body2));
    }
}

PhysicsJoint::PhysicsJoint(PhysicsSpace& space) {
    PhysicsScope scope;
    joint = dJointCreateHinge(space.dynamicsWorld, nullptr);
    // User data is an untyped pointer, so it must be read back as PhysicsJointBase, the exact type
    // stored here.
    dJointSetData(joint, static_cast<PhysicsJointBase*>(this));
}

void PhysicsJoint::SetAnchor(const Vec3& anchor) {
    if (!IsFinite(anchor)) {
        LogError("Physics joint: non-finite anchor refused");
        return;
    }
    dJointSetHingeAnchor(joint, anchor.x, anchor.y, anchor.z);
}

void PhysicsJoint::SetAxis(const float* axis) {
    // The library aborts when it normalises a zero or non-finite axis.
    const Vec3 a{axis[0], axis[1], axis[2]};
    if (!IsFinite(a) || (a.x == 0.0f && a.y == 0.0f && a.z == 0.0f)) {
        LogError("Physics joint: zero or non-finite axis (%f, %f, %f) refused", a.x, a.y, a.z);
        return;
    }
    dJointSetHingeAxis(joint, a.x, a.y, a.z);
}

void PhysicsJoint::SetAxis2(const Vec3&) {}

void PhysicsJoint::SetLimits(const HingeLimits& limits) {
    const float low = limits.enabled != 0 ? limits.low : -3.4028235e38f;
    const float high = limits.enabled != 0 ? limits.high : 3.4028235e38f;
    dJointSetHingeParam(joint, dParamLoStop, low);
    dJointSetHingeParam(joint, dParamHiStop, high);
}

void PhysicsJoint::GetAnchors(Vec3& outAnchor, Vec3& outAnchor2) const {
    dVector3 a;
    dVector3 b;
    // Both calls give the same hinge point, first as seen from body 1, then from body 2; they
    // drift apart as joint error grows.
    dJointGetHingeAnchor(joint, a);
    dJointGetHingeAnchor2(joint, b);
    outAnchor = {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
    outAnchor2 = {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])};
}

void PhysicsJoint::GetAxis(Vec3& outAxis) const {
    dVector3 a;
    dJointGetHingeAxis(joint, a);
    outAxis = {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
}

void PhysicsJoint::Attach() {
    if ((flags & 1) != 0) {
        return;
    }
    flags |= 1;
    AttachJoint();
}
