#pragma once
// Shared by the physics layer's sources only: conversions between the library's doubles and the engine's
// floats, and the finiteness tests of the guards.

#include "core/Math.h"

#include <cmath>

inline Vec3 ToVec3(const double* v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

inline void CopyToFloats(const double* v, float* out) {
    out[0] = static_cast<float>(v[0]);
    out[1] = static_cast<float>(v[1]);
    out[2] = static_cast<float>(v[2]);
}

inline bool IsFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline bool IsUsableRotation(const Quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
           (q.x != 0.0f || q.y != 0.0f || q.z != 0.0f || q.w != 0.0f);
}

// Engine matrix (row vectors) to the library's 3x3 (column vectors, rows padded to four): the transpose.
inline void ToLibraryRotation(const Matrix44& m, double* r) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[4 * i + j] = m.At(j, i);
        }
        r[4 * i + 3] = 0.0;
    }
}

// The library's 3x3 into rows 0 to 2 of an engine matrix, transposed; the fourth column becomes 0.
inline void FromLibraryRotation(const double* r, Matrix44& m) {
    float rotation[12];
    for (int i = 0; i < 12; ++i) {
        rotation[i] = static_cast<float>(r[i]);
    }
    const Matrix34 engine = Matrix::FromOdeRotation(rotation);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            m.At(i, j) = engine.At(i, j);
        }
    }
}
