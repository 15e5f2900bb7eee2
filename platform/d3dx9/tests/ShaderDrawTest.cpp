// Shaders compiled by D3DXCompileShader, drawn by the OpenGL device with constants set by the
// registers of their constant tables: the matrix registers, explicit and packed constants, a sampler
// register, the pixel centres and a vertex shader with the fixed-function pixel stages.

#include "platform/d3d9/tests/D3D9Fixture.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "platform/d3dx9/D3DX9Shader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace d3d9;
using d3dx::D3DXCompileShader;
using d3dx::D3DXCONSTANT_DESC;
using d3dx::D3DXCONSTANTTABLE_DESC;
using d3dx::D3DXMATRIX;
using d3dx::ID3DXBuffer;
using d3dx::ID3DXConstantTable;

// Passes the interpolated vertex colour through unchanged, so in the tests that use it the pixels
// show which vertices or quads reached them, without any constant or texture.
const char* const COLOUR_PS = R"(
float4 main(float4 colour : COLOR0) : COLOR0 { return colour; }
)";

// Pixel coordinates through a vertex shader, as the engine draws its screen quads.
const char* const SCREEN_VS = R"(
float4 ScreenToClip; // (2 / width, -2 / height, -1, 1)
struct Output {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};
Output main(float4 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
    Output o;
    o.position = float4(position.xy * ScreenToClip.xy + ScreenToClip.zw, position.z, 1);
    o.colour = colour;
    o.uv = uv;
    return o;
}
)";

