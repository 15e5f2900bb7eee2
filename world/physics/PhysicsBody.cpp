/*
 * Wraps one rigid body of the ODE library and guards what is passed to it, since the library can
 * abort on values it finds invalid. Non-finite input is refused with a log line and the old value
 * stays; position and rotation are also refused during a pass over the space. Mass setters read
 * the whole mass record, edit part of it and hand it back through ApplyMass. A body registers with
 * its space when constructed and is unlinked when destroyed, so the space must outlive it.
 * OffsetBody shifts the point that positions refer to.
 */
#include "world/physics/PhysicsBody.h"

#include "core/Logger.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsLibrary.h"
#include "world/physics/PhysicsLocal.h"
#include "world/physics/PhysicsSpace.h"

#include <ode/ode.h>

namespace {

void ReadMass(dBodyID body, dMass& mass) {
    dMassSetZero(&mass);
    dBodyGetMass(body, &mass);
}

// dBodySetMass aborts on a mass record the library finds invalid: such a record is refused instead.
bool ApplyMass(dBodyID body, dMass& mass, const char* what) {
    bool valid = std::isfinite(mass.mass) && mass.mass > 0.0;
    for (int i = 0; i < 12 && valid; ++i) {
        valid = std::isfinite(mass.I[i]);
    }
    if (valid) {
        // Only a mass centred on the body's origin passes, as the library requires, with an
        // inertia that dMassCheck accepts.
        valid = mass.c[0] == 0.0 && mass.c[1] == 0.0 && mass.c[2] == 0.0 && dMassCheck(&mass) != 0;
    }
    if (!valid) {
        LogError("Physics body: %S refused, the mass is kept", what);
        return false;
    }
    dBodySetMass(body, &mass);
    return true;
}

bool Refuse(const Vec3& v, const char* what) {
    if (IsFinite(v)) {
        return false;
    }
    LogError("Physics body: non-finite %S refused", what);
    return true;
}

} // namespace

PhysicsBody::PhysicsBody(PhysicsSpace& s) : space(&s) {
    PhysicsScope scope;
    body = dBodyCreate(space->dynamicsWorld);
    // Lets code that holds only the library's body find this wrapper; the destructor clears it
    // where the library's body lives on for a while.
    dBodySetData(body, this);
    dBodyDisable(body);
    space->bodies.push_back(BodyEntry{this, {}, 0, 0.0f});
}

PhysicsBody::~PhysicsBody() {
    PhysicsScope scope;
    if (space->lockCount > 0) {
        // The library cannot detach geometries of a space it is walking: the body goes after the pass,
        // and until then leads to no wrapper.
        geom = nullptr;
        dBodySetData(body, nullptr);
        dBodyDisable(body);
        space->pendingBodies.push_back(body);
    } else {
        if (geom != nullptr) {
            geom->SetBody(nullptr);
            geom = nullptr;
        }
        dBodyDestroy(body);
    }
    space->UnlinkBody(this);
}

// Null only detaches, and passing the current geometry detaches it and attaches it again. The
// geometry is not deleted here or in the destructor.
void PhysicsBody::SetGeom(PhysicsGeom* newGeom) {
    if (geom != nullptr) {
        geom->SetBody(nullptr);
    }
    geom = newGeom;
    if (geom != nullptr) {
        geom->SetBody(this);
    }
}

PhysicsGeom* PhysicsBody::GetGeom() {
    return geom;
}

void PhysicsBody::SetLinearVelocity(const Vec3& v) {
    if (!Refuse(v, "velocity")) {
        dBodySetLinearVel(body, v.x, v.y, v.z);
    }
}

// p is in the body's own coordinates here but in world coordinates in GetPointVelocity; both give
// a world velocity.
Vec3& PhysicsBody::GetRelativePointVelocity(Vec3& out, const Vec3& p) {
    dVector3 v;
    dBodyGetRelPointVel(body, p.x, p.y, p.z, v);
    out = ToVec3(v);
    return out;
}

// The pointer leads to a member buffer that the next call on the same body overwrites, so copy
// values that must last.
const float* PhysicsBody::GetLinearVelocity() {
    CopyToFloats(dBodyGetLinearVel(body), linearVelocity);
    return linearVelocity;
}

Vec3& PhysicsBody::GetPointVelocity(Vec3& out, const Vec3& p) {
    dVector3 v;
    dBodyGetPointVel(body, p.x, p.y, p.z, v);
    out = ToVec3(v);
    return out;
}

void PhysicsBody::SetAngularVelocity(const Vec3& v) {
    if (!Refuse(v, "angular velocity")) {
        dBodySetAngularVel(body, v.x, v.y, v.z);
    }
}

const float* PhysicsBody::GetAngularVelocity() {
    CopyToFloats(dBodyGetAngularVel(body), angularVelocity);
    return angularVelocity;
}

