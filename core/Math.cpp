/*
 * Implements the engine's vector, quaternion, matrix and bounds arithmetic as free and static
 * functions that keep no state of their own. The in-place edits build a second matrix or
 * quaternion and multiply it onto the first, and the side it goes on decides the meaning: the left
 * factor acts first, the right one last. Rotations pass between the two forms through
 * QuatToMatrix34 and MatrixToQuat, which share one sign convention and expect unit quaternions and
 * unscaled rotations.
 */
#include "core/Math.h"

#include "platform/win32/Random.h"

#include <cmath>

namespace {

// Leaves out the square root, so the sphere tests can compare squared distances directly.
float LengthSquared(const Vec3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

Matrix44 TranslationMatrix(const Vec3& v) {
    Matrix44 t = MATRIX44_IDENTITY;
    t.At(3, 0) = v.x;
    t.At(3, 1) = v.y;
    t.At(3, 2) = v.z;
    return t;
}

Matrix44 AxisRotationMatrix(const Vec3& axis, float angle) {
    return QuatToMatrix44(Quat::FromAxisAngle(axis, angle));
}

// The upper 3x3 of a Matrix34 or Matrix44, both of which keep element (r, c) at 4r + c.
Quat RotationToQuat(const float* e) {
    const float m00 = e[0], m01 = e[1], m02 = e[2];
    const float m10 = e[4], m11 = e[5], m12 = e[6];
    const float m20 = e[8], m21 = e[9], m22 = e[10];
    const float trace = m00 + m11 + m22;
    Quat q;
    // For a rotation the trace is 4w^2 - 1, so here |w| is at least 0.5 and the division by s is
    // well conditioned. A quarter turn about Y has trace 1: s = 1.414, w = 0.707, f = 0.354, and y
    // = (1 - -1) * f = 0.707.
    if (trace >= 0.0f) {
        const float s = std::sqrt(trace + 1.0f);
        const float f = 0.5f / s;
        q.w = s / 2.0f;
        q.x = (m12 - m21) * f;
        q.y = (m20 - m02) * f;
        q.z = (m01 - m10) * f;
    } else if (m00 >= m11 && m00 >= m22) {
        // With w small, the largest diagonal element marks the largest of x, y and z, and the root
        // is taken of that one to keep s away from 0. Here s^2 = 4x^2: a half turn about X has
        // diagonal (1, -1, -1), so s = 2, x = 1 and w = 0.
        const float s = std::sqrt(m00 - (m22 + m11) + 1.0f);
        const float f = 0.5f / s;
        q.x = s / 2.0f;
        q.y = (m10 + m01) * f;
        q.z = (m20 + m02) * f;
        q.w = (m12 - m21) * f;
    } else if (m11 > m00 && m11 >= m22) {
        const float s = std::sqrt(m11 - (m00 + m22) + 1.0f);
        const float f = 0.5f / s;
        q.y = s / 2.0f;
        q.z = (m21 + m12) * f;
        q.x = (m10 + m01) * f;
        q.w = (m20 - m02) * f;
    } else {
        // For finite input, m22 is larger than both other diagonal elements here, since ties were
        // taken by the branches above.
        const float s = std::sqrt(m22 - (m00 + m11) + 1.0f);
        const float f = 0.5f / s;
        q.z = s / 2.0f;
        q.x = (m20 + m02) * f;
        q.y = (m21 + m12) * f;
        q.w = (m01 - m10) * f;
    }
    return q;
}

} // namespace

float Vec3::Length(const Vec3& v) {
    return std::sqrt(LengthSquared(v));
}

Vec3 Vec3::TransformCoord(const Vec3& v, const Matrix44& m) {
    return {v.x * m.At(0, 0) + v.y * m.At(1, 0) + v.z * m.At(2, 0) + m.At(3, 0),
            v.x * m.At(0, 1) + v.y * m.At(1, 1) + v.z * m.At(2, 1) + m.At(3, 1),
            v.x * m.At(0, 2) + v.y * m.At(1, 2) + v.z * m.At(2, 2) + m.At(3, 2)};
}

Vec3 Vec3::TransformNormal(const Vec3& v, const Matrix44& m) {
    // Any scale in m stays in the result: (0, 1, 0) through diag(2, 3, 4, 1) gives (0, 3, 0), so
    // normalise afterwards where unit length matters.
    return {v.x * m.At(0, 0) + v.y * m.At(1, 0) + v.z * m.At(2, 0),
            v.x * m.At(0, 1) + v.y * m.At(1, 1) + v.z * m.At(2, 1),
            v.x * m.At(0, 2) + v.y * m.At(1, 2) + v.z * m.At(2, 2)};
}

Vec3 Vec3Add(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vec3 Vec3Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 Vec3Negate(const Vec3& v) {
    return {-v.x, -v.y, -v.z};
}

Vec3 Vec3Scale(const Vec3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}

Vec3 Vec3Divide(const Vec3& v, float s) {
    return {v.x / s, v.y / s, v.z / s};
}

Vec3 Vec3MulComponents(const Vec3& a, const Vec3& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

Vec3 Vec3Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void Vec3Normalize(Vec3& v) {
    const float length = Vec3::Length(v);
    // Dividing by 0 would fill the vector with NaN. The test is exact, so a tiny nonzero length is
    // still divided.
    if (length == 0.0f) {
        v = VEC3_FALLBACK_DIRECTION;
        return;
    }
    v = Vec3Divide(v, length);
}

Vec3 Vec3Lerp(const Vec3& a, const Vec3& b, float t) {
    return Vec3Add(a, Vec3Scale(Vec3Sub(b, a), Clamp(t, 0.0f, 1.0f)));
}

Vec3 Matrix44TransformCoord(const Matrix44& m, const Vec3& v) {
    return Vec3::TransformCoord(v, m);
}

Vec3 Matrix44TransformPoint(const Matrix44& m, const Vec3& v) {
    return Vec3::TransformCoord(v, m);
}

Vec3 Matrix44TransformNormal(const Matrix44& m, const Vec3& v) {
    return Vec3::TransformNormal(v, m);
}

Quat QuatMultiply(const Quat& a, const Quat& b) {
    Quat out;
    // These are the terms of the Hamilton product b * a, which makes a act first. The order agrees
    // with Matrix44Multiply(QuatToMatrix44(a), QuatToMatrix44(b)) under row vectors.
    out.x = a.w * b.x + b.w * a.x + a.z * b.y - a.y * b.z;
    out.y = b.w * a.y - b.x * a.z + a.w * b.y + b.z * a.x;
    out.z = b.w * a.z + a.y * b.x - a.x * b.y + a.w * b.z;
    out.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return out;
}

Quat QuatConjugate(const Quat& q) {
    // For a unit quaternion this is the inverse rotation; for other lengths it is not.
    return {-q.x, -q.y, -q.z, q.w};
}

void QuatNormalize(Quat& q) {
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = {q.x / length, q.y / length, q.z / length, q.w / length};
}

Quat Quat::FromAxisAngle(const Vec3& axis, float angle) {
    const float s = std::sin(angle / 2.0f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f)};
}

void Quat::Yaw(Quat& q, float angle) {
    // The new rotation is the left factor and acts before q, so it turns about the axis as it
    // stands in the space q maps from. Roll and Pitch work the same way.
    q = QuatMultiply(FromAxisAngle({0, 1, 0}, angle), q);
}

void Quat::Roll(Quat& q, float angle) {
    q = QuatMultiply(FromAxisAngle({0, 0, 1}, angle), q);
}

void Quat::Pitch(Quat& q, float angle) {
    q = QuatMultiply(FromAxisAngle({-1, 0, 0}, angle), q);
}

void QuatRotateAboutY(Quat& q, float angle) {
    // Here the new rotation acts after q, so the axis is fixed in the space q maps into. In
    // general this differs from Yaw by the same angle.
    q = QuatMultiply(q, Quat::FromAxisAngle({0, 1, 0}, angle));
}

void QuatRotateAboutZ(Quat& q, float angle) {
    q = QuatMultiply(q, Quat::FromAxisAngle({0, 0, 1}, angle));
}

void QuatRotateAboutNegX(Quat& q, float angle) {
    q = QuatMultiply(q, Quat::FromAxisAngle({-1, 0, 0}, angle));
}

void QuatRotateAboutUp(Quat& q, float angle) {
    q = QuatMultiply(q, Quat::FromAxisAngle(VEC3_UP, angle));
}

Matrix34 QuatToMatrix34(const Quat& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix34 r;
    // Laid out for row vectors, the transpose of the usual column-vector form. A quarter turn
    // about Y, (0, 0.707, 0, 0.707), gives row 0 = (0, 0, -1) and row 2 = (1, 0, 0), so +X turns
    // to -Z.
    r.At(0, 0) = 1.0f - 2.0f * y * y - 2.0f * z * z;
    r.At(0, 1) = 2.0f * (x * y + w * z);
    r.At(0, 2) = 2.0f * (x * z - w * y);
    r.At(1, 0) = 2.0f * (x * y - w * z);
    r.At(1, 1) = 1.0f - 2.0f * x * x - 2.0f * z * z;
    r.At(1, 2) = 2.0f * (y * z + w * x);
    r.At(2, 0) = 2.0f * (x * z + w * y);
    r.At(2, 1) = 2.0f * (y * z - w * x);
    r.At(2, 2) = 1.0f - 2.0f * x * x - 2.0f * y * y;
    return r;
}

Matrix44 QuatToMatrix44(const Quat& q) {
    return Matrix::FromRotationPosition(QuatToMatrix34(q), VEC3_ZERO);
}

Quat MatrixToQuat(const Matrix44& m) {
    return RotationToQuat(m.m);
}

Quat MatrixToQuat(const Matrix34& m) {
    return RotationToQuat(m.m);
}

Matrix44 Matrix44Multiply(const Matrix44& a, const Matrix44& b) {
    // The product is built in a separate matrix, so callers can assign it back to one of the
    // operands.
    Matrix44 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.At(r, c) = a.At(r, 0) * b.At(0, c) + a.At(r, 1) * b.At(1, c) + a.At(r, 2) * b.At(2, c) +
                           a.At(r, 3) * b.At(3, c);
        }
    }
    return out;
}

