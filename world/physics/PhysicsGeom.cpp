/*
 * Wraps the collision library's shapes as objects that screen the sizes, poses and offsets given
 * to them, and that go on with a null handle when no shape could be made. Constructors create the
 * library shape outside any library space, and Adopt stores the handle with a pointer back to the
 * wrapper; AddToSpace hands it to a space later. Pose, body and filter bits act on the outer
 * handle, while size and offset calls reach the inner shape through Shape(). A change made during
 * a collision pass may be refused, or queued on the space for later. Mesh data is counted
 * separately, because it must outlive the library geometry that points into it.
 */
#include "world/physics/PhysicsGeom.h"

#include "core/Logger.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsLibrary.h"
#include "world/physics/PhysicsLocal.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cmath>
#include <ode/ode.h>

// The transform geometry is the library's older interface, still the one that wraps a shape.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// A null wrapper gives a null handle, which is what the library takes as "detach" in dGeomSetBody.
dBodyID BodyHandle(PhysicsBody* body) {
    return body != nullptr ? body->body : nullptr;
}

// Destroys the library geometry (and afterwards releases the mesh data it used): now, or through the
// space, which may defer it.
void ReleaseGeometry(PhysicsGeom& geom, TriMeshData* meshData) {
    // A mesh whose library geometry is missing still holds a reference to its data, so that must
    // be dropped here too.
    if (geom.geometry == nullptr) {
        if (meshData != nullptr) {
            meshData->Release();
        }
        return;
    }
    PhysicsScope scope;
    if ((geom.flags & GeomInSpace) != 0 && geom.space != nullptr) {
        geom.space->RemoveGeom(&geom);
    }
    // The space takes over the handle and the mesh reference together, so neither may be released
    // here as well. Without a space the geometry goes first, since it still refers to the mesh
    // data.
    if (geom.space != nullptr) {
        geom.space->DestroyHandle(geom.geometry, meshData);
    } else {
        dGeomDestroy(geom.geometry);
        if (meshData != nullptr) {
            meshData->Release();
        }
    }
    // Makes a second call do nothing. A mesh needs this: its own destructor calls here with the
    // data, then the base destructor calls again with null and must take the early return instead
    // of destroying the handle twice.
    geom.geometry = nullptr;
}

// The library aborts on a pose or body given to, or asked of, a plane.
bool Placeable(dGeomID geometry) {
    // The null test must come first, because the library reads the class out of the geometry
    // itself.
    return geometry != nullptr && dGeomGetClass(geometry) != dPlaneClass;
}

// The library aborts on a negative or NaN size; an infinite one breaks every bounding box. A size of 0
// (a point, a flat box, a wheel without a radius) is a shape it takes.
bool UsableSize(float size) {
    return std::isfinite(size) && size >= 0.0f;
}

bool UsableRadius(float radius) {
    return UsableSize(radius);
}

bool UsableHalfExtents(const Vec3& h) {
    return UsableSize(h.x) && UsableSize(h.y) && UsableSize(h.z);
}

bool UsableLength(float length) {
    return UsableSize(length);
}

// A shape whose size was refused has no library geometry: it takes nothing, silently.
bool RefuseUnplaceable(dGeomID geometry) {
    if (geometry == nullptr) {
        return true;
    }
    if (Placeable(geometry)) {
        return false;
    }
    LogError("Physics geometry: a plane has no pose or body");
    return true;
}

} // namespace

PhysicsGeom::~PhysicsGeom() {
    ReleaseGeometry(*this, nullptr);
}

void PhysicsGeom::Adopt(dxGeom* created) {
    // The handle is stored before SetData, which writes to the current handle and skips a null
    // one.
    geometry = created;
    SetData();
}

// The flag and the handle must agree: with GeomTransformed set, geometry has to be a transform
// geometry. MakeTransformed sets the flag before it swaps the handle, so nothing in between may
// call this.
dxGeom* PhysicsGeom::Shape() const {
    if ((flags & GeomTransformed) != 0) {
        return dGeomTransformGetGeom(geometry);
    }
    return geometry;
}

MessageHandler* PhysicsGeom::GetOwner(int) {
    return owner;
}

void PhysicsGeom::SetPosition(const Vec3& p) {
    if (RefuseUnplaceable(geometry) || PhysicsSpace::RefuseDuringPass(geometry, "position")) {
        return;
    }
    if (!IsFinite(p)) {
        LogError("Physics geometry: non-finite position refused");
        return;
    }
    // If a body is attached, the library moves that body too, not just the shape.
    dGeomSetPosition(geometry, p.x, p.y, p.z);
}

