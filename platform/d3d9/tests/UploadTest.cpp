// Uploads from system memory into default-pool resources: UpdateSurface into texture levels, render
// targets and cube faces, UpdateTexture across levels and faces, and what both refuse.

#include "platform/d3d9/tests/D3D9Fixture.h"

namespace d3d9test {
namespace {

// Objects are handed to the fixture's Own, so the tests don't release them; surfaces fetched
// briefly inside a loop or helper are released on the spot.
class UploadTest : public DeviceFixture {
protected:
    // Stage 0 is unbound before the fixture's own teardown, while the device can still be used.
    // The null check covers a device that was never created.
    void TearDown() override {
        if (device != nullptr) {
            device->SetTexture(0, nullptr);
        }
        DeviceFixture::TearDown();
    }

    // The default format is the one Fill can write; surfaces of other formats are used here
    // without being filled.
    IDirect3DSurface9* SystemSurface(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(
            device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &surface, nullptr),
            D3D_OK);
        return Own(surface);
    }

    // Fills an A8R8G8B8 surface (or rect of it) with one colour.
    static void Fill(IDirect3DSurface9* surface, DWORD colour, const RECT* rect = nullptr) {
        // The rectangle's right and bottom are exclusive. A failed lock records a fatal failure
        // but returns from this helper alone, so the calling test carries on.
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        RECT r = rect != nullptr ? *rect : RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
        D3DLOCKED_RECT locked{};
        // The whole surface is locked even when a rectangle is given, so x and y count from the
        // surface's corner and not from the rectangle's.
        ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                // Pitch is in bytes and may be larger than width * 4, so the row is found on a
                // BYTE pointer before indexing by DWORD. This fits 32-bit pixels alone.
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colour;
            }
        }
        surface->UnlockRect();
    }

    // A system-memory texture level filled with one colour.
    static void FillLevel(IDirect3DTexture9* texture, UINT level, DWORD colour) {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(level, &surface), D3D_OK);
        Fill(surface, colour);
        surface->Release();
    }
};

// Both colours are opaque, and comparisons include the alpha byte.
constexpr DWORD GREEN = 0xFF00FF00u;
constexpr DWORD RED = 0xFFFF0000u;

// Repeats one partial copy for each kind of default-pool destination the fixture lists, reading
// the result through Contents.
TEST_F(UploadTest, UpdateSurfaceWritesARectangleIntoEveryDefaultPoolDestination) {
    for (Destination kind : DEFAULT_POOL_DESTINATIONS) {
        SCOPED_TRACE(int(kind));
        IDirect3DTexture9* drawn = nullptr; // the texture drawn to see a plain texture's level
        IDirect3DSurface9* dest = DefaultPoolSurface(kind, D3DCUBEMAP_FACE_NEGATIVE_Y, &drawn);
        ASSERT_NE(dest, nullptr);
        // All green first, then a red 2 x 2 cut from the middle of a source at (4, 2).
        IDirect3DSurface9* green = SystemSurface(WIDTH, HEIGHT);
        Fill(green, GREEN);
        // With neither rectangle nor point the whole source goes to the destination's top left
        // corner, covering it with a known background.
        ASSERT_EQ(device->UpdateSurface(green, nullptr, dest, nullptr), D3D_OK);
        IDirect3DSurface9* source = SystemSurface(4, 4);
        // The blue rim around the red middle must never arrive; it would show if the source
        // rectangle were ignored or shifted.
        Fill(source, 0xFF0000FFu);
        RECT middle{1, 1, 3, 3};
        Fill(source, RED, &middle);
        POINT at{4, 2};
        // Source pixel (1, 1) lands on (4, 2) and (2, 2) on (5, 3), so the copy covers columns 4
        // to 5 and rows 2 to 3.
        ASSERT_EQ(device->UpdateSurface(source, &middle, dest, &at), D3D_OK);
        std::vector<DWORD> pixels = Contents(dest, drawn);
        EXPECT_EQ(At(pixels, 4, 2), RED);
        EXPECT_EQ(At(pixels, 5, 3), RED);
        // The green checks sit just left of, right of and below the copy, which catches a
        // rectangle treated as inclusive.
        EXPECT_EQ(At(pixels, 3, 2), GREEN);
        EXPECT_EQ(At(pixels, 6, 2), GREEN);
        EXPECT_EQ(At(pixels, 4, 4), GREEN);
        EXPECT_EQ(At(pixels, 0, 0), GREEN);
    }
}

