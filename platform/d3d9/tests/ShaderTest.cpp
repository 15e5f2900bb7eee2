// Programmable shaders from hand-written GLSL blobs: constant registers, the matrix convention,
// pairing with the fixed-function stages, two render targets, float targets, instancing, validation.

#include "platform/d3d9/tests/D3D9Fixture.h"

namespace d3d9test {
namespace {

// A vertex shader as the compiler writes them: a row_major matrix in c0-c3, mul(v, M) as M * v.
const char* MATRIX_VS = R"(#version 450 core
layout(std140) uniform kxVertexConstants { layout(row_major) mat4 M; };
layout(location = 0) in vec4 inPos;
layout(location = 1) in vec4 inInstance;
layout(location = 10) out vec4 outColor0;
void main() {
    gl_Position = M * vec4(inPos.xyz + inInstance.xyz, 1.0);
    outColor0 = vec4(1.0, 1.0, 0.0, 1.0);
}
)";

// Input location 10 is the one MATRIX_VS writes outColor0 to, and the one PixelShader declares as
// COLOR0. The three numbers have to agree, or the colour never reaches this stage.
const char* COLOR_PS = R"(#version 450 core
layout(location = 10) in vec4 inColor0;
layout(location = 0) out vec4 outColor;
void main() { outColor = inColor0; }
)";

// In std140 a vec4 takes 16 bytes, so c0 and c1 sit at offsets 0 and 16 and match two float
// registers. The blob is therefore made with a register count of 2. The shader takes no input, so
// what comes out depends on the constants and not on the colour of the quad.
const char* CONSTANT_PS = R"(#version 450 core
layout(std140) uniform kxPixelConstants { vec4 c0; vec4 c1; };
layout(location = 0) out vec4 outA;
layout(location = 1) out vec4 outB;
void main() { outA = c0; outB = c1; }
)";

// The fixed coordinate removes the need for a texture coordinate input. No test here draws with
// this shader; it exists so that a blob can declare a 2D sampler for ValidateDevice to check.
const char* SAMPLER_PS = R"(#version 450 core
uniform sampler2D s0;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s0, vec2(0.5)); }
)";

// MATRIX_VS also reads inInstance, which this declaration doesn't supply. The pixel positions
// expected from draws with it hold only if the missing input contributes zero to x, y and z.
const D3DVERTEXELEMENT9 PLAIN_ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
    D3DDECL_END(),
};

// TEXCOORD 1 on stream 1 is tied to inInstance by the semantic list in MatrixShader. A FLOAT4
// makes each record 16 bytes, which is the stride the instanced test gives for that stream.
const D3DVERTEXELEMENT9 INSTANCED_ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
    {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END(),
};

