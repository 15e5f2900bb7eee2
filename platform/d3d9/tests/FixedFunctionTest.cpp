// Probes of the fixed-function paths drawn by the OpenGL device: lighting, fog, texture-coordinate
// generation and transforms, the scissor rectangle, depth bias, multisample resolve and cube render
// targets. Each table entry sets states, draws and reads a few pixels against values worked out by hand.

#include "platform/d3d9/tests/D3D9Fixture.h"

#include <cmath>
#include <functional>

namespace d3d9test {
namespace {

// An untransformed vertex with a normal and three texture coordinates.
struct LVertex {
    // The fields take 40 bytes with no padding: 12 for the position, 12 for the normal, 4 for the
    // colour and 12 for the coordinates. LVERTEX_ELEMENTS repeats these offsets by hand, so moving
    // or resizing a field means changing the table as well.
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR color;
    float u, v, w;
};

// The POSITION usage, unlike POSITIONT, sends these vertices through the transform and lighting
// stages. The texture coordinate has three components so that the third can be a divisor or part
// of a cube direction.
const D3DVERTEXELEMENT9 LVERTEX_ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

D3DCOLORVALUE Colour(float r, float g, float b) {
    return D3DCOLORVALUE{r, g, b, 1.0f};
}

DWORD Bits(float value) {
    DWORD bits = 0;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Scale and translation of x and y (translation in the fourth row, for 4-component inputs).
D3DMATRIX ScaleMatrix(float sx, float sy, float tx, float ty) {
    D3DMATRIX m{};
    m.m[0][0] = sx;
    m.m[1][1] = sy;
    // These two ones let the third and fourth coordinates through unchanged. The projected case
    // needs that, because its divisor is the third coordinate.
    m.m[2][2] = 1;
    m.m[3][3] = 1;
    m.m[3][0] = tx;
    m.m[3][1] = ty;
    return m;
}

// Quadrant colours of the 2 x 2 test texture: top-left, top-right, bottom-left, bottom-right.
constexpr DWORD QUADRANTS[4] = {0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};

// Adds a declaration for untransformed, lit vertices to the device fixture. Tests set their
// states, draw with Square and compare pixels. Outside Square the fixture's own tvertex
// declaration stays bound, so FullQuad can be mixed in freely.
class FixedFunctionTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(LVERTEX_ELEMENTS, &lvertex), D3D_OK);
        // Stage 0 passes on the vertex colour alone, which is the lit colour when lighting is on.
        // Tests that sample a texture switch COLORARG1 to D3DTA_TEXTURE themselves.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    }
    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp, so the device and the
        // declaration may each still be null. The texture and the declaration are unbound first,
        // so that the device no longer refers to them when they are released.
        if (device != nullptr) {
            device->SetTexture(0, nullptr);
            device->SetVertexDeclaration(tvertex);
        }
        if (lvertex != nullptr) {
            lvertex->Release();
        }
        // The base class goes last because the steps above still use the device.
        DeviceFixture::TearDown();
    }

    // A quad over the whole target at depth z facing the viewer (normal -z), texture coordinates 0..1
    // across it (w as given), or the same three coordinates at every corner.
    HRESULT Square(float z, D3DCOLOR color, float w = 0.0f, const float* constant = nullptr) {
        // Strip order: top-left, top-right, bottom-left, bottom-right. The first triangle runs
        // clockwise on screen, which is the front face under the default D3DCULL_CCW. With
        // identity transforms these corners are already the clip-space corners of the target.
        const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        LVertex v[4];
        for (int i = 0; i < 4; ++i) {
            float x = corners[i][0], y = corners[i][1];
            // v runs against y: the top corners (y = 1) get v = 0 and the bottom ones (y = -1) get
            // v = 1, so texture row 0 lands at the top of the target.
            v[i] = {x, y, z, 0, 0, -1, color, (x + 1) / 2, (1 - y) / 2, w};
            // With the same three coordinates at every corner, interpolation changes nothing and
            // every pixel samples the same direction. The cube test relies on this.
            if (constant != nullptr) {
                v[i].u = constant[0];
                v[i].v = constant[1];
                v[i].w = constant[2];
            }
        }
        device->SetVertexDeclaration(lvertex);
        // The result is kept rather than returned at once, so tvertex is bound again even when the
        // draw fails.
        HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LVertex));
        device->SetVertexDeclaration(tvertex);
        return hr;
    }

    // The 2 x 2 texture of QUADRANTS, point filtered.
    IDirect3DTexture9* QuadrantTexture() {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < 2; ++y) {
            // A row holds two texels of 4 bytes, but the pitch may be larger than 8, so each row
            // is copied to its own offset.
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &QUADRANTS[2 * y], 8);
        }
        texture->UnlockRect(0);
        // The reference goes to Own, and callers use the returned pointer without releasing it.
        return Own(texture);
    }

    // Each channel within one step of the expected one.
    static void ExpectColour(DWORD actual, DWORD expected, const char* what) {
        // Shifts 0, 8 and 16 pick blue, green and red; alpha is not compared. The tolerance of one
        // absorbs rounding: half of 255 is 127.5, which may be stored as 127 or 128.
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR(int((actual >> shift) & 0xFF), int((expected >> shift) & 0xFF), 1)
                << what << ": 0x" << std::hex << actual << " for 0x" << expected;
        }
    }

    IDirect3DVertexDeclaration9* lvertex = nullptr;
};

