#pragma once
// D3DX 9 shader compilation: D3DXCompileShader with macros and an include handler, and the constant
// table that describes the registers the compiled shader reads.

#include "platform/d3dx9/D3DX9Core.h"

namespace d3dx {

// A constant or array element of a constant table; null names none.
using D3DXHANDLE = LPCSTR;

// One preprocessor definition; an array of them ends with {nullptr, nullptr}.
struct D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition; // null defines the name as empty
};

enum D3DXINCLUDE_TYPE : DWORD {
    D3DXINC_LOCAL = 0,  // #include "name"
    D3DXINC_SYSTEM = 1, // #include <name>
};

// The caller's include handler. Open hands out the bytes of an included file (which stay the
// handler's until Close); a failed result makes the #include an error at its line. parentData is the
// data pointer of the including file, null for the main source.
class ID3DXInclude {
public:
    virtual HRESULT Open(D3DXINCLUDE_TYPE includeType, LPCSTR fileName, LPCVOID parentData, LPCVOID* outData,
                         UINT* outBytes) = 0;
    virtual HRESULT Close(LPCVOID data) = 0;

protected:
    ~ID3DXInclude() = default;
};
using LPD3DXINCLUDE = ID3DXInclude*;

enum D3DXREGISTER_SET : DWORD {
    D3DXRS_BOOL = 0,
    D3DXRS_INT4 = 1,
    D3DXRS_FLOAT4 = 2,
    D3DXRS_SAMPLER = 3,
};

enum D3DXPARAMETER_CLASS : DWORD {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
};

enum D3DXPARAMETER_TYPE : DWORD {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
};

struct D3DXCONSTANTTABLE_DESC {
    LPCSTR Creator;
    DWORD Version; // D3DVS_VERSION / D3DPS_VERSION of the profile
    UINT Constants;
};

struct D3DXCONSTANT_DESC {
    LPCSTR Name;
    D3DXREGISTER_SET RegisterSet;
    UINT RegisterIndex;
    UINT RegisterCount;
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements; // 1 for a constant that is not an array
    UINT StructMembers;
    UINT Bytes;
    LPCVOID DefaultValue; // null: the compiler records no defaults
};

using d3d9::D3DPS_VERSION;
using d3d9::D3DVS_VERSION;

// The constants a compiled shader reads, each with the registers the compiler gave it. Its buffer
// holds the table in its binary form. Handles stay valid while the table lives.
class ID3DXConstantTable : public ID3DXBuffer {
public:
    virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) = 0;
    // Fills up to *count descriptions of the constant and sets *count to the number filled (1 for every
    // constant of this table). D3DERR_INVALIDCALL for a handle that is not of this table.
    virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) = 0;
    // Top-level constant `index` (parent null), or member `index` of a structure constant or of an
    // element of a structure array (an array itself has none); null when out of range or the parent
    // has no members.
    virtual D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) = 0;
    // Element `index` of an array constant; null when out of range or not an array.
    virtual D3DXHANDLE GetConstantElement(D3DXHANDLE constant, UINT index) = 0;
};
using LPD3DXCONSTANTTABLE = ID3DXConstantTable*;

// Flags of D3DXCompileShader. The two matrix packings set the default for matrices declared without
// row_major or column_major (both at once are refused). The others steer how the platform's compiler
// generates code, not what the shader computes, and are accepted and ignored; any other bit is refused.
enum : DWORD {
    D3DXSHADER_DEBUG = 1u << 0,
    D3DXSHADER_SKIPVALIDATION = 1u << 1,
    D3DXSHADER_SKIPOPTIMIZATION = 1u << 2,
    D3DXSHADER_PACKMATRIX_ROWMAJOR = 1u << 3,
    D3DXSHADER_PACKMATRIX_COLUMNMAJOR = 1u << 4,
    D3DXSHADER_PARTIALPRECISION = 1u << 5,
    D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT = 1u << 6,
    D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT = 1u << 7,
    D3DXSHADER_NO_PRESHADER = 1u << 8,
    D3DXSHADER_AVOID_FLOW_CONTROL = 1u << 9,
    D3DXSHADER_PREFER_FLOW_CONTROL = 1u << 10,
    D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY = 1u << 12,
    D3DXSHADER_IEEE_STRICTNESS = 1u << 13,
    D3DXSHADER_OPTIMIZATION_LEVEL0 = 1u << 14,
    D3DXSHADER_OPTIMIZATION_LEVEL1 = 0,
    D3DXSHADER_OPTIMIZATION_LEVEL2 = (1u << 14) | (1u << 15),
    D3DXSHADER_OPTIMIZATION_LEVEL3 = 1u << 15,
    D3DXSHADER_USE_LEGACY_D3DX9_31_DLL = 1u << 16,
};

// Compiles HLSL of shader models 1.1 to 3.0 (profile vs_1_1 ... vs_3_0, ps_1_1 ... ps_3_0) with the
// given entry point. srcDataLen counts the source bytes (a trailing zero byte is allowed). On success
// *shader holds the shader blob (platform/shader/ShaderBlob.h) that CreateVertexShader and
// CreatePixelShader take, and *constantTable the table. On failure returns E_FAIL (D3DERR_INVALIDCALL
// for missing arguments) with *errorMsgs holding the messages as "file(line): error: text" lines;
// warnings of a successful compile come back there too (as "file(line): warning: text"), and flags the
// layer refuses give D3DERR_INVALIDCALL. Any output pointer may be null.
//
// As when the platform's compiler builds one entry point of an effect file: technique blocks, texture
// and shader-object declarations and sampler_state initialisers are ignored (a sampler keeps its
// register); globals that are not static are constants, const ones too. Bool constants take b
// registers in profiles with static flow control (vs_2_0 and up, ps_2_a, ps_3_0), float registers
// elsewhere. Structure constants take whole registers per member, in member order, and list their
// members in the table. Entry-point uniform parameters are named "$name" in the table.
HRESULT D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable);

} // namespace d3dx
