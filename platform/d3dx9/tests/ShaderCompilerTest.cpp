/*
 * Feeds HLSL source to D3DXCompileShader and checks the result code, the messages, the constant
 * table and the shader blob read back from the code buffer. Most tests go through CompileInto,
 * which fills a Compiled; DescsOf then turns the table into a map by name, and ExpectValidGlsl has
 * glslang parse the generated GLSL. MapInclude stands in for the caller's include handler and
 * records how it is used. The register numbers expected follow from declaration order, type sizes
 * and explicit register bindings, so reordering or resizing a constant in a source string changes
 * them. One test skips the compiler and gives hand-built bytes to the table reader.
 */
#include "platform/d3dx9/D3DX9Local.h"
#include "platform/d3dx9/D3DX9Shader.h"
#include "platform/d3dx9/tests/D3DXTestSupport.h"
#include "platform/shader/ShaderBlob.h"

#include <cstring>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace d3dx;

namespace {

// The outcome of one compile. It owns a reference to the table and drops it in the destructor, so
// it is handed around by reference: a copy would release the same table twice. hr starts as a
// failure so that an object never compiled into cannot pass for a success.
struct Compiled {
    HRESULT hr = d3d9::E_FAIL;
    std::string errors;
    d3d9::ShaderBlob blob;
    ID3DXConstantTable* table = nullptr;

    ~Compiled() {
        if (table != nullptr) {
            table->Release();
        }
    }
};

// Compiles the entry point "main" and moves the results into out. The code and error buffers are
// copied and released here, while the table reference passes to out. Call it once per Compiled,
// because a second call would overwrite the table pointer without releasing the first table.
void CompileInto(Compiled& out, const std::string& source, const char* profile,
                 const std::vector<D3DXMACRO>& macros = {}, ID3DXInclude* include = nullptr,
                 DWORD flags = 0) {
    std::vector<D3DXMACRO> defines = macros;
    // D3DXMACRO arrays carry no count; a pair of null pointers marks the end, even when there are
    // no macros.
    defines.push_back({nullptr, nullptr});
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The length counts a closing zero byte, as the engine passes it.
    out.hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size() + 1), defines.data(), include,
                               "main", profile, flags, &code, &errors, &out.table);
    // Messages are taken whatever hr says, since a successful compile may also leave text, and
    // some tests check that it does not.
    if (errors != nullptr) {
        out.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    if (code != nullptr) {
        EXPECT_TRUE(d3d9::ShaderBlob::Deserialize(code->GetBufferPointer(), code->GetBufferSize(), out.blob));
        code->Release();
    }
}

// A copy of the D3DXCONSTANT_DESC fields that the tests compare. The name is held as a string, so
// it does not depend on the table staying alive. DescsOf fills the fields by position, so their
// order here has to match its initialiser.
struct Desc {
    std::string name;
    D3DXREGISTER_SET set;
    UINT index;
    UINT count;
    D3DXPARAMETER_CLASS parameterClass;
    D3DXPARAMETER_TYPE type;
    UINT rows;
    UINT columns;
    UINT elements;
};

// Lists the top-level constants only, by asking for each index under a null parent. Array elements
// and structure members have to be fetched through their parent's handle. If a name occurred
// twice, the later entry would replace the earlier and the map would come out smaller than
// td.Constants.
std::map<std::string, Desc> DescsOf(ID3DXConstantTable* table) {
    std::map<std::string, Desc> out;
    D3DXCONSTANTTABLE_DESC td{};
    EXPECT_EQ(table->GetDesc(&td), d3d9::D3D_OK);
    for (UINT i = 0; i < td.Constants; ++i) {
        D3DXHANDLE h = table->GetConstant(nullptr, i);
        D3DXCONSTANT_DESC d[4];
        // n goes in as the capacity of d and comes back as the number of descriptions written;
        // with room for four, an answer of 1 is a real result and not just the limit.
        UINT n = 4;
        EXPECT_EQ(table->GetConstantDesc(h, d, &n), d3d9::D3D_OK);
        EXPECT_EQ(n, 1u);
        out[d[0].Name] = {d[0].Name, d[0].RegisterSet, d[0].RegisterIndex, d[0].RegisterCount, d[0].Class,
                          d[0].Type, d[0].Rows,        d[0].Columns,       d[0].Elements};
    }
    return out;
}

// The GLSL of a blob must compile as GLSL 4.50 core.
void ExpectValidGlsl(const d3d9::ShaderBlob& blob) {
    // The static makes glslang start up once per process, at the first call, however many tests
    // use this helper.
    static bool initialised = glslang::InitializeProcess();
    // In a helper a failed ASSERT returns from the helper alone; the calling test carries on.
    ASSERT_TRUE(initialised);
    // Every stage other than vertex is parsed as a fragment shader.
    EShLanguage stage = blob.stage == d3d9::SHADER_STAGE_VERTEX ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(stage);
    const char* text = blob.glsl.c_str();
    shader.setStrings(&text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientOpenGL, 450);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    // No SPIR-V is asked for: parsing against the OpenGL 4.50 rules is the whole check.
    shader.setEnvTarget(glslang::EShTargetNone, glslang::EShTargetSpv_1_0);
    EXPECT_TRUE(shader.parse(GetDefaultResources(), 450, false, EShMsgDefault)) << shader.getInfoLog() << "\n"
                                                                                << blob.glsl;
}

// Shared by three tests, two of which spell out its register numbers. Adding, removing or
// reordering a declaration that main reads moves those numbers.
const char* const PIXEL_SOURCE = R"(
float Alpha;
float Beta;                       // never read: left out
float4 Tint : register(c6);
float4x3 Bones[2];
float4x4 Transform;
sampler2D Base : register(s2);
samplerCUBE Environment;
sampler2D Unused;
float4 main(float2 uv : TEXCOORD0, float4 colour : COLOR0) : COLOR
{
    float4 c = tex2D(Base, uv) * texCUBE(Environment, float3(uv, 1)) * colour * Alpha + Tint;
    c.xyz += mul(float4(uv, 0, 1), Bones[1]);
    return c + mul(float4(uv, 1, 1), Transform);
}
)";

