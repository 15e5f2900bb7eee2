/*
 * Gives a test a fresh 8 x 8 windowed device and the means to draw into it and read the pixels
 * back. SetUp builds the interface, the device and the vertex declaration through Create; TearDown
 * undoes this through Destroy, which releases what was handed to Own before the device itself.
 * Draws go through Quad, which sends TVertex corners in pixel coordinates, and results come back
 * through Read, which copies a render target to system memory before locking it. MakeBlob needs no
 * device: it packs GLSL and its register layout into serialized bytes.
 */
#pragma once
// Test support for the Direct3D 9 stand-in: a small OpenGL device on llvmpipe, read-back of render
// targets, pre-transformed quads and hand-written GLSL shader blobs.

#include "platform/d3d9/D3D9Testing.h"
#include "platform/shader/ShaderBlob.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace d3d9test {

using namespace d3d9;

// A pre-transformed, coloured, textured vertex.
struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

// The offsets must follow TVertex: four floats take bytes 0 to 15, the colour 16 to 19, and u
// starts at 20. POSITIONT marks the position as already in pixels, so no matrices are applied.
inline const D3DVERTEXELEMENT9 TVERTEX_ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// A blob from GLSL with a constant block of `blockSize` bytes mapped one register per 16 bytes.
inline std::vector<std::uint8_t> MakeBlob(ShaderStage stage, const std::string& glsl, UINT floatRegisters = 0,
                                          std::vector<ShaderSemantic> inputs = {},
                                          std::vector<ShaderSemantic> outputs = {},
                                          std::vector<ShaderSampler> samplers = {}) {
    ShaderBlob blob;
    blob.stage = stage;
    blob.majorVersion = 2;
    blob.glsl = glsl;
    // With zero registers no block name, size or range is set. Otherwise one range covers them all
    // at 16 bytes (four floats) each, so 3 registers give a 48 byte block.
    if (floatRegisters != 0) {
        blob.constantBlockName = stage == SHADER_STAGE_VERTEX ? VERTEX_CONSTANT_BLOCK : PIXEL_CONSTANT_BLOCK;
        blob.constantBlockSize = floatRegisters * 16;
        ShaderRegisterRange range;
        range.registerCount = std::uint16_t(floatRegisters);
        blob.constants.push_back(range);
    }
    blob.inputs = std::move(inputs);
    blob.outputs = std::move(outputs);
    blob.samplers = std::move(samplers);
    return blob.Serialize();
}

class DeviceFixture : public testing::Test {
protected:
    static constexpr UINT WIDTH = 8;
    static constexpr UINT HEIGHT = 8;

    // A failed ASSERT in Create makes the test framework skip the test body but still run
    // TearDown, so Destroy has to cope with a half-built fixture.
    void SetUp() override { Create(); }
    void TearDown() override { Destroy(); }

