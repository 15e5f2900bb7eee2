/*
 * Tests reading image files of several formats: their reported info, their decoded pixels and the
 * refusal of damaged data. A test encodes or assembles a file, puts it in the fixture's fresh
 * folder and reads it back through an upper-case engine path, so path lookup is exercised too.
 * Load runs the whole chain from info to float pixels, and most picture tests compare its result
 * with the pattern from Quad. The DDS tests compare stored bytes instead, since nothing needs
 * decoding there, and some of them work on memory without a file.
 */
#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Tex.h"
#include "platform/d3dx9/tests/D3DXTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <tiffio.h>
#include <vector>

using namespace d3dx;
using namespace d3dx::detail;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Files in a fresh folder, read back through engine paths.
class ImageFilesTest : public d3dxtest::FileFixture {
protected:
    // Info and pixels of a file, read through the engine path.
    void Load(const std::string& name, D3DXIMAGE_INFO& info, ColorImage& pixels) {
        // The info call and the decoding each open the file for themselves, so a test sees both
        // routes agree or differ. An ASSERT that fails here leaves Load but not the calling test.
        std::u16string path = EnginePath(name);
        ASSERT_EQ(D3DXGetImageInfoFromFileW(path.c_str(), &info), d3d9::D3D_OK);
        Bytes bytes;
        ASSERT_TRUE(ReadFileBytes(path.c_str(), bytes));
        Image image;
        ASSERT_EQ(DecodeImageFile(bytes, image), d3d9::D3D_OK);
        // Face 0, level 0 is the full-size picture; smaller mip levels and further cube faces are
        // not looked at.
        const ImageLevel& level = image.faces[0][0];
        // Right and bottom are exclusive, so width and height cover the whole level.
        RECT all{0, 0, static_cast<LONG>(level.width), static_cast<LONG>(level.height)};
        ASSERT_TRUE(
            DecodeRect(level.bytes.data(), RowBytes(image.storage, level.width), image.storage, all, pixels));
    }
};

// Quadrants of red, green / blue, white (alpha 0.5 in the white one where asked), each edge / 2 wide.
ColorImage Quad(bool alpha, UINT edge = 2) {
    ColorImage img;
    img.Resize(edge, edge);
    const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, alpha ? 0.5f : 1.0f}};
    for (UINT y = 0; y < edge; ++y) {
        for (UINT x = 0; x < edge; ++x) {
            // The integer divisions pick the quadrant: with edge 16, pixel (9, 3) gives row 3 * 2
            // / 16 = 0 and column 9 * 2 / 16 = 1, so colour 1, green.
            std::copy_n(colours[(y * 2 / edge) * 2 + x * 2 / edge], 4, img.At(x, y));
        }
    }
    return img;
}