TEST_F(FixedFunctionTest, LightingProbes) {
    // Each set function changes only what its case needs on top of the baseline that the loop
    // restores beforehand.
    struct Case {
        const char* name;
        std::function<void(IDirect3DDevice9*)> set;
        DWORD expected;
    };
    // White light travelling along (0, y, z). Square's normal is (0, 0, -1), so the diffuse factor
    // is simply z: 1 gives the full material colour (1, 0.5, 0.25), or FF8040, and 0.5 gives
    // 804020.
    auto directional = [](float y, float z) {
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = Colour(1, 1, 1);
        light.Direction = {0, y, z};
        return light;
    };
    const Case cases[] = {
        {"directional light straight on",
         [&](IDirect3DDevice9* d) {
             D3DLIGHT9 light = directional(0, 1);
             d->SetLight(0, &light);
         },
         0xFFFF8040u},
        {"directional light at 60 degrees",
         [&](IDirect3DDevice9* d) {
             D3DLIGHT9 light = directional(-0.8660254f, 0.5f);
             d->SetLight(0, &light);
         },
         0xFF804020u},
        {"global ambient only",
         [](IDirect3DDevice9* d) {
             // Light 0 still holds the previous case's settings, so it has to be switched off to
             // leave only ambient. The material's ambient is white, so the global 404040 comes
             // through unchanged.
             d->LightEnable(0, FALSE);
             d->SetRenderState(D3DRS_AMBIENT, 0xFF404040u);
         },
         0xFF404040u},
        {"point light halved by its attenuation",
         [](IDirect3DDevice9* d) {
             D3DLIGHT9 light{};
             light.Type = D3DLIGHT_POINT;
             light.Diffuse = Colour(1, 1, 1);
             // From 100 units away the direction to every corner is almost the normal, so the
             // angle costs practically nothing. The attenuation is 1 / Attenuation0 = 1/2, and the
             // range of 1000 is well beyond the distance of about 100.5.
             light.Position = {0, 0, -100};
             light.Range = 1000;
             light.Attenuation0 = 2;
             d->SetLight(0, &light);
         },
         0xFF804020u},
        {"spot light that misses the pixel",
         [](IDirect3DDevice9* d) {
             D3DLIGHT9 light{};
             light.Type = D3DLIGHT_SPOT;
             light.Diffuse = Colour(1, 1, 1);
             // The light is 1.5 in front of the quad and Phi is the full cone angle, so the lit
             // circle has a radius of about 1.5 * tan(0.05) = 0.075. The nearest corner (1, 1) is
             // about 0.14 from its centre, so all four vertices stay dark, even if lighting is
             // worked out per vertex.
             light.Position = {0.9f, 0.9f, -1};
             light.Direction = {0, 0, 1};
             light.Range = 100;
             light.Attenuation0 = 1;
             light.Theta = 0.05f;
             light.Phi = 0.1f;
             light.Falloff = 1;
             d->SetLight(0, &light);
         },
         0xFF000000u},
        {"vertex colour as the diffuse material",
         [&](IDirect3DDevice9* d) {
             D3DLIGHT9 light = directional(0, 1);
             d->SetLight(0, &light);
             // Both states are needed: COLORVERTEX permits vertex colours as material sources, and
             // the source state picks the diffuse one. The light is head on, so 336699 arrives
             // unscaled instead of the material's FF8040.
             d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
             d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
         },
         0xFF336699u},
        {"lighting off", [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_LIGHTING, FALSE); }, 0xFF336699u},
    };
    for (const Case& c : cases) {
        // Every state that some case changes is put back here before c.set runs, so no case
        // depends on the one before it. Calling c.set any earlier would let the baseline overwrite
        // its changes.
        D3DMATERIAL9 material{};
        material.Diffuse = Colour(1.0f, 0.5f, 0.25f);
        material.Ambient = Colour(1, 1, 1);
        device->SetMaterial(&material);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_AMBIENT, 0);
        device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        device->LightEnable(0, TRUE);
        c.set(device);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        ASSERT_EQ(Square(0.5f, 0xFF336699u), D3D_OK);
        ExpectColour(At(ReadBackBuffer(), 3, 3), c.expected, c.name);
    }
}

