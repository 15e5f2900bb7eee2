#pragma once
// One world's collision space and dynamics world: geometries, the collision passes that turn touching
// pairs into messages to their owners, the contact joints they make and the step that solves them.
// Geometries added, removed or destroyed while a pass runs wait in the pending list until it ends.
// Any thread may own a space; passes and steps run under PhysicsLock.

#include "core/Math.h"
#include "world/physics/PhysicsJoint.h"

#include <cstdint>
#include <memory>
#include <vector>

class MessageHandler;
class PhysicsBody;
class PhysicsGeom;
class TriMeshData;
struct dContact;
struct dxBody;
struct kxContact;
struct dxGeom;
struct dxJointGroup;
struct dxSpace;
struct dxWorld;

enum : std::uint32_t {
    PendingAdd = 1,
    PendingRemove = 2,
    PendingDestroy = 4,
};

// A request waiting for the end of a pass. Add and remove replace each other (the last one counts);
// destroy is final and releases meshData after the library geometry is gone.
struct PendingOp {
    std::uint32_t operations = 0;
    dxGeom* geometry = nullptr;
    TriMeshData* meshData = nullptr;
};

// The surface of one contact as both sides' answers make it; mode holds the Surface* bits.
enum : int {
    SurfaceFDir1 = 0x0002,
    SurfaceSoftErp = 0x0008,
    SurfaceSoftCfm = 0x0010,
    SurfaceBounce = 0x0004,
    SurfaceSlip1 = 0x0100,
    SurfaceSlip2 = 0x0200,
};
struct ContactSurface {
    int mode = 0;
    float mu = 0.0f;
    Vec3 frictionDirection;
    float slip1 = 0.0f;
    float slip2 = 0.0f;
    float softErp = 0.0f;
    float softCfm = 0.0f;
    float bounce = 0.0f;
    float bounceVelocity = 0.0f;
};

struct BodySample {
    Vec3 position;
    Quat rotation;
};

struct BodyEntry {
    PhysicsBody* body = nullptr;
    std::vector<BodySample> samples; // at most MAX_BODY_SAMPLES
    std::int32_t ringIndex = 0;
    float restTime = 0.0f;
};

class PhysicsSpace {
public:
    static constexpr std::uint32_t MAX_CONTACT_JOINTS = 4096;
    static constexpr int MAX_PAIR_CONTACTS = 50;
    static constexpr std::size_t MAX_BODY_SAMPLES = 50;

    PhysicsSpace();
    ~PhysicsSpace();
    PhysicsSpace(const PhysicsSpace&) = delete;
    PhysicsSpace& operator=(const PhysicsSpace&) = delete;

    void CreateCollisionSpace();
    void AddGeom(PhysicsGeom* geom);
    void RemoveGeom(PhysicsGeom* geom);
    // Destroys the library geometry now, or after the pass (it then has no user data and is disabled, so
    // no callback meets it).
    void DestroyGeom(PhysicsGeom* geom);
    void CollideAll();
    void CollideGeom(PhysicsGeom* geom);
    // The two geometries against each other. With a space: the whole contact pipeline without the flag
    // test and the cull messages; without one: contact messages only, no joints. True when they touched.
    static bool CollidePair(PhysicsSpace* space, PhysicsGeom* a, PhysicsGeom* b);
    // Performs the pending requests once no pass runs and the library space exists; else keeps them.
    void ApplyPending();
    void FinishLoading();

    void SetGravity(const Vec3& gravity);
    Vec3 GetGravity() const;
    void Step(float dt);
    void UnlinkBody(PhysicsBody* body);

    // The pair's flag test.
    static bool ShouldTest(PhysicsGeom* a, PhysicsGeom* b);
    // The contact pipeline of a pair; the number of contacts the library found.
    int ProcessContacts(PhysicsGeom* a, PhysicsGeom* b);
    // The surface of a contact from both sides' answers.
    static ContactSurface BuildSurface(const kxContact& pa, const kxContact& pb);
    static void NearCallback(void* data, dxGeom* o1, dxGeom* o2);
    static int TriangleCallback(dxGeom* mesh, dxGeom* other, int triangle);

    // For geometry construction and transforms: the pending entry of a library geometry, or null.
    PendingOp* FindPending(dxGeom* geometry);
    void Request(dxGeom* geometry, std::uint32_t operation, TriMeshData* meshData = nullptr);
    void DestroyHandle(dxGeom* geometry, TriMeshData* meshData);

    std::unique_ptr<ContactJoint[]> contactJoints;
    std::uint32_t contactJointsInUse = 0;
    std::vector<MessageHandler*> forceOwners;
    std::vector<BodyEntry> bodies;
    dxSpace* collisionSpace = nullptr;
    dxWorld* dynamicsWorld = nullptr;
    dContact* contactBuffer = nullptr;
    dxJointGroup* contactGroup = nullptr;
    std::uint32_t lockCount = 0;
    float stepSize = 0.0f;
    std::vector<PendingOp> pending;

    // While the library walks the space (dSpaceCollide), it aborts on any change to a member's pose,
    // body, bits or shape. Such changes are refused with a log line; a transform and the destruction of
    // a body wait for ApplyPending.
    std::uint32_t passDepth = 0;
    struct PendingTransform {
        dxGeom* geometry;
        bool hasOffset;
        Vec3 offset;
    };
    std::vector<PendingTransform> pendingTransforms;
    std::vector<dxBody*> pendingBodies;
    // True (and logged) when the geometry belongs to a space that a pass is walking.
    static bool RefuseDuringPass(dxGeom* geometry, const char* what);
    // The same for any geometry attached to the body.
    static bool RefuseBodyDuringPass(dxBody* body, const char* what);
    static bool InPass(dxGeom* geometry);

private:
    // Before the step: an enabled body with a non-finite or zero rotation or non-finite velocities (which
    // the library aborts on) is stopped, with a log line.
    void StopBrokenBodies();
};
