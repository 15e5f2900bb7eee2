/*
 * Builds and combines 4x4 matrices, moves points and planes through them, and converts between
 * 32-bit and 16-bit floats. Points are row vectors multiplied from the left, so in a product the
 * first matrix acts first and translation sits in the fourth row. Projecting and unprojecting
 * share one path: world, view and projection are folded into a single matrix, and a point goes
 * through it with the division by w, unprojecting with the inverse. The matrix product, transpose
 * and inverse work on local copies before they store, and other code here relies on that to pass
 * one matrix as both input and output. The float arrays are converted one element at a time by
 * bit-level routines at the end.
 */
#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Math.h"

#include <cmath>
#include <cstring>

namespace d3dx {

namespace {

// A null pointer stands for the identity, so callers of the project and unproject functions may
// leave out any of the three transforms.
D3DXMATRIX IdentityOr(const D3DXMATRIX* m) {
    D3DXMATRIX out;
    if (m != nullptr) {
        out = *m;
    } else {
        D3DXMatrixIdentity(&out);
    }
    return out;
}

// v * m with the division by w.
D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    // The point has an implied w of 1, which is why the fourth row is added unscaled.
    float x = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
    float y = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
    float z = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
    float w = v.x * m._14 + v.y * m._24 + v.z * m._34 + m._44;
    // A point with w of 0 has no finite image. Its scale becomes 0, so finite coordinates collapse
    // to the origin instead of turning into infinities.
    float inv = w != 0.0f ? 1.0f / w : 0.0f;
    return {x * inv, y * inv, z * inv};
}

D3DXMATRIX WorldViewProjection(const D3DXMATRIX* projection, const D3DXMATRIX* view,
                               const D3DXMATRIX* world) {
    D3DXMATRIX m = IdentityOr(world);
    D3DXMATRIX v = IdentityOr(view);
    D3DXMATRIX p = IdentityOr(projection);
    // Row vectors need world first, then view, then projection; another order gives a different
    // transform. m is both input and output here, which works because D3DXMatrixMultiply finishes
    // its result in a local before storing it.
    D3DXMatrixMultiply(&m, &m, &v);
    D3DXMatrixMultiply(&m, &m, &p);
    return m;
}

} // namespace

// The values must be sixteen floats in row order, since the whole of m is copied without a length
// or null check.
D3DXMATRIX::D3DXMATRIX(const FLOAT* values) {
    std::memcpy(m, values, sizeof(m));
}

D3DXMATRIX::D3DXMATRIX(FLOAT m11, FLOAT m12, FLOAT m13, FLOAT m14, FLOAT m21, FLOAT m22, FLOAT m23, FLOAT m24,
                       FLOAT m31, FLOAT m32, FLOAT m33, FLOAT m34, FLOAT m41, FLOAT m42, FLOAT m43,
                       FLOAT m44) {
    // The arguments are listed row by row to match the memory order of m, so one copy fills the
    // matrix.
    const FLOAT values[16] = {m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44};
    std::memcpy(m, values, sizeof(m));
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// Each element is a row of m1 times a column of m2. The result is gathered in r because out may be
// m1 or m2, and writing directly would change elements that later sums still read.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                        m1->m[i][3] * m2->m[3][j];
        }
    }
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    // The local result lets out be the same matrix as m; swapping in place this way would read
    // elements already overwritten.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m->m[j][i];
        }
    }
    *out = r;
    return out;
}

// Returns null when the matrix has no usable inverse. In that case out keeps its old contents, but
// determinant, if given, has already been written.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m) {
    // Cofactor expansion in double precision.
    double a[16];
    for (int i = 0; i < 16; ++i) {
        // Elements are flattened row by row, so a[1] is _12 and a[4] is _21. The copy also lets
        // out and m be the same matrix, as in D3DXVec3Unproject.
        a[i] = m->m[i / 4][i % 4];
    }
    double inv[16];
    // inv first receives the cofactors in transposed places: inv[4], second row and first column,
    // is the cofactor of a[1]. The division by the determinant comes at the end.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expanding along the first row reuses cofactors already computed, since inv[0], inv[4],
    // inv[8] and inv[12] belong to a[0] to a[3].
    double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (determinant != nullptr) {
        *determinant = static_cast<FLOAT>(det);
    }
    // The comparison is with exact zero, so a nearly singular matrix is still inverted, with very
    // large elements. The second test turns away matrices whose NaN or infinite elements spoil the
    // determinant.
    if (det == 0.0 || !std::isfinite(det)) {
        return nullptr;
    }
    for (int i = 0; i < 16; ++i) {
        out->m[i / 4][i % 4] = static_cast<FLOAT>(inv[i] / det);
    }
    return out;
}