TEST(ShaderCompilerTest, PixelShaderGetsTheRegistersOfTheDirect3D9Rules) {
    Compiled out;
    CompileInto(out, PIXEL_SOURCE, "ps_2_0");
    ASSERT_EQ(out.hr, d3d9::S_OK) << out.errors;
    ASSERT_NE(out.table, nullptr);

    auto descs = DescsOf(out.table);
    // Eight globals are declared; Beta and Unused are not read by main, so they get neither a
    // table entry nor a register.
    ASSERT_EQ(descs.size(), 6u);
    EXPECT_EQ(descs.count("Beta"), 0u);
    EXPECT_EQ(descs.count("Unused"), 0u);
    struct Expected {
        const char* name;
        D3DXREGISTER_SET set;
        UINT index, count;
        D3DXPARAMETER_CLASS parameterClass;
        D3DXPARAMETER_TYPE type;
        UINT rows, columns, elements;
    };
    // Tint keeps c6; the rest are packed in declaration order around it; a float4x3 takes three
    // registers per element, a float4x4 four.
    const Expected expected[] = {
        {"Alpha", D3DXRS_FLOAT4, 0, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1},
        {"Tint", D3DXRS_FLOAT4, 6, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 1},
        {"Bones", D3DXRS_FLOAT4, 7, 6, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 3, 2},
        {"Transform", D3DXRS_FLOAT4, 1, 4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 1},
        {"Base", D3DXRS_SAMPLER, 2, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 1},
        {"Environment", D3DXRS_SAMPLER, 0, 1, D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1, 1},
    };
    // How the numbers come about: Tint is fixed at c6 and Alpha takes c0. Bones needs 2 x 3 = 6
    // registers in a row, but only c1 to c5 are free below Tint, so it goes to c7 to c12.
    // Transform needs four and still fits the gap at c1 to c4. Samplers count separately: Base is
    // fixed at s2, and Environment takes s0.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(descs.count(e.name), 1u);
        const Desc& d = descs[e.name];
        EXPECT_EQ(d.set, e.set);
        EXPECT_EQ(d.index, e.index);
        EXPECT_EQ(d.count, e.count);
        EXPECT_EQ(d.parameterClass, e.parameterClass);
        EXPECT_EQ(d.type, e.type);
        EXPECT_EQ(d.rows, e.rows);
        EXPECT_EQ(d.columns, e.columns);
        EXPECT_EQ(d.elements, e.elements);
    }

    D3DXCONSTANTTABLE_DESC td{};
    out.table->GetDesc(&td);
    EXPECT_EQ(td.Version, D3DPS_VERSION(2, 0));

    // The blob maps each register range to its place in the block, and names the samplers.
    const d3d9::ShaderBlob& blob = out.blob;
    EXPECT_EQ(blob.stage, d3d9::SHADER_STAGE_PIXEL);
    EXPECT_EQ(blob.constantBlockName, d3d9::PIXEL_CONSTANT_BLOCK);
    // The four float constants; the two samplers are listed in blob.samplers instead.
    ASSERT_EQ(blob.constants.size(), 4u);
    // Keyed by first register so that the checks below do not depend on the order in which the
    // blob lists its ranges.
    std::map<int, d3d9::ShaderRegisterRange> byRegister;
    for (const auto& r : blob.constants) {
        byRegister[r.firstRegister] = r;
        // Registers are 16 bytes apart within the block, so a range of n registers reaches 16 x n
        // bytes past its offset.
        EXPECT_EQ(r.offset % 16, 0u);
        EXPECT_LE(r.offset + 16u * r.registerCount, blob.constantBlockSize);
    }
    // Alpha is a single float: only 4 bytes of its register belong to it, against 16 for the
    // vector and matrix registers.
    EXPECT_EQ(byRegister[0].bytesPerRegister, 4);
    EXPECT_EQ(byRegister[6].bytesPerRegister, 16);
    EXPECT_EQ(byRegister[7].registerCount, 6);
    EXPECT_EQ(byRegister[7].bytesPerRegister, 16);
    EXPECT_EQ(byRegister[1].registerCount, 4);
    ASSERT_EQ(blob.samplers.size(), 2u);
    for (const auto& s : blob.samplers) {
        EXPECT_NE(blob.glsl.find(s.glslName), std::string::npos) << s.glslName;
    }
    ASSERT_EQ(blob.inputs.size(), 2u);
    for (const auto& in : blob.inputs) {
        // Locations come from the semantic and not from the order of parameters. The vertex shader
        // test expects the same function for its outputs, which is what lets separately compiled
        // stages meet at the same location.
        EXPECT_EQ(in.location, d3d9::VaryingLocation(in.usage, in.usageIndex));
    }
    ASSERT_EQ(blob.outputs.size(), 1u);
    EXPECT_EQ(blob.outputs[0].usage, d3d9::SHADER_USAGE_COLOR);
    EXPECT_EQ(blob.outputs[0].location, 0);
    EXPECT_NE(blob.glsl.find(d3d9::PIXEL_CONSTANT_BLOCK), std::string::npos);
    // The blob carries a constant table of its own, which has to be as long as the one handed back
    // to the caller.
    EXPECT_EQ(blob.constantTable.size(), out.table->GetBufferSize());
    ExpectValidGlsl(blob);
}

TEST(ShaderCompilerTest, ArrayElementsHaveTheirOwnRegisters) {
    Compiled out;
    CompileInto(out, PIXEL_SOURCE, "ps_2_0");
    ASSERT_EQ(out.hr, d3d9::S_OK) << out.errors;
    D3DXHANDLE bones = nullptr;
    // Bones is looked up by name among the six constants, so its position in the table is not
    // assumed.
    for (UINT i = 0; i < 6; ++i) {
        D3DXHANDLE h = out.table->GetConstant(nullptr, i);
        D3DXCONSTANT_DESC d;
        UINT n = 1;
        out.table->GetConstantDesc(h, &d, &n);
        if (std::string(d.Name) == "Bones") {
            bones = h;
        }
    }
    ASSERT_NE(bones, nullptr);
    for (UINT k = 0; k < 2; ++k) {
        D3DXHANDLE element = out.table->GetConstantElement(bones, k);
        ASSERT_NE(element, nullptr);
        D3DXCONSTANT_DESC d;
        UINT n = 1;
        ASSERT_EQ(out.table->GetConstantDesc(element, &d, &n), d3d9::D3D_OK);
        // Each element starts three registers after the one before: element 0 at c7, element 1 at
        // c10. An element is described as a single matrix and not as an array, hence Elements is
        // 1.
        EXPECT_EQ(d.RegisterIndex, 7 + 3 * k);
        EXPECT_EQ(d.RegisterCount, 3u);
        EXPECT_EQ(d.Elements, 1u);
    }
    // One past the last element, and below one past the last constant: both give a null handle
    // instead of reading on.
    EXPECT_EQ(out.table->GetConstantElement(bones, 2), nullptr);
    EXPECT_EQ(out.table->GetConstant(nullptr, 6), nullptr);
    UINT n = 1;
    D3DXCONSTANT_DESC d;
    // A constant's name is not accepted in place of a handle; the call has to fail without
    // treating the string as table data.
    EXPECT_EQ(out.table->GetConstantDesc("Bones", &d, &n), d3d9::D3DERR_INVALIDCALL);
}

TEST(ShaderCompilerTest, VertexShaderMatchesInputsBySemanticAndWritesPosition) {
    const char* source = R"(
float4x4 WorldViewProj : register(c0);
row_major float4x3 World;
float4 LightDir;
struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
    float size : PSIZE;
};
VS_OUTPUT main(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
{
    VS_OUTPUT o;
    o.position = mul(position, WorldViewProj);
    o.uv = uv;
    o.colour = saturate(dot(mul(float4(normal, 0), World), LightDir.xyz));
    o.size = 4;
    return o;
}
)";
    Compiled out;
    CompileInto(out, source, "vs_1_1");
    ASSERT_EQ(out.hr, d3d9::S_OK) << out.errors;
    auto descs = DescsOf(out.table);
    EXPECT_EQ(descs["WorldViewProj"].index, 0u);
    EXPECT_EQ(descs["WorldViewProj"].count, 4u);
    // A row-major float4x3 takes one register per row.
    EXPECT_EQ(descs["World"].parameterClass, D3DXPC_MATRIX_ROWS);
    // WorldViewProj fills c0 to c3 and World's four rows c4 to c7, which puts LightDir at c8.
    // Packed by columns, World would take three registers and LightDir would move to c7.
    EXPECT_EQ(descs["World"].index, 4u);
    EXPECT_EQ(descs["World"].count, 4u);
    EXPECT_EQ(descs["LightDir"].index, 8u);

    const d3d9::ShaderBlob& blob = out.blob;
    EXPECT_EQ(blob.stage, d3d9::SHADER_STAGE_VERTEX);
    EXPECT_EQ(blob.majorVersion, 1);
    EXPECT_EQ(blob.constantBlockName, d3d9::VERTEX_CONSTANT_BLOCK);
    std::map<int, int> inputs; // usage -> location
    for (const auto& in : blob.inputs) {
        EXPECT_EQ(in.usageIndex, 0);
        inputs[in.usage] = in.location;
    }
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs.count(d3d9::SHADER_USAGE_POSITION), 1u);
    EXPECT_EQ(inputs.count(d3d9::SHADER_USAGE_NORMAL), 1u);
    EXPECT_EQ(inputs.count(d3d9::SHADER_USAGE_TEXCOORD), 1u);
    bool position = false;
    for (const auto& o : blob.outputs) {
        if (o.usage == d3d9::SHADER_USAGE_POSITION) {
            position = true;
            // -1 means that no varying location is used: the position leaves through gl_Position.
            EXPECT_EQ(o.location, -1);
        } else {
            EXPECT_EQ(o.location, d3d9::VaryingLocation(o.usage, o.usageIndex));
        }
    }
    EXPECT_TRUE(position);
    // VS_OUTPUT has four members, but the point size goes to gl_PointSize and is not listed among
    // the outputs.
    EXPECT_EQ(blob.outputs.size(), 3u);
    EXPECT_NE(blob.glsl.find("gl_Position"), std::string::npos);
    EXPECT_NE(blob.glsl.find("gl_PointSize"), std::string::npos); // PSIZE is not a varying
    ExpectValidGlsl(blob);
}

