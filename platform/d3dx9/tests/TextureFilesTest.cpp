/*
 * Exercises the D3DX texture calls end to end: synthetic pictures are encoded to image bytes or
 * raw pixel arrays, passed through the load, create or save functions, and read back for
 * comparison. The fixture supplies a device and a folder for the files. It also holds the 2D
 * textures the tests hand to it, so the tests release only the surfaces, buffers and cube textures
 * they obtain themselves. Expected colours are floats from 0 to 1, and a tolerance of zero is used
 * where the path should lose nothing.
 */
#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Tex.h"
#include "platform/d3dx9/tests/D3DXTestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace d3dx;
using namespace d3dx::detail;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A null device and a fresh folder below /tmp for the files of a test.
class TextureFilesTest : public d3dxtest::FileFixture {
protected:
    // A fatal failure inside the base SetUp only returns from that function, so the wrapper is
    // needed to stop here as well, before a device is made.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileFixture::SetUp());
        device = d3dxtest::MakeNullDevice();
        ASSERT_NE(device, nullptr);
    }
    // GoogleTest runs this even when SetUp failed, hence the null check on the device. The
    // textures go before the device that made them, and the base class is torn down last, in the
    // reverse order of SetUp.
    void TearDown() override {
        for (IDirect3DTexture9* t : textures) {
            t->Release();
        }
        if (device != nullptr) {
            device->Release();
        }
        FileFixture::TearDown();
    }

    // Creates a managed texture that the fixture releases; callers must not release it themselves.
    // A failed creation is recorded with EXPECT, because ASSERT cannot be used in a function that
    // returns a value, and null comes back, so callers check the result before using it.
    IDirect3DTexture9* Texture(UINT width, UINT height, UINT levels, D3DFORMAT format) {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(
            device->CreateTexture(width, height, levels, 0, format, d3d9::D3DPOOL_MANAGED, &texture, nullptr),
            d3d9::D3D_OK);
        if (texture != nullptr) {
            textures.push_back(texture);
        }
        return texture;
    }

    // Takes over the reference a D3DX create call returned, without adding one. Pass only a
    // texture that was really created, and pass it once: TearDown calls Release on each entry
    // without a null check.
    IDirect3DTexture9* Keep(IDirect3DTexture9* texture) {
        textures.push_back(texture);
        return texture;
    }

    // The pixels of one level.
    static ColorImage Pixels(IDirect3DTexture9* texture, UINT level) {
        // GetSurfaceLevel hands out a reference of its own, which is given back below once the
        // pixels are copied into the image.
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(texture->GetSurfaceLevel(level, &surface), d3d9::D3D_OK);
        ColorImage out;
        EXPECT_EQ(ReadSurface(surface, nullptr, out), d3d9::D3D_OK);
        surface->Release();
        return out;
    }

    // Starts as null so that TearDown can tell whether SetUp got as far as making one.
    d3d9::IDirect3DDevice9* device = nullptr;
    std::vector<IDirect3DTexture9*> textures;
};

// Quadrants of red, green / blue, white, each edge / 2 wide.
ColorImage TextureFilesTestQuad(UINT edge) {
    ColorImage img;
    img.Resize(edge, edge);
    // One row per quadrant in reading order, with the channels as red, green, blue, alpha.
    const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    for (UINT y = 0; y < edge; ++y) {
        for (UINT x = 0; x < edge; ++x) {
            // Multiplying before the integer division turns a coordinate into 0 for the first half
            // and 1 for the second. With edge 4, pixel (3, 1) gives row 1 * 2 / 4 = 0 and column 3
            // * 2 / 4 = 1, so index 1, green; pixel (0, 3) gives index 2, blue.
            std::copy_n(colours[(y * 2 / edge) * 2 + x * 2 / edge], 4, img.At(x, y));
        }
    }
    return img;
}