// Copies view z into w through the 1 in _34 and maps depth zNear to 0 and zFar to 1 after the
// division. With zNear 1 and zFar 101, q is 1.01: z = 1 gives 1.01 - 1.01 = 0, and z = 101 gives
// 101 / 101 = 1. zNear and zFar must differ and aspect must not be 0.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovY, FLOAT aspect, FLOAT zNear, FLOAT zFar) {
    // fovY is the full vertical angle in radians; a right angle gives a scale of 1.
    FLOAT yScale = 1.0f / std::tan(fovY / 2.0f);
    FLOAT xScale = yScale / aspect;
    FLOAT q = zFar / (zFar - zNear);
    *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0);
    return out;
}

// w stays 1, so size does not change with distance. Depth is linear: with zNear 1 and zFar 5, q is
// 0.25 and z = 3 lands on 0.75 - 0.25 = 0.5. An x of half the width lands on 1.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT width, FLOAT height, FLOAT zNear, FLOAT zFar) {
    FLOAT q = 1.0f / (zFar - zNear);
    *out = D3DXMATRIX(2.0f / width, 0, 0, 0, 0, 2.0f / height, 0, 0, 0, 0, q, 0, 0, 0, -zNear * q, 1);
    return out;
}

// Mirrors a point by taking away twice its signed distance along the normal. For the plane y = 1,
// given as (0, 1, 0, -1), a point at y = 3 goes to -3 + 2 = -1.
D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane) {
    FLOAT length = std::sqrt(plane->a * plane->a + plane->b * plane->b + plane->c * plane->c);
    // The formula needs a unit normal. d is scaled along with a, b and c so that the plane stays
    // where it was. A zero normal makes the four values 0, and the result is the identity.
    FLOAT inv = length != 0.0f ? 1.0f / length : 0.0f;
    FLOAT a = plane->a * inv;
    FLOAT b = plane->b * inv;
    FLOAT c = plane->c * inv;
    FLOAT d = plane->d * inv;
    *out = D3DXMATRIX(1 - 2 * a * a, -2 * b * a, -2 * c * a, 0, -2 * a * b, 1 - 2 * b * b, -2 * c * b, 0,
                      -2 * a * c, -2 * b * c, 1 - 2 * c * c, 0, -2 * a * d, -2 * b * d, -2 * c * d, 1);
    return out;
}

// Multiplies the plane as a four-element row vector by m exactly as given. To carry a plane along
// with points moved by some matrix, the caller has to pass the inverse transpose of that matrix.
// The result is not normalised again.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* m) {
    // The copy allows out and plane to be the same object.
    D3DXPLANE p = *plane;
    out->a = p.a * m->_11 + p.b * m->_21 + p.c * m->_31 + p.d * m->_41;
    out->b = p.a * m->_12 + p.b * m->_22 + p.c * m->_32 + p.d * m->_42;
    out->c = p.a * m->_13 + p.b * m->_23 + p.c * m->_33 + p.d * m->_43;
    out->d = p.a * m->_14 + p.b * m->_24 + p.c * m->_34 + p.d * m->_44;
    return out;
}

// Takes a point through world, view and projection and then onto the viewport. With a null
// viewport the result stays in the -1 to 1 range of normalised coordinates for visible x and y.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
    D3DXVECTOR3 p = TransformCoord(*v, WorldViewProjection(projection, view, world));
    if (viewport != nullptr) {
        // Maps -1..1 onto the viewport: with X 0 and Width 640, an x of 0.5 becomes 1.5 * 640 / 2
        // = 480. y is subtracted instead of added because screen rows grow downwards.
        p.x = static_cast<FLOAT>(viewport->X) + (1.0f + p.x) * static_cast<FLOAT>(viewport->Width) / 2.0f;
        p.y = static_cast<FLOAT>(viewport->Y) + (1.0f - p.y) * static_cast<FLOAT>(viewport->Height) / 2.0f;
        p.z = viewport->MinZ + p.z * (viewport->MaxZ - viewport->MinZ);
    }
    *out = p;
    return out;
}