// The fixture's vertex layout with an untransformed position, for the vertex shaders.
const D3DVERTEXELEMENT9 SCREEN_ELEMENTS[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// Opaque, because pixels are compared as whole DWORDs, alpha byte included.
constexpr DWORD BLACK = 0xFF000000u;
// Texels of the 2 x 2 test texture: top-left, top-right, bottom-left, bottom-right.
constexpr DWORD TEXELS[4] = {0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};

// Compiles HLSL, turns the code into device shaders and keeps what it creates until the test ends.
// Byte code buffers are released as soon as the shader exists; tables, shaders, declarations and
// textures go into owned_ and live until TearDown, so tests may use the returned pointers freely
// and must not release them.
class ShaderDrawTest : public d3d9test::DeviceFixture {
protected:
    // Undoes the bindings first, then drops the test's references, and leaves the base class's
    // teardown to the end because the unbinding calls still need the device.
    void TearDown() override {
        // The pointer is checked because TearDown also runs after a set-up that stopped before a
        // device existed.
        if (device != nullptr) {
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetTexture(0, nullptr);
            device->SetTexture(1, nullptr);
            // Tests replace the declaration by their own, which is about to be released, so the
            // fixture's is put back.
            device->SetVertexDeclaration(tvertex);
        }
        for (IUnknown* object : owned_) {
            object->Release();
        }
        owned_.clear();
        DeviceFixture::TearDown();
    }

    // The compiled code of source, or null after a failed expectation showing the messages. The
    // table, when asked for, is released with the fixture.
    ID3DXBuffer* Compile(const char* source, const char* profile, ID3DXConstantTable** table,
                         DWORD flags = 0) {
        // The entry point is always "main", so every source given to the helpers has to define it.
        // The returned buffer belongs to the caller, unlike the table.
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCompileShader(source, UINT(std::strlen(source)), nullptr, nullptr, "main", profile,
                                       flags, &code, &errors, table);
        // The text is copied out before the buffer is released, since the expectation below prints
        // it afterwards. A compilation without messages gives an empty string.
        std::string messages = errors != nullptr ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        if (errors != nullptr) {
            errors->Release();
        }
        // An EXPECT rather than an ASSERT, which Google Test allows only in functions returning
        // void.
        EXPECT_EQ(hr, S_OK) << messages;
        // The table is taken over whatever the result was, so even a failed compilation that
        // produced one has it released.
        if (table != nullptr && *table != nullptr) {
            owned_.push_back(*table);
        }
        return code;
    }

    // Compiles, creates and registers the shader in one go. The result is null when either the
    // compilation or the creation failed, both already reported, so callers check it before
    // drawing. Passing no table suits shaders without constants to set.
    IDirect3DVertexShader9* VertexShader(const char* source, ID3DXConstantTable** table = nullptr,
                                         const char* profile = "vs_2_0") {
        IDirect3DVertexShader9* shader = nullptr;
        if (ID3DXBuffer* code = Compile(source, profile, table)) {
            EXPECT_EQ(
                device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader),
                D3D_OK);
            // Compile hands over the buffer, so it is released here on success and on failure of
            // the creation alike.
            code->Release();
            Own(shader);
        }
        return shader;
    }

    // Works as VertexShader does, with compiler flags in addition, which the table-driven test
    // uses to select row-major matrix packing.
    IDirect3DPixelShader9* PixelShader(const char* source, ID3DXConstantTable** table = nullptr,
                                       const char* profile = "ps_2_0", DWORD flags = 0) {
        IDirect3DPixelShader9* shader = nullptr;
        if (ID3DXBuffer* code = Compile(source, profile, table, flags)) {
            EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader),
                      D3D_OK);
            code->Release();
            Own(shader);
        }
        return shader;
    }

    // The table's description of the named constant; its registers are what the engine sets.
    static D3DXCONSTANT_DESC Constant(ID3DXConstantTable* table, const char* name) {
        // Walks the top-level constants by index and compares names. When nothing matches, the
        // test is marked as failed but goes on with a zeroed description, whose RegisterIndex is
        // 0.
        D3DXCONSTANTTABLE_DESC desc{};
        table->GetDesc(&desc);
        for (UINT i = 0; i < desc.Constants; ++i) {
            D3DXCONSTANT_DESC constant{};
            // In and out: on entry the number of descriptions the destination can hold, here one.
            UINT count = 1;
            if (table->GetConstantDesc(table->GetConstant(nullptr, i), &constant, &count) == D3D_OK &&
                std::strcmp(constant.Name, name) == 0) {
                return constant;
            }
        }
        ADD_FAILURE() << "no constant " << name;
        return {};
    }

    // The element array must end with D3DDECL_END(), as that is the sole mark of its length. A
    // failed creation is reported and returns null.
    IDirect3DVertexDeclaration9* Declaration(const D3DVERTEXELEMENT9* elements) {
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        Own(declaration);
        return declaration;
    }

    // The 2 x 2 texture of TEXELS.
    IDirect3DTexture9* Texture() {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
                  D3D_OK);
        if (texture == nullptr) {
            return nullptr;
        }
        Own(texture);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < 2; ++y) {
            // Rows are placed by the pitch, which may exceed the 8 bytes of two 4-byte texels. Row
            // 1 starts at pBits + Pitch and takes TEXELS[2] and TEXELS[3].
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &TEXELS[2 * y], 8);
        }
        texture->UnlockRect(0);
        return texture;
    }

    // A 1 x 1 texture of one colour.
    IDirect3DTexture9* Flat(DWORD colour) {
        // With a single texel the sampled colour does not depend on the coordinates, so a pixel
        // tells which stage was read and nothing else.
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
                  D3D_OK);
        if (texture == nullptr) {
            return nullptr;
        }
        Own(texture);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        std::memcpy(locked.pBits, &colour, 4);
        texture->UnlockRect(0);
        return texture;
    }

    // Sets the screen vertex shader with its ScreenToClip constant for the 8 x 8 target.
    void UseScreenShader() {
        // Covers the vertex side only; the test chooses a pixel shader or leaves the
        // fixed-function stages in place. The table is needed to find the register the compiler
        // gave the constant.
        ID3DXConstantTable* table = nullptr;
        IDirect3DVertexShader9* vs = VertexShader(SCREEN_VS, &table);
        ASSERT_NE(vs, nullptr);
        // On the 8 x 8 target this is (0.25, -0.25, -1, 1): pixel (4, 0) becomes clip (0, 1), the
        // middle of the top edge. The y scale is negative because pixel rows count downwards while
        // clip y points up.
        const float screenToClip[4] = {2.0f / WIDTH, -2.0f / HEIGHT, -1.0f, 1.0f};
        device->SetVertexShaderConstantF(Constant(table, "ScreenToClip").RegisterIndex, screenToClip, 1);
        device->SetVertexDeclaration(Declaration(SCREEN_ELEMENTS));
        device->SetVertexShader(vs);
    }

    // A whole target of one colour, the starting point for expectations that are compared with the
    // read-back as a vector.
    static std::vector<DWORD> Filled(DWORD colour) { return std::vector<DWORD>(WIDTH * HEIGHT, colour); }

    // Rows follow one another from the top without padding: (2, 5) is index 5 * 8 + 2 = 42. The
    // coordinates are not checked, so they must lie inside the target.
    static DWORD& At(std::vector<DWORD>& pixels, UINT x, UINT y) { return pixels[y * WIDTH + x]; }

    // Takes over the caller's reference without adding one, so an object must be passed once only.
    // Null is ignored, which lets callers hand over the result of a failed creation.
    void Own(IUnknown* object) {
        if (object != nullptr) {
            owned_.push_back(object);
        }
    }

    // One reference per entry, released in order of insertion by TearDown.
    std::vector<IUnknown*> owned_;
};