// The helpers return shaders with a reference that the calling test must release. Tests also put
// back the device state they change by hand, unbinding objects before releasing them.
class ShaderTest : public DeviceFixture {
protected:
    // Builds the blob for MATRIX_VS with four constant registers, the size of its matrix. The
    // locations in the semantic lists (0, 1 and 10) repeat the layout qualifiers in the GLSL and
    // must change together with them.
    IDirect3DVertexShader9* MatrixShader() {
        auto blob =
            MakeBlob(SHADER_STAGE_VERTEX, MATRIX_VS, 4,
                     {{SHADER_USAGE_POSITION, 0, 0, "inPos"}, {SHADER_USAGE_TEXCOORD, 1, 1, "inInstance"}},
                     {{SHADER_USAGE_COLOR, 0, 10, "outColor0"}});
        IDirect3DVertexShader9* shader = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a failure the caller gets whatever is in shader, which starts as
        // null.
        EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(blob.data()), &shader), D3D_OK);
        return shader;
    }
    // The input list is the same for all pixel shaders made here, even those whose GLSL reads no
    // colour. Outputs, register count and samplers differ per shader and must describe the GLSL
    // passed in.
    IDirect3DPixelShader9* PixelShader(const char* glsl, std::vector<ShaderSemantic> outputs,
                                       UINT registers = 0, std::vector<ShaderSampler> samplers = {}) {
        auto blob = MakeBlob(SHADER_STAGE_PIXEL, glsl, registers, {{SHADER_USAGE_COLOR, 0, 10, "inColor0"}},
                             std::move(outputs), std::move(samplers));
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(blob.data()), &shader), D3D_OK);
        return shader;
    }
    // Registers c0-c3 as the engine uploads a matrix: its transpose, one row per register.
    void SetTranslation(float x, float y) {
        // With M * v, the x result is the dot product of the first register and (vx, vy, vz, 1),
        // so x belongs in the fourth float of c0 and y in the fourth of c1. For x = -0.5 a vertex
        // at 0.25 ends up at -0.25.
        const float registers[16] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, 0, 0, 0, 0, 1};
        device->SetVertexShaderConstantF(0, registers, 4);
    }
    // Returns positions, not colours: pixel (x, y) is reported as y * WIDTH + x, in ascending
    // order, so expected lists must be sorted the same way. It reads the back buffer, whichever
    // render target is set.
    std::vector<DWORD> LitPixels() {
        std::vector<DWORD> pixels = ReadBackBuffer();
        std::vector<DWORD> lit;
        for (UINT i = 0; i < pixels.size(); ++i) {
            // Alpha is masked off, so a black pixel counts as unlit whatever its alpha. This
            // relies on the tests clearing to colour 0 first.
            if ((pixels[i] & 0xFFFFFF) != 0) {
                lit.push_back(i);
            }
        }
        return lit;
    }
};

// A quad of one pixel cell: clip x 0..0.25, y 0..-0.25 is pixel (4, 4) of the 8 x 8 target.
struct ClipVertex {
    // Twelve bytes, matching the single FLOAT3 of stream 0; sizeof(ClipVertex) serves as the
    // stride throughout.
    float x, y, z;
};
// Eight pixels span the clip range of 2, so one pixel is 0.25 wide. The corners run top left, top
// right, bottom left, bottom right, an order that also works as a triangle strip.
const ClipVertex CELL[4] = {
    {0.0f, 0.0f, 0.5f}, {0.25f, 0.0f, 0.5f}, {0.0f, -0.25f, 0.5f}, {0.25f, -0.25f, 0.5f}};
// Both triangles run clockwise on screen, 0-1-2 and 2-1-3, so culling treats the two halves alike.
// They meet along the diagonal from corner 1 to corner 2.
const WORD CELL_INDICES[6] = {0, 1, 2, 2, 1, 3};

// A transposed matrix would put the offsets into w instead of x and y, leaving the cell near its
// old place with a slight distortion. Checking the exact pixel therefore settles the convention.
TEST_F(ShaderTest, MatrixRegistersTransformLikeTheEngineUploadsThem) {
    IDirect3DVertexShader9* vs = MatrixShader();
    IDirect3DPixelShader9* ps = PixelShader(COLOR_PS, {{SHADER_USAGE_COLOR, 0, 0, "outColor"}});
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(PLAIN_ELEMENTS, &declaration), D3D_OK);
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // Half a clip unit is two pixels of 0.25 each, and clip y points up, so the cell moves from
    // pixel (4, 4) to (2, 2).
    SetTranslation(-0.5f, 0.5f);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, CELL_INDICES, D3DFMT_INDEX16, CELL,
                                             sizeof(ClipVertex)),
              D3D_OK);
    // Comparing the whole list also proves that no neighbouring pixel was touched.
    EXPECT_EQ(LitPixels(), std::vector<DWORD>{2 * WIDTH + 2});
    // Yellow comes from the constant written in MATRIX_VS, as the vertices carry no colour.
    EXPECT_EQ(At(ReadBackBuffer(), 2, 2), 0xFFFFFF00u);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    declaration->Release();
    vs->Release();
    ps->Release();
}

