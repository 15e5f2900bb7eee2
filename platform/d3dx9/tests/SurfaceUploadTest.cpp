// D3DXLoadSurfaceFromMemory into surfaces that cannot be locked: default-pool texture levels, render
// targets and render-target cube faces, written through system memory by the OpenGL device.

#include "platform/d3d9/tests/D3D9Fixture.h"
#include "platform/d3dx9/D3DX9Tex.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace d3d9;

constexpr DWORD GREEN = 0xFF00FF00u;
constexpr DWORD RED = 0xFFFF0000u;

class SurfaceUploadTest : public d3d9test::DeviceFixture {};

TEST_F(SurfaceUploadTest, LoadsIntoEveryDestinationThatCannotBeLocked) {
    const std::vector<DWORD> green(WIDTH * HEIGHT, GREEN);
    const DWORD red[4] = {RED, RED, RED, RED};
    for (Destination kind : DEFAULT_POOL_DESTINATIONS) {
        SCOPED_TRACE(int(kind));
        IDirect3DTexture9* texture = nullptr;
        IDirect3DSurface9* dest = DefaultPoolSurface(kind, D3DCUBEMAP_FACE_POSITIVE_Z, &texture);
        ASSERT_NE(dest, nullptr);
        RECT all{0, 0, LONG(WIDTH), LONG(HEIGHT)};
        ASSERT_EQ(d3dx::D3DXLoadSurfaceFromMemory(dest, nullptr, nullptr, green.data(), D3DFMT_A8R8G8B8,
                                                  WIDTH * 4, nullptr, &all, d3dx::D3DX_FILTER_NONE, 0),
                  D3D_OK);
        // A 2 x 2 red source scaled into a 4 x 2 rectangle; the rest stays green.
        RECT source{0, 0, 2, 2};
        RECT target{2, 4, 6, 6};
        ASSERT_EQ(d3dx::D3DXLoadSurfaceFromMemory(dest, nullptr, &target, red, D3DFMT_A8R8G8B8, 8, nullptr,
                                                  &source, d3dx::D3DX_FILTER_POINT, 0),
                  D3D_OK);
        const std::vector<DWORD> pixels = Contents(dest, texture);
        EXPECT_EQ(At(pixels, 2, 4), RED);
        EXPECT_EQ(At(pixels, 5, 5), RED);
        EXPECT_EQ(At(pixels, 1, 4), GREEN);
        EXPECT_EQ(At(pixels, 6, 5), GREEN);
        EXPECT_EQ(At(pixels, 2, 3), GREEN);
        EXPECT_EQ(At(pixels, 7, 7), GREEN);
    }
}

} // namespace