// The engine keeps matrices transposed for shader constants and uploads them row by row, so register
// c(k) holds column k of its row-vector matrix. Under the default column-major packing register c(k)
// is column k of the HLSL float4x4, and mul(v, M) takes the dot product of v with each column: the
// shader computes v * M as the engine does.
TEST_F(ShaderDrawTest, MatrixRegistersTransformRowVectorsAsTheEngineUploadsThem) {
    // The position is a row vector on the left of mul, which is what makes each output component a
    // dot product with one register.
    const char* source = R"(
float4x4 WorldViewProj;
struct Output {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
Output main(float3 position : POSITION, float4 colour : COLOR0) {
    Output o;
    o.position = mul(float4(position, 1), WorldViewProj);
    o.colour = colour;
    return o;
}
)";
    ID3DXConstantTable* table = nullptr;
    IDirect3DVertexShader9* vs = VertexShader(source, &table);
    IDirect3DPixelShader9* ps = PixelShader(COLOUR_PS);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    D3DXCONSTANT_DESC wvp = Constant(table, "WorldViewProj");
    // All four columns are used, the last one for w, so the constant must span four registers for
    // the upload below.
    EXPECT_EQ(wvp.RegisterCount, 4u);

    // Model x goes 2 pixels down, model y 3 pixels right, the origin to the pixel centre (2, 5): clip
    // x = 0.75 y - 0.5, clip y = -0.5 x - 0.25 on the 8 x 8 target.
    const D3DXMATRIX engine(0.0f, -0.5f, 0.0f, 0.0f, //
                            0.75f, 0.0f, 0.0f, 0.0f, //
                            0.0f, 0.0f, 1.0f, 0.0f,  //
                            -0.5f, -0.25f, 0.5f, 1.0f);
    D3DXMATRIX registers;
    // After the transpose c0 is (0, 0.75, 0, -0.5), the engine matrix's first column. For the
    // point (0, 1, 0, 1) its dot product is 0.25, so clip x = 0.25 and pixel x = (0.25 + 1) * 4 =
    // 5.
    d3dx::D3DXMatrixTranspose(&registers, &engine);
    // The sixteen floats of the matrix lie in a row in memory, so one call fills four registers
    // from the first element.
    device->SetVertexShaderConstantF(wvp.RegisterIndex, &registers.m[0][0], 4);

    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END(),
    };
    // The members match the offsets in elements: three floats fill 12 bytes, the colour follows at
    // 12, and the stride is 16.
    struct Vertex {
        float x, y, z;
        D3DCOLOR colour;
    };
    // The origin shows the translation, the other two points one model axis each, and the colours
    // tell them apart. Uploaded without the transpose, the origin would land on clip (0, 0), pixel
    // (4, 4), instead of (2, 5).
    const Vertex points[3] = {{0, 0, 0, 0xFFFF0000u}, {1, 0, 0, 0xFF00FF00u}, {0, 1, 0, 0xFF0000FFu}};
    device->SetVertexDeclaration(Declaration(elements));
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 3, points, sizeof(Vertex)), D3D_OK);

    // The whole target is compared, so a point that is missing, displaced or larger than one pixel
    // fails the test.
    std::vector<DWORD> expected = Filled(BLACK);
    At(expected, 2, 5) = 0xFFFF0000u;
    At(expected, 2, 7) = 0xFF00FF00u;
    At(expected, 5, 5) = 0xFF0000FFu;
    EXPECT_EQ(ReadBackBuffer(), expected);
}

// Every constant takes whole registers: the packed scalar c0 and vector c1, the explicit one c5.
TEST_F(ShaderDrawTest, PixelConstantsAreReadFromTheirRegisters) {
    // Scale and Base have no register of their own choosing and are placed by the compiler, while
    // Tint is pinned with a gap before it.
    const char* source = R"(
float Scale;
float4 Base;
float4 Tint : register(c5);
float4 main() : COLOR0 { return Base * Scale + Tint; }
)";
    ID3DXConstantTable* table = nullptr;
    IDirect3DPixelShader9* ps = PixelShader(source, &table);
    ASSERT_NE(ps, nullptr);
    D3DXCONSTANT_DESC scale = Constant(table, "Scale");
    D3DXCONSTANT_DESC base = Constant(table, "Base");
    D3DXCONSTANT_DESC tint = Constant(table, "Tint");
    EXPECT_EQ(scale.RegisterIndex, 0u);
    EXPECT_EQ(base.RegisterIndex, 1u);
    EXPECT_EQ(tint.RegisterIndex, 5u);

    // Registers the shader must not read hold a colour of their own.
    std::vector<float> other(4 * 8, 0.9f);
    device->SetPixelShaderConstantF(0, other.data(), 8);
    // The scalar is read from x. Base then contributes 0.2 to red only, and Tint supplies green,
    // blue and alpha, so every constant leaves a visible trace.
    const float scaleValue[4] = {0.2f, 0.0f, 0.0f, 0.0f};
    const float baseValue[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    const float tintValue[4] = {0.0f, 0.4f, 0.6f, 1.0f};
    device->SetPixelShaderConstantF(scale.RegisterIndex, scaleValue, 1);
    device->SetPixelShaderConstantF(base.RegisterIndex, baseValue, 1);
    device->SetPixelShaderConstantF(tint.RegisterIndex, tintValue, 1);
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(FullQuad(0xFFFFFFFFu), D3D_OK);
    // 1 * 0.2 + 0 = 0.2 gives 51 = 0x33, 0.4 gives 102 = 0x66, 0.6 gives 153 = 0x99, and alpha 1
    // gives 0xFF.
    EXPECT_EQ(ReadBackBuffer(), Filled(0xFF336699u));
}

