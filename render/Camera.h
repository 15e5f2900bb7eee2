#pragma once
// The renderer's camera and its view volume. Users set the fields (position, rotation, lens, viewport,
// ortho flag and size), call Update, then read the matrices or test boxes against the frustum. With the
// identity rotation a camera looks along world -Z with +Y up; matrices multiply row vectors. A camera is
// a value: copies take every field. Main thread only.

#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>

extern const RegistryName kxCameraName;

struct FrustumPlane {
    Vec3 normal;
    // The signed distance of p is normal . p - d; inside is >= 0.
    float d = 0.0f;
    Vec3 absNormal; // the normal's components made non-negative, for box tests
};

// Six clip planes, usable on their own with any view and projection matrices.
class Frustum {
public:
    enum PlaneIndex {
        PLANE_NEAR,
        PLANE_FAR,
        PLANE_LEFT,
        PLANE_RIGHT,
        PLANE_TOP,
        PLANE_BOTTOM
    };

    // The planes of view x projection, normalised; Origin and ViewPlane are left alone.
    void Build(const Matrix44& view, const Matrix44& projection);
    // False as soon as one plane has the box wholly outside (distance <= -radius), else true.
    bool BoxVisible(const Box& box) const;
    // False as soon as one plane has the sphere wholly outside (distance <= -radius), else true.
    bool SphereVisible(const Vec3& centre, float radius) const;

    Vec3 Origin;
    FrustumPlane Planes[6];
    // Through the eye along the view direction: the signed distance is a point's depth.
    FrustumPlane ViewPlane;
};

class kxCamera : public Frustum, public EngineObject<kxCamera, MessageHandler, kxCameraName> {
public:
    enum CameraFlag : std::uint8_t {
        Ortho = 1
    };

    kxCamera();
    kxCamera(const kxCamera& other) = default;
    kxCamera& operator=(const kxCamera& other) = default;
    ~kxCamera() override = default;

    // Clamped to [1, 150] degrees.
    virtual void SetFov(float radians);
    // View from position, rotation and scale, then UpdateProjection, ViewProjection and the frustum;
    // Origin becomes Position.
    virtual void Update();

    // Near 1, far 8192, fov 75 degrees, position 0, no rotation, unit scale, view-distance scale 1,
    // perspective. Aspect and the ortho size stay.
    void SetDefaults();
    void SetNear(float value) { Near = value; }
    void SetFar(float value) { Far = value; }
    void SetAspect(float value) { Aspect = value; }
    // Left, top, right, bottom in pixels; Aspect = width / height.
    void SetViewport(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    // The projection of the ortho flag and the view plane.
    void UpdateProjection();

    // Pixels from the viewport's top-left corner.
    Vec2 ProjectPoint(const Vec3& point) const;
    // The world point on the near plane under the pixel.
    Vec3 Unproject(float x, float y) const;
    // The screen rectangle of the box's eight projected corners (corners behind the eye included).
    FloatRect ProjectBox(const Box& box) const;
    // The eight corners of the view volume relative to the eye, the near four first.
    void GetFrustumCorners(Vec3 outCorners[8]) const;
    // World to shadow-map texture coordinates (half-texel offset for a width x height map), transposed
    // for a shader constant.
    Matrix44& GetShadowTextureMatrix(Matrix44& out, std::int32_t width, std::int32_t height, float depthScale,
                                     float depthBias) const;

    bool IsOrtho() const { return (flags & Ortho) != 0; }

    // The eye; Update copies it into the frustum's Origin.
    Vec3 Position;
    Quat Rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 Scale;
    float Fov = 0.0f;
    float Aspect = 4.0f / 3.0f;
    float Near = 1.0f;
    float Far = 8192.0f;
    IntRect Viewport;
    Matrix44 Projection = MATRIX44_IDENTITY;
    Matrix44 View = MATRIX44_IDENTITY;
    Matrix44 ViewProjection = MATRIX44_IDENTITY; // View x Projection
    Vec3 FrustumCorners[8];
    std::uint8_t flags = 0;
    float OrthoWidth = 1.0f;
    float OrthoHeight = 1.0f;
    float ViewDistanceScale = 1.0f;
};

// diag(scale, 1) x translation(-position) x rotation x a half turn about +Y.
Matrix44 BuildViewMatrix(const Vec3& position, const Quat& rotation, const Vec3& scale);
// From the identity through the D3DX left-handed projections.
Matrix44 MakePerspectiveMatrix(float aspect, float fov, float nearZ, float farZ);
Matrix44 MakeOrthoMatrix(float width, float height, float nearZ, float farZ);