// Runs the same cell through fixed-function and programmable processing with clipping switched on
// and off. Expected counts are 0 when plane 0 removes the cell and 1 when the cell survives.
TEST_F(ShaderTest, ClearingTheClipPlaneEnableStopsTheClippingOnBothPaths) {
    IDirect3DVertexShader9* vs = MatrixShader();
    IDirect3DPixelShader9* ps = PixelShader(COLOR_PS, {{SHADER_USAGE_COLOR, 0, 0, "outColor"}});
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(PLAIN_ELEMENTS, &declaration), D3D_OK);
    device->SetVertexDeclaration(declaration);
    SetTranslation(0.0f, 0.0f);
    // The plane is dotted with (x, y, z, w), giving -w, which is -1 here. Fixed-function planes
    // are in world space and programmable ones in clip space, but w is 1 in both, so one plane
    // serves both paths.
    const float everything[4] = {0.0f, 0.0f, 0.0f, -1.0f}; // negative everywhere: clips all
    device->SetClipPlane(0, everything);
    struct Case {
        bool programmable;
        DWORD enable;
        size_t lit;
    };
    // On each path an enabled draw is followed by a disabled one, so an enable left over from the
    // previous draw would show as a missing pixel. The last case sets bit 1, which selects plane 1
    // and leaves plane 0 off, so the mask must be read bit by bit.
    const Case cases[] = {{false, 1, 0}, {false, 0, 1}, {true, 1, 0}, {true, 0, 1}, {false, 2, 1}};
    for (const Case& c : cases) {
        device->SetVertexShader(c.programmable ? vs : nullptr);
        device->SetPixelShader(c.programmable ? ps : nullptr);
        // The plane itself stays set through the loop; just the enable mask changes.
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, c.enable);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, CELL_INDICES, D3DFMT_INDEX16,
                                                 CELL, sizeof(ClipVertex)),
                  D3D_OK);
        EXPECT_EQ(LitPixels().size(), c.lit) << c.programmable << " " << c.enable;
    }
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    declaration->Release();
    vs->Release();
    ps->Release();
}

// Draws the cell twice from one call, with stream 0 holding the geometry and stream 1 one offset
// per instance. MATRIX_VS adds the offset before applying the matrix.
TEST_F(ShaderTest, InstancedDrawRepeatsTheGeometryPerInstanceRecord) {
    IDirect3DVertexShader9* vs = MatrixShader();
    IDirect3DPixelShader9* ps = PixelShader(COLOR_PS, {{SHADER_USAGE_COLOR, 0, 0, "outColor"}});
    IDirect3DVertexDeclaration9* declaration = nullptr;
    device->CreateVertexDeclaration(INSTANCED_ELEMENTS, &declaration);
    IDirect3DVertexBuffer9 *geometry = nullptr, *instances = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(
        device->CreateVertexBuffer(sizeof(CELL), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &geometry, nullptr),
        D3D_OK);
    // Room for two records of 16 bytes. The buffer is dynamic because the DISCARD lock below is
    // meant for dynamic buffers.
    ASSERT_EQ(device->CreateVertexBuffer(32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         &instances, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(CELL_INDICES), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices,
                                        nullptr),
              D3D_OK);
    void* bits = nullptr;
    geometry->Lock(0, 0, &bits, 0);
    std::memcpy(bits, CELL, sizeof(CELL));
    geometry->Unlock();
    indices->Lock(0, 0, &bits, 0);
    std::memcpy(bits, CELL_INDICES, sizeof(CELL_INDICES));
    indices->Unlock();
    // The first record leaves the cell at pixel (4, 4). The second moves it two pixels left and
    // two up, to (2, 2).
    const float offsets[8] = {0, 0, 0, 0, -0.5f, 0.5f, 0, 0};
    instances->Lock(0, 0, &bits, D3DLOCK_DISCARD);
    std::memcpy(bits, offsets, sizeof(offsets));
    instances->Unlock();

    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // An identity matrix, so any movement comes from the instance stream.
    SetTranslation(0.0f, 0.0f);
    device->SetStreamSource(0, geometry, 0, sizeof(ClipVertex));
    device->SetStreamSource(1, instances, 0, 16);
    // The 2 is the number of instances to draw. On stream 1 the 1 means the record advances after
    // every instance.
    device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2);
    device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
    device->SetIndices(indices);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // The primitive count of 2 is for one instance; the stream frequency multiplies it.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(LitPixels(), (std::vector<DWORD>{2 * WIDTH + 2, 4 * WIDTH + 4}));
    DrawCounters counters;
    ASSERT_TRUE(GetDrawCounters(device, &counters));
    // Two triangles times two instances: the counter is expected to include the repetition.
    EXPECT_EQ(counters.primitives, 4u);

    // Frequencies stay with the stream until changed, so a later ordinary draw would still be
    // treated as instanced without this reset.
    device->SetStreamSourceFreq(0, 1);
    device->SetStreamSourceFreq(1, 1);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (IUnknown* object :
         std::initializer_list<IUnknown*>{geometry, instances, indices, declaration, vs, ps}) {
        object->Release();
    }
}