// A sampler at register(s1) reads the texture of stage 1, not stage 0's, top row at v = 0.
TEST_F(ShaderDrawTest, SamplerRegisterReadsTheTextureOfItsStage) {
    const char* source = R"(
sampler2D Detail : register(s1);
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Detail, uv); }
)";
    ID3DXConstantTable* table = nullptr;
    IDirect3DPixelShader9* ps = PixelShader(source, &table);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(Constant(table, "Detail").RegisterIndex, 1u);
    // This grey is none of the colours in TEXELS, so sampling stage 0 by mistake cannot pass.
    device->SetTexture(0, Flat(0xFF808080u));
    device->SetTexture(1, Texture());
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(FullQuad(0xFFFFFFFFu), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    // One pixel from each quadrant, away from the middle where the texels meet. Together the four
    // also show a flipped or transposed image.
    EXPECT_EQ(At(pixels, 1, 1), TEXELS[0]);
    EXPECT_EQ(At(pixels, 6, 1), TEXELS[1]);
    EXPECT_EQ(At(pixels, 1, 6), TEXELS[2]);
    EXPECT_EQ(At(pixels, 6, 6), TEXELS[3]);
}

// Pixel centres lie on integer coordinates through a vertex shader too: edges half a pixel before
// and after cover exactly the pixels between them.
TEST_F(ShaderDrawTest, ScreenQuadThroughAVertexShaderCoversExactlyItsPixels) {
    UseScreenShader();
    IDirect3DPixelShader9* ps = PixelShader(COLOUR_PS);
    ASSERT_NE(ps, nullptr);
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // Columns 2 to 4 lie between 1.5 and 4.5 and rows 1 to 3 between 0.5 and 3.5, which makes nine
    // pixels. With the edges midway between centres, no pixel depends on a tie-breaking rule.
    ASSERT_EQ(Quad(1.5f, 0.5f, 4.5f, 3.5f, 0xFFFFFFFFu), D3D_OK);
    std::vector<DWORD> expected = Filled(BLACK);
    for (UINT y = 1; y < 4; ++y) {
        for (UINT x = 2; x < 5; ++x) {
            At(expected, x, y) = 0xFFFFFFFFu;
        }
    }
    EXPECT_EQ(ReadBackBuffer(), expected);
}

// The fixed-function stages modulate the texture by the vertex shader's COLOR0 at its TEXCOORD0.
TEST_F(ShaderDrawTest, VertexShaderFeedsTheFixedFunctionPixelStages) {
    // No pixel shader is set in this test, so the texture stages configured below produce the
    // colour.
    UseScreenShader();
    device->SetTexture(0, Texture());
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Stage 0 takes coordinate set 0, the one the vertex shader writes as TEXCOORD0.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(FullQuad(0xFF336699u), D3D_OK);
    std::vector<DWORD> pixels = ReadBackBuffer();
    // White keeps the diffuse colour 0x336699 whole, while the red, green and blue texels each
    // keep just their own channel: 0x33, 0x66 and 0x99. Distinct channel values show a swapped
    // channel as well as a wrong texel.
    EXPECT_EQ(At(pixels, 1, 1), 0xFF336699u);
    EXPECT_EQ(At(pixels, 6, 1), 0xFF330000u);
    EXPECT_EQ(At(pixels, 1, 6), 0xFF006600u);
    EXPECT_EQ(At(pixels, 6, 6), 0xFF000099u);
}

// The alpha test compares the COLOR0 alpha that the compiled pixel shader writes.
TEST_F(ShaderDrawTest, AlphaTestAppliesToTheCompiledShadersColour) {
    IDirect3DPixelShader9* ps = PixelShader(COLOUR_PS);
    ASSERT_NE(ps, nullptr);
    device->SetPixelShader(ps);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // The two quads use 0x80 and 0x81, the values on either side of the strict comparison, so an
    // alpha that is off by one step changes the outcome.
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 7.5f, 0x80FF0000u), D3D_OK); // equal: discarded
    ASSERT_EQ(Quad(3.5f, -0.5f, 7.5f, 7.5f, 0x8100FF00u), D3D_OK);  // greater: kept
    std::vector<DWORD> pixels = ReadBackBuffer();
    // The left half still shows the clear colour because its pixels were discarded rather than
    // drawn.
    EXPECT_EQ(At(pixels, 1, 1), BLACK);
    EXPECT_EQ(At(pixels, 6, 1), 0xFF00FF00u);
}

} // namespace