// Every pixel, or with a tolerance only the middle of each quadrant.
void ExpectQuad(const ColorImage& img, float tolerance, bool alpha, UINT edge = 2) {
    ColorImage expected = Quad(alpha, edge);
    // The sizes are asserted first, because the loop below reads pixels by the expected edge and
    // must not run on a smaller image.
    ASSERT_EQ(img.width, edge);
    ASSERT_EQ(img.height, edge);
    for (UINT y = 0; y < edge; ++y) {
        for (UINT x = 0; x < edge; ++x) {
            // What decides is the edge, not the tolerance: at 2 each pixel is compared, at 16 just
            // those with x and y of 4 or 12. These lie away from the quadrant borders, where JPEG
            // blurs neighbouring colours into each other.
            if (edge > 2 && (x % (edge / 2) != edge / 4 || y % (edge / 2) != edge / 4)) {
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(img.At(x, y)[c], expected.At(x, y)[c], tolerance)
                    << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST_F(ImageFilesTest, EachFormatLoadsToItsPixels) {
    // One picture to encode and what reading it must report. The alpha flag both sets the white
    // quadrant to 0.5 and asks the encoder for an alpha channel; format is the one expected in the
    // info.
    struct Case {
        const char* name;
        D3DXIMAGE_FILEFORMAT kind;
        bool alpha;
        D3DFORMAT format;
        float tolerance;
        UINT edge;
    };
    // The tolerance 1 / 255 is needed for the alpha of 0.5: it falls between the bytes 127 and
    // 128, and either is about 0.002 off.
    const Case cases[] = {
        {"quad.png", D3DXIFF_PNG, true, d3d9::D3DFMT_A8R8G8B8, 1.0f / 255, 2},
        {"opaque.png", D3DXIFF_PNG, false, d3d9::D3DFMT_R8G8B8, 1.0f / 255, 2},
        {"quad.bmp", D3DXIFF_BMP, false, d3d9::D3DFMT_R8G8B8, 1.0f / 255, 2},
        // JPEG is lossy: 16 x 16, compared in the middle of each 8 x 8 block.
        {"quad.jpg", D3DXIFF_JPG, false, d3d9::D3DFMT_X8R8G8B8, 0.05f, 16},
    };
    for (const Case& c : cases) {
        // Names the file in failures reported from inside Load and ExpectQuad, whose own messages
        // do not say which case is running.
        SCOPED_TRACE(c.name);
        Bytes bytes;
        ASSERT_TRUE(EncodeImageFile(Quad(c.alpha, c.edge), c.kind, c.alpha, bytes));
        WriteFile(c.name, bytes);
        D3DXIMAGE_INFO info{};
        ColorImage pixels;
        Load(c.name, info, pixels);
        EXPECT_EQ(info.ImageFileFormat, c.kind);
        EXPECT_EQ(info.Width, c.edge);
        EXPECT_EQ(info.Height, c.edge);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.ResourceType, d3d9::D3DRTYPE_TEXTURE);
        EXPECT_EQ(info.Format, c.format);
        ExpectQuad(pixels, c.tolerance, c.alpha, c.edge);
    }
}

TEST_F(ImageFilesTest, TgaLoads) {
    // Uncompressed 24-bit TGA, rows from the bottom: blue, white / red, green.
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    // The first pair of pixels is the bottom row, so blue and white must come out at y = 1. A
    // reader that ignored the row order would show them on top.
    const std::uint8_t bgr[] = {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0};
    tga.insert(tga.end(), std::begin(bgr), std::end(bgr));
    WriteFile("quad.tga", tga);
    D3DXIMAGE_INFO info{};
    ColorImage pixels;
    Load("quad.tga", info, pixels);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
    EXPECT_EQ(info.Format, d3d9::D3DFMT_R8G8B8);
    // Tolerance 0 works because the channels are bytes 0 or 255, which become exactly 0 and 1.
    ExpectQuad(pixels, 0, false);
}

TEST_F(ImageFilesTest, GifLoads) {
    // 2 x 1 pixels of colours 0 and 1 (red, green) of a four-entry palette, LZW minimum code size 2.
    const Bytes gif = {'G',  'I', 'F',  '8',  '9', 'a', 2, 0, 1,   0, 0x81, 0, 0, // header, screen
                       255,  0,   0,    0,    255, 0,   0, 0, 255, 0, 0,    0,    // palette
                       0x2C, 0,   0,    0,    0,   2,   0, 1, 0,   0,             // image
                       2,    2,   0x44, 0x0A, 0,   0x3B};                         // data, end
    WriteFile("pair.gif", gif);
    D3DXIMAGE_INFO info{};
    ColorImage pixels;
    Load("pair.gif", info, pixels);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_GIF);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 1u);
    const float* first = pixels.At(0, 0);
    const float* second = pixels.At(1, 0);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[1], 0.0f);
    EXPECT_EQ(second[0], 0.0f);
    EXPECT_EQ(second[1], 1.0f);
    EXPECT_EQ(second[3], 1.0f);
}

TEST_F(ImageFilesTest, TifLoads) {
    // libtiff writes the file itself, so it gets the real path with '/' and the name in lower
    // case, not the engine path.
    std::string path = root + "/quad.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    // The tags describe the layout of the rows and have to be set before the first scanline is
    // written.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    std::uint8_t rows[2][6] = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}};
    TIFFWriteScanline(tiff, rows[0], 0, 0);
    TIFFWriteScanline(tiff, rows[1], 1, 0);
    // Closing writes out the remaining data and the directory; before that the file cannot be read
    // back.
    TIFFClose(tiff);
    D3DXIMAGE_INFO info{};
    ColorImage pixels;
    Load("quad.tif", info, pixels);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TIF);
    EXPECT_EQ(info.Format, d3d9::D3DFMT_R8G8B8);
    ExpectQuad(pixels, 0, false);
}

