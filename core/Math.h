#pragma once
// The engine's vectors, quaternions, matrices and rectangles, and the operations on them.
// Row vectors: a point is transformed as p x M, rows 0 to 2 hold the rotation, row 3 the translation.
// Quaternion products compose rotations in the order applied. All arithmetic is in float.
// The types are plain aggregates with standard layout, so they can sit in byte-exact records.

#include <cstdint>
#include <type_traits>

struct Matrix44;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    // sqrt(x^2 + y^2 + z^2).
    static float Length(const Vec3& v);
    // (x, y, z, 1) x m, first three components; no division by w.
    static Vec3 TransformCoord(const Vec3& v, const Matrix44& m);
    // (x, y, z) x the upper 3x3 of m; no translation.
    static Vec3 TransformNormal(const Vec3& v, const Matrix44& m);
};

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// (0, 0, 0, 1) is no rotation.
struct Quat {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    // (axis * sin(angle / 2), cos(angle / 2)); angle in radians; the axis is used as given, not normalised.
    static Quat FromAxisAngle(const Vec3& axis, float angle);
    // In place: q = QuatMultiply(R, q), R the rotation by angle about (0, 1, 0), (0, 0, 1) and (-1, 0, 0).
    static void Yaw(Quat& q, float angle);
    static void Roll(Quat& q, float angle);
    static void Pitch(Quat& q, float angle);
};

// Row-major: element (r, c) is m[4r + c].
struct Matrix44 {
    float m[16] = {};

    float& At(int r, int c) { return m[4 * r + c]; }
    float At(int r, int c) const { return m[4 * r + c]; }
};

// A rotation in rows 0 to 2 of a Matrix44; the fourth element of each row is 0.
struct Matrix34 {
    float m[12] = {};

    float& At(int r, int c) { return m[4 * r + c]; }
    float At(int r, int c) const { return m[4 * r + c]; }
};

struct FloatRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    // left <= x < right and top <= y < bottom: the left and top edges are inside, the right and bottom not.
    static bool Contains(const FloatRect& rect, const Vec2& point);
};

struct IntRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct Sphere {
    Vec3 centre;
    float radius = 0.0f;

    // |centre - point|^2 <= radius^2: inside or on the surface.
    static bool Contains(const Sphere& sphere, const Vec3& point);
    // |centre1 - centre2|^2 <= (radius1 + radius2)^2: overlapping or touching.
    static bool Intersects(const Sphere& sphere, const Sphere& other);
};

// An axis-aligned box as centre and half-extents.
struct Box {
    Vec3 centre;
    Vec3 halfExtents;
};

static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16 && sizeof(Quat) == 16);
static_assert(sizeof(Matrix44) == 64 && sizeof(Matrix34) == 48);
static_assert(sizeof(FloatRect) == 16 && sizeof(IntRect) == 16 && sizeof(Sphere) == 16 && sizeof(Box) == 24);
static_assert(std::is_standard_layout_v<Matrix44> && std::is_trivially_copyable_v<Matrix44>);
static_assert(std::is_standard_layout_v<Quat> && std::is_trivially_copyable_v<Quat>);
static_assert(std::is_standard_layout_v<Vec3> && std::is_trivially_copyable_v<Vec3>);

inline constexpr Matrix44 MATRIX44_IDENTITY = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
inline constexpr Matrix34 MATRIX34_IDENTITY = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
inline constexpr Vec3 VEC3_UP = {0, 1, 0};
// What Vec3Normalize makes of a zero vector.
inline constexpr Vec3 VEC3_FALLBACK_DIRECTION = {0, 0, 1};
inline constexpr Vec3 VEC3_ZERO = {0, 0, 0};