namespace {

// The handle of "Name", "Name[k]" or "Name[k].member" in a table; null when there is none.
d3dx::D3DXHANDLE Resolve(ID3DXConstantTable* table, const std::string& path) {
    // Without a bracket find returns npos, and substr(0, npos) then yields the whole path as the
    // top-level name.
    std::size_t bracket = path.find('[');
    std::string top = path.substr(0, bracket);
    D3DXCONSTANTTABLE_DESC desc{};
    table->GetDesc(&desc);
    d3dx::D3DXHANDLE handle = nullptr;
    // The condition on handle ends the search at the first match, so later constants are not
    // examined.
    for (UINT i = 0; i < desc.Constants && handle == nullptr; ++i) {
        D3DXCONSTANT_DESC d{};
        UINT n = 1;
        d3dx::D3DXHANDLE h = table->GetConstant(nullptr, i);
        if (table->GetConstantDesc(h, &d, &n) == D3D_OK && top == d.Name) {
            handle = h;
        }
    }
    if (handle == nullptr || bracket == std::string::npos) {
        return handle;
    }
    // std::stoul stops at the first character that is no digit: for "Lights[1].colour" it reads
    // "1].colour" and returns 1. A digit must follow the bracket, or it throws.
    handle = table->GetConstantElement(handle, UINT(std::stoul(path.substr(bracket + 1))));
    std::size_t dot = path.find('.');
    if (handle == nullptr || dot == std::string::npos) {
        return handle;
    }
    // The loop needs no member count: it ends at the matching name, or returns null when the table
    // has no further member to give.
    for (UINT m = 0;; ++m) {
        d3dx::D3DXHANDLE member = table->GetConstant(handle, m);
        D3DXCONSTANT_DESC d{};
        UINT n = 1;
        if (member == nullptr || table->GetConstantDesc(member, &d, &n) != D3D_OK) {
            return nullptr;
        }
        if (path.substr(dot + 1) == d.Name) {
            return member;
        }
    }
}

// One row of the table-driven test below: a shader, what to compile it with, the constants to
// upload and the colour it must draw.
struct PixelCase {
    const char* what;
    const char* profile;
    const char* source;
    // The path is spelled as the table names the constant, so the entry point's uniform Tint is
    // "$Tint". Values come in fours, since the upload derives the register count from size / 4; a
    // scalar still brings four floats.
    std::vector<std::pair<const char*, std::vector<float>>> constants; // by table path, whole registers
    // The column and row differ, so shaders that read the pixel position also show swapped axes: 3
    // * 16 = 48 = 0x30 in red and 5 * 16 = 80 = 0x50 in green.
    DWORD expected;                                                    // at pixel (3, 5)
    // Last and defaulted, so rows that need no compiler flags can leave it out.
    DWORD flags = 0;
};

// Small pixel shaders of the kinds the platform's compiler takes, drawn over the 8 x 8 target with
// their constants set at the registers of their tables. Stage 0 and 1 hold a flat texture each.
TEST_F(ShaderDrawTest, ShadersAsThePlatformCompilesThemDrawTheirPixels) {
    // Many rows aim at 0xFF336699, that is (0.2, 0.4, 0.6, 1). In the row-major one, (1, 0, 0, 0)
    // picks row 0, which is register c0 whole; column-major packing would give (0.2, 0, 0, 0). In
    // the structure one, (0.4, 0.8, 1.2) * 0.5 gives the colour, and the 9.0 values fill
    // components that must not be read. A scalar output is expected in red, with green and blue 0
    // and alpha 1.
    const PixelCase cases[] = {
        {"effect syntax around a sampler of register s1",
         "ps_2_0",
         R"(
texture DetailTexture;
sampler Detail : register(s1) = sampler_state { Texture = <DetailTexture>; MipFilter = None; };
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Detail, uv); }
technique Plain { pass P0 { PixelShader = compile ps_2_0 main(); } }
)",
         {},
         0xFF336699u},
        {"const globals read their registers",
         "ps_2_0",
         R"(
const float4 A;
uniform const float4 B;
float4 main() : COLOR { return A + B; }
)",
         {{"A", {0.2f, 0.0f, 0.6f, 0.5f}}, {"B", {0.0f, 0.4f, 0.0f, 0.5f}}},
         0xFF336699u},
        {"flat array initialiser",
         "ps_2_0",
         R"(
static const float4 Levels[2] = { 0, 0, 0, 0, 0.2, 0.4, 0.6, 1 };
float4 main() : COLOR { return Levels[1]; }
)",
         {},
         0xFF336699u},
        {"bool constant in a float register before the next constant",
         "ps_2_0",
         R"(
bool Enabled;
float4 Colour;
float4 main() : COLOR { return Enabled ? Colour : float4(1, 1, 1, 1); }
)",
         {{"Enabled", {1.0f, 0.0f, 0.0f, 0.0f}}, {"Colour", {0.2f, 0.4f, 0.6f, 1.0f}}},
         0xFF336699u},
        {"row-major packing: a register per row",
         "ps_2_0",
         R"(
float4x4 M;
float4 main() : COLOR { return mul(float4(1, 0, 0, 0), M); }
)",
         {{"M", {0.2f, 0.4f, 0.6f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
         0xFF336699u,
         d3dx::D3DXSHADER_PACKMATRIX_ROWMAJOR},
        {"structure members at their registers",
         "ps_2_0",
         R"(
struct Light { float3 colour; float scale; };
Light Lights[2];
float4 main() : COLOR { return float4(Lights[1].colour * Lights[1].scale, 1); }
)",
         {{"Lights[1].colour", {0.4f, 0.8f, 1.2f, 9.0f}}, {"Lights[1].scale", {0.5f, 9.0f, 9.0f, 9.0f}}},
         0xFF336699u},
        {"entry-point uniform parameter",
         "ps_2_0",
         R"(
float4 main(uniform float4 Tint) : COLOR { return Tint; }
)",
         {{"$Tint", {0.2f, 0.4f, 0.6f, 1.0f}}},
         0xFF336699u},
        {"untyped sampler read by tex2D",
         "ps_2_0",
         R"(
sampler Base;
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Base, uv); }
)",
         {},
         0xFF808080u},
        {"pixel position on integer coordinates from the top",
         "ps_3_0",
         R"(
float4 main(float2 p : VPOS) : COLOR { return float4(p * 16 / 255, 0, 1); }
)",
         {},
         0xFF305000u},
        {"pixel position of an in float4 parameter",
         "ps_3_0",
         R"(
float4 main(in float4 p : VPOS) : COLOR { return float4(p.xy * 16 / 255, 0, 1); }
)",
         {},
         0xFF305000u},
        {"pixel position of an in float parameter",
         "ps_3_0",
         R"(
float4 main(in float x : VPOS) : COLOR { return float4(x * 16 / 255, 0, 0, 1); }
)",
         {},
         0xFF300000u},
        {"float3 colour output",
         "ps_2_0",
         R"(
float3 main() : COLOR0 { return float3(0.2, 0.4, 0.6); }
)",
         {},
         0xFF336699u},
        {"float colour output",
         "ps_2_0",
         R"(
float main() : COLOR0 { return 0.4; }
)",
         {},
         0xFF660000u},
    };
    // The two stages differ, so the sampler pinned to s1 must show 0x336699 and the one without a
    // register must show the grey of stage 0.
    device->SetTexture(0, Flat(0xFF808080u));
    device->SetTexture(1, Flat(0xFF336699u));
    // The alpha test reads the alpha of every shader's colour, widened ones included.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        ID3DXConstantTable* table = nullptr;
        IDirect3DPixelShader9* ps = PixelShader(c.source, &table, c.profile, c.flags);
        // The helper has already recorded the failure, so the remaining cases still run.
        if (ps == nullptr) {
            continue;
        }
        // Registers the shader must not read hold a colour of their own.
        std::vector<float> other(4 * 32, 0.9f);
        device->SetPixelShaderConstantF(0, other.data(), 32);
        for (const auto& [path, values] : c.constants) {
            d3dx::D3DXHANDLE handle = Resolve(table, path);
            D3DXCONSTANT_DESC d{};
            UINT n = 1;
            // Unlike a shader that does not compile, a path that cannot be described ends the
            // whole test, and the message names it.
            ASSERT_EQ(table->GetConstantDesc(handle, &d, &n), D3D_OK) << path;
            // The register count comes from the data: the 16 floats of M fill four registers, four
            // floats fill one.
            device->SetPixelShaderConstantF(d.RegisterIndex, values.data(), UINT(values.size() / 4));
        }
        device->SetPixelShader(ps);
        // Clearing per case keeps an earlier case's colour from passing for this one when nothing
        // is drawn or the alpha test discards the pixel.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        ASSERT_EQ(FullQuad(0xFFFFFFFFu), D3D_OK);
        std::vector<DWORD> pixels = ReadBackBuffer();
        EXPECT_EQ(At(pixels, 3, 5), c.expected);
    }
}