TEST_F(FixedFunctionTest, FogProbes) {
    // White geometry at view depth 0.5 fogged towards black: the pixel is 255 times the fog factor.
    struct Case {
        const char* name;
        DWORD vertexMode;
        DWORD tableMode;
        float start, end, density;
        DWORD expected;
    };
    // The depth is 0.5. Linear gives (1 - 0.5) / (1 - 0) = 0.5, or 0x80. The exponentials give
    // 0.6065 * 255 = 155 (0x9B) and 0.7788 * 255 = 199 (0xC7). Without a mode the geometry is
    // expected to stay white.
    const Case cases[] = {
        {"vertex linear", D3DFOG_LINEAR, D3DFOG_NONE, 0, 1, 0, 0xFF808080u},
        {"vertex exponential", D3DFOG_EXP, D3DFOG_NONE, 0, 0, 1, 0xFF9B9B9Bu},          // e^-0.5
        {"vertex squared exponential", D3DFOG_EXP2, D3DFOG_NONE, 0, 0, 1, 0xFFC7C7C7u}, // e^-0.25
        {"table linear of the depth", D3DFOG_NONE, D3DFOG_LINEAR, 0, 1, 0, 0xFF808080u},
        {"no fog mode", D3DFOG_NONE, D3DFOG_NONE, 0, 1, 0, 0xFFFFFFFFu},
    };
    // Clip w is the view depth, as the platform's table fog reads it.
    D3DMATRIX projection{};
    // For row vectors this gives clip z = 0.5 * 0.5 = 0.25 and clip w = 0.5, so the depth after
    // the divide is 0.5. The divide also doubles x and y, and the quad still covers the whole
    // target.
    projection.m[0][0] = 1;
    projection.m[1][1] = 1;
    projection.m[2][2] = 0.5f;
    projection.m[2][3] = 1;
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000u);
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode);
        device->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
        device->SetRenderState(D3DRS_FOGSTART, Bits(c.start));
        device->SetRenderState(D3DRS_FOGEND, Bits(c.end));
        device->SetRenderState(D3DRS_FOGDENSITY, Bits(c.density));
        // The background is neither the fog's black nor a grey from the table, so a draw that
        // leaves the pixel untouched cannot pass.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
        ASSERT_EQ(Square(0.5f, 0xFFFFFFFFu), D3D_OK);
        ExpectColour(At(ReadBackBuffer(), 3, 3), c.expected, c.name);
    }
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