void PhysicsBody::SetPosition(const Vec3& p) {
    if (!Refuse(p, "position") && !PhysicsSpace::RefuseBodyDuringPass(body, "position")) {
        dBodySetPosition(body, p.x, p.y, p.z);
    }
}

const float* PhysicsBody::GetPosition() {
    CopyToFloats(dBodyGetPosition(body), position);
    return position;
}

void PhysicsBody::SetRotation(const Quat& q) {
    if (!IsUsableRotation(q)) {
        LogError("Physics body: zero or non-finite rotation refused");
        return;
    }
    if (PhysicsSpace::RefuseBodyDuringPass(body, "rotation")) {
        return;
    }
    // The library puts w first, Quat puts it last; GetRotation undoes the swap.
    const dQuaternion odeQ = {q.w, q.x, q.y, q.z};
    dBodySetQuaternion(body, odeQ);
}

Quat& PhysicsBody::GetRotation(Quat& out) {
    const dReal* q = dBodyGetQuaternion(body);
    out = {static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3]),
           static_cast<float>(q[0])};
    return out;
}

Matrix44& PhysicsBody::GetTransform(Matrix44& out) {
    GetRotationMatrix(out);
    const dReal* p = dBodyGetPosition(body);
    out.At(3, 0) = static_cast<float>(p[0]);
    out.At(3, 1) = static_cast<float>(p[1]);
    out.At(3, 2) = static_cast<float>(p[2]);
    out.At(3, 3) = 1.0f;
    return out;
}

Matrix44& PhysicsBody::GetRotationMatrix(Matrix44& out) {
    FromLibraryRotation(dBodyGetRotation(body), out);
    return out;
}

// The two halves are checked separately: an unusable rotation does not stop the position from
// being set.
void PhysicsBody::SetTransform(const Matrix44& m) {
    SetRotationMatrix(m);
    PhysicsBody::SetPosition({m.At(3, 0), m.At(3, 1), m.At(3, 2)});
}

void PhysicsBody::SetRotationMatrix(const Matrix44& m) {
    // The library aborts on a matrix it cannot orthogonalise: it goes through the quaternion guard.
    Quat q = MatrixToQuat(m);
    bool finite = true;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            finite = finite && std::isfinite(m.At(i, j));
        }
    }
    const bool zeroRow = (m.At(0, 0) == 0 && m.At(0, 1) == 0 && m.At(0, 2) == 0) ||
                         (m.At(1, 0) == 0 && m.At(1, 1) == 0 && m.At(1, 2) == 0) ||
                         (m.At(2, 0) == 0 && m.At(2, 1) == 0 && m.At(2, 2) == 0);
    // The quaternion only tests the matrix; what the library receives is the matrix itself.
    if (!finite || zeroRow || !IsUsableRotation(q)) {
        LogError("Physics body: unusable rotation matrix refused");
        return;
    }
    if (PhysicsSpace::RefuseBodyDuringPass(body, "rotation")) {
        return;
    }
    dMatrix3 r;
    ToLibraryRotation(m, r);
    dBodySetRotation(body, r);
}

// Leaves the inertia as it was. The inertia methods below scale with the mass they read, so set
// the mass first.
void PhysicsBody::SetMass(float m) {
    dMass mass;
    ReadMass(body, mass);
    mass.mass = m;
    ApplyMass(body, mass, "mass");
}

float PhysicsBody::GetMass() {
    dMass mass;
    ReadMass(body, mass);
    return static_cast<float>(mass.mass);
}

// ApplyMass passes only a zero centre, so any other is logged and changes nothing.
void PhysicsBody::SetCenterOfMass(const Vec3& centre) {
    dMass mass;
    ReadMass(body, mass);
    mass.c[0] = centre.x;
    mass.c[1] = centre.y;
    mass.c[2] = centre.z;
    mass.c[3] = 0.0;
    ApplyMass(body, mass, "centre of mass off the body's origin");
}

Vec3& PhysicsBody::GetCenterOfMass(Vec3& out) {
    dMass mass;
    ReadMass(body, mass);
    out = ToVec3(mass.c);
    return out;
}

// h holds half extents. For mass 12 and h (1,2,3) the edges are 2, 4 and 6, their squares 4, 16
// and 36, and the diagonal becomes 52, 40 and 20. The squared edges are returned even when the
// record is refused, and the off-diagonal entries stay as they were.
Vec3 PhysicsBody::SetBoxInertia(const Vec3& h) {
    dMass mass;
    ReadMass(body, mass);
    const Vec3 s = Vec3Scale(h, 2.0f);
    const Vec3 q = {s.x * s.x, s.y * s.y, s.z * s.z};
    const dReal m = mass.mass;
    mass.I[0] = m / 12.0 * (q.y + q.z);
    mass.I[5] = m / 12.0 * (q.z + q.x);
    mass.I[10] = m / 12.0 * (q.x + q.y);
    ApplyMass(body, mass, "box inertia");
    return q;
}

