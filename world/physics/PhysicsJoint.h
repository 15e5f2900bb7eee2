#pragma once
// Joint wrappers: the base shared by the contact records of a PhysicsSpace and the hinge joint.

#include "core/Math.h"

#include <cstdint>
#include <vector>

class MessageHandler;
class PhysicsBody;
class PhysicsGeom;
class PhysicsSpace;
struct dxJoint;

// The library's joint-feedback record: force and torque on body 1, then on body 2, each padded to four.
struct PhysicsFeedback {
    double force1[4];
    double torque1[4];
    double force2[4];
    double torque2[4];
};

class PhysicsJointBase {
public:
    PhysicsJointBase() = default;
    PhysicsJointBase(const PhysicsJointBase&) = delete;
    PhysicsJointBase& operator=(const PhysicsJointBase&) = delete;
    // Destroys the library joint when there is one.
    virtual ~PhysicsJointBase();
    // Stores both bodies; when already attached, attaches the library joint to them again at once.
    virtual void SetBodies(PhysicsBody* first, PhysicsBody* second);

    PhysicsBody* Body1() const { return body1; }
    PhysicsBody* Body2() const { return body2; }
    PhysicsGeom* Geom1() const { return geom1; }
    PhysicsGeom* Geom2() const { return geom2; }

    dxJoint* joint = nullptr;
    std::vector<MessageHandler*> forceOwners;
    PhysicsFeedback feedback{};
    PhysicsBody* body1 = nullptr;
    PhysicsBody* body2 = nullptr;
    PhysicsGeom* geom1 = nullptr;
    PhysicsGeom* geom2 = nullptr;
    std::uint32_t flags = 0; // bit 0: attached

protected:
    void AttachJoint();
};

// One of a space's 4096 contact records. Its library joint belongs to the space's contact group and is
// forgotten (never destroyed here) when the step empties the group.
class ContactJoint : public PhysicsJointBase {};

// Limits of a hinge: stops at low and high when enabled is not 0.
struct HingeLimits {
    std::uint32_t enabled = 0;
    float low = 0.0f;
    float high = 0.0f;
};

// A hinge joint in a space's dynamics world; attached once, after its bodies, anchor, axis and limits.
class PhysicsJoint : public PhysicsJointBase {
public:
    explicit PhysicsJoint(PhysicsSpace& space);

    // A non-finite anchor, or a zero or non-finite axis (which the library aborts on), is refused with a
    // log line and the old one kept.
    void SetAnchor(const Vec3& anchor);
    void SetAxis(const float* axis);
    // Does nothing for a hinge.
    void SetAxis2(const Vec3& axis);
    // Without enabled, the stops go to -3.4028235e38 and 3.4028235e38 (a free hinge).
    void SetLimits(const HingeLimits& limits);
    void GetAnchors(Vec3& outAnchor, Vec3& outAnchor2) const;
    void GetAxis(Vec3& outAxis) const;
    // The first call attaches the joint to its bodies; later calls do nothing.
    void Attach();
};