void PhysicsGeom::SetRotation(const Quat& q) {
    if (RefuseUnplaceable(geometry) || PhysicsSpace::RefuseDuringPass(geometry, "rotation")) {
        return;
    }
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
        LogError("Physics geometry: non-finite rotation refused");
        return;
    }
    // The library puts w first, the engine last: the identity (0, 0, 0, 1) becomes {1, 0, 0, 0}.
    const dQuaternion odeQ = {q.w, q.x, q.y, q.z};
    dMatrix3 r;
    dQtoR(odeQ, r);
    dGeomSetRotation(geometry, r);
}

const float* PhysicsGeom::GetPosition() {
    if (!Placeable(geometry)) {
        // With no pose to read, the stored floats are returned as they stand: zeros unless an
        // earlier read filled them.
        return position;
    }
    CopyToFloats(dGeomGetPosition(geometry), position);
    return position;
}

Quat& PhysicsGeom::GetRotation(Quat& out) {
    if (!Placeable(geometry)) {
        out = {0.0f, 0.0f, 0.0f, 1.0f};
        return out;
    }
    dQuaternion q;
    // The quaternion is rebuilt from the matrix, so its sign may differ from the one given to
    // SetRotation; q and -q are the same rotation.
    dRtoQ(dGeomGetRotation(geometry), q);
    out = {static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3]),
           static_cast<float>(q[0])};
    return out;
}

void PhysicsGeom::SetBody(PhysicsBody* body) {
    // Only attaching to a plane is logged. Detaching (null) from a plane or a missing shape falls
    // through to the next test and ends silently.
    if (body != nullptr && RefuseUnplaceable(geometry)) {
        return;
    }
    if (!Placeable(geometry) || PhysicsSpace::RefuseDuringPass(geometry, "body change")) {
        return;
    }
    dGeomSetBody(geometry, BodyHandle(body));
}

void PhysicsGeom::AddToSpace(PhysicsSpace* target) {
    target->AddGeom(this);
}

void PhysicsGeom::RemoveFromSpace(PhysicsSpace* target) {
    target->RemoveGeom(this);
}

void PhysicsGeom::Collide() {
    if (space != nullptr) {
        space->CollideGeom(this);
    }
}

bool PhysicsGeom::CollideWith(PhysicsGeom* other) {
    return PhysicsSpace::CollidePair(space, this, other);
}

void PhysicsGeom::Enable() {
    if (geometry == nullptr) {
        return;
    }
    // Acts on the outer handle. Once wrapped, the inner shape stays enabled and the transform's
    // state alone decides.
    dGeomEnable(geometry);
}

void PhysicsGeom::Disable() {
    if (geometry == nullptr) {
        return;
    }
    dGeomDisable(geometry);
}

void PhysicsGeom::SetCategoryBits(std::uint32_t bits) {
    if (geometry == nullptr) {
        return;
    }
    if (PhysicsSpace::RefuseDuringPass(geometry, "category change")) {
        return;
    }
    // Set on the outer handle only; a wrapped inner shape keeps all bits set, so the transform
    // does the filtering.
    dGeomSetCategoryBits(geometry, bits);
}

std::uint32_t PhysicsGeom::GetCategoryBits() const {
    if (geometry == nullptr) {
        return 0;
    }
    // The library holds an unsigned long, which is 64 bits wide on some platforms. The cast keeps
    // the low 32, so a value of all ones reads as 0xFFFFFFFF.
    return static_cast<std::uint32_t>(dGeomGetCategoryBits(geometry));
}

void PhysicsGeom::SetCollideBits(std::uint32_t bits) {
    if (geometry == nullptr) {
        return;
    }
    if (PhysicsSpace::RefuseDuringPass(geometry, "collide bits change")) {
        return;
    }
    dGeomSetCollideBits(geometry, bits);
}

PhysicsBody* PhysicsGeom::GetBody() const {
    if (geometry == nullptr) {
        return nullptr;
    }
    dBodyID body = dGeomGetBody(geometry);
    // The cast is unchecked: a library body attached to a geometry must carry its PhysicsBody as
    // user data.
    return body != nullptr ? static_cast<PhysicsBody*>(dBodyGetData(body)) : nullptr;
}