// Vectors.
Vec3 Vec3Add(const Vec3& a, const Vec3& b);
Vec3 Vec3Sub(const Vec3& a, const Vec3& b);
Vec3 Vec3Negate(const Vec3& v);
Vec3 Vec3Scale(const Vec3& v, float s);
// Each component divided by s; no guard for 0.
Vec3 Vec3Divide(const Vec3& v, float s);
Vec3 Vec3MulComponents(const Vec3& a, const Vec3& b);
Vec3 Vec3Cross(const Vec3& a, const Vec3& b);
// In place: v / length; a vector of length exactly 0 becomes VEC3_FALLBACK_DIRECTION.
void Vec3Normalize(Vec3& v);
// a + (b - a) * t, t first clamped to [0, 1].
Vec3 Vec3Lerp(const Vec3& a, const Vec3& b, float t);
// The same as Vec3::TransformCoord (both names); the matrix first.
Vec3 Matrix44TransformCoord(const Matrix44& m, const Vec3& v);
Vec3 Matrix44TransformPoint(const Matrix44& m, const Vec3& v);
// The same as Vec3::TransformNormal.
Vec3 Matrix44TransformNormal(const Matrix44& m, const Vec3& v);

// Quaternions.
// The rotation a followed by b.
Quat QuatMultiply(const Quat& a, const Quat& b);
Quat QuatConjugate(const Quat& q);
// In place: q divided by its four-component length; no guard for 0.
void QuatNormalize(Quat& q);
// In place: q = QuatMultiply(q, R), R the rotation by angle about (0, 1, 0), (0, 0, 1), (-1, 0, 0) and
// VEC3_UP.
void QuatRotateAboutY(Quat& q, float angle);
void QuatRotateAboutZ(Quat& q, float angle);
void QuatRotateAboutNegX(Quat& q, float angle);
void QuatRotateAboutUp(Quat& q, float angle);
// The rotation of a unit quaternion; QuatToMatrix44 adds row 3 = (0, 0, 0, 1).
Matrix34 QuatToMatrix34(const Quat& q);
Matrix44 QuatToMatrix44(const Quat& q);
// The unit quaternion of the rotation in the upper 3x3.
Quat MatrixToQuat(const Matrix44& m);
Quat MatrixToQuat(const Matrix34& m);

// Matrices.
// a x b.
Matrix44 Matrix44Multiply(const Matrix44& a, const Matrix44& b);
Matrix44 Matrix44Transpose(const Matrix44& m);
// In place: m = m x T(v), T the identity with row 3 = (v, 1).
void Matrix44Translate(Matrix44& m, const Vec3& v);
// In place: m = m x diag(v.x, v.y, v.z, 1).
void Matrix44Scale(Matrix44& m, const Vec3& v);

namespace Matrix {
// In place: m = T(v) x m.
void PreTranslate(Matrix44& m, const Vec3& v);
// In place: m = m x R and m = R x m, R = QuatToMatrix44(Quat::FromAxisAngle(axis, angle)).
void PostRotateAxis(Matrix44& m, const Vec3& axis, float angle);
void PreRotateAxis(Matrix44& m, const Vec3& axis, float angle);
// The product a x b of the 3x3 parts; fourth column 0.
Matrix34 MulRotation3x4(const Matrix34& a, const Matrix34& b);
// From the physics library's rotation: 12 floats, three rows padded to four, column-vector convention.
// The result's 3x3 part is its transpose; fourth column 0.
Matrix34 FromOdeRotation(const float* rotation);
// Rows 0 to 2 are the twelve floats of rotation, row 3 = (position, 1).
Matrix44 FromRotationPosition(const Matrix34& rotation, const Vec3& position);
} // namespace Matrix

// The inverse of a rotation-plus-translation matrix: the 3x3 part transposed, row 3 = (-p.row0, -p.row1,
// -p.row2, 1) with p the translation; column 3 = (0, 0, 0, 1).
Matrix44 InvertRigidTransform(const Matrix44& m);
// New centre = TransformCoord(centre, m); half-extent i = |m(0,i) h.x| + |m(1,i) h.y| + |m(2,i) h.z|.
Box TransformBox(const Box& box, const Matrix44& m);

// Scalars and others.
// lo when lo > value, else hi when hi < value, else value.
float Clamp(float value, float lo, float hi);
// a + (b - a) * t, t clamped to [0, 1].
float LerpClamped(float a, float b, float t);
// 1 when v > 0, -1 when v < 0, 0 when v is 0 (either sign) or not a number.
float SignOf(float v);
// r * ((max - min) / 32767) + min with r = win32::rand(), 0..32767.
float RandomRange(float min, float max);
// (left, top, right, bottom) as floats, in x, y, z, w.
Vec4 IntRectToFloat4(const IntRect& rect);