// Compares the four channels separately with EXPECT, so one wrong pixel reports each channel that
// differs, together with its position. A tolerance of 0 demands exact equality; 1 / 255 allows one
// step of an 8-bit channel.
void TextureFilesTestExpectPixel(const ColorImage& img, UINT x, UINT y, float r, float g, float b, float a,
                                 float tolerance) {
    const float* p = img.At(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << x << "," << y;
    EXPECT_NEAR(p[3], a, tolerance) << x << "," << y;
}

TEST_F(TextureFilesTest, TextureFromAPngWithItsMipChain) {
    Bytes png;
    ASSERT_TRUE(EncodeImageFile(TextureFilesTestQuad(4), D3DXIFF_PNG, false, png));
    WriteFile("quad.png", png);
    std::u16string path = EnginePath("quad.png");
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info{};
    // Default width and height take the size of the picture, and the default level count asks for
    // the full chain down to 1 x 1.
    ASSERT_EQ(D3DXCreateTextureFromFileExW(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                           d3d9::D3DFMT_A8R8G8B8, d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT,
                                           D3DX_DEFAULT, 0, &info, nullptr, &texture),
              d3d9::D3D_OK);
    Keep(texture);
    EXPECT_EQ(info.Width, 4u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    // 4 x 4, 2 x 2 and 1 x 1.
    ASSERT_EQ(texture->GetLevelCount(), 3u);
    ColorImage top = Pixels(texture, 0);
    // PNG is lossless and each channel here is 0 or 1, which 8 bits hold exactly, so no tolerance
    // is needed.
    TextureFilesTestExpectPixel(top, 0, 0, 1, 0, 0, 1, 0);
    TextureFilesTestExpectPixel(top, 3, 0, 0, 1, 0, 1, 0);
    TextureFilesTestExpectPixel(top, 0, 3, 0, 0, 1, 1, 0);
    TextureFilesTestExpectPixel(top, 3, 3, 1, 1, 1, 1, 0);
    // The box filter makes level 1 from level 0: each 2 x 2 quadrant becomes its colour.
    ColorImage half = Pixels(texture, 1);
    TextureFilesTestExpectPixel(half, 1, 0, 0, 1, 0, 1, 0);
    // Level 2 is the average of the four colours.
    ColorImage last = Pixels(texture, 2);
    // Red, for example, averages (1 + 0 + 0 + 1) / 4 = 0.5. An 8-bit channel has no exact half,
    // only 127 / 255 or 128 / 255, so one step of tolerance is allowed.
    TextureFilesTestExpectPixel(last, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1.0f / 255);
}

TEST_F(TextureFilesTest, SizeRoundsUpAndTheColourKeyCuts) {
    ColorImage odd = TextureFilesTestQuad(4);
    ColorImage three;
    three.Resize(3, 3);
    for (UINT y = 0; y < 3; ++y) {
        for (UINT x = 0; x < 3; ++x) {
            // Copies the top left 3 x 3 pixels of the quadrants: red stays at (0, 0), while column
            // 2 already belongs to the green quadrant.
            std::copy_n(odd.At(x, y), 4, three.At(x, y));
        }
    }
    Bytes bmp;
    ASSERT_TRUE(EncodeImageFile(three, D3DXIFF_BMP, false, bmp));
    WriteFile("odd.bmp", bmp);
    std::u16string path = EnginePath("odd.bmp");
    IDirect3DTexture9* texture = nullptr;
    // The width and height of 0 let the loader choose the size, which becomes 4 for the 3 pixel
    // edge. Opaque red is the colour key. Point filtering takes each result from a single source
    // pixel, so the stretched corners keep exact colours instead of blends.
    ASSERT_EQ(D3DXCreateTextureFromFileExW(device, path.c_str(), 0, 0, 1, 0, d3d9::D3DFMT_UNKNOWN,
                                           d3d9::D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_DEFAULT, 0xFFFF0000,
                                           nullptr, nullptr, &texture),
              d3d9::D3D_OK);
    Keep(texture);
    d3d9::D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 4u);
    ColorImage pixels = Pixels(texture, 0);
    // The format was left to the loader, so both outcomes are accepted. A keyed pixel becomes
    // transparent black; in a format without alpha it reads back as opaque black.
    if (desc.Format == d3d9::D3DFMT_A8R8G8B8) {
        TextureFilesTestExpectPixel(pixels, 0, 0, 0, 0, 0, 0, 0); // red was the key
    } else {
        TextureFilesTestExpectPixel(pixels, 0, 0, 0, 0, 0, 1, 0); // no alpha in the format
    }
    // A colour other than the key comes through unchanged.
    TextureFilesTestExpectPixel(pixels, 3, 0, 0, 1, 0, 1, 0);

    std::u16string missing = EnginePath("missing.png");
    // A non-null marker that is never dereferenced. It makes the null check below meaningful: the
    // failing call itself has to clear the output pointer.
    IDirect3DTexture9* none = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_NE(D3DXCreateTextureFromFileExW(device, missing.c_str(), 0, 0, 1, 0, d3d9::D3DFMT_UNKNOWN,
                                           d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                           nullptr, &none),
              d3d9::D3D_OK);
    EXPECT_EQ(none, nullptr);
}

TEST_F(TextureFilesTest, DxtDdsWithMipsAndACubeMap) {
    // An 8 x 8 DXT1 DDS of two levels (quadrants of one colour per block, then white), and a cube map
    // whose +X face is green.
    Image flat;
    flat.storage = d3d9::D3DFMT_DXT1;
    // Largest level first, the order in which a face stores its mip chain.
    for (UINT edge : {8u, 4u}) {
        // Sizes are counted in rows of blocks, not pixels. The 8 x 8 level has 2 rows of 2 blocks
        // at 8 bytes each, 32 bytes in all; the 4 x 4 level is one block of 8 bytes.
        ImageLevel level{edge, edge, Bytes(RowBytes(flat.storage, edge) * RowCount(flat.storage, edge))};
        ColorImage colour = TextureFilesTestQuad(edge);
        // White differs from what filtering the top level would give, whose first pixel would be
        // red. Reading white from level 1 later shows that the level came from the file.
        if (edge == 4) {
            std::fill(colour.rgba.begin(), colour.rgba.end(), 1.0f);
        }
        EncodeImage(colour, flat.storage, level.bytes.data(), RowBytes(flat.storage, edge));
        flat.faces.resize(1);
        flat.faces[0].push_back(level);
    }
    Bytes dds;
    ASSERT_TRUE(WriteDds(flat, dds));
    WriteFile("flat.dds", dds);
    std::u16string path = EnginePath("flat.dds");
    IDirect3DTexture9* texture = nullptr;
    // The FROM_FILE values keep the level count and the format of the file.
    ASSERT_EQ(D3DXCreateTextureFromFileExW(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_FROM_FILE,
                                           0, D3DFMT_FROM_FILE, d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT,
                                           D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              d3d9::D3D_OK);
    Keep(texture);
    d3d9::D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, d3d9::D3DFMT_DXT1);
    // A full chain for 8 x 8 would have four levels, so two means the file's count was kept.
    EXPECT_EQ(texture->GetLevelCount(), 2u);
    TextureFilesTestExpectPixel(Pixels(texture, 0), 7, 0, 0, 1, 0, 1, 1.0f / 255);
    // Blocks of the texture's own format are taken as they are, not compressed again.
    d3d9::D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, d3d9::D3DLOCK_READONLY), d3d9::D3D_OK);
    EXPECT_EQ(std::memcmp(locked.pBits, flat.faces[0][0].bytes.data(), 16), 0);
    // The second row of blocks is found through the pitch the lock returned, while the source rows
    // are packed 16 bytes apart.
    EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(locked.pBits) + locked.Pitch,
                          flat.faces[0][0].bytes.data() + 16, 16),
              0);
    texture->UnlockRect(0);
    TextureFilesTestExpectPixel(Pixels(texture, 1), 0, 0, 1, 1, 1, 1, 1.0f / 255);

    Image cube;
    cube.storage = d3d9::D3DFMT_A8R8G8B8;
    // Only face 0, which is +X, is green; the others are red, so the colour read back tells which
    // face was loaded. The bytes of a pixel lie in memory as blue, green, red, alpha.
    for (int face = 0; face < 6; ++face) {
        ImageLevel level{2, 2, Bytes(16, 0)};
        for (int p = 0; p < 4; ++p) {
            level.bytes[p * 4 + 1] = face == 0 ? 255 : 0; // green
            level.bytes[p * 4 + 2] = face == 0 ? 0 : 255; // red
            level.bytes[p * 4 + 3] = 255;
        }
        cube.faces.push_back({level});
    }
    ASSERT_TRUE(WriteDds(cube, dds));
    WriteFile("cube.dds", dds);
    path = EnginePath("cube.dds");
    // Loading a cube map as a flat texture succeeds and yields one face. The pointer can be reused
    // because the fixture already holds the earlier texture.
    ASSERT_EQ(D3DXCreateTextureFromFileExW(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                           d3d9::D3DFMT_A8R8G8B8, d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT,
                                           D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              d3d9::D3D_OK);
    Keep(texture);
    TextureFilesTestExpectPixel(Pixels(texture, 0), 1, 1, 0, 1, 0, 1, 0);
}

