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
    enum Kind {
        PLAIN_TEXTURE,
        RENDER_TARGET,
        TARGET_TEXTURE,
        TARGET_CUBE_FACE
    };
    const std::vector<DWORD> green(WIDTH * HEIGHT, GREEN);
    const DWORD red[4] = {RED, RED, RED, RED};
    for (Kind kind : {PLAIN_TEXTURE, RENDER_TARGET, TARGET_TEXTURE, TARGET_CUBE_FACE}) {
        SCOPED_TRACE(kind);
        IDirect3DSurface9* dest = nullptr;
        IDirect3DTexture9* texture = nullptr;
        if (kind == PLAIN_TEXTURE || kind == TARGET_TEXTURE) {
            ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1,
                                            kind == TARGET_TEXTURE ? D3DUSAGE_RENDERTARGET : 0,
                                            D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
                      D3D_OK);
            Own(texture);
            texture->GetSurfaceLevel(0, &dest);
        } else if (kind == RENDER_TARGET) {
            ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                                 FALSE, &dest, nullptr),
                      D3D_OK);
        } else {
            IDirect3DCubeTexture9* cube = nullptr;
            ASSERT_EQ(device->CreateCubeTexture(WIDTH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                D3DPOOL_DEFAULT, &cube, nullptr),
                      D3D_OK);
            Own(cube);
            cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Z, 0, &dest);
        }
        ASSERT_NE(Own(dest), nullptr);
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
        std::vector<DWORD> pixels;
        if (kind == PLAIN_TEXTURE) {
            device->SetTexture(0, texture);
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            ASSERT_EQ(FullQuad(0xFFFFFFFF), D3D_OK);
            device->SetTexture(0, nullptr);
            pixels = ReadBackBuffer();
        } else {
            pixels = Read(dest);
        }
        EXPECT_EQ(At(pixels, 2, 4), RED);
        EXPECT_EQ(At(pixels, 5, 5), RED);
        EXPECT_EQ(At(pixels, 1, 4), GREEN);
        EXPECT_EQ(At(pixels, 6, 5), GREEN);
        EXPECT_EQ(At(pixels, 2, 3), GREEN);
        EXPECT_EQ(At(pixels, 7, 7), GREEN);
    }
}

} // namespace