TEST(ShaderCompilerTest, MacrosReachThePreprocessor) {
    const char* source = R"(
float4 main() : COLOR
{
#ifdef BRIGHT
    return LEVEL;
#else
    return undefined_name;
#endif
}
)";
    Compiled out;
    // BRIGHT has a null definition and must still count as defined for the #ifdef. LEVEL's text
    // contains commas and parentheses, which have to arrive unchanged.
    CompileInto(out, source, "ps_1_1", {{"BRIGHT", nullptr}, {"LEVEL", "float4(1, 1, 1, 1)"}});
    EXPECT_EQ(out.hr, d3d9::S_OK) << out.errors;
    Compiled without;
    CompileInto(without, source, "ps_1_1");
    EXPECT_EQ(without.hr, d3d9::E_FAIL);
    EXPECT_NE(without.errors.find("memory(7): error:"), std::string::npos) << without.errors;
}

// Serves files from a map and records every call.
class MapInclude : public ID3DXInclude {
public:
    // Hands out pointers straight into the strings of files, without copying. The map must
    // therefore stay unchanged until the compile is over, and a test can recognise a file by its
    // data pointer.
    HRESULT Open(D3DXINCLUDE_TYPE type, LPCSTR fileName, LPCVOID parentData, LPCVOID* outData,
                 UINT* outBytes) override {
        // Recorded before the lookup, so requests for missing files show up in opens too.
        opens.push_back(std::string(type == D3DXINC_LOCAL ? "local:" : "system:") + fileName);
        parents.push_back(parentData);
        auto it = files.find(fileName);
        if (it == files.end()) {
            *outBytes = 0;
            // 1 is not negative, so a check for failed HRESULTs lets it through. outData is left
            // as it was; the byte count of zero and the value differing from S_OK are what tell
            // the compiler that nothing was found.
            return 1; // as the engine's handler answers a missing file
        }
        *outData = it->second.data();
        *outBytes = static_cast<UINT>(it->second.size());
        return d3d9::S_OK;
    }
    // Nothing is freed, since the strings belong to files; the call is only noted so that a test
    // can count it against the opens.
    HRESULT Close(LPCVOID data) override {
        closes.push_back(data);
        return d3d9::S_OK;
    }

    std::map<std::string, std::string> files;
    // Each name carries the prefix "local:" for a quoted include or "system:" for one in angle
    // brackets, in the order asked.
    std::vector<std::string> opens;
    // Runs in step with opens: entry i is the parent data passed with request i.
    std::vector<LPCVOID> parents;
    std::vector<LPCVOID> closes;
};

TEST(ShaderCompilerTest, IncludesGoThroughTheHandler) {
    MapInclude include;
    include.files["Common.h"] = "#include <Colour.h>\nfloat4 Shade(float4 c) { return c * Gain; }\n";
    include.files["Colour.h"] = "float4 Gain;\n";
    Compiled out;
    CompileInto(out, "#include \"Common.h\"\nfloat4 main(float4 c : COLOR0) : COLOR { return Shade(c); }\n",
                "ps_2_0", {}, &include);
    ASSERT_EQ(out.hr, d3d9::S_OK) << out.errors;
    ASSERT_EQ(include.opens, (std::vector<std::string>{"local:Common.h", "system:Colour.h"}));
    EXPECT_EQ(include.parents[0], nullptr);
    // Colour.h is asked for from within Common.h, so its parent has to be the very pointer that
    // Open returned for Common.h, and not a copy of the text. A handler can use it to tell which
    // file is including.
    EXPECT_EQ(include.parents[1], include.files["Common.h"].data());
    // Two files were opened, and both have to be given back.
    EXPECT_EQ(include.closes.size(), 2u);
    EXPECT_EQ(DescsOf(out.table).count("Gain"), 1u);
}

TEST(ShaderCompilerTest, MissingIncludeIsAnErrorAtItsLineAndAskedOnce) {
    MapInclude include;
    Compiled out;
    CompileInto(out, "float4 Gain;\n#include \"Missing.h\"\nfloat4 main() : COLOR { return Gain; }\n",
                "ps_2_0", {}, &include);
    EXPECT_EQ(out.hr, d3d9::E_FAIL);
    // The whole list is compared, so asking a second time for the same missing file would fail
    // here.
    EXPECT_EQ(include.opens, (std::vector<std::string>{"local:Missing.h"}));
    EXPECT_NE(out.errors.find("memory(2): error:"), std::string::npos) << out.errors;
}

TEST(ShaderCompilerTest, ErrorInAnIncludedFileNamesThatFile) {
    MapInclude include;
    include.files["Broken.h"] = "float4 Gain;\nfloat4 Shade( { }\n";
    Compiled out;
    CompileInto(out, "#include \"Broken.h\"\nfloat4 main() : COLOR { return Gain; }\n", "ps_2_0", {},
                &include);
    EXPECT_EQ(out.hr, d3d9::E_FAIL);
    EXPECT_NE(out.errors.find("Broken.h(2): error:"), std::string::npos) << out.errors;
}

TEST(ShaderCompilerTest, SyntaxErrorGivesItsLine) {
    Compiled out;
    CompileInto(out, "float4 Gain;\n\nfloat4 main() : COLOR {\n  return Gain +;\n}\n", "ps_2_0");
    EXPECT_EQ(out.hr, d3d9::E_FAIL);
    EXPECT_EQ(out.table, nullptr);
    EXPECT_NE(out.errors.find("memory(4): error:"), std::string::npos) << out.errors;
}