// VFACE is positive for the faces the device takes as front faces (clockwise on the screen).
TEST_F(ShaderDrawTest, FaceInputTellsFrontFromBack) {
    // The two outcomes are distinct colours, both different from the clear colour, so a face that
    // was not drawn at all cannot be taken for either.
    IDirect3DPixelShader9* ps = PixelShader(R"(
float4 main(float face : VFACE) : COLOR { return face > 0 ? float4(0, 1, 0, 1) : float4(1, 0, 0, 1); }
)",
                                            nullptr, "ps_3_0");
    ASSERT_NE(ps, nullptr);
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 7.5f, 0xFFFFFFFFu), D3D_OK); // clockwise
    // Exchanging left and right reverses the winding while covering the right half of the target.
    // The quad has to survive culling, as otherwise pixel (6, 1) would stay black.
    ASSERT_EQ(Quad(7.5f, -0.5f, 3.5f, 7.5f, 0xFFFFFFFFu), D3D_OK);  // mirrored
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 1, 1), 0xFF00FF00u);
    EXPECT_EQ(At(pixels, 6, 1), 0xFFFF0000u);
}

// The DEPTH output replaces the depth of the vertices in the depth test.
TEST_F(ShaderDrawTest, DepthOutputIsTheDepthTested) {
    // Writes 0.25 whatever depth the vertices carry, which lets a second quad reveal which of the
    // two depths was stored.
    IDirect3DPixelShader9* depth = PixelShader(R"(
struct Output { float4 colour : COLOR0; float depth : DEPTH0; };
Output main() { Output o; o.colour = float4(1, 0, 0, 1); o.depth = 0.25; return o; }
)",
                                               nullptr, "ps_3_0");
    IDirect3DPixelShader9* plain = PixelShader(COLOUR_PS);
    ASSERT_NE(depth, nullptr);
    ASSERT_NE(plain, nullptr);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // The depth buffer starts at 1, so the first quad passes D3DCMP_LESS with either depth and the
    // second quad alone decides the result.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0);
    device->SetPixelShader(depth);
    ASSERT_EQ(FullQuad(0xFFFFFFFFu, 0.75f), D3D_OK);
    device->SetPixelShader(plain);
    // With 0.25 stored, 0.5 fails the comparison and red stays. Had the vertex depth 0.75 been
    // stored, 0.5 would pass and the pixel would be green.
    ASSERT_EQ(FullQuad(0xFF00FF00u, 0.5f), D3D_OK); // behind 0.25, in front of 0.75
    std::vector<DWORD> pixels = ReadBackBuffer();
    EXPECT_EQ(At(pixels, 3, 5), 0xFFFF0000u);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
}