void PhysicsGeom::GetRotationMatrix(Matrix44& out) const {
    // The matrix is left untouched here, so a caller that needs defined values must fill it
    // beforehand, as GetCorners does with the identity.
    if (!Placeable(geometry)) {
        return;
    }
    FromLibraryRotation(dGeomGetRotation(geometry), out);
}

void PhysicsGeom::GetTransform(Matrix44& out) const {
    GetRotationMatrix(out);
    if (!Placeable(geometry)) {
        return;
    }
    const dReal* p = dGeomGetPosition(geometry);
    out.At(3, 0) = static_cast<float>(p[0]);
    out.At(3, 1) = static_cast<float>(p[1]);
    out.At(3, 2) = static_cast<float>(p[2]);
    out.At(3, 3) = 1.0f;
}

void PhysicsGeom::SetRotationMatrix(const Matrix44& m) {
    if (RefuseUnplaceable(geometry) || PhysicsSpace::RefuseDuringPass(geometry, "rotation")) {
        return;
    }
    // All nine elements are checked before the library is touched, so a bad one never leaves a
    // half-written rotation. Row 3 and the fourth column are not looked at.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (!std::isfinite(m.At(i, j))) {
                LogError("Physics geometry: non-finite rotation refused");
                return;
            }
        }
    }
    dMatrix3 r;
    ToLibraryRotation(m, r);
    dGeomSetRotation(geometry, r);
}

// Each half is checked separately: a matrix with a finite rotation but a non-finite row 3 turns
// the shape and leaves its position alone.
void PhysicsGeom::SetTransform(const Matrix44& m) {
    SetRotationMatrix(m);
    SetPosition({m.At(3, 0), m.At(3, 1), m.At(3, 2)});
}

void PhysicsGeom::GetBounds(float* out) const {
    if (geometry == nullptr) {
        std::fill(out, out + 6, 0.0f);
        return;
    }
    dReal aabb[6];
    dGeomGetAABB(geometry, aabb);
    // The library orders the box as min x, max x, min y and so on. An x range of -1 to 3 gives
    // out[0] = 1 (centre) and out[3] = 2 (half extent).
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>((aabb[2 * i] + aabb[2 * i + 1]) * 0.5);
        out[3 + i] = static_cast<float>((aabb[2 * i + 1] - aabb[2 * i]) * 0.5);
    }
}

void PhysicsGeom::SetData() {
    if (geometry == nullptr) {
        return;
    }
    dGeomSetData(geometry, this);
}

// Swaps the outer handle: the shape gives up its body, filter bits, enabled state and space
// membership, and a new transform geometry takes them over. Any library handle a caller kept from
// before then names the inner shape.
void PhysicsGeom::MakeTransformed() {
    if (geometry == nullptr) {
        return;
    }
    if ((flags & GeomTransformed) != 0) {
        return;
    }
    PhysicsScope scope;
    if (space != nullptr && PhysicsSpace::InPass(geometry)) {
        // Only the request is stored; the handle and the flag stay as they are for now. The false
        // marks a wrap without an offset, where SetOffsetPosition stores true and its offset.
        space->pendingTransforms.push_back({geometry, false, VEC3_ZERO});
        return;
    }
    flags |= GeomTransformed;
    dxGeom* inner = geometry;
    // Body, bits and enabled state must be read now, as the lines below overwrite them on the
    // inner shape.
    PhysicsBody* body = GetBody();
    const unsigned long category = dGeomGetCategoryBits(inner);
    const unsigned long collide = dGeomGetCollideBits(inner);
    const bool enabled = dGeomIsEnabled(inner) != 0;
    // The library wants a wrapped shape to have no body of its own. All bits set and enabled, it
    // filters nothing, which leaves that to the transform.
    dGeomSetBody(inner, nullptr);
    dGeomSetCategoryBits(inner, ~0ul);
    dGeomSetCollideBits(inner, ~0ul);
    dGeomEnable(inner);

    // During a pass, or with a request still waiting, the space change waits for ApplyPending: the
    // shape leaves the library space then, and the transform takes the waiting request.
    const bool now = space != nullptr && space->collisionSpace != nullptr && space->lockCount == 0 &&
                     space->FindPending(inner) == nullptr;
    dSpaceID innerSpace = dGeomGetSpace(inner);
    if (now && innerSpace != nullptr) {
        dSpaceRemove(innerSpace, inner);
    }

    dGeomID transform = dCreateGeomTransform(nullptr);
    // Contacts then name the transform instead of the inner shape, so the wrapper is found through
    // the transform's user data.
    dGeomTransformSetInfo(transform, 1);
    dGeomTransformSetGeom(transform, inner);
    // Destroying the transform now destroys the inner shape too, so ReleaseGeometry needs only the
    // one handle.
    dGeomTransformSetCleanup(transform, 1);
    geometry = transform;

    // Has to follow the handle swap, since SetBody works on the current geometry.
    SetBody(body);
    dGeomSetCategoryBits(transform, category);
    dGeomSetCollideBits(transform, collide);
    if (enabled) {
        dGeomEnable(transform);
    } else {
        dGeomDisable(transform);
    }
    if (space != nullptr) {
        if (now) {
            if ((flags & GeomInSpace) != 0) {
                dSpaceAdd(space->collisionSpace, transform);
            }
        } else {
            // A waiting request names the inner shape, which must not enter the space by itself
            // any more. It is emptied, and the transform asks in its place, with GeomInSpace
            // telling whether it should be a member.
            PendingOp* old = space->FindPending(inner);
            if (old != nullptr) {
                old->operations = 0;
            }
            if (innerSpace != nullptr) {
                space->Request(inner, PendingRemove);
            }
            space->Request(transform, (flags & GeomInSpace) != 0 ? PendingAdd : PendingRemove);
        }
    }
    // The transform needs its pointer back to this object before ApplyPending can put it in the
    // space.
    SetData();
    if (!now && space != nullptr) {
        space->ApplyPending();
    }
}