TEST_F(FixedFunctionTest, TextureCoordinateGenerationAndTransformProbes) {
    D3DMATRIX half = ScaleMatrix(0.5f, 0.5f, 0, 0);
    // u = x / 2 + 1/2, v = -y / 2 + 1/2 from the camera-space position.
    D3DMATRIX fromPosition = ScaleMatrix(0.5f, -0.5f, 0.5f, 0.5f);
    struct Case {
        const char* name;
        DWORD index;
        DWORD flags;
        D3DMATRIX matrix;
        float w;
        DWORD topLeft, bottomRight; // at pixels (1, 1) and (6, 6)
    };
    // Halving by the matrix, or dividing by a third coordinate of 2, keeps u and v within 0..0.5.
    // Both sampled pixels then fall in the top-left texel, whereas full coordinates put pixel (6,
    // 6) in the bottom-right one.
    const Case cases[] = {
        {"coordinates as given", 0, D3DTTFF_DISABLE, ScaleMatrix(1, 1, 0, 0), 0, QUADRANTS[0], QUADRANTS[3]},
        {"scaled by the texture matrix", 0, D3DTTFF_COUNT2, half, 0, QUADRANTS[0], QUADRANTS[0]},
        {"camera-space position", D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_COUNT2, fromPosition, 0,
         QUADRANTS[0], QUADRANTS[3]},
        {"projected by the third coordinate", 0, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, ScaleMatrix(1, 1, 0, 0),
         2, QUADRANTS[0], QUADRANTS[0]},
    };
    device->SetTexture(0, QuadrantTexture());
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        device->SetTransform(D3DTS_TEXTURE0, &c.matrix);
        // No clear is needed between cases, since the quad covers the whole target each time.
        ASSERT_EQ(Square(0.5f, 0xFFFFFFFFu, c.w), D3D_OK);
        std::vector<DWORD> pixels = ReadBackBuffer();
        ExpectColour(At(pixels, 1, 1), c.topLeft, c.name);
        ExpectColour(At(pixels, 6, 6), c.bottomRight, c.name);
    }
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

TEST_F(FixedFunctionTest, ScissorRectangleLimitsDrawsAndClears) {
    // Right and bottom are exclusive: columns 2 to 4 and rows 1 to 5 are inside.
    RECT scissor{2, 1, 5, 6};
    device->SetScissorRect(&scissor);
    // The scissor test is not enabled yet, so this clear reaches the whole target. Any red or
    // green found outside the rectangle later must come from a draw or clear that was not limited.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    ASSERT_EQ(FullQuad(0xFFFF0000u), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0); // after the quad: clears go inside too
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    std::vector<DWORD> pixels = ReadBackBuffer();
    for (UINT y = 0; y < HEIGHT; ++y) {
        for (UINT x = 0; x < WIDTH; ++x) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 6;
            EXPECT_EQ(At(pixels, x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
        }
    }
}

// The benchmarks' reference: with minimal pixel shaders a draw covers the same pixels with one
// colour, inside the scissor rectangle only, and the draw's own colour comes back once they are off.
TEST_F(FixedFunctionTest, MinimalPixelShadersWriteOneColourOverTheSamePixels) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    RECT scissor{2, 1, 5, 6};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    SetMinimalPixelShaders(true);
    // The result is checked only after the switch is off again. The switch takes no device, and a
    // failing ASSERT leaves the test at once, which would otherwise keep minimal shaders on for
    // later draws.
    const HRESULT minimal = FullQuad(0xFFFF0000u);
    SetMinimalPixelShaders(false);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    ASSERT_EQ(minimal, D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    for (UINT y = 0; y < HEIGHT; ++y) {
        for (UINT x = 0; x < WIDTH; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 6;
            // The one colour is white here, although the quad is red. Alpha is masked out of the
            // comparison.
            EXPECT_EQ(At(pixels, x, y) & 0x00FFFFFFu, inside ? 0x00FFFFFFu : 0u) << x << "," << y;
        }
    }
    ASSERT_EQ(FullQuad(0xFFFF0000u), D3D_OK);
    EXPECT_EQ(At(ReadBackBuffer(), 3, 3), 0xFFFF0000u);
}

TEST_F(FixedFunctionTest, DepthBiasMovesTheSecondDrawOfTheSameDepth) {
    struct Case {
        const char* name;
        float bias;
        DWORD expected;
    };
    // Both quads lie at depth 0.5. A bias of -0.001 puts the red one at 0.499, which passes LESS;
    // 0 and +0.001 do not, so green stays. The step is about 65 units of a 16-bit depth buffer,
    // far above rounding.
    const Case cases[] = {
        {"no bias: the equal depth fails LESS", 0.0f, 0xFF00FF00u},
        {"negative bias: nearer", -0.001f, 0xFFFF0000u},
        {"positive bias: farther", 0.001f, 0xFF00FF00u},
    };
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        // The previous case's bias must not reach the first quad: with the same bias on both, the
        // two depths would be equal again.
        device->SetRenderState(D3DRS_DEPTHBIAS, 0);
        ASSERT_EQ(FullQuad(0xFF00FF00u, 0.5f), D3D_OK);
        device->SetRenderState(D3DRS_DEPTHBIAS, Bits(c.bias));
        ASSERT_EQ(FullQuad(0xFFFF0000u, 0.5f), D3D_OK);
        EXPECT_EQ(At(ReadBackBuffer(), 3, 3), c.expected) << c.name;
    }
    device->SetRenderState(D3DRS_DEPTHBIAS, 0);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
}