// The device rewrites vertex constants and DISCARD-locked buffers in place and moves stream offsets of
// whole vertices into the base vertex: draws of one frame still each keep what they were given.
TEST_F(ShaderTest, DrawsOfOneFrameKeepTheirOwnConstantsVerticesAndStreamOffsets) {
    // Eight draws share one clear and one read-back, and each lands on a different pixel. A draw
    // that picked up a later draw's constants, vertices or offset would leave its own pixel dark.
    IDirect3DVertexShader9* vs = MatrixShader();
    IDirect3DPixelShader9* ps = PixelShader(COLOR_PS, {{SHADER_USAGE_COLOR, 0, 0, "outColor"}});
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(PLAIN_ELEMENTS, &declaration), D3D_OK);
    // The cell quad moved to pixel (x, y).
    auto cellAt = [](UINT x, UINT y, ClipVertex* out) {
        for (int v = 0; v < 4; ++v) {
            // Steps are 0.25 per pixel from the cell's own place at (4, 4), with y negated because
            // rows count downwards. For (7, 5) x grows by 0.75 and y drops by 0.25.
            out[v] = {CELL[v].x + (float(x) - 4.0f) * 0.25f, CELL[v].y - (float(y) - 4.0f) * 0.25f, 0.5f};
        }
    };
    // Cells at pixels (0, 0), (2, 0), (4, 0), (6, 0); the padded copy starts 4 bytes in.
    ClipVertex row[16];
    // Cell k takes vertices 4k to 4k + 3, which is 48 bytes, so a cell can be picked by base
    // vertex or by stream offset.
    for (UINT k = 0; k < 4; ++k) {
        cellAt(2 * k, 0, row + 4 * k);
    }
    IDirect3DVertexBuffer9 *cells = nullptr, *padded = nullptr, *dynamic = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(row), 0, 0, D3DPOOL_MANAGED, &cells, nullptr), D3D_OK);
    // The 4 extra bytes put the vertices at an offset that isn't a multiple of the 12-byte stride.
    // Such an offset can't be turned into a whole number of base vertices.
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(row) + 4, 0, 0, D3DPOOL_MANAGED, &padded, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(CELL), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                         D3DPOOL_DEFAULT, &dynamic, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(CELL_INDICES), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices,
                                        nullptr),
              D3D_OK);
    void* bits = nullptr;
    cells->Lock(0, 0, &bits, 0);
    std::memcpy(bits, row, sizeof(row));
    cells->Unlock();
    padded->Lock(4, sizeof(row), &bits, 0);
    std::memcpy(bits, row, sizeof(row));
    padded->Unlock();
    indices->Lock(0, 0, &bits, 0);
    std::memcpy(bits, CELL_INDICES, sizeof(CELL_INDICES));
    indices->Unlock();

    struct Draw {
        // Selects the vertex and pixel shader together; when false both stages are fixed-function
        // and dx, dy go into the world transform.
        bool programmable;
        IDirect3DVertexBuffer9* buffer;
        UINT offset;
        int first; // base vertex of an indexed draw, -1 for a strip from vertex 4
        float dx, dy;
        int dynamicX, dynamicY; // >= 0: the dynamic buffer refilled with the cell there
    };
    // Offset and base vertex add up: offset 96 is 8 vertices, plus base 4 gives vertex 12, the
    // start of cell 3. Offset 48 is 4 vertices, and the strip starts 4 further on, at vertex 8 and
    // cell 2. The two dynamic draws use identical state, so just the buffer contents tell them
    // apart.
    const Draw draws[] = {
        {true, padded, 4, 0, 0.0f, -0.5f, -1, -1},  // cell 0 two rows down: (0, 2)
        {true, padded, 4, 4, 0.0f, -1.0f, -1, -1},  // cell 1 four rows down: (2, 4)
        {true, cells, 96, 4, 0.0f, 0.0f, -1, -1},   // cell 3: (6, 0)
        {true, cells, 48, -1, 0.0f, -1.5f, -1, -1}, // cell 2 six rows down: (4, 6)
        {true, dynamic, 0, 0, 0.0f, 0.0f, 7, 7},    // (7, 7)
        {true, dynamic, 0, 0, 0.0f, 0.0f, 7, 5},    // (7, 5)
        {false, cells, 0, 0, 0.0f, -0.25f, -1, -1}, // cell 0 one row down: (0, 1)
        {false, cells, 0, 0, 0.25f, -1.5f, -1, -1}, // (1, 6)
    };
    device->SetVertexDeclaration(declaration);
    device->SetIndices(indices);
    // Cleared once, before the loop. Clearing or reading back between draws would hide the case
    // where a later draw overwrites data an earlier one still needs.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    for (const Draw& draw : draws) {
        SCOPED_TRACE(testing::Message() << "draw " << (&draw - draws));
        if (draw.dynamicX >= 0) {
            // The second DISCARD lock comes while the draw at (7, 7) may still be waiting for the
            // old contents. That draw must keep them, or both cells would appear at (7, 5).
            ASSERT_EQ(dynamic->Lock(0, 0, &bits, D3DLOCK_DISCARD), D3D_OK);
            cellAt(UINT(draw.dynamicX), UINT(draw.dynamicY), static_cast<ClipVertex*>(bits));
            dynamic->Unlock();
        }
        device->SetVertexShader(draw.programmable ? vs : nullptr);
        device->SetPixelShader(draw.programmable ? ps : nullptr);
        if (draw.programmable) {
            SetTranslation(draw.dx, draw.dy);
        } else {
            D3DMATRIX world{};
            world._11 = world._22 = world._33 = world._44 = 1.0f;
            // The fixed-function convention multiplies row vectors, so the translation goes in the
            // fourth row. SetTranslation puts the same numbers at the end of the first two
            // registers, since those hold the transpose.
            world._41 = draw.dx;
            world._42 = draw.dy;
            device->SetTransform(D3DTS_WORLD, &world);
        }
        // The offset is in bytes and is set afresh for each draw, so the tests covers a change of
        // offset on an unchanged buffer as well as a change of buffer.
        device->SetStreamSource(0, draw.buffer, draw.offset, sizeof(ClipVertex));
        if (draw.first >= 0) {
            ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, draw.first, 0, 4, 0, 2), D3D_OK);
        } else {
            // Four vertices from vertex 4 make the two triangles of one cell without the index
            // buffer.
            ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
        }
    }
    // In pixel order, not draw order: (6, 0), (0, 1), (0, 2), (2, 4), (7, 5), (1, 6), (4, 6), (7,
    // 7). These are draws 2, 6, 0, 1, 5, 7, 3 and 4, counting from 0.
    EXPECT_EQ(LitPixels(), (std::vector<DWORD>{6, WIDTH + 0, 2 * WIDTH + 0, 4 * WIDTH + 2, 5 * WIDTH + 7,
                                               6 * WIDTH + 1, 6 * WIDTH + 4, 7 * WIDTH + 7}));

    // The last fixed-function draw left a translation in the world transform, which would shift
    // later fixed-function geometry on this device.
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (IUnknown* object :
         std::initializer_list<IUnknown*>{cells, padded, dynamic, indices, declaration, vs, ps}) {
        object->Release();
    }
}