Matrix44 Matrix44Transpose(const Matrix44& m) {
    Matrix44 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.At(r, c) = m.At(c, r);
        }
    }
    return out;
}

void Matrix44Translate(Matrix44& m, const Vec3& v) {
    // Translation comes last: for an affine m this adds v to row 3 unchanged by m's rotation or
    // scale.
    m = Matrix44Multiply(m, TranslationMatrix(v));
}

void Matrix44Scale(Matrix44& m, const Vec3& v) {
    Matrix44 s = MATRIX44_IDENTITY;
    s.At(0, 0) = v.x;
    s.At(1, 1) = v.y;
    s.At(2, 2) = v.z;
    // Scaling comes last and so affects the translation too: row 3 = (5, 0, 0, 1) with v.x = 2
    // becomes (10, 0, 0, 1).
    m = Matrix44Multiply(m, s);
}

void Matrix::PreTranslate(Matrix44& m, const Vec3& v) {
    // Translation comes first, so v passes through m: if m scales by 2, a v of (1, 0, 0) moves the
    // result by 2, where Matrix44Translate would move it by 1.
    m = Matrix44Multiply(TranslationMatrix(v), m);
}

void Matrix::PostRotateAxis(Matrix44& m, const Vec3& axis, float angle) {
    // Rotating last also swings m's translation around the origin; PreRotateAxis leaves row 3 as
    // it was.
    m = Matrix44Multiply(m, AxisRotationMatrix(axis, angle));
}

