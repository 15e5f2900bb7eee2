#pragma once
// Free functions on the engine's math types that cameras, skeletons, animations and the game's
// vehicles, lights and world code share: quaternion interpolation and conversion, orientation bases
// built from a direction, box corners, edges and triangles, bounds of points, and planes.
// A plane is (normal, d) with normal . p = d on the plane; normal . p - d is the signed distance.

#include "core/Math.h"

#include <cstdint>

struct Plane {
    Vec3 normal;
    float d = 0.0f;
};
static_assert(sizeof(Plane) == 16);

// Spherical interpolation from a to b along the shorter arc, t clamped to [0, 1]; nearly equal
// quaternions (1 - a.b <= 0.0001) blend linearly. The result is normalised.
Quat QuatSlerp(const Quat& a, const Quat& b, float t);
// angle = 2 acos(w) brought into [-pi, pi]; axis = (x, y, z) / sqrt(|q|), so a unit quaternion gives
// an axis of length sin(angle / 2). A quaternion of length up to 0.001 gives angle 0, axis (0, 0, 1).
void QuatToAxisAngle(const Quat& q, Vec3& outAxis, float& outAngle);
// The identity turned about +Y, then +Z, then -X, each by RandomRange(low, high).
Quat RandomRotation(float low, float high);

// Orientation bases: only the first three floats of rows 0 to 2 are written.
// right = normalised up x direction, up' = direction x right; rows right, up', direction (neither the
// direction nor up' is normalised).
Matrix44& LookRotation(const Vec3& direction, const Vec3& up, Matrix44& out);
Matrix44& LookRotationWorldUp(const Vec3& direction, Matrix44& out);
// right = normalised up x hint, forward = normalised right x up; rows right, up (as given), forward.
Matrix34& LookRotation3(const Vec3& hint, const Vec3& up, Matrix34& out);
// Two unit vectors perpendicular to the normal.
void PlaneSpace(const Vec3& normal, Vec3& outP, Vec3& outQ);

// Corner i of a box: centre +- half extents, the signs (x, y, z) of i = 0..7 being
// (---), (+--), (++-), (-+-), (--+), (+-+), (+++), (-++).
void BoxCorners(const Box& box, Vec3 outCorners[8]);
// The corners and the twelve edges as 24 corner indices.
void BoxCornersAndEdges(const Box& box, Vec3 outCorners[8], std::uint32_t outEdges[24]);
// The twelve triangles over the corners of BoxCorners, wound clockwise seen from outside.
void BoxTriangleIndices(std::uint16_t outIndices[36]);
// The bounds of points[start] .. points[start + count - 1]; count must be at least 1.
Box BoundsOfPoints(const Vec3* points, std::uint32_t start, std::uint32_t count);

// All four numbers divided by the length of the normal.
void PlaneNormalize(Plane& plane);
// Through the three points, normal (p1 - p0) x (p2 - p0), normalised.
Plane PlaneFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2);
// The normal as given (not normalised), d = normal . point.
Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal);
// In place: the plane of the points moved by m. A matrix without inverse leaves the plane as it was.
void TransformPlane(Plane& plane, const Matrix44& m);
