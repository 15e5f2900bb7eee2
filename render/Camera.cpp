/*
 * Turns a camera's placement and lens settings into matrices, culling planes and conversions
 * between world and screen. The setters change fields alone; Update then derives View, Projection,
 * ViewProjection and the frustum planes from them. Projecting, unprojecting, the frustum corners
 * and the shadow matrix read those stored matrices, so they show the state of the last update and
 * not later changes to the fields. Matrices act on row vectors, which is why products run from
 * left to right, view before projection.
 */
#include "render/Camera.h"

#include "platform/d3dx9/D3DX9Math.h"
#include "render/Geometry.h"

#include <cmath>

const RegistryName kxCameraName("kxCamera");

namespace {

constexpr float PI = 3.1415927f;
// One degree and 150 degrees, in radians.
constexpr float MIN_FOV = PI / 180.0f;
constexpr float MAX_FOV = 150.0f * PI / 180.0f;

d3dx::D3DXMATRIX ToD3DX(const Matrix44& m) {
    return d3dx::D3DXMATRIX(m.m);
}

// Both types are indexed by row and then column, so nothing is transposed.
Matrix44 FromD3DX(const d3dx::D3DXMATRIX& m) {
    Matrix44 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.At(r, c) = m(r, c);
        }
    }
    return out;
}

// Must run again whenever the normal changes, since BoxVisible depends on the two agreeing.
void FillAbsNormal(FrustumPlane& plane) {
    plane.absNormal = {std::fabs(plane.normal.x), std::fabs(plane.normal.y), std::fabs(plane.normal.z)};
}

// The origin is 0, 0 whatever the rectangle's corner, so screen positions count from the
// viewport's own top left: a rectangle from 100 to 740 is 640 wide and its middle is at x = 320.
d3dx::D3DVIEWPORT9 ViewportOf(const IntRect& viewport) {
    return {0,
            0,
            static_cast<d3dx::DWORD>(viewport.right - viewport.left),
            static_cast<d3dx::DWORD>(viewport.bottom - viewport.top),
            0.0f,
            1.0f};
}

} // namespace

void Frustum::Build(const Matrix44& view, const Matrix44& projection) {
    const Matrix44 c = Matrix44Multiply(view, projection);
    // C(r, c) with r and c from 1, as the plane table is written.
    auto C = [&](int r, int col) { return c.At(r - 1, col - 1); };
    // Each plane is a clip-space limit written with columns of the combined matrix: z > 0, z < w,
    // x > -w, x < w, y < w, y > -w. Normals point inwards and d is the negated constant, so normal
    // * p - d is positive inside. With identity matrices the second plane is normal (0, 0, -1) and
    // d = -1, which means z < 1.
    const Plane planes[6] = {
        {{C(1, 3), C(2, 3), C(3, 3)}, -C(4, 3)},
        {{C(1, 4) - C(1, 3), C(2, 4) - C(2, 3), C(3, 4) - C(3, 3)}, -(C(4, 4) - C(4, 3))},
        {{C(1, 1) + C(1, 4), C(2, 1) + C(2, 4), C(3, 1) + C(3, 4)}, -(C(4, 1) + C(4, 4))},
        {{C(1, 4) - C(1, 1), C(2, 4) - C(2, 1), C(3, 4) - C(3, 1)}, -(C(4, 4) - C(4, 1))},
        {{C(1, 4) - C(1, 2), C(2, 4) - C(2, 2), C(3, 4) - C(3, 2)}, -(C(4, 4) - C(4, 2))},
        {{C(1, 2) + C(1, 4), C(2, 2) + C(2, 4), C(3, 2) + C(3, 4)}, -(C(4, 2) + C(4, 4))},
    };
    for (int i = 0; i < 6; ++i) {
        Plane plane = planes[i];
        // SphereVisible compares plane distances with a radius in world units, which needs normals
        // of length 1.
        PlaneNormalize(plane);
        Planes[i].normal = plane.normal;
        Planes[i].d = plane.d;
        FillAbsNormal(Planes[i]);
    }
}

bool Frustum::SphereVisible(const Vec3& centre, float radius) const {
    for (const FrustumPlane& plane : Planes) {
        const float distance =
            plane.normal.x * centre.x + plane.normal.y * centre.y + plane.normal.z * centre.z - plane.d;
        // A sphere that just touches a plane from outside counts as hidden: with radius 2,
        // distance -2 fails and -1.9 passes. Passing all six planes does not prove overlap, as a
        // sphere near a frustum corner can do so from outside.
        if (distance <= -radius) {
            return false;
        }
    }
    return true;
}