void PhysicsGeom::SetOffsetPosition(const Vec3& offset) {
    if (geometry == nullptr) {
        return;
    }
    if (!IsFinite(offset)) {
        LogError("Physics geometry: non-finite offset refused");
        return;
    }
    // Tested here as well because MakeTransformed returns early for a shape already wrapped,
    // before its own pass test; the offset would then change in the middle of a pass.
    if (space != nullptr && PhysicsSpace::InPass(geometry)) {
        PhysicsScope scope;
        space->pendingTransforms.push_back({geometry, true, offset});
        return;
    }
    MakeTransformed();
    // The offset is in the transform's coordinates: a geometry at (10, 0, 0) without rotation and
    // an offset of (0, 2, 0) puts the shape at (10, 2, 0).
    dGeomSetPosition(Shape(), offset.x, offset.y, offset.z);
}

Quat& PhysicsGeom::GetOffsetRotation(Quat& out) const {
    // This also covers a missing shape, because MakeTransformed sets the flag only when there is a
    // geometry.
    if ((flags & GeomTransformed) == 0) {
        out = {0.0f, 0.0f, 0.0f, 1.0f};
        return out;
    }
    dQuaternion q;
    dRtoQ(dGeomGetRotation(Shape()), q);
    out = {static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3]),
           static_cast<float>(q[0])};
    return out;
}

SphereGeom::SphereGeom(float radius) {
    if (!UsableRadius(radius)) {
        LogError("Physics geometry: sphere radius %f refused, no sphere is made", radius);
        return;
    }
    PhysicsScope scope;
    Adopt(dCreateSphere(nullptr, radius));
}

// A sphere refused at construction stays missing: a valid radius given later does not create it.
void SphereGeom::SetRadius(float radius) {
    if (geometry == nullptr || PhysicsSpace::RefuseDuringPass(geometry, "shape change")) {
        return;
    }
    if (!UsableRadius(radius)) {
        LogError("Physics geometry: sphere radius %f refused, the radius is kept", radius);
        return;
    }
    dGeomSphereSetRadius(Shape(), radius);
}

float SphereGeom::GetRadius() const {
    if (geometry == nullptr) {
        return 0.0f;
    }
    return static_cast<float>(dGeomSphereGetRadius(Shape()));
}

BoxGeom::BoxGeom(const Vec3& h) {
    if (!UsableHalfExtents(h)) {
        LogError("Physics geometry: box half extents (%f, %f, %f) refused, no box is made", h.x, h.y, h.z);
        return;
    }
    PhysicsScope scope;
    // The library takes full side lengths: half extents (1, 0.5, 2) make a box of 2 by 1 by 4.
    // GetExtents halves them again.
    Adopt(dCreateBox(nullptr, 2.0f * h.x, 2.0f * h.y, 2.0f * h.z));
}