// A float4x4 vertex input reads its four rows from four consecutive TEXCOORD elements.
TEST_F(ShaderDrawTest, MatrixVertexInputReadsFourElements) {
    // The matrix input carries the single semantic TEXCOORD1 and takes up TEXCOORD1 to TEXCOORD4,
    // so the declaration below has to supply all four indices.
    const char* source = R"(
struct Input {
    float3 position : POSITION;
    float4 colour : COLOR0;
    float4x4 world : TEXCOORD1;
};
struct Output {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
Output main(Input i) {
    Output o;
    o.position = mul(float4(i.position, 1), i.world);
    o.colour = i.colour;
    return o;
}
)";
    IDirect3DVertexShader9* vs = VertexShader(source);
    IDirect3DPixelShader9* ps = PixelShader(COLOUR_PS);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 32, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 2},
        {0, 48, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
        {0, 64, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 4},
        D3DDECL_END(),
    };
    // The sixteen floats start at offset 16 and form the four FLOAT4 elements at 16, 32, 48 and
    // 64, giving a stride of 80 bytes.
    struct Vertex {
        float x, y, z;
        D3DCOLOR colour;
        float world[16];
    };
    // Every row counts: (1, 1, 1, 1) times the rows lands on clip (-0.5, -0.25), the pixel centre (2, 5).
    const Vertex point = {
        1, 1, 1, 0xFF336699u, {0.25f, 0, 0, 0, 0, -0.25f, 0, 0, 0, 0, 0.5f, 0, -0.75f, 0, 0, 1}};
    device->SetVertexDeclaration(Declaration(elements));
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(Vertex)), D3D_OK);
    std::vector<DWORD> expected = Filled(BLACK);
    At(expected, 2, 5) = 0xFF336699u;
    EXPECT_EQ(ReadBackBuffer(), expected);
}