bool Frustum::BoxVisible(const Box& box) const {
    const Vec3& c = box.centre;
    const Vec3& e = box.halfExtents;
    for (const FrustumPlane& plane : Planes) {
        const float s = plane.normal.x * c.x + plane.normal.y * c.y + plane.normal.z * c.z - plane.d;
        // The box's reach along the normal. Half extents (1, 2, 3) and normal (0, 0, 1) give 3, so
        // a centre at distance -3 is hidden and one at -2 is kept.
        const float r = plane.absNormal.x * e.x + plane.absNormal.y * e.y + plane.absNormal.z * e.z;
        if (s <= -r) {
            return false;
        }
    }
    return true;
}

kxCamera::kxCamera() {
    HandlerTable<kxCamera>::Get().FillOnce([](HandlerTable<kxCamera>&) {});
    SetDefaults();
}

// Leaves the viewport, aspect and orthographic size alone, and the matrices stay old until Update
// runs.
void kxCamera::SetDefaults() {
    Near = 1.0f;
    Far = 8192.0f;
    SetFov(75.0f * PI / 180.0f);
    Position = VEC3_ZERO;
    Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Scale = {1.0f, 1.0f, 1.0f};
    ViewDistanceScale = 1.0f;
    flags &= static_cast<std::uint8_t>(~Ortho);
}

void kxCamera::SetFov(float radians) {
    // NaN would pass through comparisons, so the previous angle is kept instead.
    if (std::isnan(radians)) {
        return;
    }
    Fov = Clamp(radians, MIN_FOV, MAX_FOV);
}

// A 1280 by 720 viewport gives an aspect of about 1.78. The height must not be 0, and Projection
// follows at the next update.
void kxCamera::SetViewport(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    Viewport = {left, top, right, bottom};
    Aspect = static_cast<float>(right - left) / static_cast<float>(bottom - top);
}

// View and Projection must both be new before they are multiplied and handed to Build. Calling
// UpdateProjection alone leaves ViewProjection and the culling planes as they were.
void kxCamera::Update() {
    Origin = Position;
    View = BuildViewMatrix(Position, Rotation, Scale);
    UpdateProjection();
    ViewProjection = Matrix44Multiply(View, Projection);
    Build(View, Projection);
}

void kxCamera::UpdateProjection() {
    Projection = IsOrtho() ? MakeOrthoMatrix(OrthoWidth, OrthoHeight, Near, Far)
                           : MakePerspectiveMatrix(Aspect, Fov, Near, Far);
    const Matrix34 rotation = QuatToMatrix34(QuatConjugate(Rotation));
    // The negation matches the half turn in BuildViewMatrix, so the normal points where the camera
    // looks. Unrotated at (0, 0, 5) it is (0, 0, -1) with d = -5, and the point (0, 0, 2) lies 3
    // in front.
    ViewPlane.normal = {-rotation.At(2, 0), -rotation.At(2, 1), -rotation.At(2, 2)};
    ViewPlane.d =
        ViewPlane.normal.x * Position.x + ViewPlane.normal.y * Position.y + ViewPlane.normal.z * Position.z;
    FillAbsNormal(ViewPlane);
}

// The depth is dropped, so the result does not tell whether the point lies behind the camera.
Vec2 kxCamera::ProjectPoint(const Vec3& point) const {
    const d3dx::D3DVIEWPORT9 viewport = ViewportOf(Viewport);
    const d3dx::D3DXMATRIX projection = ToD3DX(Projection);
    const d3dx::D3DXMATRIX view = ToD3DX(View);
    const d3dx::D3DXMATRIX world = ToD3DX(MATRIX44_IDENTITY);
    const d3dx::D3DXVECTOR3 in(point.x, point.y, point.z);
    d3dx::D3DXVECTOR3 out(0.0f, 0.0f, 0.0f);
    d3dx::D3DXVec3Project(&out, &in, &viewport, &projection, &view, &world);
    return {out.x, out.y};
}

Vec3 kxCamera::Unproject(float x, float y) const {
    const d3dx::D3DVIEWPORT9 viewport = ViewportOf(Viewport);
    const d3dx::D3DXMATRIX projection = ToD3DX(Projection);
    const d3dx::D3DXMATRIX view = ToD3DX(View);
    const d3dx::D3DXMATRIX world = ToD3DX(MATRIX44_IDENTITY);
    // Depth 0 is the near plane, so the result is the world point on that plane under the given
    // viewport position.
    const d3dx::D3DXVECTOR3 in(x, y, 0.0f);
    d3dx::D3DXVECTOR3 out(0.0f, 0.0f, 0.0f);
    d3dx::D3DXVec3Unproject(&out, &in, &viewport, &projection, &view, &world);
    return {out.x, out.y, out.z};
}

