// Pixels drawn by the OpenGL device through the fixed-function pipeline: clears, the platform's
// conventions, blending, depth and stencil, textures and the texture-stage cascade.

#include "platform/d3d9/tests/D3D9Fixture.h"

namespace d3d9test {
namespace {

using DeviceTest = DeviceFixture;

TEST_F(DeviceTest, ClearFillsTheViewportAndOnlyTheGivenRectangles) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0), D3D_OK);
    // Right and bottom are exclusive: columns 2 and 3 of rows 1 and 2 change, so (3, 2) has the
    // new colour while (4, 2) and (2, 3) keep the old one.
    RECT rect{2, 1, 4, 3};
    ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFA0B0C0, 1.0f, 0), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 0, 0), 0xFF102030u);
    EXPECT_EQ(At(pixels, 2, 1), 0xFFA0B0C0u);
    EXPECT_EQ(At(pixels, 3, 2), 0xFFA0B0C0u);
    EXPECT_EQ(At(pixels, 4, 2), 0xFF102030u);
    EXPECT_EQ(At(pixels, 2, 3), 0xFF102030u);
}

// D16 holds depth only, so asking to clear stencil is an invalid call, while the same clear with
// the depth flag succeeds on the same surface.
TEST_F(DeviceTest, ClearOfStencilWithoutStencilBitsFails) {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(WIDTH, HEIGHT, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                &depth, nullptr),
              D3D_OK);
    device->SetDepthStencilSurface(depth);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // Detached first, so that the Release below gives up the last reference the test knows of. The
    // automatic depth buffer is not put back, as the next test gets a new device.
    device->SetDepthStencilSurface(nullptr);
    depth->Release();
}

// A quad from (0, 0) to (w, h) minus a half covers exactly the pixels of that rectangle.
TEST_F(DeviceTest, PixelCentresLieOnIntegerCoordinates) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Centres 2, 3 and 4 lie between 1.5 and 4.5, and only 3 lies between 2.5 and 3.5, so three
    // pixels in one row are lit.
    ASSERT_EQ(Quad(1.5f, 2.5f, 4.5f, 3.5f, 0xFFFFFFFF), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    for (UINT y = 0; y < HEIGHT; ++y) {
        for (UINT x = 0; x < WIDTH; ++x) {
            bool inside = x >= 2 && x < 5 && y == 3;
            EXPECT_EQ(At(pixels, x, y), inside ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    }
}

// Edges through pixel centres: the top and left edges take their pixels, the bottom and right do not.
TEST_F(DeviceTest, EdgesThroughPixelCentresFollowTheTopLeftRule) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The left edge runs through centre 2 and takes it, the right edge runs through centre 5 and
    // leaves it. In the same way rows 1 to 5 are taken and row 6 is not.
    ASSERT_EQ(Quad(2.0f, 1.0f, 5.0f, 6.0f, 0xFFFFFFFF), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    for (UINT y = 0; y < HEIGHT; ++y) {
        for (UINT x = 0; x < WIDTH; ++x) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 6;
            EXPECT_EQ(At(pixels, x, y), inside ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    }
}

// A texture drawn one to one with linear filtering gives back its texels exactly: the pixel centres
// sample the texel centres in both directions.
TEST_F(DeviceTest, LinearOneToOneCopyKeepsEveryTexel) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Kept beside the locked memory as the expected picture. Alpha is 0xFF throughout because the
    // back buffer reads back with that alpha.
    std::vector<DWORD> texels(WIDTH * HEIGHT);
    for (UINT y = 0; y < HEIGHT; ++y) {
        for (UINT x = 0; x < WIDTH; ++x) {
            // Hard steps between neighbours in both directions.
            texels[y * WIDTH + x] = 0xFF000000u | ((y % 2) * 0xFF0000u) | ((x % 2) * 0xFF00u) | (x * y * 4);
            // Pitch is in bytes, hence the division by 4 for a DWORD index. The product x * y * 4
            // is at most 196 and stays within blue: texel (3, 5) is 0xFFFFFF3C.
            static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] = texels[y * WIDTH + x];
        }
    }
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    // Linear filtering makes the test strict: a sampling point even slightly off a texel centre
    // would mix in a neighbour of a very different colour, which point filtering would hide.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    ASSERT_EQ(FullQuad(0xFFFFFFFF), D3D_OK);
    // Compares all 64 pixels at once, so a picture that is shifted or upside down fails too.
    EXPECT_EQ(ReadBackBuffer(), texels);
    device->SetTexture(0, nullptr);
    texture->Release();
}

// Draws the same triangle in both windings and flips the cull mode, so each winding is seen once
// as drawn, and the counter-clockwise one also as culled.
TEST_F(DeviceTest, VertexColouredTriangleIsDrawnWithItsColourAndWinding) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Clockwise on screen: the platform's front face. The default cull mode culls counter-clockwise.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    TVertex cw[3] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                     {7.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                     {-0.5f, 7.5f, 0.5f, 1, 0xFF00FF00, 0, 0}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(TVertex)), D3D_OK);
    // Exchanging two corners reverses the winding but keeps the covered area. It is red and drawn
    // second, so it would overwrite the green one if it were not culled.
    TVertex ccw[3] = {cw[0], cw[2], cw[1]};
    for (TVertex& v : ccw) {
        v.color = 0xFFFF0000;
    }
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TVertex)), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 0, 0), 0xFF00FF00u); // top-left corner: inside, counter-clockwise one culled
    EXPECT_EQ(At(pixels, 7, 7), 0xFF000000u); // bottom-right: outside
    // Now the counter-clockwise triangle survives, which shows that culling, not its geometry,
    // kept it away before.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TVertex)), D3D_OK);
    EXPECT_EQ(At(ReadBackBuffer(), 0, 0), 0xFFFF0000u);
}