void BoxGeom::SetHalfExtents(const Vec3& h) {
    if (geometry == nullptr || PhysicsSpace::RefuseDuringPass(geometry, "shape change")) {
        return;
    }
    if (!UsableHalfExtents(h)) {
        LogError("Physics geometry: box half extents (%f, %f, %f) refused, the size is kept", h.x, h.y, h.z);
        return;
    }
    dGeomBoxSetLengths(Shape(), 2.0f * h.x, 2.0f * h.y, 2.0f * h.z);
}

Vec3 BoxGeom::GetExtents() const {
    if (geometry == nullptr) {
        return VEC3_ZERO;
    }
    dVector3 lengths;
    dGeomBoxGetLengths(Shape(), lengths);
    return {static_cast<float>(lengths[0] / 2.0), static_cast<float>(lengths[1] / 2.0),
            static_cast<float>(lengths[2] / 2.0)};
}

// The caller's arrays must hold 8 corners and 24 indices; both are filled completely, with zeros
// when there is no box.
void BoxGeom::GetCorners(Vec3* outCorners, std::uint32_t* outEdges) const {
    if (geometry == nullptr) {
        std::fill(outCorners, outCorners + 8, VEC3_ZERO);
        std::fill(outEdges, outEdges + 24, 0u);
        return;
    }
    // Starts as the identity because GetRotationMatrix does not write row 3.
    Matrix44 r = MATRIX44_IDENTITY;
    GetRotationMatrix(r);
    Vec3 offset;
    if ((flags & GeomTransformed) != 0) {
        offset = ToVec3(dGeomGetPosition(Shape()));
    }
    // The offset is turned by the outer rotation before it is added to the outer position, which
    // gives the centre of the inner box.
    const Vec3 c = Vec3Add(ToVec3(dGeomGetPosition(geometry)), Matrix44TransformNormal(r, offset));
    const Vec3 h = GetExtents();
    Quat offsetRotation;
    GetOffsetRotation(offsetRotation);
    const Matrix44 m = Matrix44Multiply(r, QuatToMatrix44(offsetRotation));
    // Rows 0 to 2 are the box's axes in world space, scaled to half extents, so a corner is the
    // centre plus or minus each. With half extents (1, 2, 3), no rotation and the centre at the
    // origin, corner 0 is (-1, -2, -3) and corner 6 is (1, 2, 3).
    const Vec3 x = Vec3Scale({m.At(0, 0), m.At(0, 1), m.At(0, 2)}, h.x);
    const Vec3 y = Vec3Scale({m.At(1, 0), m.At(1, 1), m.At(1, 2)}, h.y);
    const Vec3 z = Vec3Scale({m.At(2, 0), m.At(2, 1), m.At(2, 2)}, h.z);
    static constexpr float SIGNS[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        outCorners[i] = Vec3Add(c, Vec3Add(Vec3Scale(x, SIGNS[i][0]),
                                           Vec3Add(Vec3Scale(y, SIGNS[i][1]), Vec3Scale(z, SIGNS[i][2]))));
    }
    // Tied to the order of SIGNS: the corners of each pair differ in one sign. The first eight
    // pairs run round the two faces across the y axis, the last four join those faces.
    static constexpr std::uint32_t EDGES[24] = {0, 1, 1, 5, 5, 4, 4, 0, 3, 2, 2, 6,
                                                6, 7, 7, 3, 3, 0, 2, 1, 6, 5, 7, 4};
    for (int i = 0; i < 24; ++i) {
        outEdges[i] = EDGES[i];
    }
}

// Placeable is false for a plane, so later pose and attach calls on it are refused.
PlaneGeom::PlaneGeom(float a, float b, float c, float d) {
    PhysicsScope scope;
    Adopt(dCreatePlane(nullptr, a, b, c, d));
}

RayGeom::RayGeom(float length) {
    if (!UsableLength(length)) {
        LogError("Physics geometry: ray length %f refused, no ray is made", length);
        return;
    }
    PhysicsScope scope;
    Adopt(dCreateRay(nullptr, length));
}

void RayGeom::SetLength(float length) {
    if (geometry == nullptr || PhysicsSpace::RefuseDuringPass(geometry, "shape change")) {
        return;
    }
    if (!UsableLength(length)) {
        LogError("Physics geometry: ray length %f refused, the length is kept", length);
        return;
    }
    dGeomRaySetLength(Shape(), length);
}

float RayGeom::GetLength() const {
    if (geometry == nullptr) {
        return 0.0f;
    }
    return static_cast<float>(dGeomRayGetLength(Shape()));
}