// Covers the two mixed pairings, each with one programmable stage. The colour must cross the
// boundary between the stages unchanged in both directions.
TEST_F(ShaderTest, ProgrammableStagesPairWithTheFixedFunctionOnes) {
    // Fixed-function vertex processing (pre-transformed) with a pixel shader reading COLOR0.
    IDirect3DPixelShader9* ps = PixelShader(COLOR_PS, {{SHADER_USAGE_COLOR, 0, 0, "outColor"}});
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(FullQuad(0xFF336699), D3D_OK);
    // Three different channel values would reveal swapped channels as well as a lost colour.
    EXPECT_EQ(At(ReadBackBuffer(), 3, 3), 0xFF336699u);
    device->SetPixelShader(nullptr);
    // A vertex shader with the fixed-function stages: diffuse modulated by no texture.
    IDirect3DVertexShader9* vs = MatrixShader();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    device->CreateVertexDeclaration(PLAIN_ELEMENTS, &declaration);
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    SetTranslation(0.0f, 0.0f);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, CELL_INDICES, D3DFMT_INDEX16, CELL,
                                             sizeof(ClipVertex)),
              D3D_OK);
    // With no texture bound the expected result is the vertex shader's yellow, unmodified, at the
    // cell's own pixel.
    EXPECT_EQ(At(ReadBackBuffer(), 4, 4), 0xFFFFFF00u);
    device->SetVertexShader(nullptr);
    declaration->Release();
    vs->Release();
    ps->Release();
}