TEST_F(TextureFilesTest, LoadSurfaceFromMemoryConvertsAndFilters) {
    // An 8 x 8 black and white checkerboard into a 4 x 4 level: the box filter gives grey.
    std::vector<std::uint32_t> board(64);
    for (int i = 0; i < 64; ++i) {
        // The colour follows the parity of column plus row: i = 8 is column 0, row 1, sum 1,
        // black; i = 9 is column 1, row 1, sum 2, white.
        board[i] = ((i % 8 + i / 8) % 2 == 0) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    IDirect3DTexture9* texture = Texture(4, 4, 1, d3d9::D3DFMT_X8R8G8B8);
    ASSERT_NE(texture, nullptr);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), d3d9::D3D_OK);
    RECT all{0, 0, 8, 8};
    // The source pitch is 8 pixels of 4 bytes, 32.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, board.data(), d3d9::D3DFMT_A8R8G8B8, 32,
                                        nullptr, &all, D3DX_FILTER_BOX, 0),
              d3d9::D3D_OK);
    d3d9::D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, d3d9::D3DLOCK_READONLY), d3d9::D3D_OK);
    for (int y = 0; y < 4; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
        for (int x = 0; x < 4; ++x) {
            // Each 2 x 2 block holds two white and two black pixels, so the mean is 127.5, which
            // rounds up to 128, 0x80. The top byte is masked off because it carries no meaning in
            // an X8 format.
            EXPECT_EQ(row[x] & 0xFFFFFFu, 0x808080u) << x << "," << y;
        }
    }
    surface->UnlockRect();

    // Into part of the surface; the rest stays.
    RECT corner{0, 0, 1, 1};
    // Right and bottom are exclusive, so this is the single pixel (3, 3).
    RECT target{3, 3, 4, 4};
    std::uint32_t red = 0xFFFF0000u;
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, &target, &red, d3d9::D3DFMT_A8R8G8B8, 4, nullptr,
                                        &corner, D3DX_FILTER_NONE, 0),
              d3d9::D3D_OK);
    ColorImage pixels;
    ASSERT_EQ(ReadSurface(surface, nullptr, pixels), d3d9::D3D_OK);
    TextureFilesTestExpectPixel(pixels, 3, 3, 1, 0, 0, 1, 0);
    // The neighbour still has the grey of the first load.
    TextureFilesTestExpectPixel(pixels, 2, 3, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1, 0);
    // Plain memory carries no dimensions, so a call without a source rectangle is refused.
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, &red, d3d9::D3DFMT_A8R8G8B8, 4, nullptr,
                                        nullptr, D3DX_FILTER_NONE, 0),
              d3d9::D3DERR_INVALIDCALL);
    // The variable is used again for the next texture, so this reference has to be given back
    // first.
    surface->Release();

    // A DXT3 page from 32-bit pixels (the glyph pages), and back from DXT3 memory.
    IDirect3DTexture9* page = Texture(8, 8, 1, d3d9::D3DFMT_DXT3);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->GetSurfaceLevel(0, &surface), d3d9::D3D_OK);
    // DXT3 stores alpha in 4 bits. 0x80 is 128, and 128 * 15 / 255 is about 7.5, stored as 8;
    // expanded again that is 8 * 17 = 136, the 0x88 expected below.
    std::vector<std::uint32_t> glyph(64, 0x80FFFFFFu);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, glyph.data(), d3d9::D3DFMT_A8R8G8B8, 32,
                                        nullptr, &all, D3DX_FILTER_BOX, 0),
              d3d9::D3D_OK);
    ASSERT_EQ(ReadSurface(surface, nullptr, pixels), d3d9::D3D_OK);
    TextureFilesTestExpectPixel(pixels, 5, 6, 1, 1, 1, 0x88 / 255.0f, 1.0f / 255);
    // An 8 x 8 DXT3 level is 2 x 2 blocks of 16 bytes.
    Bytes blocks(4 * 16);
    ASSERT_EQ(surface->LockRect(&locked, nullptr, d3d9::D3DLOCK_READONLY), d3d9::D3D_OK);
    // Two blocks per row without padding. The single memcpy of 64 bytes below depends on this; a
    // wider pitch would need a copy per row.
    EXPECT_EQ(locked.Pitch, 32);
    std::memcpy(blocks.data(), locked.pBits, blocks.size());
    surface->UnlockRect();
    surface->Release();
    IDirect3DTexture9* copy = Texture(8, 8, 1, d3d9::D3DFMT_A8R8G8B8);
    ASSERT_EQ(copy->GetSurfaceLevel(0, &surface), d3d9::D3D_OK);
    // For a compressed source the pitch is the bytes in one row of blocks, while the rectangle is
    // still given in pixels.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, blocks.data(), d3d9::D3DFMT_DXT3, 32,
                                        nullptr, &all, D3DX_FILTER_BOX, 0),
              d3d9::D3D_OK);
    ASSERT_EQ(ReadSurface(surface, nullptr, pixels), d3d9::D3D_OK);
    // The alpha was already reduced to 4 bits, so decoding gives 0x88 and not the original 0x80.
    TextureFilesTestExpectPixel(pixels, 7, 7, 1, 1, 1, 0x88 / 255.0f, 1.0f / 255);
    surface->Release();
}

