#pragma once
// Collision geometries: the base wrapper of a library geometry and its five shapes. Each geometry is
// owned by its entity and names the MessageHandler that receives its collision messages.
// Sizes the library would abort on are refused with a log line: a non-finite or negative box half
// extent, sphere radius or ray length, and a ray with a zero or non-finite direction. A shape made with
// such a size has no library geometry (null): it is in no space, meets nothing and ignores every change;
// a resize keeps the old size.

#include "core/Math.h"

#include <atomic>
#include <cstdint>
#include <vector>

class MessageHandler;
class PhysicsBody;
class PhysicsSpace;
struct dxGeom;
struct dxTriMeshData;

enum : std::uint32_t {
    GeomInSpace = 1,
    GeomSensor = 2,
    GeomAlwaysTest = 8,
    GeomTransformed = 16,
    GeomActive = 32,
};

class PhysicsGeom {
public:
    PhysicsGeom() = default;
    PhysicsGeom(const PhysicsGeom&) = delete;
    PhysicsGeom& operator=(const PhysicsGeom&) = delete;
    // Leaves its space and destroys the library geometry (through the space, which may defer it).
    virtual ~PhysicsGeom();
    // The receiver of a part's messages; the base answers its owner for every part.
    virtual MessageHandler* GetOwner(int part);
    virtual void SetPosition(const Vec3& position);
    virtual void SetRotation(const Quat& rotation);
    // Three floats kept in the geometry, valid until the next call.
    virtual const float* GetPosition();
    virtual Quat& GetRotation(Quat& out);
    virtual void SetBody(PhysicsBody* body);

    void AddToSpace(PhysicsSpace* target);
    void RemoveFromSpace(PhysicsSpace* target);
    // This geometry against its whole space; does nothing without a space.
    void Collide();
    // Whether this and the other touched (pair test through this geometry's space, or none).
    bool CollideWith(PhysicsGeom* other);
    void Enable();
    void Disable();
    void SetCategoryBits(std::uint32_t bits);
    std::uint32_t GetCategoryBits() const;
    void SetCollideBits(std::uint32_t bits);
    // The body attached to the library geometry, or null.
    PhysicsBody* GetBody() const;
    // Engine layout: element [i][j] = the library's [j][i]; the fourth column of rows 0 to 2 becomes 0 and
    // row 3 is left as it was.
    void GetRotationMatrix(Matrix44& out) const;
    // GetRotationMatrix, then row 3 = (position, 1).
    void GetTransform(Matrix44& out) const;
    void SetRotationMatrix(const Matrix44& m);
    void SetTransform(const Matrix44& m);
    // Centre (three floats) then half extents (three floats) of the bounding box.
    void GetBounds(float* out) const;
    void SetData();
    // Wraps the shape in a transform geometry so that it can sit off the body's centre; once.
    void MakeTransformed();
    void SetOffsetPosition(const Vec3& offset);
    // The inner shape's rotation when transformed, else (0, 0, 0, 1).
    Quat& GetOffsetRotation(Quat& out) const;

    PhysicsSpace* space = nullptr;
    MessageHandler* owner = nullptr;
    std::uint32_t flags = 0;
    dxGeom* geometry = nullptr;

protected:
    // The shape itself: the inner geometry when transformed.
    dxGeom* Shape() const;
    // Gives a newly created library geometry its user data.
    void Adopt(dxGeom* created);

    float position[3] = {0.0f, 0.0f, 0.0f};
};

class SphereGeom : public PhysicsGeom {
public:
    explicit SphereGeom(float radius);
    void SetRadius(float radius);
    float GetRadius() const;
};

class BoxGeom : public PhysicsGeom {
public:
    explicit BoxGeom(const Vec3& halfExtents);
    void SetHalfExtents(const Vec3& halfExtents);
    Vec3 GetExtents() const;
    // The eight corners in world space and the twelve edges as pairs of corner indices.
    void GetCorners(Vec3* outCorners, std::uint32_t* outEdges) const;
};

// The plane a·x + b·y + c·z = d.
class PlaneGeom : public PhysicsGeom {
public:
    PlaneGeom(float a, float b, float c, float d);
};

class RayGeom : public PhysicsGeom {
public:
    explicit RayGeom(float length);
    void SetLength(float length);
    float GetLength() const;
    void Set(const Vec3& start, const Vec3& direction);
    void Get(Vec3& outStart, Vec3& outDirection) const;
    void SetParams(bool backfaceCull, bool firstContact);
};

// Mesh data shared by reference count between mesh geometries (and between server games).
class TriMeshData {
public:
    TriMeshData();
    ~TriMeshData();
    TriMeshData(const TriMeshData&) = delete;
    TriMeshData& operator=(const TriMeshData&) = delete;

    // Builds the library data from copies of the two lists. An empty list, or a triangle naming a vertex
    // past the list, is refused with a log line and the data stays as it was (never built: it collides
    // with nothing). False when refused.
    bool Build();
    void AddRef() { count.fetch_add(1, std::memory_order_relaxed); }
    // Destroys the data at zero.
    void Release();

    dxTriMeshData* data = nullptr;
    // The library aborts when a mesh that was never built is collided: such a mesh meets nothing.
    std::atomic<bool> built{false};
    std::vector<Vec3> vertices;
    std::vector<std::uint32_t> triangles; // three vertex indices a triangle
    std::atomic<int> count{1};

private:
    std::vector<Vec3> builtVertices;
    std::vector<std::uint32_t> builtTriangles;
};

class TriMeshGeom : public PhysicsGeom {
public:
    // Without data a new one is made (count 1); given data adds one to its count.
    explicit TriMeshGeom(TriMeshData* data = nullptr);
    ~TriMeshGeom() override;

    std::vector<Vec3>& Vertices() { return meshData->vertices; }
    std::vector<std::uint32_t>& Triangles() { return meshData->triangles; }
    bool Build() { return meshData->Build(); }

    TriMeshData* meshData;
};
