/*
 * Checks the conversion between packed pixel formats and the float RGBA of a ColorImage, together
 * with resampling and colour keying. The format tests build a small image, encode it and decode
 * the bytes again through RoundTrip, then compare it with a tolerance that suits the channel
 * widths. KnownBytes pins the memory layout to fixed values, because a round trip also passes when
 * encoder and decoder share the same wrong order.
 */
#include "platform/d3dx9/D3DX9Local.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace d3dx;
using namespace d3dx::detail;

namespace {

ColorImage Flat(UINT w, UINT h, float r, float g, float b, float a) {
    ColorImage img;
    img.Resize(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

void ExpectPixel(const ColorImage& img, UINT x, UINT y, float r, float g, float b, float a, float tolerance) {
    const float* p = img.At(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << x << "," << y;
    EXPECT_NEAR(p[3], a, tolerance) << x << "," << y;
}

// Encodes an image and decodes it again.
ColorImage RoundTrip(const ColorImage& in, D3DFORMAT format) {
    // For block formats a row is a row of 4 x 4 blocks: an 8 x 8 DXT1 image takes 16 bytes a row
    // and 2 rows, 32 bytes in all.
    std::size_t pitch = RowBytes(format, in.width);
    std::vector<std::uint8_t> bytes(pitch * RowCount(format, in.height));
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(EncodeImage(in, format, bytes.data(), pitch));
    ColorImage out;
    RECT all{0, 0, static_cast<LONG>(in.width), static_cast<LONG>(in.height)};
    EXPECT_TRUE(DecodeRect(bytes.data(), pitch, format, all, out));
    return out;
}

TEST(PixelConversionTest, DxtOfAFlatColourDecompressesToIt) {
    // 0x336699 is exact in 5:6:5 only approximately; compare after one 5:6:5 rounding.
    const D3DFORMAT formats[] = {d3d9::D3DFMT_DXT1, d3d9::D3DFMT_DXT3, d3d9::D3DFMT_DXT5};
    for (D3DFORMAT format : formats) {
        SCOPED_TRACE(format);
        ColorImage in = Flat(8, 8, 0.2f, 0.4f, 0.6f, 1.0f);
        ColorImage out = RoundTrip(in, format);
        for (UINT y = 0; y < 8; ++y) {
            for (UINT x = 0; x < 8; ++x) {
                // The tolerance is tighter than one 5-bit step allows: the nearest level to blue
                // 0.6 is 19/31 = 0.613, off by 0.013 where 0.0059 is permitted. The encoder has to
                // reach the colour with an interpolated palette entry, such as a third of 18/31
                // and two thirds of 19/31, 0.602.
                ExpectPixel(out, x, y, 0.2f, 0.4f, 0.6f, 1.0f, 1.5f / 255.0f);
            }
        }
        // Every pixel decodes to the same colour.
        EXPECT_EQ(std::memcmp(out.At(0, 0), out.At(7, 7), 16), 0);
    }
}

TEST(PixelConversionTest, DxtAlpha) {
    ColorImage in = Flat(4, 4, 1.0f, 0.0f, 0.0f, 1.0f);
    in.At(1, 1)[3] = 0.0f;
    // 0.4 tells the formats apart: DXT1 turns the pixel wholly transparent and loses its colour,
    // while DXT3 and DXT5 keep a value near it.
    in.At(2, 2)[3] = 0.4f;
    ColorImage dxt1 = RoundTrip(in, d3d9::D3DFMT_DXT1);
    ExpectPixel(dxt1, 0, 0, 1, 0, 0, 1, 1.5f / 255.0f);
    ExpectPixel(dxt1, 1, 1, 0, 0, 0, 0, 0); // one-bit alpha: transparent black
    ExpectPixel(dxt1, 2, 2, 0, 0, 0, 0, 0);
    ColorImage dxt3 = RoundTrip(in, d3d9::D3DFMT_DXT3);
    EXPECT_NEAR(dxt3.At(2, 2)[3], 0.4f, 1.0f / 30.0f); // four bits
    EXPECT_EQ(dxt3.At(1, 1)[3], 0.0f);
    ColorImage dxt5 = RoundTrip(in, d3d9::D3DFMT_DXT5);
    // With end points 0 and 1 the eight-value palette offers 3/7 = 0.429, just inside 0.03; the
    // six-value one offers 2/5 exactly.
    EXPECT_NEAR(dxt5.At(2, 2)[3], 0.4f, 0.03f);
    EXPECT_EQ(dxt5.At(1, 1)[3], 0.0f);
    EXPECT_EQ(dxt5.At(0, 0)[3], 1.0f);
}

TEST(PixelConversionTest, DxtBlocksOfAPartialRectangle) {
    // A 6 x 6 image takes 2 x 2 blocks; the pixels past the edge repeat the edge.
    ColorImage in = Flat(6, 6, 0, 0, 1, 1);
    in.At(5, 5)[0] = 1.0f;
    ColorImage out = RoundTrip(in, d3d9::D3DFMT_DXT5);
    EXPECT_EQ(out.width, 6u);
    ExpectPixel(out, 0, 0, 0, 0, 1, 1, 1.5f / 255.0f);
    ExpectPixel(out, 5, 5, 1, 0, 1, 1, 1.5f / 255.0f);
    // Widths round up to whole blocks: 6 pixels are 2 blocks of 16 bytes, and 16 pixels of DXT1
    // are 4 blocks of 8.
    EXPECT_EQ(RowBytes(d3d9::D3DFMT_DXT5, 6), 32u);
    EXPECT_EQ(RowBytes(d3d9::D3DFMT_DXT1, 16), 32u);
    EXPECT_EQ(RowCount(d3d9::D3DFMT_DXT1, 6), 2u);
}

TEST(PixelConversionTest, FormatsRoundTrip) {
    struct Case {
        D3DFORMAT format;
        float tolerance;      // of the colour channels; < 0: no colour
        float alphaTolerance; // < 0: alpha reads 1
    };
    const Case cases[] = {
        {d3d9::D3DFMT_A8R8G8B8, 1.0f / 255, 1.0f / 255},
        {d3d9::D3DFMT_X8R8G8B8, 1.0f / 255, -1},
        {d3d9::D3DFMT_R8G8B8, 1.0f / 255, -1},
        {d3d9::D3DFMT_A8B8G8R8, 1.0f / 255, 1.0f / 255},
        {d3d9::D3DFMT_R5G6B5, 1.0f / 31, -1},
        {d3d9::D3DFMT_X1R5G5B5, 1.0f / 31, -1},
        {d3d9::D3DFMT_A4R4G4B4, 1.0f / 15, 1.0f / 15},
        {d3d9::D3DFMT_A2R10G10B10, 1.0f / 1023, 1.0f / 3},
        {d3d9::D3DFMT_A16B16G16R16, 1.0f / 65535, 1.0f / 65535},
        {d3d9::D3DFMT_A16B16G16R16F, 0.001f, 0.001f},
        {d3d9::D3DFMT_A32B32G32R32F, 0, 0},
        {d3d9::D3DFMT_A8, -1, 1.0f / 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ColorImage in = Flat(3, 2, 0.25f, 0.5f, 0.75f, 0.6f);
        ColorImage out = RoundTrip(in, c.format);
        // The last pixel of the last row is read, so a wrong pitch or pixel size shows up as well
        // as a wrong channel.
        const float* p = out.At(2, 1);
        if (c.tolerance >= 0) {
            EXPECT_NEAR(p[0], 0.25f, c.tolerance);
            EXPECT_NEAR(p[1], 0.5f, c.tolerance);
            EXPECT_NEAR(p[2], 0.75f, c.tolerance);
        } else {
            EXPECT_EQ(p[0], 0.0f);
        }
        if (c.alphaTolerance >= 0) {
            // Two bits are the coarsest alpha here: 0.6 x 3 = 1.8 rounds to 2, which reads back as
            // 0.667.
            EXPECT_NEAR(p[3], 0.6f, c.alphaTolerance);
        } else {
            EXPECT_EQ(p[3], 1.0f);
        }
    }
    // Luminance formats keep the brightness; one-channel float formats read 1 in green and blue.
    ColorImage grey = RoundTrip(Flat(1, 1, 0.5f, 0.5f, 0.5f, 1), d3d9::D3DFMT_L8);
    ExpectPixel(grey, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1.0f / 255);
    // 3.5 must survive, so float formats are not clamped to 1. The zeros given for green, blue and
    // alpha are not stored and read as 1.
    ColorImage red = RoundTrip(Flat(1, 1, 3.5f, 0, 0, 0), d3d9::D3DFMT_R32F);
    ExpectPixel(red, 0, 0, 3.5f, 1, 1, 1, 0);
}

TEST(PixelConversionTest, KnownBytes) {
    // A8R8G8B8 is B, G, R, A in memory; R5G6B5 pure green is 0x07E0.
    std::uint8_t argb[4] = {0x10, 0x20, 0x30, 0x40};
    ColorImage img;
    ASSERT_TRUE(DecodeRect(argb, 4, d3d9::D3DFMT_A8R8G8B8, RECT{0, 0, 1, 1}, img));
    ExpectPixel(img, 0, 0, 0x30 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 0x40 / 255.0f, 1e-6f);
    std::uint8_t rgb565[2] = {};
    ASSERT_TRUE(EncodeImage(Flat(1, 1, 0, 1, 0, 1), d3d9::D3DFMT_R5G6B5, rgb565, 2));
    EXPECT_EQ(rgb565[0] | (rgb565[1] << 8), 0x07E0);
    // A rectangle inside a larger picture, by its pitch.
    std::uint8_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // Right and bottom are exclusive: the rectangle starts at byte 1 x 3 + 1 = 4, which holds 5,
    // and is two pixels wide.
    ASSERT_TRUE(DecodeRect(rows, 3, d3d9::D3DFMT_L8, RECT{1, 1, 3, 2}, img));
    EXPECT_EQ(img.width, 2u);
    EXPECT_NEAR(img.At(0, 0)[0], 5 / 255.0f, 1e-6f);
    EXPECT_FALSE(DecodeRect(rows, 3, d3d9::D3DFMT_D24S8, RECT{0, 0, 1, 1}, img));
    // Left equals right, so the rectangle is empty and is refused.
    EXPECT_FALSE(DecodeRect(rows, 3, d3d9::D3DFMT_L8, RECT{1, 0, 1, 1}, img));
}

TEST(PixelConversionTest, BoxFilterHalvesACheckerboardToGrey) {
    ColorImage board;
    board.Resize(8, 8);
    for (UINT y = 0; y < 8; ++y) {
        for (UINT x = 0; x < 8; ++x) {
            float v = (x + y) % 2 == 0 ? 1.0f : 0.0f;
            std::fill_n(board.At(x, y), 3, v);
            board.At(x, y)[3] = 1.0f;
        }
    }
    ColorImage half;
    ASSERT_TRUE(Resample(board, 4, 4, D3DX_FILTER_BOX, half));
    std::vector<std::uint8_t> bytes(4 * 4 * 4);
    ASSERT_TRUE(EncodeImage(half, d3d9::D3DFMT_A8R8G8B8, bytes.data(), 16));
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Each 2 x 2 box holds two white and two black pixels, so it averages 0.5; 0.5 x 255 =
        // 127.5 rounds up to 128. Alpha is 1 throughout and stays 255.
        EXPECT_EQ(bytes[i], 128);
        EXPECT_EQ(bytes[i + 1], 128);
        EXPECT_EQ(bytes[i + 2], 128);
        EXPECT_EQ(bytes[i + 3], 255);
    }
    // The same size is a copy with every filter; point picks pixels, triangle blurs to grey too.
    ColorImage same;
    ASSERT_TRUE(Resample(board, 8, 8, D3DX_DEFAULT, same));
    EXPECT_EQ(same.rgba, board.rgba);
    ColorImage point;
    ASSERT_TRUE(Resample(board, 4, 4, D3DX_FILTER_POINT, point));
    // Which source pixel gets picked is left open; only a blend of several would fail.
    EXPECT_TRUE(point.At(0, 0)[0] == 0.0f || point.At(0, 0)[0] == 1.0f);
    ColorImage tent;
    ASSERT_TRUE(Resample(board, 4, 4, D3DX_FILTER_TRIANGLE, tent));
    EXPECT_NEAR(tent.At(1, 2)[0], 0.5f, 0.01f);
    EXPECT_FALSE(Resample(board, 4, 4, 9, tent));
}

TEST(PixelConversionTest, LinearAndNoneFilters) {
    ColorImage ramp;
    ramp.Resize(2, 1);
    ramp.At(0, 0)[0] = 0.0f;
    ramp.At(1, 0)[0] = 1.0f;
    ColorImage wide;
    ASSERT_TRUE(Resample(ramp, 4, 1, D3DX_FILTER_LINEAR, wide));
    // Target pixel 1 has its centre at (1 + 0.5) x 2 / 4 - 0.5 = 0.25 in source pixels, and the
    // ramp rises by 1 per pixel.
    EXPECT_NEAR(wide.At(1, 0)[0], 0.25f, 1e-6f); // between the two source centres
    EXPECT_NEAR(wide.At(2, 0)[0], 0.75f, 1e-6f);
    ColorImage none;
    ASSERT_TRUE(Resample(ramp, 3, 2, D3DX_FILTER_NONE, none));
    // Without a filter nothing is scaled: source pixel (1, 0) lands unchanged on target pixel (1,
    // 0).
    EXPECT_EQ(none.At(1, 0)[0], 1.0f);
    EXPECT_EQ(none.At(2, 1)[3], 0.0f); // not covered: transparent black
}

TEST(PixelConversionTest, ColourKey) {
    ColorImage img = Flat(2, 1, 1, 0, 1, 1);
    img.At(1, 0)[1] = 1.0f;
    // The key is in A, R, G, B order, so it is opaque magenta. Pixel 0 matches and becomes
    // transparent black; pixel 1 has green added and stays.
    ApplyColorKey(img, 0xFFFF00FF);
    ExpectPixel(img, 0, 0, 0, 0, 0, 0, 0);
    ExpectPixel(img, 1, 0, 1, 1, 1, 1, 0);
}

} // namespace
