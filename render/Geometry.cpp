/*
 * Computes rotations, orientation bases, box geometry and planes from the values passed in, and
 * keeps no state of its own. The edge and triangle tables index the corner order set by
 * BoxCorners, so the three must change together. Plane functions store d as normal . p, the
 * opposite sign to D3DX, and only TransformPlane crosses between the two. Degenerate input such as
 * parallel vectors or a zero normal is mostly not checked, so callers must rule it out.
 */
#include "render/Geometry.h"

#include "platform/d3dx9/D3DX9Math.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float GEOMETRY_PI = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

d3dx::D3DXMATRIX GeometryToD3DX(const Matrix44& m) {
    return d3dx::D3DXMATRIX(m.m);
}

} // namespace

Quat QuatSlerp(const Quat& a, const Quat& b, float t) {
    t = Clamp(t, 0.0f, 1.0f);
    Quat to = b;
    float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A quaternion and its negation are the same rotation; flipping b when the dot product is
    // negative picks the shorter arc.
    if (c < 0.0f) {
        c = -c;
        to = {-b.x, -b.y, -b.z, -b.w};
    }
    float k0 = 1.0f - t;
    float k1 = t;
    // Close to c = 1 the sine nears zero and the division would blow up, so the linear weights
    // stay. This also keeps a c rounded above 1 away from acos. At theta = pi/2 and t = 0.5 both
    // weights are 0.7071.
    if (1.0f - c > 0.0001f) {
        const float theta = std::acos(c);
        const float s = std::sin(theta);
        k0 = std::sin((1.0f - t) * theta) / s;
        k1 = std::sin(t * theta) / s;
    }
    Quat out{k0 * a.x + k1 * to.x, k0 * a.y + k1 * to.y, k0 * a.z + k1 * to.z, k0 * a.w + k1 * to.w};
    QuatNormalize(out);
    return out;
}

void QuatToAxisAngle(const Quat& q, Vec3& outAxis, float& outAngle) {
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (n > 0.001f) {
        outAngle = 2.0f * std::acos(q.w);
        const float k = 1.0f / std::sqrt(n);
        outAxis = {q.x * k, q.y * k, q.z * k};
    } else {
        outAngle = 0.0f;
        outAxis = {0.0f, 0.0f, 1.0f};
    }
    // acos gives 0 to pi, so the doubled angle can reach 2 pi. For w = -0.5 it is 4.189, which
    // becomes -2.094: the same turn about the same axis.
    while (outAngle > GEOMETRY_PI) {
        outAngle -= TWO_PI;
    }
    while (outAngle < -GEOMETRY_PI) {
        outAngle += TWO_PI;
    }
}

Quat RandomRotation(float low, float high) {
    Quat q{0.0f, 0.0f, 0.0f, 1.0f};
    // Rotations do not commute, so the order of the three turns is part of the result.
    QuatRotateAboutY(q, RandomRange(low, high));
    QuatRotateAboutZ(q, RandomRange(low, high));
    QuatRotateAboutNegX(q, RandomRange(low, high));
    return q;
}

Matrix44& LookRotation(const Vec3& direction, const Vec3& up, Matrix44& out) {
    // The up vector must not be parallel to the direction, or the cross product is zero and right
    // has no direction. As right is a unit vector perpendicular to direction, trueUp comes out as
    // long as direction.
    Vec3 right = Vec3Cross(up, direction);
    Vec3Normalize(right);
    const Vec3 trueUp = Vec3Cross(direction, right);
    const Vec3 rows[3] = {right, trueUp, direction};
    for (int r = 0; r < 3; ++r) {
        out.At(r, 0) = rows[r].x;
        out.At(r, 1) = rows[r].y;
        out.At(r, 2) = rows[r].z;
    }
    return out;
}

Matrix44& LookRotationWorldUp(const Vec3& direction, Matrix44& out) {
    return LookRotation(direction, VEC3_UP, out);
}

Matrix34& LookRotation3(const Vec3& hint, const Vec3& up, Matrix34& out) {
    Vec3 right = Vec3Cross(up, hint);
    Vec3Normalize(right);
    // Unlike LookRotation, this keeps up exactly and bends the forward axis to be perpendicular to
    // it; the hint only chooses the side.
    Vec3 forward = Vec3Cross(right, up);
    Vec3Normalize(forward);
    const Vec3 rows[3] = {right, up, forward};
    for (int r = 0; r < 3; ++r) {
        out.At(r, 0) = rows[r].x;
        out.At(r, 1) = rows[r].y;
        out.At(r, 2) = rows[r].z;
    }
    return out;
}

