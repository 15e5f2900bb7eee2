/*
 * Checks the D3DX matrix, vector, plane and half-float functions against results worked out by
 * hand. The tests build small inputs, call the function and compare through ExpectMatrix or
 * ExpectVector, or directly on single values. Matrices follow the row-vector convention: a
 * translation sits in the fourth row, and a point goes through the view before the projection. The
 * tests share no state, so their order does not matter.
 */
#include "platform/d3dx9/D3DX9Math.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace d3dx;

namespace {

// The expected values run row by row: index 14 is m[3][2], and a mismatch there is reported as
// "element 43", the digits of the member _43.
void ExpectMatrix(const D3DXMATRIX& m, const float (&expected)[16]) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(m.m[i / 4][i % 4], expected[i], 1e-5f) << "element " << i / 4 + 1 << i % 4 + 1;
    }
}

// The tolerance is wider than for matrices because of screen coordinates: near 640, neighbouring
// floats already lie about 6e-5 apart.
void ExpectVector(const D3DXVECTOR3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

TEST(D3DXMathTest, Projections) {
    D3DXMATRIX m;
    // fov 90 degrees: cot(45) = 1; aspect 2 halves x; zf / (zf - zn) = 1.5.
    EXPECT_EQ(D3DXMatrixPerspectiveFovLH(&m, 3.14159265f / 2, 2.0f, 1.0f, 3.0f), &m);
    ExpectMatrix(m, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0});
    // Width 4 gives 2 / 4 = 0.5 and height 2 gives 1; depth 1 to 3 maps with scale 1 / (3 - 1) =
    // 0.5 and offset -1 / 2.
    D3DXMatrixOrthoLH(&m, 4.0f, 2.0f, 1.0f, 3.0f);
    ExpectMatrix(m, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, -0.5f, 1});
}

TEST(D3DXMathTest, InverseAndItsFailure) {
    // Scale 2, then move by (1, 2, 3), as a row-vector matrix.
    D3DXMATRIX m(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1);
    D3DXMATRIX inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_FLOAT_EQ(det, 8.0f);
    // The inverse halves the scale, and its move is the old one negated and halved: -(1, 2, 3) /
    // 2.
    ExpectMatrix(inv, {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -0.5f, -1, -1.5f, 1});
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &m, &inv);
    ExpectMatrix(product, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

    // The second row is twice the first, so the determinant is 0. The call must then return null
    // and leave the output matrix as it was, which the sevens make visible.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    D3DXMATRIX untouched(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
    EXPECT_EQ(untouched._11, 7.0f);

    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    EXPECT_EQ(t._14, 1.0f);
    EXPECT_EQ(t._41, 0.0f);
}

TEST(D3DXMathTest, ReflectAndPlaneTransform) {
    // The plane y = 2 (0, 1, 0, -2), given unnormalised: (0, 5, 0) mirrors to (0, -1, 0).
    D3DXPLANE plane{0, 3, 0, -6};
    D3DXMATRIX r;
    D3DXMatrixReflect(&r, &plane);
    ExpectMatrix(r, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1});

    // Moving y = 2 up by 3 with the inverse transpose of the move gives y = 5.
    D3DXMATRIX move(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1);
    D3DXMATRIX inverseTranspose;
    D3DXMatrixInverse(&inverseTranspose, nullptr, &move);
    // Source and destination are the same matrix, so the transpose has to cope with overwriting
    // its own input.
    D3DXMatrixTranspose(&inverseTranspose, &inverseTranspose);
    D3DXPLANE yIs2{0, 1, 0, -2};
    D3DXPLANE out;
    // The inverse move has -3 in _42 and its transpose has it in _24, so d becomes 1 * -3 + -2 =
    // -5.
    D3DXPlaneTransform(&out, &yIs2, &inverseTranspose);
    EXPECT_FLOAT_EQ(out.a, 0);
    EXPECT_FLOAT_EQ(out.b, 1);
    EXPECT_FLOAT_EQ(out.c, 0);
    EXPECT_FLOAT_EQ(out.d, -5);
}