TEST_F(DeviceTest, BlendingUsesSourceAlphaAndSeparateAlphaFactors) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    // The blend factors read the alpha that leaves the texture stages, so the stage has to pass on
    // the alpha of the vertex.
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    ASSERT_EQ(FullQuad(D3DCOLOR_ARGB(0x80, 0xFF, 0, 0)), D3D_OK);
    DWORD p = At(ReadBackBuffer(), 3, 3);
    // Source alpha is 0x80 / 255, about 0.502: red becomes 255 * 0.502 = 128 and the blue already
    // there 255 * 0.498 = 127. One step of rounding is allowed.
    EXPECT_NEAR(int((p >> 16) & 0xFF), 0x80, 1);
    EXPECT_NEAR(int(p & 0xFF), 0x7F, 1);
    // Additive blend operation.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    // With both factors one the colours simply add: 0x20 + 0x10 = 0x30 in each channel.
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
    FullQuad(0xFF101010);
    EXPECT_EQ(At(ReadBackBuffer(), 0, 0), 0xFF303030u);
    // Destination minus source, applied to the result of the draw before: 0x30 - 0x10 = 0x20. A
    // clear in between would change the expected value.
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
    FullQuad(0xFF101010);
    EXPECT_EQ(At(ReadBackBuffer(), 0, 0), 0xFF202020u);
}

// The nearer quad is drawn first, so only the depth test can keep the farther one from covering
// it: 0.75 is not less than the stored 0.25.
TEST_F(DeviceTest, DepthTestKeepsTheNearerSurface) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    ASSERT_EQ(FullQuad(0xFF00FF00, 0.25f), D3D_OK);
    ASSERT_EQ(FullQuad(0xFFFF0000, 0.75f), D3D_OK);
    EXPECT_EQ(At(ReadBackBuffer(), 4, 4), 0xFF00FF00u);
    // The same far quad now wins, as draw order alone decides once the depth test is off.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    FullQuad(0xFFFF0000, 0.75f);
    EXPECT_EQ(At(ReadBackBuffer(), 4, 4), 0xFFFF0000u);
}