TEST_F(FixedFunctionTest, MultisampledTargetResolvesEdgesToCoverage) {
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE,
                                         &target, nullptr),
              D3D_OK);
    Own(target);
    IDirect3DSurface9* resolved = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &resolved, nullptr),
              D3D_OK);
    Own(resolved);
    IDirect3DSurface9* back = nullptr;
    // GetRenderTarget and GetDepthStencilSurface each add a reference, which is why both results
    // are handed to Own.
    device->GetRenderTarget(0, &back);
    Own(back);
    // No depth buffer of the target's sample count: draw without one.
    IDirect3DSurface9* depth = nullptr;
    device->GetDepthStencilSurface(&depth);
    Own(depth);
    device->SetDepthStencilSurface(nullptr);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // The top-left half below the diagonal x + y = 8.5.
    TVertex v[3] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                    {8.5f, -0.5f, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                    {-0.5f, 8.5f, 0.5f, 1, 0xFFFFFFFFu, 0, 0}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TVertex)), D3D_OK);
    // The copy from a multisampled to a single-sampled surface averages the samples. The pixels
    // are read from that copy because a multisampled target cannot be read back directly.
    ASSERT_EQ(device->StretchRect(target, nullptr, resolved, nullptr, D3DTEXF_NONE), D3D_OK);
    device->SetRenderTarget(0, back);
    device->SetDepthStencilSurface(depth);
    std::vector<DWORD> pixels = Read(resolved);
    EXPECT_EQ(At(pixels, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(At(pixels, 6, 6), 0xFF000000u);
    // The edge from (8.5, -0.5) to (-0.5, 8.5) cuts through this pixel, so only some of its four
    // samples are white. A value of 0x00 or 0xFF would mean that a single test decided the whole
    // pixel.
    DWORD edge = At(pixels, 4, 4) & 0xFF; // centre exactly half a pixel inside the edge
    EXPECT_GT(edge, 0x00u);
    EXPECT_LT(edge, 0xFFu);
}

TEST_F(FixedFunctionTest, CubeRenderTargetFacesAreSampledByDirection) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube,
                                        nullptr),
              D3D_OK);
    Own(cube);
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    Own(back);
    // Indexed by D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z.
    const DWORD faceColours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                  0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
    for (UINT face = 0; face < 6; ++face) {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, faceColours[face], 1.0f, 0);
        // Splitting one face into a grey top and a red bottom also checks which way up it is
        // sampled; single-coloured faces would look the same upside down.
        if (face == 0) {
            RECT top{0, 0, 4, 2};
            device->Clear(1, &top, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0);
        }
        surface->Release();
    }
    // The last face is still the render target, and a texture must not be sampled while it is
    // being drawn to.
    device->SetRenderTarget(0, back);
    device->SetTexture(0, cube);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    struct Case {
        float direction[3];
        DWORD expected;
    };
    // On +X the row follows from (1 - y / x) / 2: y = 0.5 gives 0.25, in the grey rows 0 and 1,
    // and y = -0.5 gives 0.75, in the red rows below.
    const Case cases[] = {
        {{1, -0.5f, 0}, faceColours[0]}, {{-1, 0, 0}, faceColours[1]}, {{0, 1, 0}, faceColours[2]},
        {{0, -1, 0}, faceColours[3]},    {{0, 0, 1}, faceColours[4]},  {{0, 0, -1}, faceColours[5]},
        {{1, 0.5f, 0}, 0xFF808080u}, // +X with y up: the face's top rows
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Square(0.5f, 0xFFFFFFFFu, 0, c.direction), D3D_OK);
        EXPECT_EQ(At(ReadBackBuffer(), 3, 3), c.expected)
            << c.direction[0] << "," << c.direction[1] << "," << c.direction[2];
    }
}

} // namespace
} // namespace d3d9test