// CONSTANT_PS sends c0 to target 0 and c1 to target 1, so one quad must leave a different colour
// in each texture.
TEST_F(ShaderTest, TwoRenderTargetsAreWrittenAtOnce) {
    IDirect3DPixelShader9* ps =
        PixelShader(CONSTANT_PS, {{SHADER_USAGE_COLOR, 0, 0, "outA"}, {SHADER_USAGE_COLOR, 1, 1, "outB"}}, 2);
    IDirect3DTexture9* targets[2] = {};
    IDirect3DSurface9* surfaces[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                        D3DPOOL_DEFAULT, &targets[i], nullptr),
                  D3D_OK);
        targets[i]->GetSurfaceLevel(0, &surfaces[i]);
        // Both targets have the back buffer's size, as Direct3D 9 wants simultaneous targets to
        // match in width and height.
        ASSERT_EQ(device->SetRenderTarget(i, surfaces[i]), D3D_OK);
    }
    // c0 is opaque red; c1 is blue with half alpha, which differs from c0 in every channel but
    // green.
    const float constants[8] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.5f};
    device->SetPixelShaderConstantF(0, constants, 2);
    device->SetPixelShader(ps);
    ASSERT_EQ(FullQuad(0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(Read(surfaces[0]), 5, 5), 0xFFFF0000u);
    DWORD b = At(Read(surfaces[1]), 5, 5);
    EXPECT_EQ(b & 0xFFFFFF, 0x0000FFu);
    // 0.5 * 255 is 127.5, which may round to 127 or 128, so the alpha gets a tolerance of one.
    EXPECT_NEAR(int(b >> 24), 0x80, 1);
    device->SetPixelShader(nullptr);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // Target 0 can't be set to null in Direct3D 9, so the back buffer replaces it, while target 1
    // is simply removed. Both happen before the surfaces are released.
    device->SetRenderTarget(0, back);
    device->SetRenderTarget(1, nullptr);
    back->Release();
    for (int i = 0; i < 2; ++i) {
        surfaces[i]->Release();
        targets[i]->Release();
    }
    ps->Release();
}