TEST(ShaderCompilerTest, BadRequestsFail) {
    Compiled badProfile;
    CompileInto(badProfile, "float4 main() : COLOR { return 0; }", "ps_9_9");
    EXPECT_EQ(badProfile.hr, d3d9::E_FAIL);
    EXPECT_NE(badProfile.errors.find("ps_9_9"), std::string::npos);
    // ps_1_1 has eight constant registers.
    Compiled overflow;
    // A at c6 leaves c0 to c5 and c7. M takes c0 to c3, and what remains, c4, c5 and c7, has no
    // four registers in a row for N.
    CompileInto(
        overflow,
        "float4 A : register(c6); float4x4 M; float4x4 N;\nfloat4 main() : COLOR { return A + M[0] + N[0]; }",
        "ps_1_1");
    EXPECT_EQ(overflow.hr, d3d9::E_FAIL);
    Compiled overlap;
    // M covers c0 to c3, so the c2 asked for by A lies inside it. Both places are explicit, so
    // neither can be moved out of the way.
    CompileInto(
        overlap,
        "float4x4 M : register(c0); float4 A : register(c2);\nfloat4 main() : COLOR { return A + M[0]; }",
        "ps_2_0");
    EXPECT_EQ(overlap.hr, d3d9::E_FAIL);
    EXPECT_NE(overlap.errors.find("overlaps"), std::string::npos) << overlap.errors;
    // 4 x (2^30 + 1) registers must not wrap round to 4.
    Compiled huge;
    CompileInto(huge, "float4x4 Big[1073741825];\nfloat4 main() : COLOR { return Big[3][0]; }", "ps_3_0");
    EXPECT_EQ(huge.hr, d3d9::E_FAIL);
    EXPECT_NE(huge.errors.find("'Big': out of c registers"), std::string::npos) << huge.errors;
    // A missing source is an invalid call, a different code from the E_FAIL that a compile error
    // gives. The null output pointers must not be written to either.
    EXPECT_EQ(D3DXCompileShader(nullptr, 0, nullptr, nullptr, "main", "ps_2_0", 0, nullptr, nullptr, nullptr),
              d3d9::D3DERR_INVALIDCALL);
}

TEST(ShaderCompilerTest, BoolAndIntConstants) {
    const char* source = R"(
bool Enabled;
int Count;
float4 Colour;
float4 main() : COLOR
{
    float4 c = Colour * Count;
    if (Enabled) c *= 2;
    return c;
}
)";
    Compiled out;
    CompileInto(out, source, "ps_3_0");
    ASSERT_EQ(out.hr, d3d9::S_OK) << out.errors;
    auto descs = DescsOf(out.table);
    EXPECT_EQ(descs["Enabled"].set, D3DXRS_BOOL);
    EXPECT_EQ(descs["Enabled"].index, 0u);
    EXPECT_EQ(descs["Enabled"].type, D3DXPT_BOOL);
    // An int used in arithmetic is kept in a float register, though its described type remains
    // int.
    EXPECT_EQ(descs["Count"].set, D3DXRS_FLOAT4);
    EXPECT_EQ(descs["Count"].type, D3DXPT_INT);
    // Count and Enabled both have index 0 without clashing, because bool and float registers are
    // numbered apart. Colour follows Count at c1.
    EXPECT_EQ(descs["Count"].index, 0u);
    EXPECT_EQ(descs["Colour"].index, 1u);
    int bools = 0;
    for (const auto& r : out.blob.constants) {
        if (r.registerSet == d3d9::SHADER_REGISTER_BOOL) {
            ++bools;
            // Bool registers are found by their own block type in the constant block, unlike the
            // float ranges.
            EXPECT_EQ(r.blockType, d3d9::SHADER_BLOCK_BOOL);
        }
    }
    EXPECT_EQ(bools, 1);
    ExpectValidGlsl(out.blob);
}

TEST(ShaderCompilerTest, TheDeviceCreatesShadersFromTheCode) {
    d3d9::IDirect3DDevice9* device = d3dxtest::MakeNullDevice(16);
    ASSERT_NE(device, nullptr);
    const std::string vertex =
        "float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n";
    ID3DXBuffer* code = nullptr;
    // The length here leaves out the closing zero that CompileInto counts; the compiler has to
    // accept both. The error and table outputs are null because they are optional.
    ASSERT_EQ(D3DXCompileShader(vertex.c_str(), static_cast<UINT>(vertex.size()), nullptr, nullptr, "main",
                                "vs_2_0", 0, &code, nullptr, nullptr),
              d3d9::S_OK);
    d3d9::IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs),
              d3d9::D3D_OK);
    // The same pointer receives the next compile's buffer, so this one is released first or it
    // would leak.
    code->Release();
    ASSERT_EQ(D3DXCompileShader(PIXEL_SOURCE, static_cast<UINT>(std::strlen(PIXEL_SOURCE)), nullptr, nullptr,
                                "main", "ps_2_0", 0, &code, nullptr, nullptr),
              d3d9::S_OK);
    d3d9::IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps),
              d3d9::D3D_OK);
    // A vertex shader's code is not a pixel shader.
    d3d9::IDirect3DPixelShader9* wrong = nullptr;
    ID3DXBuffer* vertexCode = nullptr;
    D3DXCompileShader(vertex.c_str(), static_cast<UINT>(vertex.size()), nullptr, nullptr, "main", "vs_2_0", 0,
                      &vertexCode, nullptr, nullptr);
    // The code is a well-formed blob, so it is the stage stored in it that has to make the device
    // refuse.
    EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(vertexCode->GetBufferPointer()), &wrong),
              d3d9::D3DERR_INVALIDCALL);
    vertexCode->Release();
    code->Release();
    // Creation was checked with EXPECT, which lets the test go on, so either pointer may still be
    // null here. The shaders are released before the device that made them.
    for (d3d9::IUnknown* object : {static_cast<d3d9::IUnknown*>(vs), static_cast<d3d9::IUnknown*>(ps)}) {
        if (object != nullptr) {
            object->Release();
        }
    }
    device->Release();
}

} // namespace