// Below 3.0 the pixel shader's colour is fogged afterwards: by the vertex shader's FOG output, or by
// the table fog of the pixel's depth; 3.0 shaders fog themselves.
TEST_F(ShaderDrawTest, FogIsAppliedAfterPixelShadersBelowThreeZero) {
    // Writes a constant factor of 0.25, meaning a quarter of the shader's colour and three
    // quarters of the fog colour. It is distinct from the half that the table fog gives, so the
    // result shows which source was used.
    const char* const FOG_VS = R"(
float4 ScreenToClip;
struct Output {
    float4 position : POSITION;
    float fog : FOG;
};
Output main(float4 position : POSITION) {
    Output o;
    o.position = float4(position.xy * ScreenToClip.xy + ScreenToClip.zw, position.z, 1);
    o.fog = 0.25;
    return o;
}
)";
    const char* const RED_PS = "float4 main() : COLOR0 { return float4(1, 0, 0, 1); }";
    struct Case {
        const char* name;
        const char* vs;
        const char* vsProfile;
        const char* psProfile;
        bool fog;
        DWORD table;
        DWORD expected; // red fogged towards blue
    };
    // With factor 0.25, red is 63.75 or about 0x40 and blue 191.25 or about 0xBF. Linear table fog
    // gives (2 - 1) / (2 - 0) = 0.5, hence 0x80 in both, and takes precedence over the shader's
    // 0.25. SCREEN_VS writes no fog, which must leave the colour unfogged although fog is enabled.
    const Case cases[] = {
        {"vertex fog factor", FOG_VS, "vs_2_0", "ps_2_0", true, D3DFOG_NONE, 0xFF4000BFu},
        {"table fog of the depth", FOG_VS, "vs_2_0", "ps_2_0", true, D3DFOG_LINEAR, 0xFF800080u},
        {"fog off", FOG_VS, "vs_2_0", "ps_2_0", false, D3DFOG_NONE, 0xFFFF0000u},
        {"shader model 3", FOG_VS, "vs_3_0", "ps_3_0", true, D3DFOG_NONE, 0xFFFF0000u},
        {"no fog output", SCREEN_VS, "vs_2_0", "ps_2_0", true, D3DFOG_NONE, 0xFFFF0000u},
    };
    // One declaration serves both vertex shaders: FOG_VS reads the position alone and SCREEN_VS
    // the colour and coordinates too.
    device->SetVertexDeclaration(Declaration(SCREEN_ELEMENTS));
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
    // Fixed-function vertex fog stays off, leaving the shader's output and the table mode as the
    // sources under test.
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    const float start = 0.0f, end = 2.0f; // the depth w = 1 lies half way
    // SetRenderState takes a DWORD, so the float is passed by its bit pattern; a numeric
    // conversion would turn 2.0 into the integer 2.
    device->SetRenderState(D3DRS_FOGSTART, *reinterpret_cast<const DWORD*>(&start));
    device->SetRenderState(D3DRS_FOGEND, *reinterpret_cast<const DWORD*>(&end));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ID3DXConstantTable* table = nullptr;
        IDirect3DVertexShader9* vs = VertexShader(c.vs, &table, c.vsProfile);
        IDirect3DPixelShader9* ps = PixelShader(RED_PS, nullptr, c.psProfile);
        ASSERT_NE(vs, nullptr);
        ASSERT_NE(ps, nullptr);
        const float screenToClip[4] = {2.0f / WIDTH, -2.0f / HEIGHT, -1.0f, 1.0f};
        // Looked up anew for each case, because every compilation produces its own table and may
        // place the constant differently.
        device->SetVertexShaderConstantF(Constant(table, "ScreenToClip").RegisterIndex, screenToClip, 1);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        // Both fog states are set in every case, so none inherits the mode of the one before.
        device->SetRenderState(D3DRS_FOGENABLE, c.fog ? TRUE : FALSE);
        device->SetRenderState(D3DRS_FOGTABLEMODE, c.table);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        ASSERT_EQ(FullQuad(0xFFFFFFFFu), D3D_OK);
        DWORD pixel = ReadBackBuffer()[3 * WIDTH + 3];
        // The channels are compared one by one with a tolerance of 1, since values such as 127.5
        // may round either way. A difference between whole DWORDs would weigh the channels
        // unequally.
        for (int shift : {0, 8, 16, 24}) {
            EXPECT_NEAR(int((pixel >> shift) & 0xFF), int((c.expected >> shift) & 0xFF), 1)
                << std::hex << pixel;
        }
    }
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// The compiled shaders read their inputs at the pixel centres: a linear one-to-one copy keeps its texels.
TEST_F(ShaderDrawTest, LinearOneToOneCopyThroughShadersKeepsEveryTexel) {
    IDirect3DTexture9* texture = nullptr;
    // The texture has the size of the target, so a full quad maps one texel to one pixel.
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    Own(texture);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::vector<DWORD> texels(WIDTH * HEIGHT);
    for (UINT i = 0; i < WIDTH * HEIGHT; ++i) {
        UINT x = i % WIDTH, y = i / WIDTH;
        // Odd rows have full red and odd columns full green, so direct neighbours differ by a
        // whole channel and any blending shows. Blue varies with the position and peaks at 7 * 7 *
        // 4 = 196, which still fits its byte.
        texels[i] = 0xFF000000u | ((y % 2) * 0xFF0000u) | ((x % 2) * 0xFF00u) | (x * y * 4);
        // The pitch is in bytes and is divided by 4 to step in texels; texels itself stays tightly
        // packed for the comparison with the read-back.
        static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] = texels[i];
    }
    texture->UnlockRect(0);
    UseScreenShader();
    device->SetPixelShader(
        PixelShader("sampler2D S : register(s0);\n"
                    "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(S, uv); }"));
    device->SetTexture(0, texture);
    // Linear filtering is what makes the test sensitive: a sample half a texel off would mix two
    // neighbours, where point sampling could still pick the right one.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // No clear is needed before it, as the quad has to cover every pixel and the comparison takes
    // in the whole target.
    ASSERT_EQ(FullQuad(0xFFFFFFFFu), D3D_OK);
    EXPECT_EQ(ReadBackBuffer(), texels);
}

} // namespace