void Matrix::PreRotateAxis(Matrix44& m, const Vec3& axis, float angle) {
    m = Matrix44Multiply(AxisRotationMatrix(axis, angle), m);
}

Matrix34 Matrix::MulRotation3x4(const Matrix34& a, const Matrix34& b) {
    Matrix34 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.At(r, c) = a.At(r, 0) * b.At(0, c) + a.At(r, 1) * b.At(1, c) + a.At(r, 2) * b.At(2, c);
        }
    }
    return out;
}

Matrix34 Matrix::FromOdeRotation(const float* rotation) {
    Matrix34 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Swapping r and c does the transposing: out(0, 1) comes from rotation[4]. The padding
            // floats 3, 7 and 11 are not read.
            out.At(r, c) = rotation[4 * c + r];
        }
    }
    return out;
}

Matrix44 Matrix::FromRotationPosition(const Matrix34& rotation, const Vec3& position) {
    Matrix44 out;
    // Both types store element (r, c) at 4r + c, so the twelve floats land in rows 0 to 2 without
    // remapping.
    for (int i = 0; i < 12; ++i) {
        out.m[i] = rotation.m[i];
    }
    out.At(3, 0) = position.x;
    out.At(3, 1) = position.y;
    out.At(3, 2) = position.z;
    out.At(3, 3) = 1.0f;
    return out;
}