TEST_F(TextureFilesTest, SaveSurfaceToMemoryAndFiles) {
    IDirect3DTexture9* texture = Texture(4, 2, 1, d3d9::D3DFMT_A8R8G8B8);
    ASSERT_NE(texture, nullptr);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), d3d9::D3D_OK);
    // Distinct colours, so swapped channels, rows or columns would show up in the comparisons. All
    // of them are opaque, which matters for the BMP below.
    std::vector<std::uint32_t> pixels = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0,
                                         0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    RECT all{0, 0, 4, 2};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, pixels.data(), d3d9::D3DFMT_A8R8G8B8, 16,
                                        nullptr, &all, D3DX_FILTER_NONE, 0),
              d3d9::D3D_OK);

    // DDS in memory: the pixels begin 128 bytes in, rows tightly packed.
    ID3DXBuffer* dds = nullptr;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&dds, D3DXIFF_DDS, surface, nullptr, nullptr), d3d9::D3D_OK);
    // The 4 byte magic and the 124 byte header make 128; the 4 x 2 pixels of 4 bytes add 32.
    ASSERT_EQ(dds->GetBufferSize(), 128u + 32u);
    const auto* bytes = static_cast<const std::uint8_t*>(dds->GetBufferPointer());
    EXPECT_EQ(std::memcmp(bytes, "DDS ", 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 128, pixels.data(), 32), 0);
    dds->Release();

    // A BMP file reads back as the same picture; a PNG of a rectangle has its size.
    std::u16string bmp = EnginePath("dump.bmp");
    ASSERT_EQ(D3DXSaveSurfaceToFileW(bmp.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr), d3d9::D3D_OK);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileW(bmp.c_str(), &info), d3d9::D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    EXPECT_EQ(info.Format, d3d9::D3DFMT_R8G8B8);
    Bytes file;
    ASSERT_TRUE(ReadFileBytes(bmp.c_str(), file));
    Image image;
    ASSERT_EQ(DecodeImageFile(file, image), d3d9::D3D_OK);
    // The file holds only 24 bits per pixel, yet the decoded pixels equal the 32-bit originals,
    // because decoding supplies full alpha and the source was opaque.
    EXPECT_EQ(std::memcmp(image.faces[0][0].bytes.data(), pixels.data(), 32), 0);
    // Columns 1 and 2 of both rows, so the saved picture is 3 - 1 = 2 wide.
    RECT part{1, 0, 3, 2};
    std::u16string png = EnginePath("part.png");
    ASSERT_EQ(D3DXSaveSurfaceToFileW(png.c_str(), D3DXIFF_PNG, surface, nullptr, &part), d3d9::D3D_OK);
    ASSERT_EQ(D3DXGetImageInfoFromFileW(png.c_str(), &info), d3d9::D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Format, d3d9::D3DFMT_A8R8G8B8);
    std::u16string jpg = EnginePath("dump.jpg");
    // JPEG is lossy, so only the file type is checked and not the pixels.
    ASSERT_EQ(D3DXSaveSurfaceToFileW(jpg.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr), d3d9::D3D_OK);
    ASSERT_EQ(D3DXGetImageInfoFromFileW(jpg.c_str(), &info), d3d9::D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    // A folder that does not exist cannot take the file.
    std::u16string nowhere = EnginePath("no/such/folder/dump.bmp");
    EXPECT_EQ(D3DXSaveSurfaceToFileW(nowhere.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr),
              d3d9::D3DERR_INVALIDCALL);
    surface->Release();
}