void PlaneSpace(const Vec3& n, Vec3& outP, Vec3& outQ) {
    // For a unit normal, splitting at sqrt(0.5) keeps a at about 0.5 or more in both branches, so
    // the square root never nears zero. outP is n x outQ: the normal (0, 0, 1) gives outQ (0, -1,
    // 0) and outP (1, 0, 0).
    if (std::fabs(n.z) > 0.70710677f) {
        const float a = n.y * n.y + n.z * n.z;
        const float k = 1.0f / std::sqrt(a);
        outQ = {0.0f, -n.z * k, n.y * k};
        outP = {a * k, -n.x * outQ.z, n.x * outQ.y};
    } else {
        const float a = n.x * n.x + n.y * n.y;
        const float k = 1.0f / std::sqrt(a);
        outQ = {-n.y * k, n.x * k, 0.0f};
        outP = {-n.z * outQ.y, n.z * outQ.x, a * k};
    }
}

void BoxCorners(const Box& box, Vec3 outCorners[8]) {
    static constexpr float SIGNS[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const Vec3& c = box.centre;
    const Vec3& e = box.halfExtents;
    for (int i = 0; i < 8; ++i) {
        outCorners[i] = {c.x + SIGNS[i][0] * e.x, c.y + SIGNS[i][1] * e.y, c.z + SIGNS[i][2] * e.z};
    }
}

void BoxCornersAndEdges(const Box& box, Vec3 outCorners[8], std::uint32_t outEdges[24]) {
    // Pairs of corners: the ring at -y, the ring at +y, then the four edges joining them.
    static constexpr std::uint32_t EDGES[24] = {0, 1, 1, 5, 5, 4, 4, 0, 3, 2, 2, 6,
                                                6, 7, 7, 3, 3, 0, 2, 1, 6, 5, 7, 4};
    BoxCorners(box, outCorners);
    std::memcpy(outEdges, EDGES, sizeof EDGES);
}

void BoxTriangleIndices(std::uint16_t outIndices[36]) {
    // Six indices a face, in the order -z, -x, +y, +x, -y, +z.
    static constexpr std::uint16_t TRIANGLES[36] = {0, 2, 1, 0, 3, 2, 3, 0, 4, 3, 4, 7, 2, 3, 6, 3, 7, 6,
                                                    1, 2, 5, 2, 6, 5, 0, 1, 4, 1, 5, 4, 4, 5, 7, 5, 6, 7};
    std::memcpy(outIndices, TRIANGLES, sizeof TRIANGLES);
}

Box BoundsOfPoints(const Vec3* points, std::uint32_t start, std::uint32_t count) {
    // Seeding both bounds with a real point avoids sentinel values and means a point below low
    // cannot also be above high, so the else below is enough.
    Vec3 low = points[start];
    Vec3 high = points[start];
    for (std::uint32_t i = start; i < start + count; ++i) {
        const float p[3] = {points[i].x, points[i].y, points[i].z};
        float* lo[3] = {&low.x, &low.y, &low.z};
        float* hi[3] = {&high.x, &high.y, &high.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (p[axis] < *lo[axis]) {
                *lo[axis] = p[axis];
            } else if (p[axis] > *hi[axis]) {
                *hi[axis] = p[axis];
            }
        }
    }
    Box box;
    box.centre = Vec3Scale(Vec3Add(low, high), 0.5f);
    box.halfExtents = Vec3Sub(high, box.centre);
    return box;
}

void PlaneNormalize(Plane& plane) {
    const float length = Vec3::Length(plane.normal);
    // The normal must not be zero. Dividing d as well keeps the plane in place: normal (0, 2, 0)
    // with d 6 becomes (0, 1, 0) with d 3, still y = 3.
    plane.normal = Vec3Divide(plane.normal, length);
    plane.d /= length;
}

Plane PlaneFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    Plane plane;
    // Points on one line give a zero normal, which PlaneNormalize cannot scale. Swapping p1 and p2
    // turns the plane to face the other way.
    plane.normal = Vec3Cross(Vec3Sub(p1, p0), Vec3Sub(p2, p0));
    plane.d = Dot(plane.normal, p0);
    PlaneNormalize(plane);
    return plane;
}

Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal) {
    return {normal, Dot(normal, point)};
}

void TransformPlane(Plane& plane, const Matrix44& m) {
    // D3DX planes are a x + b y + c z + d = 0: the distance goes over negated and comes back negated.
    const d3dx::D3DXMATRIX matrix = GeometryToD3DX(m);
    d3dx::D3DXMATRIX inverse;
    if (d3dx::D3DXMatrixInverse(&inverse, nullptr, &matrix) == nullptr) {
        return;
    }
    // D3DXPlaneTransform expects the inverse transpose of the matrix that moves the points.
    d3dx::D3DXMATRIX inverseTranspose;
    d3dx::D3DXMatrixTranspose(&inverseTranspose, &inverse);
    const d3dx::D3DXPLANE in{plane.normal.x, plane.normal.y, plane.normal.z, -plane.d};
    d3dx::D3DXPLANE out{};
    d3dx::D3DXPlaneTransform(&out, &in, &inverseTranspose);
    // The result is not normalised again: under a uniform scale of 2, normal (0, 1, 0) with d 3
    // becomes (0, 0.5, 0) with d 3, the plane y = 6.
    plane = {{out.a, out.b, out.c}, -out.d};
}