// The surfaces are chosen so that source into dest without rectangle or point would be a valid
// copy; the cases then depart from it.
TEST_F(UploadTest, UpdateSurfaceRefusesWhatItCannotCopy) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    Own(texture);
    IDirect3DSurface9* dest = nullptr;
    texture->GetSurfaceLevel(0, &dest);
    Own(dest);
    IDirect3DTexture9* dxt = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxt, nullptr), D3D_OK);
    Own(dxt);
    IDirect3DSurface9* dxtDest = nullptr;
    dxt->GetSurfaceLevel(0, &dxtDest);
    Own(dxtDest);
    IDirect3DSurface9* depth = nullptr;
    device->GetDepthStencilSurface(&depth);
    Own(depth);
    IDirect3DSurface9* source = SystemSurface(4, 4);
    IDirect3DSurface9* other = SystemSurface(4, 4, D3DFMT_X8R8G8B8);
    IDirect3DSurface9* system = SystemSurface(4, 4);
    IDirect3DSurface9* dxtSource = SystemSurface(8, 8, D3DFMT_DXT1);
    IDirect3DSurface9* target = nullptr;
    // Same size and format as source, so the pool is what rules it out as a source.
    device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr);
    Own(target);
    // The right edge of 5 passes the source's width of 4, while the bottom edge of 4 still fits.
    RECT outside{2, 2, 5, 4};
    // DXT1 stores blocks of 4 x 4 pixels, and a width of 2 cuts one in half.
    RECT half{0, 0, 2, 4};
    // A copy 4 wide starting at column 6 would end at 10, beyond the destination's 8.
    POINT far{6, 0};
    POINT negative{-1, 0};
    struct Case {
        const char* name;
        IDirect3DSurface9* source;
        const RECT* rect;
        IDirect3DSurface9* dest;
        const POINT* point;
    };
    const Case cases[] = {
        {"source not in system memory", target, nullptr, dest, nullptr},
        {"destination in system memory", source, nullptr, system, nullptr},
        {"different formats", other, nullptr, dest, nullptr},
        {"rectangle outside the source", source, &outside, dest, nullptr},
        {"copy beyond the destination", source, nullptr, dest, &far},
        {"negative point", source, nullptr, dest, &negative},
        {"depth destination", source, nullptr, depth, nullptr},
        {"part of a block", dxtSource, &half, dxtDest, nullptr},
        {"no source", nullptr, nullptr, dest, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device->UpdateSurface(c.source, c.rect, c.dest, c.point), D3DERR_INVALIDCALL) << c.name;
    }
    // Whole blocks between the same two surfaces are accepted, so the refusal above was about the
    // rectangle and not the compressed format.
    EXPECT_EQ(device->UpdateSurface(dxtSource, nullptr, dxtDest, nullptr), D3D_OK);
}

// Checks 2D mip levels first, then the six cube faces, then the refusals, which reuse the textures
// made before.
TEST_F(UploadTest, UpdateTextureCopiesTheMatchingLevelsOfEveryFace) {
    // Levels 16, 8 and 4 into a texture of 8 and 4: the top source level is skipped.
    IDirect3DTexture9* source = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr),
              D3D_OK);
    Own(source);
    // One colour per level, largest first. Blue belongs to the 16 x 16 level, which has no
    // counterpart in the destination and must not appear.
    const DWORD colours[3] = {0xFF0000FFu, RED, GREEN};
    for (UINT level = 0; level < 3; ++level) {
        FillLevel(source, level, colours[level]);
    }
    IDirect3DTexture9* dest = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 2, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dest,
                                    nullptr),
              D3D_OK);
    Own(dest);
    ASSERT_EQ(device->UpdateTexture(source, dest), D3D_OK);
    for (UINT level = 0; level < 2; ++level) {
        IDirect3DSurface9* surface = nullptr;
        dest->GetSurfaceLevel(level, &surface);
        // Destination level 0 matches source level 1 and level 1 matches level 2, hence the + 1.
        // One pixel is enough because each level has a single colour.
        EXPECT_EQ(Read(surface)[0], colours[level + 1]) << level;
        surface->Release();
    }

    IDirect3DCubeTexture9* cubeSource = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &cubeSource, nullptr),
              D3D_OK);
    Own(cubeSource);
    for (UINT face = 0; face < 6; ++face) {
        IDirect3DSurface9* surface = nullptr;
        cubeSource->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface);
        // The blue byte runs from 0x10 for face 0 to 0x60 for face 5, so swapped or repeated faces
        // can be told apart.
        Fill(surface, 0xFF000000u | (face + 1) * 0x10);
        surface->Release();
    }
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube,
                                        nullptr),
              D3D_OK);
    Own(cube);
    ASSERT_EQ(device->UpdateTexture(cubeSource, cube), D3D_OK);
    for (UINT face = 0; face < 6; ++face) {
        IDirect3DSurface9* surface = nullptr;
        cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface);
        EXPECT_EQ(Read(surface)[5], 0xFF000000u | (face + 1) * 0x10) << face;
        surface->Release();
    }

    // Refused: a source without the destination's sizes, another type, the wrong pools.
    IDirect3DTexture9* small = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr), D3D_OK);
    Own(small);
    // The 4 x 4 source matches the destination's second level but has nothing for its 8 x 8 top
    // level, so it is refused.
    EXPECT_EQ(device->UpdateTexture(small, dest), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->UpdateTexture(cubeSource, dest), D3DERR_INVALIDCALL);
    // The source is in the default pool here, and the types differ too. In the next call the
    // destination is in system memory.
    EXPECT_EQ(device->UpdateTexture(dest, cube), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->UpdateTexture(source, source), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->UpdateTexture(nullptr, dest), D3DERR_INVALIDCALL);
}

} // namespace
} // namespace d3d9test