void RayGeom::Set(const Vec3& start, const Vec3& direction) {
    if (geometry == nullptr || PhysicsSpace::RefuseDuringPass(geometry, "shape change")) {
        return;
    }
    // The library aborts when it normalises a zero or non-finite direction.
    if (!IsFinite(start) || !IsFinite(direction) ||
        (direction.x == 0.0f && direction.y == 0.0f && direction.z == 0.0f)) {
        LogError("Physics geometry: ray (%f, %f, %f) to (%f, %f, %f) refused", start.x, start.y, start.z,
                 direction.x, direction.y, direction.z);
        return;
    }
    // The direction need not be a unit vector: the library normalises it and keeps the ray's
    // length. With length 10, a direction of (0, 0, 5) reaches 10 units along z, and Get returns
    // (0, 0, 1).
    dGeomRaySet(Shape(), start.x, start.y, start.z, direction.x, direction.y, direction.z);
}

void RayGeom::Get(Vec3& outStart, Vec3& outDirection) const {
    if (geometry == nullptr) {
        outStart = VEC3_ZERO;
        outDirection = {0.0f, 0.0f, 1.0f};
        return;
    }
    dVector3 start;
    dVector3 direction;
    dGeomRayGet(Shape(), start, direction);
    outStart = ToVec3(start);
    outDirection = ToVec3(direction);
}

void RayGeom::SetParams(bool backfaceCull, bool firstContact) {
    if (geometry == nullptr) {
        return;
    }
    // The library takes first contact before backface culling, the reverse of this method's
    // parameters.
    dGeomRaySetParams(Shape(), firstContact ? 1 : 0, backfaceCull ? 1 : 0);
}

TriMeshData::TriMeshData() {
    PhysicsScope scope;
    data = dGeomTriMeshDataCreate();
}

TriMeshData::~TriMeshData() {
    PhysicsScope scope;
    // The library data goes while the copied arrays it points to still exist, as members are
    // destroyed after this body has run.
    dGeomTriMeshDataDestroy(data);
}

bool TriMeshData::Build() {
    PhysicsScope scope;
    if (vertices.empty() || triangles.size() < 3) {
        LogError("Physics mesh: empty mesh not built");
        return false;
    }
    // Every index is checked before anything is copied, so a refusal leaves an earlier build
    // intact. Leftover indices that would be cut off below are checked too.
    for (std::uint32_t index : triangles) {
        if (index >= vertices.size()) {
            LogError("Physics mesh: triangle index %u beyond %u vertices refused", index,
                     static_cast<std::uint32_t>(vertices.size()));
            return false;
        }
    }
    // The library keeps pointers to the arrays, so it gets copies the caller cannot change.
    builtVertices = vertices;
    // Drops an incomplete last triangle: 7 indices keep 6, which is two triangles.
    builtTriangles.assign(triangles.begin(), triangles.end() - triangles.size() % 3);
    static_assert(sizeof(dTriIndex) == sizeof(std::uint32_t));
    // Refilling the copies may have moved them, so the library must get the new addresses straight
    // away. The strides are in bytes: 12 for each triangle.
    dGeomTriMeshDataBuildSingle(data, builtVertices.data(), sizeof(Vec3),
                                static_cast<int>(builtVertices.size()), builtTriangles.data(),
                                static_cast<int>(builtTriangles.size()), 3 * sizeof(std::uint32_t));
    // Stored last and with release order, so a thread that reads true with acquire order also sees
    // the finished arrays.
    built.store(true, std::memory_order_release);
    return true;
}

void TriMeshData::Release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The object must come from new, and a caller must not touch it after giving up its reference.
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

TriMeshGeom::TriMeshGeom(TriMeshData* data) : meshData(data) {
    PhysicsScope scope;
    // New data starts with a count of 1, which is this geometry's own reference, so only shared
    // data needs AddRef.
    if (meshData == nullptr) {
        meshData = new TriMeshData();
    } else {
        meshData->AddRef();
    }
    Adopt(dCreateTriMesh(nullptr, meshData->data, &PhysicsSpace::TriangleCallback, nullptr, nullptr));
}

// The data has to be passed on here, because the base destructor releases with null and the
// reference would never be dropped.
TriMeshGeom::~TriMeshGeom() {
    // The data outlives a library geometry whose destruction waits for the end of a pass.
    ReleaseGeometry(*this, meshData);
    meshData = nullptr;
}