TEST_F(ImageFilesTest, DdsCubeMapWithMipsRoundTrips) {
    Image cube;
    cube.storage = d3d9::D3DFMT_DXT5;
    for (int face = 0; face < 6; ++face) {
        std::vector<ImageLevel> levels;
        for (UINT edge : {8u, 4u, 2u, 1u}) {
            ImageLevel level{edge, edge, {}};
            // DXT5 stores 4 x 4 texels in 16 bytes, so edge 8 needs 64 bytes, while edges 4, 2 and
            // 1 each still need one whole block of 16.
            level.bytes.resize(RowBytes(cube.storage, edge) * RowCount(cube.storage, edge));
            for (std::size_t i = 0; i < level.bytes.size(); ++i) {
                // Each face and level starts at another value, so a swapped face or level shows
                // up. Sums past 255 wrap: face 5, edge 8, byte 63 gives 271, stored as 15.
                level.bytes[i] = static_cast<std::uint8_t>(face * 40 + edge + i);
            }
            levels.push_back(level);
        }
        cube.faces.push_back(levels);
    }
    Bytes dds;
    ASSERT_TRUE(WriteDds(cube, dds));
    WriteFile("sky.dds", dds);

    D3DXIMAGE_INFO info{};
    std::u16string path = EnginePath("sky.dds");
    ASSERT_EQ(D3DXGetImageInfoFromFileW(path.c_str(), &info), d3d9::D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    EXPECT_EQ(info.ResourceType, d3d9::D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.Format, d3d9::D3DFMT_DXT5);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.MipLevels, 4u);

    Bytes read;
    ASSERT_TRUE(ReadFileBytes(path.c_str(), read));
    Image back;
    ASSERT_EQ(ReadDds(read, back), d3d9::D3D_OK);
    ASSERT_EQ(back.faces.size(), 6u);
    // The blocks must come back byte for byte: a DDS holds them as they are, without compressing
    // again.
    for (int face = 0; face < 6; ++face) {
        ASSERT_EQ(back.faces[face].size(), 4u);
        for (int level = 0; level < 4; ++level) {
            EXPECT_EQ(back.faces[face][level].bytes, cube.faces[face][level].bytes) << face << "/" << level;
        }
    }
}

TEST_F(ImageFilesTest, DdsOfUncompressedFormats) {
    // Some formats share a pixel size, such as L8 with A8 and A8R8G8B8 with X8R8G8B8, so the size
    // alone would not tell them apart; the format check below does.
    for (D3DFORMAT format :
         {d3d9::D3DFMT_A8R8G8B8, d3d9::D3DFMT_X8R8G8B8, d3d9::D3DFMT_R5G6B5, d3d9::D3DFMT_L8, d3d9::D3DFMT_A8,
          d3d9::D3DFMT_A16B16G16R16F, d3d9::D3DFMT_R32F}) {
        SCOPED_TRACE(format);
        Image flat;
        flat.storage = format;
        ImageLevel level{3, 2, Bytes(RowBytes(format, 3) * 2, 0x5A)};
        flat.faces.assign(1, {level});
        Bytes dds;
        ASSERT_TRUE(WriteDds(flat, dds));
        // A DDS file starts with a 4-byte magic and a 124-byte header; the level's bytes must
        // follow with nothing added.
        ASSERT_EQ(dds.size(), 128 + level.bytes.size());
        Image back;
        ASSERT_EQ(ReadDds(dds, back), d3d9::D3D_OK);
        EXPECT_EQ(back.info.Format, format);
        EXPECT_EQ(back.info.ResourceType, d3d9::D3DRTYPE_TEXTURE);
        EXPECT_EQ(back.faces[0][0].bytes, level.bytes);
    }
}

TEST_F(ImageFilesTest, DamagedFilesAreInvalidData) {
    Image flat;
    flat.storage = d3d9::D3DFMT_DXT1;
    flat.faces.assign(1, {ImageLevel{8, 8, Bytes(32, 1)}});
    Bytes dds;
    ASSERT_TRUE(WriteDds(flat, dds));
    // Each damaged copy starts from the same valid file and changes one thing, so the refusal can
    // be put down to that change. This one lacks the last byte of pixel data.
    Bytes cut(dds.begin(), dds.end() - 1);
    Image out;
    EXPECT_EQ(ReadDds(cut, out), D3DXERR_INVALIDDATA);
    Bytes huge = dds;
    // The width is a little-endian number at offset 16, so its third byte adds 0x100000 to the 8
    // already there. The 32 bytes of data cannot fill such a picture.
    huge[18] = 0x10; // width 0x100008
    EXPECT_EQ(ReadDds(huge, out), D3DXERR_INVALIDDATA);
    Bytes manyMips = dds;
    manyMips[10] |= 0x02; // DDSD_MIPMAPCOUNT
    // A full chain for 8 x 8 has four levels: 8, 4, 2 and 1.
    manyMips[28] = 9;     // more levels than 8 x 8 has
    EXPECT_EQ(ReadDds(manyMips, out), D3DXERR_INVALIDDATA);

    const std::pair<const char*, Bytes> files[] = {
        {"cut.png", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A}},
        {"text.tga", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"empty.bmp", Bytes{}},
    };
    for (const auto& [name, bytes] : files) {
        WriteFile(name, bytes);
        D3DXIMAGE_INFO info{};
        std::u16string path = EnginePath(name);
        EXPECT_EQ(D3DXGetImageInfoFromFileW(path.c_str(), &info), D3DXERR_INVALIDDATA) << name;
    }
    D3DXIMAGE_INFO info{};
    // A file that does not exist gives another error than one that exists but cannot be decoded.
    std::u16string missing = EnginePath("missing.png");
    EXPECT_EQ(D3DXGetImageInfoFromFileW(missing.c_str(), &info), d3d9::D3DERR_INVALIDCALL);
}

} // namespace