TEST(D3DXMathTest, ProjectAndUnprojectThroughAViewport) {
    D3DVIEWPORT9 viewport{0, 0, 640, 480, 0.0f, 1.0f};
    D3DXVECTOR3 out;
    D3DXVECTOR3 corner(1, 1, 0);
    // Null matrices count as identity. The point is then already in clip space: x = (1 + 1) * 640
    // / 2, and y = (1 - 1) * 480 / 2 because screen y runs downwards.
    D3DXVec3Project(&out, &corner, &viewport, nullptr, nullptr, nullptr);
    ExpectVector(out, 640, 0, 0);

    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 1.0f, 3.0f);
    D3DXMATRIX view(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1); // the world moved 1 away
    D3DXVECTOR3 ahead(0, 0, 1);
    D3DXVec3Project(&out, &ahead, &viewport, &projection, &view, nullptr);
    ExpectVector(out, 320, 240, 0.75f); // z 2 in view space: (2 * 1.5 - 1.5) / 2
    D3DXVECTOR3 right(2, 0, 1);         // x = z in view space: the right edge
    D3DXVec3Project(&out, &right, &viewport, &projection, &view, nullptr);
    ExpectVector(out, 640, 240, 0.75f);

    D3DXVECTOR3 pixel(640, 240, 0);
    ASSERT_NE(D3DXVec3Unproject(&out, &pixel, &viewport, &projection, &view, nullptr), nullptr);
    ExpectVector(out, 1, 0, 0); // the near plane (view z 1) under the right edge
    // A zero projection has no inverse, so there is no way back from the screen and the result is
    // null.
    D3DXMATRIX zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(D3DXVec3Unproject(&out, &pixel, &viewport, &zero, nullptr, nullptr), nullptr);
}

TEST(D3DXMathTest, CatmullRomRunsFromTheSecondToTheThirdPoint) {
    D3DXVECTOR3 p0(0, 0, 0), p1(1, 2, 0), p2(2, 2, 1), p3(3, 0, 1);
    D3DXVECTOR3 out;
    D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 0.0f);
    ExpectVector(out, 1, 2, 0);
    D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 1.0f);
    ExpectVector(out, 2, 2, 1);
    // s = 0.5: (-p0 + 9 p1 + 9 p2 - p3) / 16
    D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 0.5f);
    // For x this is (0 + 9 + 18 - 3) / 16 = 1.5.
    ExpectVector(out, 1.5f, 2.25f, 0.5f);
}

TEST(D3DXMathTest, HalfFloats) {
    struct Case {
        float value;
        WORD half;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},                     // rounds up past the largest half
        {1e-8f, 0x0000},                        // below the smallest subnormal
        {std::ldexp(1.0f, -24), 0x0001},        // the smallest subnormal
        {1.0f + std::ldexp(1.0f, -11), 0x3C00}, // a tie rounds to even
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},
        {0.1f, 0x2E66},
    };
    for (const Case& c : cases) {
        D3DXFLOAT16 h;
        D3DXFloat32To16Array(&h, &c.value, 1);
        EXPECT_EQ(h.value, c.half) << c.value;
    }
    const D3DXFLOAT16 halves[] = {{0x3C00}, {0xC000}, {0x7BFF}, {0x0001}, {0x7C00}, {0x3555}};
    float floats[6];
    D3DXFloat16To32Array(floats, halves, 6);
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[1], -2.0f);
    EXPECT_EQ(floats[2], 65504.0f);
    EXPECT_EQ(floats[3], std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(floats[4]));
    // One third has no exact half; 0x3555 is 1365 / 4096, about 8e-5 below it, hence a tolerance
    // here and exact comparisons above.
    EXPECT_NEAR(floats[5], 1.0f / 3.0f, 1e-4f);
}

} // namespace