namespace {

// One constant expected in a table: register set, first register and count.
struct Expect {
    const char* name;
    D3DXREGISTER_SET set;
    UINT index;
    UINT count;
};

// One source with the table it should give. constants has to be complete, because the loop also
// compares the number of entries; an empty list says that the table has no constants.
struct SourceCase {
    const char* what;
    const char* profile;
    const char* source;
    std::vector<Expect> constants;
    // Last and with a default, so that a case needing no flags can leave it out.
    DWORD flags = 0;
};

// Small shaders as the platform's compiler takes them, each with the registers of its table.
TEST(ShaderCompilerTest, SourcesAsThePlatformCompilesThem) {
    // Some numbers worked out: under the row-major flag a float3x4 takes 3 registers, so Bones[30]
    // fills c0 to c89 and Projection, whose own column_major outranks the flag, starts at c90. A
    // uniform parameter of main is listed with a "$" before its name and placed after the globals.
    // In the bool cases Enabled is a float register in ps_2_0 and vs_1_1 but b0 in vs_2_0, where
    // Colour can then start at c0.
    const SourceCase cases[] = {
        {"effect syntax",
         "ps_2_0",
         R"(
texture BaseTexture < string ResourceName = "base.dds"; >;
sampler Base : register(s1) = sampler_state {
    Texture = <BaseTexture>;
    MinFilter = Linear; AddressU = Wrap;
};
float4 Tint < string UIName = "tint"; > = {1, 1, 1, 1};
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Base, uv) * Tint; }
PixelShader Shaders[2] = { compile ps_2_0 main(), compile ps_1_1 main() };
VertexShader Vertex = NULL;
technique Plain < string Description = "one pass"; > {
    pass P0 { PixelShader = compile ps_2_0 main(); AlphaBlendEnable = false; }
}
)",
         {{"Base", D3DXRS_SAMPLER, 1, 1}, {"Tint", D3DXRS_FLOAT4, 0, 1}}},
        {"const globals are constants",
         "ps_2_0",
         R"(
const float4 A;
uniform const float4 B;
const float Scale = 2;
static const float4 Fixed = {0.5, 0.5, 0.5, 0.5};
float4 main() : COLOR { return A + B * Scale + Fixed; }
)",
         {{"A", D3DXRS_FLOAT4, 0, 1}, {"B", D3DXRS_FLOAT4, 1, 1}, {"Scale", D3DXRS_FLOAT4, 2, 1}}},
        {"flat array initialisers",
         "vs_2_0",
         R"(
static const float2 Offsets[4] = { -0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, 0.5 };
static const float2x2 Turns[2] = { 1, 0, 0, 1, 0, 1, -1, 0 };
float4 Weights[2] = { 1, 2, 3, 4, 5, 6, 7, 8 };
float4 main(float4 p : POSITION, float index : TEXCOORD0) : POSITION {
    return p + float4(mul(Offsets[index], Turns[1]), 0, 0) * Weights[1];
}
)",
         {{"Weights", D3DXRS_FLOAT4, 0, 2}}},
        {"bool constants without static flow control take float registers",
         "ps_2_0",
         R"(
bool Enabled;
float4 Colour;
float4 main() : COLOR { return Enabled ? Colour : 0; }
)",
         {{"Enabled", D3DXRS_FLOAT4, 0, 1}, {"Colour", D3DXRS_FLOAT4, 1, 1}}},
        {"bool constants with static flow control take bool registers",
         "vs_2_0",
         R"(
bool Enabled;
float4 Colour;
float4 main(float4 p : POSITION) : POSITION { return Enabled ? p * Colour : p; }
)",
         {{"Enabled", D3DXRS_BOOL, 0, 1}, {"Colour", D3DXRS_FLOAT4, 0, 1}}},
        {"vs_1_1 has no bool registers",
         "vs_1_1",
         R"(
bool Enabled;
float4 main(float4 p : POSITION) : POSITION { return Enabled ? p : -p; }
)",
         {{"Enabled", D3DXRS_FLOAT4, 0, 1}}},
        {"row-major packing by flag",
         "vs_1_1",
         R"(
float3x4 Bones[30];
column_major float4x4 Projection;
float4 main(float4 p : POSITION, float index : BLENDINDICES) : POSITION {
    return mul(float4(mul(Bones[index], p), 1), Projection);
}
)",
         {{"Bones", D3DXRS_FLOAT4, 0, 90}, {"Projection", D3DXRS_FLOAT4, 90, 4}},
         D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_OPTIMIZATION_LEVEL3},
        {"entry-point uniform parameters",
         "ps_2_0",
         R"(
float4 Base;
float4 main(uniform float4 Tint, float4 c : COLOR0) : COLOR { return c * Tint + Base; }
)",
         {{"Base", D3DXRS_FLOAT4, 0, 1}, {"$Tint", D3DXRS_FLOAT4, 1, 1}}},
        {"sampler objects used with tex2D",
         "ps_2_0",
         R"(
sampler Plain;
SamplerState State;
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Plain, uv) + tex2D(State, uv); }
)",
         {{"Plain", D3DXRS_SAMPLER, 0, 1}, {"State", D3DXRS_SAMPLER, 1, 1}}},
        {"pixel position, face and depth",
         "ps_3_0",
         R"(
struct Input {
    float2 position : VPOS;
    float face : VFACE;
    float2 uv : TEXCOORD0;
};
struct Output {
    float4 colour : COLOR0;
    float depth : DEPTH0;
};
Output main(Input i) {
    Output o;
    o.colour = float4(i.position * 0.01, i.uv.x, i.face);
    o.depth = 0.5;
    return o;
}
)",
         {}},
        {"depth as an out parameter",
         "ps_3_0",
         R"(
float4 main(float2 uv : TEXCOORD0, float4 position : VPOS, out float depth : DEPTH) : COLOR {
    depth = uv.x;
    return position;
}
)",
         {}},
        {"narrow colour outputs",
         "ps_2_0",
         R"(
float Level;
float main() : COLOR0 { return Level; }
)",
         {{"Level", D3DXRS_FLOAT4, 0, 1}}},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Compiled out;
        CompileInto(out, c.source, c.profile, {}, nullptr, c.flags);
        EXPECT_EQ(out.hr, d3d9::S_OK) << out.errors;
        // The result was only an EXPECT, so a case that failed to compile is skipped here instead
        // of using a null table, and the other cases still run.
        if (out.table == nullptr) {
            continue;
        }
        // Other messages are allowed on success; the word "error" is not.
        EXPECT_EQ(out.errors.find("error"), std::string::npos) << out.errors;
        auto descs = DescsOf(out.table);
        // Catches constants that should have been left out, which the checks by name below would
        // not notice.
        EXPECT_EQ(descs.size(), c.constants.size());
        for (const Expect& e : c.constants) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(descs.count(e.name), 1u);
            // Indexing the map with a missing name adds an empty Desc, so a constant that is not
            // there gives failed comparisons and no crash; the count has to be checked before this
            // line.
            EXPECT_EQ(descs[e.name].set, e.set);
            EXPECT_EQ(descs[e.name].index, e.index);
            EXPECT_EQ(descs[e.name].count, e.count);
        }
        ExpectValidGlsl(out.blob);
        for (const auto& output : out.blob.outputs) {
            // Outputs are declared as vec4 even where the shader returns less, as in the case
            // whose main returns a single float.
            EXPECT_NE(out.blob.glsl.find("vec4 " + output.glslName), std::string::npos) << out.blob.glsl;
        }
    }
}

} // namespace