FloatRect kxCamera::ProjectBox(const Box& box) const {
    Vec3 corners[8];
    BoxCorners(box, corners);
    // Starts inside out so that the first corner sets all four sides; this is also why the tests
    // below are separate and not chained with else. The result is not clipped to the viewport.
    FloatRect rect{1e8f, 1e8f, -1e8f, -1e8f};
    for (const Vec3& corner : corners) {
        const Vec2 p = ProjectPoint(corner);
        if (p.x < rect.left) {
            rect.left = p.x;
        }
        if (p.y < rect.top) {
            rect.top = p.y;
        }
        if (p.x > rect.right) {
            rect.right = p.x;
        }
        if (p.y > rect.bottom) {
            rect.bottom = p.y;
        }
    }
    return rect;
}

// The corners are offsets from the camera in world directions; its position is not added. In
// perspective the four near corners come first, then the far ones in the same order.
void kxCamera::GetFrustumCorners(Vec3 outCorners[8]) const {
    const Matrix44 t = Matrix44Transpose(View);
    const Vec3 axes[3] = {{t.At(0, 0), t.At(0, 1), t.At(0, 2)},
                          {t.At(1, 0), t.At(1, 1), t.At(1, 2)},
                          {t.At(2, 0), t.At(2, 1), t.At(2, 2)}};
    if (!IsOrtho()) {
        // The half sizes use the angle itself, not its tangent.
        const Vec3 n = Vec3Scale(axes[2], Near);
        const Vec3 r = Vec3Scale(axes[0], Aspect * Fov * 0.5f * Near);
        const Vec3 u = Vec3Scale(axes[1], Fov * 0.5f * Near);
        const Vec3 nearCorners[4] = {Vec3Sub(Vec3Sub(n, r), u), Vec3Add(Vec3Sub(n, r), u),
                                     Vec3Add(Vec3Add(n, r), u), Vec3Sub(Vec3Add(n, r), u)};
        for (int i = 0; i < 4; ++i) {
            outCorners[i] = nearCorners[i];
            // Far corners lie on the same rays, so near ones are stretched: Near 1 and Far 8192
            // give a factor of 8192. Near must not be 0.
            outCorners[4 + i] = Vec3Scale(nearCorners[i], Far / Near);
        }
        return;
    }
    Box volume;
    // The orthographic volume runs from depth 0 to Far, not from Near, and its corners keep the
    // order of BoxCorners.
    volume.centre = {0.0f, 0.0f, Far / 2.0f};
    volume.halfExtents = {OrthoWidth / 2.0f, OrthoHeight / 2.0f, Far / 2.0f};
    Vec3 corners[8];
    BoxCorners(volume, corners);
    for (int i = 0; i < 8; ++i) {
        outCorners[i] = Matrix44TransformNormal(t, corners[i]);
    }
}

Matrix44& kxCamera::GetShadowTextureMatrix(Matrix44& out, std::int32_t width, std::int32_t height,
                                           float depthScale, float depthBias) const {
    // Maps clip x and y from [-1, 1] to [0, 1], with y flipped because texture rows run downwards,
    // and adds half a texel. For width 1024, x = -1 becomes 0.5 / 1024, the centre of the first
    // texel. Width and height must not be 0.
    const Matrix44 bias = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, depthScale, 0.0f,
                            0.5f + 0.5f / static_cast<float>(width), 0.5f + 0.5f / static_cast<float>(height),
                            -depthBias, 1.0f}};
    out = Matrix44Transpose(Matrix44Multiply(Matrix44Multiply(View, Projection), bias));
    return out;
}

Matrix44 BuildViewMatrix(const Vec3& position, const Quat& rotation, const Vec3& scale) {
    Matrix44 m = MATRIX44_IDENTITY;
    Matrix44Scale(m, scale);
    // Moving by the negated position before rotating makes the world turn about the camera.
    Matrix44Translate(m, Vec3Negate(position));
    m = Matrix44Multiply(m, QuatToMatrix44(rotation));
    // The left-handed projections look along +z, so after this half turn an unrotated camera faces
    // -z: from the origin, the point (0, 0, -5) ends at depth 5.
    Matrix::PostRotateAxis(m, VEC3_UP, PI);
    return m;
}

// The angle is the vertical one and aspect is width over height. Depth runs from 0 at nearZ to 1
// at farZ, so the two must differ and nearZ must be above 0.
Matrix44 MakePerspectiveMatrix(float aspect, float fov, float nearZ, float farZ) {
    d3dx::D3DXMATRIX m;
    d3dx::D3DXMatrixIdentity(&m);
    d3dx::D3DXMatrixPerspectiveFovLH(&m, fov, aspect, nearZ, farZ);
    return FromD3DX(m);
}

// Width and height are in view units, not pixels, and w stays 1, so size does not shrink with
// distance.
Matrix44 MakeOrthoMatrix(float width, float height, float nearZ, float farZ) {
    d3dx::D3DXMATRIX m;
    d3dx::D3DXMatrixIdentity(&m);
    d3dx::D3DXMatrixOrthoLH(&m, width, height, nearZ, farZ);
    return FromD3DX(m);
}