    // Overwrites the pointers without releasing them, so a test that wants another device calls
    // Destroy first.
    void Create(Backend backend = BACKEND_OPENGL) {
        SetBackend(backend);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        // Put back before the first ASSERT can return, so another backend chosen for this one
        // creation does not carry over to later tests.
        SetBackend(BACKEND_OPENGL);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = WIDTH;
        pp.BackBufferHeight = HEIGHT;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        // CreateDevice takes the parameters by non-const pointer and may fill them in, so it gets
        // the member, which outlives this call.
        params = pp;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                    &device),
                  D3D_OK);
        ASSERT_EQ(device->CreateVertexDeclaration(TVERTEX_ELEMENTS, &tvertex), D3D_OK);
        device->SetVertexDeclaration(tvertex);
        // Colours come straight from the vertices, quads of either winding are drawn and z has no
        // effect until a test turns these states on itself.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    }

    // The kinds differ in how they are read back: GetRenderTargetData accepts the three target
    // kinds but not a plain texture, which Contents has to draw instead.
    enum class Destination {
        PlainTexture,
        RenderTarget,
        TargetTexture,
        TargetCubeFace
    };
    static constexpr Destination DEFAULT_POOL_DESTINATIONS[] = {
        Destination::PlainTexture, Destination::RenderTarget, Destination::TargetTexture,
        Destination::TargetCubeFace};

    // An owned WIDTH x HEIGHT A8R8G8B8 surface in the DEFAULT pool of the given kind (a cube's `face`),
    // or null; a plain texture's texture goes to `outPlain` (null for the other kinds), to be drawn.
    IDirect3DSurface9* DefaultPoolSurface(Destination kind, D3DCUBEMAP_FACES face,
                                          IDirect3DTexture9** outPlain) {
        *outPlain = nullptr;
        // EXPECT does not stop the function, so after a failed creation this stays null and is
        // returned as null.
        IDirect3DSurface9* surface = nullptr;
        if (kind == Destination::RenderTarget) {
            EXPECT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                                 FALSE, &surface, nullptr),
                      D3D_OK);
        } else if (kind == Destination::TargetCubeFace) {
            IDirect3DCubeTexture9* cube = nullptr;
            EXPECT_EQ(device->CreateCubeTexture(WIDTH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                D3DPOOL_DEFAULT, &cube, nullptr),
                      D3D_OK);
            // The cube and its face each hold a reference of their own, so both go to Own.
            if (Own(cube) != nullptr) {
                cube->GetCubeMapSurface(face, 0, &surface);
            }
        } else {
            IDirect3DTexture9* texture = nullptr;
            EXPECT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1,
                                            kind == Destination::TargetTexture ? D3DUSAGE_RENDERTARGET : 0,
                                            D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
                      D3D_OK);
            if (Own(texture) != nullptr) {
                texture->GetSurfaceLevel(0, &surface);
                if (kind == Destination::PlainTexture) {
                    *outPlain = texture;
                }
            }
        }
        return Own(surface);
    }

    // What an 8 x 8 surface holds: read back when it is a render target, else its texture drawn one to
    // one.
    std::vector<DWORD> Contents(IDirect3DSurface9* surface, IDirect3DTexture9* texture) {
        // A null texture means that the surface is a render target. Otherwise the quad goes to the
        // current render target, which must be the back buffer, and alpha comes back as 0xFF
        // because that has no alpha channel.
        if (texture == nullptr) {
            return Read(surface);
        }
        device->SetTexture(0, texture);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        EXPECT_EQ(FullQuad(0xFFFFFFFF), D3D_OK);
        device->SetTexture(0, nullptr);
        return ReadBackBuffer();
    }

    // Released with the device, before it.
    template <class T>
    T* Own(T* object) {
        if (object != nullptr) {
            owned.push_back(object);
        }
        return object;
    }

    // Can run twice: the list is emptied and each pointer nulled after its release.
    void Destroy() {
        for (IUnknown* object : owned) {
            object->Release();
        }
        owned.clear();
        if (tvertex != nullptr) {
            tvertex->Release();
            tvertex = nullptr;
        }
        if (device != nullptr) {
            // Zero is expected here, so a test that forgets to release an object holding the
            // device fails at this line.
            EXPECT_EQ(device->Release(), 0u);
            device = nullptr;
        }
        if (d3d != nullptr) {
            d3d->Release();
            d3d = nullptr;
        }
    }

    // The pixels of a render target surface, A8R8G8B8 words (X8R8G8B8 reads with alpha 0xFF).
    std::vector<DWORD> Read(IDirect3DSurface9* target) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData needs a system memory surface of the same size and format as the
        // target.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<DWORD> pixels(desc.Width * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            // Copied row by row because Pitch may be larger than the width in bytes. The factor 4
            // limits this to formats of 32 bits a pixel.
            std::memcpy(&pixels[y * desc.Width], static_cast<BYTE*>(locked.pBits) + y * locked.Pitch,
                        desc.Width * 4);
        }
        copy->UnlockRect();
        copy->Release();
        return pixels;
    }

    std::vector<DWORD> ReadBackBuffer() {
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        std::vector<DWORD> pixels = Read(back);
        back->Release();
        return pixels;
    }

    // Pixels are stored row by row, so (3, 2) at width 8 is index 19. Pass the width for targets
    // that are not 8 wide; the index is not checked.
    static DWORD At(const std::vector<DWORD>& pixels, UINT x, UINT y, UINT width = WIDTH) {
        return pixels[y * width + x];
    }

    // A quad in pixel coordinates as a triangle strip.
    HRESULT Quad(float left, float top, float right, float bottom, D3DCOLOR color, float z = 0.5f) {
        // With left < right and top < bottom the strip winds clockwise. Swapping left and right
        // covers the same pixels counter-clockwise.
        TVertex v[4] = {{left, top, z, 1.0f, color, 0.0f, 0.0f},
                        {right, top, z, 1.0f, color, 1.0f, 0.0f},
                        {left, bottom, z, 1.0f, color, 0.0f, 1.0f},
                        {right, bottom, z, 1.0f, color, 1.0f, 1.0f}};
        return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TVertex));
    }

    // A quad covering the whole 8 x 8 target exactly.
    HRESULT FullQuad(D3DCOLOR color, float z = 0.5f) { return Quad(-0.5f, -0.5f, 7.5f, 7.5f, color, z); }

    // Holds one reference to each object, given up in Destroy.
    std::vector<IUnknown*> owned;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexDeclaration9* tvertex = nullptr;
    D3DPRESENT_PARAMETERS params{};
};

} // namespace d3d9test