TEST_F(TextureFilesTest, NormalMapFromTheRedChannel) {
    // Red rises by 1/255 per pixel along x, flat along y.
    IDirect3DTexture9* heights = Texture(16, 4, 1, d3d9::D3DFMT_A8R8G8B8);
    IDirect3DTexture9* normals = Texture(16, 4, 1, d3d9::D3DFMT_A8R8G8B8);
    ASSERT_NE(heights, nullptr);
    ASSERT_NE(normals, nullptr);
    std::vector<std::uint32_t> ramp(64);
    for (int i = 0; i < 64; ++i) {
        // Red holds the column number, 0 to 15. Blue is a constant 255, so a map computed from the
        // wrong channel would come out flat and fail.
        ramp[i] = 0xFF000000u | (std::uint32_t(i % 16) << 16) | 0x00FF;
    }
    IDirect3DSurface9* surface = nullptr;
    heights->GetSurfaceLevel(0, &surface);
    RECT all{0, 0, 16, 4};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, ramp.data(), d3d9::D3DFMT_A8R8G8B8, 64,
                                        nullptr, &all, D3DX_FILTER_NONE, 0),
              d3d9::D3D_OK);
    surface->Release();
    // The amplitude of 100 scales the height step of 1 / 255 per pixel, making the slope large
    // enough to show in 8 bits.
    ASSERT_EQ(D3DXComputeNormalMap(normals, heights, nullptr, 0, D3DX_CHANNEL_RED, 100.0f), d3d9::D3D_OK);
    ColorImage n = Pixels(normals, 0);
    // Slope 100 / 255 in x: the normal leans against it.
    float slope = 100.0f / 255.0f;
    float length = std::sqrt(slope * slope + 1.0f);
    // A component from -1 to 1 is stored as (n + 1) / 2. The slope is about 0.392 and the length
    // 1.074, so x is (-0.365 + 1) / 2, about 0.317, y is 0.5 and z about 0.965. Pixel (5, 2) lies
    // away from the left and right edges, where the ramp breaks off.
    TextureFilesTestExpectPixel(n, 5, 2, (-slope / length + 1) / 2, 0.5f, (1 / length + 1) / 2, 1,
                                1.0f / 255);
    // The height must come from exactly one channel; two flags together are rejected.
    EXPECT_EQ(D3DXComputeNormalMap(normals, heights, nullptr, 0, D3DX_CHANNEL_RED | D3DX_CHANNEL_GREEN, 1.0f),
              d3d9::D3DERR_INVALIDCALL);
}