// Works in two rounds on one stencil buffer: the first marks the left half with 1 and draws where
// it finds 1, the second raises every pixel by one and draws where it finds 2.
TEST_F(DeviceTest, StencilMasksTheSecondDrawAndTwoSidedModeUsesTheBackFaceOperations) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    // With colour writes off the marking quad changes the stencil only, so the picture checked
    // later comes from the draws that follow it.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 7.5f, 0xFFFFFFFF), D3D_OK); // left half gets 1
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Reference 1 now has to match: columns 0 to 3 hold 1 and pass, columns 4 to 7 still hold the
    // cleared 0. KEEP leaves these values for the second round.
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    ASSERT_EQ(FullQuad(0xFF00FF00), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 3, 4), 0xFF00FF00u);
    EXPECT_EQ(At(pixels, 4, 4), 0xFF000000u);

    // A counter-clockwise quad (drawn with its corners mirrored) increments through the CCW operations.
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    // The clockwise pass operation is still KEEP. If the mirrored quad used that one, the left
    // half would stay at 1 and the last draw, which asks for 2, would show nothing.
    device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(7.5f, -0.5f, -0.5f, 7.5f, 0xFFFFFFFF); // mirrored in x: counter-clockwise
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    // After the increment the left half holds 2 and the right half 1, so only the left half turns
    // red.
    device->SetRenderState(D3DRS_STENCILREF, 2);
    FullQuad(0xFFFF0000);
    pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 1, 1), 0xFFFF0000u); // 1 + 1
    EXPECT_EQ(At(pixels, 6, 1), 0xFF000000u); // 0 + 1
}

// A 4 x 4 DXT1 texture of one block: colour 0 pure red, every index 0.
IDirect3DTexture9* RedDxtTexture(IDirect3DDevice9* device) {
    // Returns null when the texture cannot be created or locked as expected. Otherwise the caller
    // owns the one reference and releases it.
    IDirect3DTexture9* texture = nullptr;
    if (device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK) {
        return nullptr;
    }
    D3DLOCKED_RECT locked{};
    // A row of blocks in a DXT1 level 4 texels wide is one block of 8 bytes, so the copy below
    // relies on a pitch of 8.
    if (texture->LockRect(0, &locked, nullptr, 0) != D3D_OK || locked.Pitch != 8) {
        texture->Release();
        return nullptr;
    }
    const BYTE block[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    std::memcpy(locked.pBits, block, 8);
    texture->UnlockRect(0);
    return texture;
}

// The white vertex colour leaves the texture colour unchanged under MODULATE. All 16 texels are
// equal, so the pixel that is checked does not depend on filtering or position.
TEST_F(DeviceTest, TexturedQuadSamplesADxtTexture) {
    IDirect3DTexture9* texture = RedDxtTexture(device);
    ASSERT_NE(texture, nullptr);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(FullQuad(0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(ReadBackBuffer(), 5, 2), 0xFFFF0000u);
    device->SetTexture(0, nullptr);
    texture->Release();
}

// One A8R8G8B8 texel, fixed vertex colour, and the cascade of the platform's operations.
TEST_F(DeviceTest, TextureStageCascadeComputesEachOperation) {
    // A single texel gives every pixel the same input, so any one pixel shows the result of the
    // operation.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(locked.pBits) = 0x40804020; // alpha 0x40
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF102030);
    // For BLENDTEXTUREALPHA the weight is 0x40 / 255, about 0.251: red is 128 * 0.251 + 16 * 0.749
    // = 44, or 0x2C. COMPLEMENT takes 255 minus each channel, so 0x80 gives 0x7F. ALPHAREPLICATE
    // puts the alpha 0x40 into all three channels.
    struct Case {
        DWORD op, arg1, arg2;
        D3DCOLOR expected;
    } cases[] = {
        {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF402010}, // 0x80 * 0x80 / 255
        {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xFF906050},      // 0x80+0x10, 0x40+0x20, 0x20+0x30
        {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, 0xFF2C282C}, // t*a + f*(1-a), a = 0x40
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0xFF7FBFDF},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0xFF404040},
    };
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // Each quad covers the whole target without blending, so no clear is needed between cases.
        ASSERT_EQ(FullQuad(0xFF808080), D3D_OK);
        DWORD p = At(ReadBackBuffer(), 1, 1);
        // Only blue, green and red are compared, each to within one step. The alpha byte in the
        // table is not checked.
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR(int((p >> shift) & 0xFF), int((c.expected >> shift) & 0xFF), 1) << "op " << c.op;
        }
    }
    // Two stages: stage 1 adds the factor to stage 0's result through TEMP.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Stage 0 writes its result to TEMP instead of CURRENT, so stage 1 finds it only by naming
    // TEMP as its argument.
    device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(FullQuad(0xFF808080), D3D_OK);
    DWORD p = At(ReadBackBuffer(), 1, 1);
    // Red is 0x80 + 0x10 and blue 0x20 + 0x30. Blue is the telling one: adding the factor to the
    // vertex colour 0x80 would also give 0x90 in red, but 0xB0 in blue.
    EXPECT_NEAR(int((p >> 16) & 0xFF), 0x90, 1);
    EXPECT_NEAR(int(p & 0xFF), 0x50, 1);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(DeviceTest, AlphaTestDiscardsByTheEightBitReference) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // The two quads have alpha 0x80 and 0x81, one step apart, so even a small error in converting
    // the reference or the vertex alpha would change which of them is drawn.
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    Quad(-0.5f, -0.5f, 3.5f, 7.5f, D3DCOLOR_ARGB(0x80, 0xFF, 0, 0)); // equal: discarded
    Quad(3.5f, -0.5f, 7.5f, 7.5f, D3DCOLOR_ARGB(0x81, 0, 0xFF, 0));  // greater: kept
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 1, 1), 0xFF000000u);
    // The alpha byte is masked off, as only the colour tells which quad arrived.
    EXPECT_EQ(At(pixels, 6, 1) & 0xFFFFFF, 0x00FF00u);
}