// Writes values below 0 and above 1 and reads the raw half floats back, so clamping or an 8-bit
// step on the way would show.
TEST_F(ShaderTest, FloatTargetsKeepValuesOutsideZeroToOne) {
    IDirect3DPixelShader9* ps =
        PixelShader(CONSTANT_PS, {{SHADER_USAGE_COLOR, 0, 0, "outA"}, {SHADER_USAGE_COLOR, 1, 1, "outB"}}, 2);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A16B16G16R16F, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &target, nullptr),
              D3D_OK);
    device->SetRenderTarget(0, target);
    // The four values of c0 are exactly representable as half floats, which allows comparing bits.
    // c1 goes to outB, for which this test sets no target.
    const float constants[8] = {2.5f, -1.0f, 0.25f, 1000.0f, 0, 0, 0, 0};
    device->SetPixelShaderConstantF(0, constants, 2);
    device->SetPixelShader(ps);
    ASSERT_EQ(FullQuad(0xFFFFFFFF), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory surface of the same size and format as the target.
    device->CreateOffscreenPlainSurface(WIDTH, HEIGHT, D3DFMT_A16B16G16R16F, D3DPOOL_SYSTEMMEM, &copy,
                                        nullptr);
    ASSERT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Four channels of two bytes make 8 bytes per pixel, and the rows are expected to follow each
    // other without padding.
    EXPECT_EQ(locked.Pitch, INT(WIDTH * 8));
    const WORD* halves = static_cast<const WORD*>(locked.pBits);
    // 2.5 is 1.25 * 2^1: the biased exponent 16 gives 0x4000 and the fraction 0.25 * 1024 gives
    // 0x100.
    EXPECT_EQ(halves[0], 0x4100); // 2.5, red first in memory
    EXPECT_EQ(halves[1], 0xBC00); // -1
    EXPECT_EQ(halves[2], 0x3400); // 0.25
    EXPECT_EQ(halves[3], 0x63D0); // 1000
    copy->UnlockRect();
    copy->Release();
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    back->Release();
    device->SetPixelShader(nullptr);
    target->Release();
    ps->Release();
}

// The same shader is checked with a cube texture and then a 2D one on sampler 0. The second check
// shows that the refusal came from the texture kind and not from the shader.
TEST_F(ShaderTest, ValidateDeviceFailsForASamplerOfTheWrongKind) {
    IDirect3DPixelShader9* ps =
        PixelShader(SAMPLER_PS, {{SHADER_USAGE_COLOR, 0, 0, "outColor"}}, 0, {{"s0", 0, SHADER_SAMPLER_2D}});
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    IDirect3DTexture9* flat = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &flat, nullptr), D3D_OK);
    device->SetPixelShader(ps);
    DWORD passes = 0;
    device->SetTexture(0, cube);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_WRONGTEXTUREFORMAT);
    device->SetTexture(0, flat);
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
    device->SetTexture(0, nullptr);
    device->SetPixelShader(nullptr);
    cube->Release();
    flat->Release();
    ps->Release();
}

// Three refusals at creation: data that isn't a blob, a blob marked for another stage, and GLSL
// that doesn't compile.
TEST_F(ShaderTest, ABlobThatIsNotOneOrDoesNotCompileIsRefused) {
    IDirect3DPixelShader9* ps = nullptr;
    const DWORD garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(device->CreatePixelShader(garbage, &ps), D3DERR_INVALIDCALL);
    // Other tests here use this GLSL as a working pixel shader, so the stage mark is what is being
    // tried.
    auto wrongStage = MakeBlob(SHADER_STAGE_VERTEX, COLOR_PS);
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(wrongStage.data()), &ps),
              D3DERR_INVALIDCALL);
    // The stage is right this time, but the source names an undeclared identifier. The error must
    // come from creation and not wait for the first draw.
    auto broken = MakeBlob(SHADER_STAGE_PIXEL, "#version 450 core\nvoid main() { nonsense; }\n");
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(broken.data()), &ps),
              D3DERR_INVALIDCALL);
    // No refusal may leave a pointer behind, so there is nothing to release.
    EXPECT_EQ(ps, nullptr);
}

} // namespace
} // namespace d3d9test