namespace {

// Inputs that crashed the code generator or its passes compile to an error with a message.
TEST(ShaderCompilerTest, WhatTheCodeGeneratorCannotTakeIsAnError) {
    // The first case negates a swizzle of matrix elements; the second has a sampler that is static
    // const, so it is not a parameter that could be given a register.
    const struct {
        const char* profile;
        const char* source;
    } cases[] = {
        {"vs_2_0", "float4x4 View;\nfloat4 main(float4 p : POSITION) : POSITION {\n"
                   "    return p + float4(-View._m30_m31_m32, 1);\n}\n"},
        {"ps_2_0", "static const sampler2D S;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR {\n"
                   "    return tex2D(S, uv);\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Compiled out;
        CompileInto(out, c.source, c.profile);
        EXPECT_EQ(out.hr, d3d9::E_FAIL);
        EXPECT_NE(out.errors.find("error: "), std::string::npos) << out.errors;
        // A failed compile must not hand out a table, so a caller cannot go on with half a result.
        EXPECT_EQ(out.table, nullptr);
    }
    // A uniform const sampler is a sampler like any other.
    Compiled sampler;
    CompileInto(
        sampler,
        "uniform const sampler2D S;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv); }",
        "ps_2_0");
    EXPECT_EQ(sampler.hr, d3d9::S_OK) << sampler.errors;
}

// A global declared twice is an error before the front end sees it: a sampler declared again as a
// constant or an array crashed it. Names reach the check after macros and includes.
TEST(ShaderCompilerTest, GlobalDeclaredTwiceIsAnError) {
    // Shared by all the cases below, so include.opens gathers the requests of the whole loop.
    MapInclude include;
    include.files["Samplers.h"] = "sampler2D Tex;\n";
    // Each source declares name twice at global scope. Between them they cover plain and array
    // declarations, lists after a comma, a structure's closing declarator, names that only appear
    // after macro expansion or in an include, and declarations entangled with function headers.
    const struct {
        const char* source;
        const char* name;
    } cases[] = {
        {"sampler2D Tex;\nfloat4 Tex;\n", "Tex"},
        {"sampler s;\nsampler s[2];\n", "s"},
        {"SamplerState s;\nfloat f, s;\n", "s"},
        {"struct M { sampler2D map; };\nM m;\nfloat4 m;\n", "m"},
        {"sampler2D Tex;\nstruct X { float a; } Tex;\n", "Tex"},
        {"#define NAME Tex\nsampler2D NAME;\nfloat4 Tex;\n", "Tex"},
        {"#include \"Samplers.h\"\nfloat4 Tex;\n", "Tex"},
        {"float4 Gain = { 1, 2, 3, 4 }, Gain;\n", "Gain"},
        {"float4x4 W;\nfloat4 F(float4 p : POSITION) : POSITION;\nfloat4 W;\n", "W"},
        {"float4x4 W;\nfloat4 F(float4 p : POSITION) : POSITION W;\n", "W"},
        {"sampler s;\nsampler s[2] n() : COLOR { return 0; }\n", "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Compiled out;
        // A complete main is added to each source, so a missing entry point cannot be what makes
        // the compile fail.
        CompileInto(out, std::string(c.source) + "float4 main() : COLOR { return 0; }\n", "ps_2_0", {},
                    &include);
        EXPECT_EQ(out.hr, d3d9::E_FAIL);
        EXPECT_NE(out.errors.find(std::string("error: redefinition of '") + c.name + "'"), std::string::npos)
            << out.errors;
        EXPECT_EQ(out.table, nullptr);
    }
    // One case of the list includes the file, so a single entry shows that it was fetched once,
    // although its text has to reach both the check and the compile.
    EXPECT_EQ(include.opens, (std::vector<std::string>{"local:Samplers.h"}));
    // A preprocessor error ends the compile before the front end parses what follows it.
    Compiled preprocessor;
    CompileInto(preprocessor, "sampler s;\nsampler s[2];\n#define 0\nfloat4 main() : COLOR { return 0; }\n",
                "ps_2_0");
    EXPECT_EQ(preprocessor.hr, d3d9::E_FAIL);
    EXPECT_NE(preprocessor.errors.find("memory(3): error:"), std::string::npos) << preprocessor.errors;
    // Prototypes, a structure's members, initialisers and annotations declare no second global.
    Compiled fine;
    // The names that must not count twice: colour is both a member of Light and a global, map
    // likewise, and Shade has a prototype before its body.
    CompileInto(fine, R"(
struct Light { float4 colour; sampler2D map; };
float4 colour : register(c0) < string name = "colour"; > = { 1, 1, 1, 1 };
sampler2D map;
float4 Shade(float4 c);
float4 Shade(float4 c) { return c * colour; }
float4 main(float2 uv : TEXCOORD0) : COLOR { return Shade(tex2D(map, uv)); }
)",
                "ps_2_0");
    EXPECT_EQ(fine.hr, d3d9::S_OK) << fine.errors;
}

// An array size the front end cannot read crashed it in parameters and globals.
TEST(ShaderCompilerTest, BracketNotClosedAfterOneExpressionIsAnError) {
    // The ways in which a bracket can go wrong: a colon, a semicolon or a second expression where
    // the closing bracket belongs, and the end of the text.
    const char* const cases[] = {
        "float4 main(float3 p[s : POSITION) : COLOR { return 0; }\n",
        "float3 g[2;\nfloat4 main() : COLOR { return 0; }\n",
        "void f(float3 p[2 3]);\nfloat4 main() : COLOR { return 0; }\n",
        "float4 main() : COLOR { return 0; }\nfloat4 g[2",
    };
    for (const char* source : cases) {
        SCOPED_TRACE(source);
        Compiled out;
        CompileInto(out, source, "ps_2_0");
        EXPECT_EQ(out.hr, d3d9::E_FAIL);
        // The general message is enough here; what matters is that the compile comes back with an
        // error of its own.
        EXPECT_NE(out.errors.find("error: syntax error"), std::string::npos) << out.errors;
    }
    // An entry point's parameter without a name crashed it too; other functions may leave names out.
    for (const char* source : {"float4 main(float4 : TEXCOORD0) : COLOR { return 0; }\n",
                               "float4 main(float4 a : TEXCOORD0, in float2) : COLOR { return 0; }\n"}) {
        SCOPED_TRACE(source);
        Compiled out;
        CompileInto(out, source, "ps_2_0");
        EXPECT_EQ(out.hr, d3d9::E_FAIL);
        // The message has to speak of the parameter, so that the author can tell a missing name
        // from some other syntax error.
        EXPECT_NE(out.errors.find("parameter"), std::string::npos) << out.errors;
    }
    Compiled unnamed;
    // F leaves out both names and is called, while main's (void) is an empty list and must not be
    // taken for a parameter without a name.
    CompileInto(unnamed,
                "float4 F(float4, float2) { return 1; }\nfloat4 main(void) : COLOR { return F(0, 0); }\n",
                "ps_2_0");
    EXPECT_EQ(unnamed.hr, d3d9::S_OK) << unnamed.errors;
    // Casts, calls, conditions and attributes within brackets are expressions.
    Compiled fine;
    // The indices hold a cast, a comparison with a conditional and a constructor call, all of
    // which contain further tokens before the closing bracket. [unroll] opens a statement and is
    // no array size at all.
    CompileInto(fine, R"(
float4 Weights[4];
float4 main(float2 uv : TEXCOORD0) : COLOR {
    float4 c = Weights[(int)uv.x] + Weights[uv.y > 0.5 ? 1 : int(uv.x * 2)];
    [unroll] for (int i = 0; i < 2; ++i) { c += Weights[i + 2]; }
    return c;
}
)",
                "ps_3_0");
    EXPECT_EQ(fine.hr, d3d9::S_OK) << fine.errors;
}

TEST(ShaderCompilerTest, MessagesKeepTheirKindAndLine) {
    // Code that needs legalising compiles without a message about it.
    Compiled legalised;
    // The sampler travels through a structure member and a function parameter before it is used,
    // and has to be traced back to Base.
    CompileInto(legalised, R"(
struct Material { float4 tint; sampler2D map; };
sampler2D Base;
float4 Read(sampler2D s, float2 uv) { return tex2D(s, uv); }
float4 main(float2 uv : TEXCOORD0) : COLOR {
    Material m;
    m.tint = 1;
    m.map = Base;
    return Read(m.map, uv) * m.tint;
}
)",
                "ps_2_0");
    EXPECT_EQ(legalised.hr, d3d9::S_OK) << legalised.errors;
    // Compared with the empty string, so even a warning about the rewriting would fail.
    EXPECT_EQ(legalised.errors, "");
    // Blanked effect syntax keeps the lines of what follows.
    Compiled late;
    CompileInto(late,
                "texture T;\nsampler S = sampler_state {\n Texture = <T>;\n};\n"
                "technique A {\n pass B {\n }\n}\nfloat4 main() : COLOR { return undefined_name; }\n",
                "ps_2_0");
    EXPECT_EQ(late.hr, d3d9::E_FAIL);
    EXPECT_NE(late.errors.find("memory(9): error:"), std::string::npos) << late.errors;
}