// Reverses D3DXVec3Project: the viewport mapping is undone first, then the combined matrix.
// Returns null and leaves out untouched when that matrix cannot be inverted.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view,
                               const D3DXMATRIX* world) {
    D3DXMATRIX m = WorldViewProjection(projection, view, world);
    if (D3DXMatrixInverse(&m, nullptr, &m) == nullptr) {
        return nullptr;
    }
    D3DXVECTOR3 p = *v;
    if (viewport != nullptr) {
        // Undoes the mapping in D3DXVec3Project: 480 in a viewport 640 wide at X 0 gives 2 * 480 /
        // 640 - 1 = 0.5. Width and Height must not be 0, and MaxZ must differ from MinZ.
        p.x = 2.0f * (p.x - static_cast<FLOAT>(viewport->X)) / static_cast<FLOAT>(viewport->Width) - 1.0f;
        p.y = 1.0f - 2.0f * (p.y - static_cast<FLOAT>(viewport->Y)) / static_cast<FLOAT>(viewport->Height);
        p.z = (p.z - viewport->MinZ) / (viewport->MaxZ - viewport->MinZ);
    }
    *out = TransformCoord(p, m);
    return out;
}

// The curve passes through v1 at s = 0 and v2 at s = 1; v0 and v3 only shape the slopes there.
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s) {
    FLOAT s2 = s * s;
    FLOAT s3 = s2 * s;
    // Evaluates the cubic for one coordinate. With points 0, 1, 2, 3 and s = 0.5 the square and
    // cube terms cancel, leaving 0.5 * (2 + 1) = 1.5.
    auto blend = [&](FLOAT p0, FLOAT p1, FLOAT p2, FLOAT p3) {
        return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                       (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
    };
    *out = D3DXVECTOR3(blend(v0->x, v1->x, v2->x, v3->x), blend(v0->y, v1->y, v2->y, v3->y),
                       blend(v0->z, v1->z, v2->z, v3->z));
    return out;
}

D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const FLOAT* in, UINT n) {
    for (UINT i = 0; i < n; ++i) {
        out[i].value = detail::FloatToHalf(in[i]);
    }
    return out;
}

// The arrays must not overlap: each output is wider than its input, so writing forwards would
// overwrite halves not yet read.
FLOAT* D3DXFloat16To32Array(FLOAT* out, const D3DXFLOAT16* in, UINT n) {
    for (UINT i = 0; i < n; ++i) {
        out[i] = detail::HalfToFloat(in[i].value);
    }
    return out;
}

namespace detail {

// Rounds to the nearest half, ties to even. 1.0f has exponent 127, which becomes 15, and 15 << 10
// gives 0x3C00.
std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity stays infinity. A NaN keeps its sign but loses its payload; the extra bit keeps its
    // mantissa from being 0, which would read as infinity.
    if (exponent == 0xFF) {
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u));
    }
    int e = static_cast<int>(exponent) - 127 + 15;
    // Values from 65536 upwards exceed the five-bit exponent and become infinity.
    if (e >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    }
    if (e <= 0) {
        // Below 2^-25 the value is under half of the smallest subnormal half, so it rounds to zero
        // with its sign. Zeros and subnormal floats end here too.
        if (e < -10) {
            return sign;
        }
        // Subnormal half: shift the full mantissa into place, rounding to nearest even.
        std::uint32_t m = mantissa | 0x800000u;
        // The shift runs from 14 at e = 0 to 24 at e = -10. For 2^-24, e is -9 and the shift 23,
        // leaving a mantissa of 1. If rounding carries past 0x3FF, the bits form the smallest
        // normal half, as they should.
        int shift = 14 - e;
        std::uint32_t half = m >> shift;
        std::uint32_t rest = m & ((1u << shift) - 1);
        std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u) != 0)) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1FFFu;
    // The 13 dropped bits decide, with 0x1000 as the exact midpoint. 65520 gives 0x7BFF with a
    // remainder of 0x1000; being odd, it rounds up to 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) {
        ++half; // may carry into the exponent, up to infinity
    }
    return static_cast<std::uint16_t>(sign | half);
}

// Widening is exact for finite values, since a float holds each half's value without rounding.
float HalfToFloat(std::uint16_t half) {
    std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal halves count in steps of 2^-24 and are normal numbers as floats, so ldexp
            // builds the exponent that a plain shift could not.
            float f = std::ldexp(static_cast<float>(mantissa), -24);
            std::memcpy(&bits, &f, 4);
            bits |= sign;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // The exponent is unsigned, so subtracting 15 may wrap, but adding 127 brings it back into
        // range. 0x3C00 has exponent 15, which becomes 127 and yields 1.0f.
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

} // namespace detail

} // namespace d3dx