// Checks a texture target twice, first by copying its surface to memory and then by drawing it to
// the back buffer.
TEST_F(DeviceTest, RenderToTextureIsReadBackAndSampled) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    IDirect3DSurface9* back = nullptr;
    // Fetched before the switch so that the back buffer can be made the target again. The call
    // adds a reference, which is released at the end.
    device->GetRenderTarget(0, &back);
    ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80112233, 1.0f, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Covers the single pixel (0, 0), so its neighbour (1, 0) still shows the clear colour. Both
    // the first row and the first column are thereby checked for an offset or a flip.
    Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFF445566);
    std::vector<DWORD> pixels = Read(surface);
    EXPECT_EQ(At(pixels, 0, 0), 0xFF445566u);
    // The texture has an alpha channel, so the 0x80 of the clear survives here. The same pixel
    // read through the back buffer further down has alpha 0xFF.
    EXPECT_EQ(At(pixels, 1, 0), 0x80112233u);
    // Sampled at the pixel centres, point filtered: the back buffer shows the texture one to one.
    device->SetRenderTarget(0, back);
    // Bound only after the target has been switched back, because a texture must not be sampled
    // while it is being rendered to.
    device->SetTexture(0, target);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    FullQuad(0xFFFFFFFF);
    pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 0, 0), 0xFF445566u);
    EXPECT_EQ(At(pixels, 1, 0), 0xFF112233u);
    device->SetTexture(0, nullptr);
    back->Release();
    surface->Release();
    target->Release();
}