TEST(ShaderCompilerTest, FlagsAreHonouredOrRefused) {
    const char* source = "float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n";
    Compiled rows;
    CompileInto(rows, source, "vs_2_0", {}, nullptr, D3DXSHADER_PACKMATRIX_ROWMAJOR);
    ASSERT_EQ(rows.hr, d3d9::S_OK) << rows.errors;
    EXPECT_EQ(DescsOf(rows.table)["M"].parameterClass, D3DXPC_MATRIX_ROWS);
    Compiled columns;
    // The debug and optimisation flags are accepted beside the packing flag and leave the packing
    // alone.
    CompileInto(columns, source, "vs_2_0", {}, nullptr,
                D3DXSHADER_PACKMATRIX_COLUMNMAJOR | D3DXSHADER_DEBUG | D3DXSHADER_SKIPOPTIMIZATION);
    ASSERT_EQ(columns.hr, d3d9::S_OK) << columns.errors;
    EXPECT_EQ(DescsOf(columns.table)["M"].parameterClass, D3DXPC_MATRIX_COLUMNS);
    // Without the flag a float3x4 array takes four registers an element and overflows vs_1_1.
    Compiled overflow;
    // 30 x 4 = 120 registers are more than the 96 of vs_1_1; packed by rows, the same array needs
    // 30 x 3 = 90 and compiles, as one of the source cases above shows.
    CompileInto(overflow,
                "float3x4 Bones[30];\nfloat4 main(float4 p : POSITION, float i : BLENDINDICES) : POSITION {\n"
                "    return float4(mul(Bones[i], p), 1);\n}\n",
                "vs_1_1");
    EXPECT_EQ(overflow.hr, d3d9::E_FAIL);
    for (DWORD refused : {D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_PACKMATRIX_COLUMNMAJOR, DWORD(1u << 11),
                          DWORD(1u << 20)}) {
        // The same source compiles above, so the flags alone cause the refusal: asking for both
        // packings at once is contradictory, and the two single bits are not accepted either. It
        // is reported as an invalid call and not as a compile error.
        EXPECT_EQ(D3DXCompileShader(source, UINT(std::strlen(source)), nullptr, nullptr, "main", "vs_2_0",
                                    refused, nullptr, nullptr, nullptr),
                  d3d9::D3DERR_INVALIDCALL)
            << refused;
    }
}

} // namespace

namespace {

// A structure array takes whole registers per member in member order; the table lists the members
// of each element with their registers, and the block places each register where GLSL reads it.
TEST(ShaderCompilerTest, StructureConstantsListTheirMembers) {
    const char* source = R"(
float4 Ambient;
struct Light {
    float3 position;
    float range;
    float4x4 shadow;
    float2 cone[2];
};
Light Lights[3];
float4 main(float3 p : TEXCOORD0) : COLOR {
    float4 c = Ambient;
    for (int i = 0; i < 3; ++i) {
        c += mul(float4(p - Lights[i].position, Lights[i].range), Lights[i].shadow) * Lights[i].cone[1].y;
    }
    return c;
}
)";
    Compiled out;
    CompileInto(out, source, "ps_3_0");
    ASSERT_EQ(out.hr, d3d9::S_OK) << out.errors;
    auto descs = DescsOf(out.table);
    ASSERT_EQ(descs.count("Lights"), 1u);
    EXPECT_EQ(descs["Ambient"].index, 0u);
    // position, range, four shadow columns, two cone elements: 8 registers an element.
    EXPECT_EQ(descs["Lights"].index, 1u);
    // 3 elements of 8 registers: Ambient has c0, and Lights runs from c1 to c24.
    EXPECT_EQ(descs["Lights"].count, 24u);
    EXPECT_EQ(descs["Lights"].parameterClass, D3DXPC_STRUCT);
    EXPECT_EQ(descs["Lights"].elements, 3u);
    D3DXHANDLE lights = out.table->GetConstant(nullptr, 1);
    // The second element begins at 1 + 8 = c9. Its handle then serves as the parent for its
    // members, so their descriptions carry the registers of this element and not those of the
    // first.
    D3DXHANDLE second = out.table->GetConstantElement(lights, 1);
    ASSERT_NE(second, nullptr);
    // Counting on from c9: position c9, range c10, shadow c11 to c14, cone c15 and c16. The third
    // element would start at c17.
    const struct {
        const char* name;
        UINT index, count;
        D3DXPARAMETER_CLASS parameterClass;
    } members[] = {{"position", 9, 1, D3DXPC_VECTOR},
                   {"range", 10, 1, D3DXPC_SCALAR},
                   {"shadow", 11, 4, D3DXPC_MATRIX_COLUMNS},
                   {"cone", 15, 2, D3DXPC_VECTOR}};
    for (UINT m = 0; m < 4; ++m) {
        SCOPED_TRACE(members[m].name);
        D3DXCONSTANT_DESC d{};
        UINT n = 1;
        ASSERT_EQ(out.table->GetConstantDesc(out.table->GetConstant(second, m), &d, &n), d3d9::D3D_OK);
        // A member is listed by its own name, without the structure's name or an index in front.
        EXPECT_STREQ(d.Name, members[m].name);
        EXPECT_EQ(d.RegisterIndex, members[m].index);
        EXPECT_EQ(d.RegisterCount, members[m].count);
        EXPECT_EQ(d.Class, members[m].parameterClass);
    }
    // The structure has four members, so index 4 ends the list.
    EXPECT_EQ(out.table->GetConstant(second, 4), nullptr);
    // Registers 1 to 24, each once, in ranges that fit the block.
    std::vector<int> seen(32, 0);
    for (const auto& r : out.blob.constants) {
        // The last register of a range counts only the bytes it uses. A full 16 would be too
        // strict here, because GLSL's block layout can put a float such as range into the last 4
        // bytes behind a three-component vector.
        EXPECT_LE(r.offset + 16u * (r.registerCount - 1) + r.bytesPerRegister, out.blob.constantBlockSize);
        for (UINT k = 0; k < r.registerCount; ++k) {
            // Counting each register shows both gaps and overlaps: a value of 0 means that it
            // cannot be set, and 2 that two ranges claim it.
            ++seen[r.firstRegister + k];
        }
    }
    // c0 belongs to Ambient and c1 to c24 to Lights, 25 registers in all.
    for (int reg = 0; reg < 25; ++reg) {
        EXPECT_EQ(seen[reg], 1) << reg;
    }
    ExpectValidGlsl(out.blob);
}

} // namespace

namespace {

// Writes v with its lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01. There is no bounds check, so bytes must already reach at least to at + 4.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Structure tables are read with their members; a table whose members multiply past any register
// file is refused, and quickly.
TEST(ShaderCompilerTest, StructureTablesAreReadWithinBounds) {
    detail::ConstantDecl member;
    member.name = "value";
    member.parameterClass = D3DXPC_VECTOR;
    member.columns = 4;
    detail::ConstantEntry entry;
    entry.decl.name = "S";
    entry.decl.parameterClass = D3DXPC_STRUCT;
    entry.decl.type = D3DXPT_VOID;
    entry.decl.columns = 4;
    entry.decl.members = {member};
    entry.registerCount = 1;
    // The table is written and read back by the library's own pair of functions, which shows that
    // a well-formed structure passes the limits that the second half of the test relies on.
    std::vector<std::uint8_t> good = detail::BuildConstantTableBytes({entry}, D3DPS_VERSION(3, 0), "ps_3_0");
    ID3DXConstantTable* table = detail::CreateConstantTable(good.data(), good.size());
    ASSERT_NE(table, nullptr);
    // The inner call fetches the structure S, the outer one its first member.
    D3DXHANDLE value = table->GetConstant(table->GetConstant(nullptr, 0), 0);
    D3DXCONSTANT_DESC d{};
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(value, &d, &n), d3d9::D3D_OK);
    EXPECT_STREQ(d.Name, "value");
    EXPECT_EQ(d.RegisterCount, 1u);
    // Released by hand, as no Compiled holds this table.
    table->Release();

