#pragma once
// Rigid bodies in a space's dynamics world, steered by their entities. A body is made disabled; the
// step puts guarded bodies back when their state breaks and to rest after a second of stillness.
// Values the library would abort on (non-finite numbers, a mass of 0 or less, a zero quaternion, an
// invalid mass record) are refused with a log line and the old value is kept.

#include "core/Math.h"

#include <cstdint>

class MessageHandler;
class PhysicsGeom;
class PhysicsSpace;
struct dxBody;

enum : std::uint32_t {
    BodyGuarded = 1,
};

class PhysicsBody {
public:
    explicit PhysicsBody(PhysicsSpace& space);
    PhysicsBody(const PhysicsBody&) = delete;
    PhysicsBody& operator=(const PhysicsBody&) = delete;
    // Detaches the geometry, destroys the library body and leaves the space's body list.
    virtual ~PhysicsBody();

    virtual void SetGeom(PhysicsGeom* newGeom);
    virtual PhysicsGeom* GetGeom();
    virtual void SetLinearVelocity(const Vec3& v);
    virtual Vec3& GetRelativePointVelocity(Vec3& out, const Vec3& bodyPoint);
    virtual const float* GetLinearVelocity();
    virtual Vec3& GetPointVelocity(Vec3& out, const Vec3& worldPoint);
    virtual void SetAngularVelocity(const Vec3& v);
    virtual const float* GetAngularVelocity();
    virtual void SetPosition(const Vec3& p);
    virtual const float* GetPosition();
    virtual void SetRotation(const Quat& q);
    virtual Quat& GetRotation(Quat& out);
    virtual Matrix44& GetTransform(Matrix44& out);
    // The library rotation transposed; the fourth column of rows 0 to 2 becomes 0, row 3 is not written.
    virtual Matrix44& GetRotationMatrix(Matrix44& out);
    virtual void SetTransform(const Matrix44& m);
    virtual void SetRotationMatrix(const Matrix44& m);
    virtual void SetMass(float mass);
    virtual float GetMass();
    virtual void SetCenterOfMass(const Vec3& centre);
    virtual Vec3& GetCenterOfMass(Vec3& out);
    // Returns q = (s.x², s.y², s.z²) with s = 2 × the half extents.
    virtual Vec3 SetBoxInertia(const Vec3& halfExtents);
    // Returns 0.4 × mass × radius².
    virtual float SetSphereInertia(float radius);
    virtual void SetInertiaFactors(const Vec3& k);
    virtual void AddTorque(const Vec3& t);
    virtual void AddRelativeTorque(const Vec3& t);
    virtual void AddForceAtPosition(const Vec3& f, const Vec3& worldPosition);
    virtual void AddForce(const Vec3& f);
    virtual void AddRelativeForceAtPosition(const Vec3& f, const Vec3& worldPosition);
    virtual void AddRelativeForce(const Vec3& f);
    virtual void Enable();
    virtual void Disable();
    virtual bool IsEnabled();
    virtual bool GetGravityMode();
    virtual void EnableGravity();
    virtual void DisableGravity();
    // Always true.
    virtual bool ExcludesBody(PhysicsBody* other);

    PhysicsGeom* geom = nullptr;
    PhysicsSpace* space;
    MessageHandler* owner = nullptr;
    dxBody* body = nullptr;
    std::uint32_t flags = 0;

protected:
    float linearVelocity[3] = {0.0f, 0.0f, 0.0f};
    float angularVelocity[3] = {0.0f, 0.0f, 0.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
};

// A body whose reference point sits at an offset (in body coordinates) from the library body's position.
class OffsetBody : public PhysicsBody {
public:
    explicit OffsetBody(PhysicsSpace& space);

    void SetPosition(const Vec3& p) override;
    const float* GetPosition() override;
    Matrix44& GetTransform(Matrix44& out) override;
    void SetTransform(const Matrix44& m) override;

    Vec3 reference;
    Vec3 offset;
};