Matrix44 InvertRigidTransform(const Matrix44& m) {
    Matrix44 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.At(r, c) = m.At(c, r);
        }
    }
    const Vec3 p = {m.At(3, 0), m.At(3, 1), m.At(3, 2)};
    for (int i = 0; i < 3; ++i) {
        // Chosen so that p maps back to the origin. With the quarter turn about Y and p = (5, 0,
        // 0), the dot products with the rows are 0, 0 and 5, giving row 3 = (0, 0, -5, 1). This
        // holds only without scale, as the transpose then equals the inverse.
        out.At(3, i) = -(p.x * m.At(i, 0) + p.y * m.At(i, 1) + p.z * m.At(i, 2));
    }
    out.At(3, 3) = 1.0f;
    return out;
}

Box TransformBox(const Box& box, const Matrix44& m) {
    const Vec3& h = box.halfExtents;
    Box out;
    out.centre = Vec3::TransformCoord(box.centre, m);
    auto extent = [&](int i) {
        // Absolute values add up the furthest reach of the three box axes, so the result encloses
        // the turned box. A unit half-extent cube turned 45 degrees about Y gets 1.414 in x and z;
        // repeated transforms can therefore keep enlarging a box.
        return std::fabs(m.At(0, i) * h.x) + std::fabs(m.At(1, i) * h.y) + std::fabs(m.At(2, i) * h.z);
    };
    out.halfExtents = {extent(0), extent(1), extent(2)};
    return out;
}

float Clamp(float value, float lo, float hi) {
    // A NaN value fails both comparisons and is returned as it is.
    if (lo > value) {
        return lo;
    }
    if (hi < value) {
        return hi;
    }
    return value;
}

float LerpClamped(float a, float b, float t) {
    return a + (b - a) * Clamp(t, 0.0f, 1.0f);
}

float SignOf(float v) {
    if (v > 0.0f) {
        return 1.0f;
    }
    if (v < 0.0f) {
        return -1.0f;
    }
    return 0.0f;
}

float RandomRange(float min, float max) {
    const int r = win32::rand();
    // Both ends can occur, up to rounding: r = 0 gives min and r = 32767 gives max.
    return static_cast<float>(r) * ((max - min) / 32767.0f) + min;
}

bool FloatRect::Contains(const FloatRect& rect, const Vec2& point) {
    // Half-open edges give a point on the border shared by two adjacent rectangles to just one of
    // them.
    return rect.left <= point.x && point.x < rect.right && rect.top <= point.y && point.y < rect.bottom;
}

Vec4 IntRectToFloat4(const IntRect& rect) {
    return {static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
            static_cast<float>(rect.bottom)};
}

bool Sphere::Contains(const Sphere& sphere, const Vec3& point) {
    return LengthSquared(Vec3Sub(sphere.centre, point)) <= sphere.radius * sphere.radius;
}

bool Sphere::Intersects(const Sphere& sphere, const Sphere& other) {
    const float reach = sphere.radius + other.radius;
    // Radii 1 and 2 with centres 3 apart compare 9 <= 9, so touching counts.
    return LengthSquared(Vec3Sub(sphere.centre, other.centre)) <= reach * reach;
}