    // Eight levels of structures of 4096 members each, all of the next level's type, down to an empty
    // structure: 4096^8 members of no registers.
    constexpr std::uint32_t MEMBERS = 4096, LEVELS = 8;
    // Positions in the hand-built table: a header of 28 bytes and one constant record of 20 put
    // the types at 48. Nine type records of 16 bytes follow, then eight lists of 4096 members at 8
    // bytes each, and the name last.
    constexpr std::uint32_t TYPE_AT = 48, MEMBERS_AT = TYPE_AT + 16 * (LEVELS + 1);
    constexpr std::uint32_t NAME_AT = MEMBERS_AT + 8 * MEMBERS * LEVELS;
    // Two bytes past NAME_AT hold the name "S" and its closing zero. The whole table is only about
    // 256 KB, since each level's type is stored once and shared by 4096 members.
    std::vector<std::uint8_t> bad(NAME_AT + 2, 0);
    bad[NAME_AT] = 'S';
    // The header: its own size, the offset of a creator string, then one constant whose record
    // starts at offset 28, right behind the header.
    PutU32(bad, 0, 28);
    PutU32(bad, 4, NAME_AT);
    PutU32(bad, 12, 1);
    PutU32(bad, 16, 28);
    PutU32(bad, 28, NAME_AT);
    PutU32(bad, 28 + 4, D3DXRS_FLOAT4);
    PutU32(bad, 28 + 12, TYPE_AT);
    // Runs up to and including LEVELS, so nine types are written. The last one leaves the loop
    // before it gets any members, which makes it the empty structure at the bottom.
    for (std::uint32_t level = 0; level <= LEVELS; ++level) {
        std::uint32_t type = TYPE_AT + 16 * level;
        PutU32(bad, type, D3DXPC_STRUCT | (D3DXPT_VOID << 16));
        PutU32(bad, type + 4, 1 | (1u << 16));
        if (level == LEVELS) {
            break;
        }
        std::uint32_t members = MEMBERS_AT + 8 * MEMBERS * level;
        // Two 16-bit values in one word: 1 element in the low half and 4096 members in the high
        // half.
        PutU32(bad, type + 8, 1 | (MEMBERS << 16));
        PutU32(bad, type + 12, members);
        for (std::uint32_t m = 0; m < MEMBERS; ++m) {
            PutU32(bad, members + 8 * m, NAME_AT);
            // Types are 16 bytes long, so type + 16 is the next level's type. All the members
            // point forward to it, which means there is no cycle to detect, only a product that
            // grows by 4096 at each level.
            PutU32(bad, members + 8 * m + 4, type + 16);
        }
    }
    // Visiting 4096^8 = 2^96 members one at a time would never finish, and as they hold no
    // registers, a limit on registers alone would not stop the walk. The reader has to refuse the
    // table by other means.
    EXPECT_EQ(detail::CreateConstantTable(bad.data(), bad.size()), nullptr);
}

} // namespace

namespace {

// Forms of public shaders that the checks before the front end must let through, each compiled with
// the include files it names.
TEST(ShaderCompilerTest, PublicShaderFormsCompile) {
    // The inline pairs must not pass for a global declared twice, although the same words open
    // both declarations. The include cases end without a line break, so the text after the
    // included file must not run into it. The VPOS cases vary the width, the "in" keyword, the
    // letter case and the neighbouring parameters.
    const struct {
        const char* what;
        const char* profile;
        std::map<std::string, std::string> files;
        const char* source;
    } cases[] = {
        {"two inline functions of one return type",
         "ps_2_0",
         {},
         "float Gain;\ninline float Half(float x) { return x * 0.5; }\n"
         "inline float Twice(float x) { return x * 2; }\n"
         "float4 main(float4 c : COLOR0) : COLOR { return c * Half(Gain) * Twice(Gain); }\n"},
        {"an inline prototype and its body",
         "ps_2_0",
         {},
         "inline float4 Shade(float4 c);\ninline float4 Shade(float4 c) { return c * 0.5; }\n"
         "float4 main(float4 c : COLOR0) : COLOR { return Shade(c); }\n"},
        {"an #include as the last line, without a newline",
         "ps_2_0",
         {{"Tail.h", "float4 Unused(float4 c) { return c; }\n"}},
         "float4 Gain;\nfloat4 main(float4 c : COLOR0) : COLOR { return c * Gain; }\n#include \"Tail.h\""},
        {"an included file ending in an #include without a newline",
         "ps_2_0",
         {{"Common.h", "float4 Gain;\n#include \"Shade.h\""},
          {"Shade.h", "float4 Shade(float4 c) { return c * Gain; }\n"}},
         "#include \"Common.h\"\nfloat4 main(float4 c : COLOR0) : COLOR { return Shade(c); }\n"},
        {"a flat array initialiser inside a function",
         "vs_2_0",
         {},
         "float4 main(float4 p : POSITION, float index : TEXCOORD0) : POSITION {\n"
         "    const float2 offsets[4] = { -0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, 0.5 };\n"
         "    float2x2 turns[2] = { 1, 0, 0, 1, 0, 1, -1, 0 };\n"
         "    return p + float4(mul(offsets[index], turns[1]), 0, 0);\n}\n"},
        {"VPOS as a float2 parameter",
         "ps_3_0",
         {},
         "float4 Scale;\nfloat4 main(float2 position : VPOS) : COLOR { return position.xyxy * Scale; }\n"},
        {"VPOS as a float2 parameter beside others",
         "ps_3_0",
         {},
         "sampler2D Base;\nfloat4 main(float2 uv : TEXCOORD0, float2 pixel : VPOS) : COLOR {\n"
         "    return tex2D(Base, uv + pixel * 0.001);\n}\n"},
        {"VPOS as an in float2 parameter, swizzled and passed to a function",
         "ps_3_0",
         {},
         "float2 InvSize;\nfloat2 ToUv(float2 p) { return (p + 0.5) * InvSize; }\n"
         "float4 main(in float2 vpos : VPOS) : COLOR { return float4(ToUv(vpos.yx), vpos.x < 100 ? 1 : 0, "
         "1); }\n"},
        {"VPOS as an in float2 parameter beside an in struct, VFACE and a uniform",
         "ps_3_0",
         {},
         "sampler2D Screen;\nstruct PS_IN { float2 uv : TEXCOORD0; };\n"
         "float4 main(in PS_IN i, in float2 vpos : vpos, in float face : VFACE, uniform float k) : COLOR {\n"
         "    return tex2D(Screen, i.uv + vpos * 0.001) * k * face;\n}\n"},
        {"VPOS as an in float3 parameter",
         "ps_3_0",
         {},
         "float4 main(in float3 vpos : VPOS) : COLOR { return float4(vpos, 1); }\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapInclude include;
        // The files are set anew for each case, so a case sees only the includes that it lists.
        include.files = c.files;
        Compiled out;
        CompileInto(out, c.source, c.profile, {}, &include);
        EXPECT_EQ(out.hr, d3d9::S_OK) << out.errors;
        // After a failed compile the blob was never filled, and checking its empty GLSL would only
        // add a second, misleading failure.
        if (out.hr == d3d9::S_OK) {
            ExpectValidGlsl(out.blob);
        }
    }
}

} // namespace