float PhysicsBody::SetSphereInertia(float radius) {
    dMass mass;
    ReadMass(body, mass);
    // Two fifths of mass times radius squared, a solid sphere: mass 10 and radius 0.5 give 1.
    const float value = 0.4f * static_cast<float>(mass.mass) * radius * radius;
    mass.I[0] = value;
    mass.I[5] = value;
    mass.I[10] = value;
    ApplyMass(body, mass, "sphere inertia");
    return value;
}

// k stands where SetBoxInertia has its sums of squared edges: (52,40,20) with mass 12 gives the
// same diagonal as the example there.
void PhysicsBody::SetInertiaFactors(const Vec3& k) {
    dMass mass;
    ReadMass(body, mass);
    const dReal m = mass.mass;
    mass.I[0] = k.x * m / 12.0;
    mass.I[5] = k.y * m / 12.0;
    mass.I[10] = k.z * m / 12.0;
    ApplyMass(body, mass, "inertia factors");
}

void PhysicsBody::AddTorque(const Vec3& t) {
    if (!Refuse(t, "torque")) {
        dBodyAddTorque(body, t.x, t.y, t.z);
    }
}

void PhysicsBody::AddRelativeTorque(const Vec3& t) {
    if (!Refuse(t, "torque")) {
        dBodyAddRelTorque(body, t.x, t.y, t.z);
    }
}

// Force and point are both in world coordinates; forces add up until the library's next step
// clears them.
void PhysicsBody::AddForceAtPosition(const Vec3& f, const Vec3& p) {
    if (!Refuse(f, "force") && !Refuse(p, "force position")) {
        dBodyAddForceAtPos(body, f.x, f.y, f.z, p.x, p.y, p.z);
    }
}

void PhysicsBody::AddForce(const Vec3& f) {
    if (!Refuse(f, "force")) {
        dBodyAddForce(body, f.x, f.y, f.z);
    }
}

// Mixed frames: the force is in body coordinates, the point in world coordinates.
void PhysicsBody::AddRelativeForceAtPosition(const Vec3& f, const Vec3& p) {
    if (!Refuse(f, "force") && !Refuse(p, "force position")) {
        dBodyAddRelForceAtPos(body, f.x, f.y, f.z, p.x, p.y, p.z);
    }
}

void PhysicsBody::AddRelativeForce(const Vec3& f) {
    if (!Refuse(f, "force")) {
        dBodyAddRelForce(body, f.x, f.y, f.z);
    }
}

void PhysicsBody::Enable() {
    dBodyEnable(body);
}

void PhysicsBody::Disable() {
    dBodyDisable(body);
}

bool PhysicsBody::IsEnabled() {
    return dBodyIsEnabled(body) != 0;
}

bool PhysicsBody::GetGravityMode() {
    return dBodyGetGravityMode(body) != 0;
}

void PhysicsBody::EnableGravity() {
    dBodySetGravityMode(body, 1);
}

void PhysicsBody::DisableGravity() {
    dBodySetGravityMode(body, 0);
}

bool PhysicsBody::ExcludesBody(PhysicsBody*) {
    return true;
}

OffsetBody::OffsetBody(PhysicsSpace& s) : PhysicsBody(s) {}

// The offset is in body coordinates and is turned by the current rotation. With no rotation and an
// offset of (0,1,0), setting (5,0,0) puts the library's body at (5,1,0), and GetPosition gives
// back (5,0,0). Turning the body afterwards swings this point around the body's origin.
void OffsetBody::SetPosition(const Vec3& p) {
    Matrix44 r;
    GetRotationMatrix(r);
    PhysicsBody::SetPosition(Vec3Add(p, Matrix44TransformNormal(r, offset)));
}

const float* OffsetBody::GetPosition() {
    Matrix44 r;
    GetRotationMatrix(r);
    reference = Vec3Sub(ToVec3(dBodyGetPosition(body)), Matrix44TransformNormal(r, offset));
    return &reference.x;
}

Matrix44& OffsetBody::GetTransform(Matrix44& out) {
    GetRotationMatrix(out);
    const float* p = GetPosition();
    out.At(3, 0) = p[0];
    out.At(3, 1) = p[1];
    out.At(3, 2) = p[2];
    out.At(3, 3) = 1.0f;
    return out;
}

void OffsetBody::SetTransform(const Matrix44& m) {
    // Rotation first: SetPosition turns the offset by the rotation the body has at that moment, so
    // the reverse order would use the old one.
    SetRotationMatrix(m);
    SetPosition({m.At(3, 0), m.At(3, 1), m.At(3, 2)});
}