TEST_F(DeviceTest, StretchRectAndColorFillWorkOnRenderTargets) {
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(
        device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
        D3D_OK);
    ASSERT_EQ(device->ColorFill(target, nullptr, 0xFF00FF00), D3D_OK);
    // Fills columns 0 and 1 of rows 0 and 1, which is a quarter of the 4 x 4 target.
    RECT quarter{0, 0, 2, 2};
    ASSERT_EQ(device->ColorFill(target, &quarter, 0xFFFF0000), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // Each source pixel becomes 2 x 2 pixels: (3, 3) comes from (1, 1) inside the red quarter and
    // (4, 4) from (2, 2) outside it. Point filtering keeps the border between them sharp.
    ASSERT_EQ(device->StretchRect(target, nullptr, back, nullptr, D3DTEXF_POINT), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(At(pixels, 4, 4), 0xFF00FF00u);
    back->Release();
    target->Release();
}

// Writes to the texture in four ways (clear, draw, fill and stretch) and locks it after each.
// Every write has its own colour, so a lock that returned old memory would show the colour of the
// step before.
TEST_F(DeviceTest, DynamicRenderTargetTexturesReadBackWhatTheGpuWrote) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC,
                                    D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    IDirect3DSurface9* source = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &source, nullptr),
              D3D_OK);
    device->ColorFill(source, nullptr, 0xFF0000FFu);
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    // Locks the surface for reading and returns its first texel. Reading between the writes
    // matters: it leaves a fresh memory copy that the next write on the device has to make out of
    // date.
    auto firstTexel = [&] {
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        DWORD texel = *static_cast<DWORD*>(locked.pBits);
        surface->UnlockRect();
        return texel;
    };
    EXPECT_EQ(firstTexel(), 0u); // the memory copy is read and kept valid
    device->SetRenderTarget(0, surface);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1.0f, 0);
    EXPECT_EQ(firstTexel(), 0xFF112233u);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    FullQuad(0xFF445566u);
    EXPECT_EQ(firstTexel(), 0xFF445566u);
    // The surface stops being the render target here, so the fill and the stretch reach it as a
    // plain destination.
    device->SetRenderTarget(0, back);
    EXPECT_EQ(device->ColorFill(surface, nullptr, 0xFF00FF00u), D3D_OK);
    EXPECT_EQ(firstTexel(), 0xFF00FF00u);
    EXPECT_EQ(device->StretchRect(source, nullptr, surface, nullptr, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(firstTexel(), 0xFF0000FFu);
    back->Release();
    source->Release();
    surface->Release();
    texture->Release();
}

TEST_F(DeviceTest, OcclusionQueryCountsThePixelsThatPass) {
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    // Cleared before the query begins, so that only the quad lies between its begin and end. The
    // fixture has depth testing off, so every covered pixel passes.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    query->Issue(D3DISSUE_BEGIN);
    Quad(-0.5f, -0.5f, 2.5f, 1.5f, 0xFFFFFFFF); // 3 x 2 pixels
    query->Issue(D3DISSUE_END);
    DWORD count = 0;
    HRESULT hr = S_FALSE;
    // GetData answers S_FALSE while the result is pending, and the flush flag sends the waiting
    // commands on their way. The limit of 1000 tries turns a result that never comes into a
    // failure instead of a hang.
    for (int i = 0; i < 1000 && hr == S_FALSE; ++i) {
        hr = query->GetData(&count, sizeof(count), D3DGETDATA_FLUSH);
    }
    EXPECT_EQ(hr, S_OK);
    // Columns 0 to 2 of rows 0 and 1 have their centres inside the quad, which makes 3 * 2 = 6.
    EXPECT_EQ(count, 6u);
    query->Release();
}

// Breaks one stage setting at a time and repairs it before the next, so that each error code has a
// single cause. The last check shows that nothing was left broken.
TEST_F(DeviceTest, ValidateDeviceFailsForStagesTheDeviceCannotRun) {
    DWORD passes = 0;
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 1u);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 0x7FFFFFFF);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    // Unlike the value before it, this is a real Direct3D operation; it is refused because this
    // device does not carry it out.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, 0x7FFFFFFF);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLORARG);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, 0x7FFFFFFF);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDALPHAOPERATION);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
}

TEST_F(DeviceTest, ValidateDeviceFailsForStatesTheDeviceOnlyStores) {
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    EXPECT_EQ(caps.MaxPointSize, 1.0f);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    device->SetTexture(0, texture);
    // The state is a plain DWORD because the table mixes two enumerations; the flag chooses
    // between them and so between the two setters.
    struct Case {
        bool sampler;
        DWORD state, value, usual;
    };
    const Case cases[] = {
        {false, D3DRS_SRGBWRITEENABLE, TRUE, FALSE},
        {false, D3DRS_SHADEMODE, D3DSHADE_FLAT, D3DSHADE_GOURAUD},
        {false, D3DRS_POINTSPRITEENABLE, TRUE, FALSE},
        {false, D3DRS_VERTEXBLEND, D3DVBF_2WEIGHTS, D3DVBF_DISABLE},
        {true, D3DSAMP_SRGBTEXTURE, TRUE, FALSE},
    };
    DWORD passes = 0;
    // Each state is set, refused, put back to its usual value and accepted again. This ties the
    // refusal to that one state and keeps it from spoiling the next case.
    for (const Case& c : cases) {
        auto set = [&](DWORD value) {
            if (c.sampler) {
                device->SetSamplerState(0, D3DSAMPLERSTATETYPE(c.state), value);
            } else {
                device->SetRenderState(D3DRENDERSTATETYPE(c.state), value);
            }
        };
        set(c.value);
        EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_CONFLICTINGRENDERSTATE) << c.state;
        // A refused validation reports zero passes, where an accepted one reported 1 in the test
        // above.
        EXPECT_EQ(passes, 0u);
        set(c.usual);
        EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK) << c.state;
    }
    device->SetTexture(0, nullptr);
    texture->Release();
}

} // namespace
} // namespace d3d9test