TEST_F(TextureFilesTest, FilesInMemoryAndEveryCubeFace) {
    // A 4 x 4 cube map of two levels; face f's pixels have blue f * 40 + level.
    Image cube;
    cube.storage = d3d9::D3DFMT_A8R8G8B8;
    for (int face = 0; face < 6; ++face) {
        cube.faces.emplace_back();
        for (UINT edge : {4u, 2u}) {
            ImageLevel level{edge, edge, Bytes(edge * edge * 4, 0)};
            for (UINT p = 0; p < edge * edge; ++p) {
                // The value is different for each face and level, and the largest, 5 * 40 + 1 =
                // 201, still fits a byte.
                level.bytes[p * 4] = std::uint8_t(face * 40 + (edge == 4 ? 0 : 1));
                level.bytes[p * 4 + 3] = 255;
            }
            cube.faces.back().push_back(level);
        }
    }
    Bytes dds;
    ASSERT_TRUE(WriteDds(cube, dds));
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), UINT(dds.size()), &info), d3d9::D3D_OK);
    EXPECT_EQ(info.ResourceType, d3d9::D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.MipLevels, 2u);

    d3d9::IDirect3DCubeTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(
                  device, dds.data(), UINT(dds.size()), D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_FROM_FILE,
                  d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              d3d9::D3D_OK);
    ASSERT_EQ(texture->GetLevelCount(), 2u);
    for (UINT face = 0; face < 6; ++face) {
        for (UINT level = 0; level < 2; ++level) {
            d3d9::D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(d3d9::D3DCUBEMAP_FACES(face), level, &locked, nullptr,
                                        d3d9::D3DLOCK_READONLY),
                      d3d9::D3D_OK);
            // Read as a little-endian DWORD, blue is the lowest byte and alpha the highest: face
            // 3, level 1 gives 0xFF000000 | 121.
            EXPECT_EQ(*static_cast<DWORD*>(locked.pBits), 0xFF000000u | (face * 40 + level)) << face << level;
            texture->UnlockRect(d3d9::D3DCUBEMAP_FACES(face), level);
        }
    }
    // The fixture's list takes only 2D textures, so the cube texture is released here.
    texture->Release();

    // The flat form of the same bytes gives +X; a flat image is no cube map; no bytes are no image.
    IDirect3DTexture9* flat = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, dds.data(), UINT(dds.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 1, 0, d3d9::D3DFMT_A8R8G8B8,
                                                  d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &flat),
              d3d9::D3D_OK);
    Keep(flat);
    // Face 0 at level 0 has blue 0 * 40 + 0, so opaque black identifies +X; the next face would
    // show a blue of 40.
    TextureFilesTestExpectPixel(Pixels(flat, 0), 3, 3, 0, 0, 0, 1, 0);
    Bytes png;
    ASSERT_TRUE(EncodeImageFile(TextureFilesTestQuad(4), D3DXIFF_PNG, false, png));
    // The pointer still holds its old value from the cube map above, so the null check afterwards
    // proves that the failing call cleared it.
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(
                  device, png.data(), UINT(png.size()), 0, 1, 0, d3d9::D3DFMT_UNKNOWN, d3d9::D3DPOOL_MANAGED,
                  D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(texture, nullptr);
    // A valid pointer with a length of zero is refused, and so, in the next call, is a null
    // pointer with a length that is not zero.
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png.data(), 0, &info), d3d9::D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, nullptr, 16, 0, 0, 1, 0, d3d9::D3DFMT_UNKNOWN,
                                                  d3d9::D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &flat),
              d3d9::D3DERR_INVALIDCALL);
    // The output is cleared on this failure too. The earlier texture is not lost, since the
    // fixture kept its own copy of the pointer.
    EXPECT_EQ(flat, nullptr);
}

} // namespace
