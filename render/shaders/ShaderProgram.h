#pragma once
// Shader program objects: the vertex and pixel shaders that shader definition fragments bind. A
// compiled program wraps one Direct3D 9 shader with the records of its constants and, when applied,
// makes it current and uploads each constant from the named shader variables of a scope, resolving
// every variable once into a binding cache that the caller owns. The programs live in the shader
// compiler's caches (ShaderCompiler.h), shared by reference count. Main thread only.

#include "core/EngineString.h"
#include "render/ShaderDefine.h"

#include <cstdint>
#include <vector>

class D3D9Video;
class ShaderVarSet;
class VideoResource;
struct ShaderVariable;

namespace d3d9 {
class IDirect3DPixelShader9;
class IDirect3DVertexShader9;
} // namespace d3d9
namespace d3dx {
class ID3DXConstantTable;
}

// One slot per resolved variable: BINDING_UNRESOLVED (not looked up yet), BINDING_MISSING (looked up
// and not found) or the address of the ShaderVariable found.
using ShaderBindingCache = std::vector<std::uintptr_t>;
constexpr std::uintptr_t BINDING_UNRESOLVED = 0;
constexpr std::uintptr_t BINDING_MISSING = 1;

// The variable of that id in the scope or the first parent whose map holds it, whatever its local flag;
// null for NO_VARIABLE_ID or when no set holds it.
ShaderVariable* LookUpShaderVariable(ShaderVarSet* scope, std::uint32_t id);
// Whether the variable holds a value (data, a pointer or an inline scalar).
bool HasShaderValue(const ShaderVariable& variable);
// The texture a variable holds for a sampler; null for an inline scalar, a raw byte block (type 5) or
// a variable without a pointer, so that a sampler naming such a variable binds nothing.
VideoResource* ShaderVariableTexture(const ShaderVariable& variable);
// The variable of a binding slot, resolving an unresolved one. A variable that is not found logs
// `message` (with the variable's name, at `level`) unless it is null, and marks the slot missing when
// `markMissing`, else leaves it unresolved to be looked up again.
ShaderVariable* ResolveShaderBinding(ShaderVarSet* set, std::uintptr_t& slot, std::uint32_t id,
                                     bool markMissing, const char* message = nullptr, int level = 2);

class VertexShader {
public:
    VertexShader(D3D9Video* device, const WString& name);
    virtual ~VertexShader() = default;
    VertexShader(const VertexShader&) = delete;
    VertexShader& operator=(const VertexShader&) = delete;

    // Makes the shader current for the next draw and fills its constants from the scope (may be null);
    // the cache belongs to the caller.
    virtual void Apply(ShaderVarSet* set, ShaderBindingCache& cache) = 0;
    // Logs what the shader is; nothing in the base.
    virtual void Describe(ShaderVarSet* set, ShaderBindingCache& cache);

    WString name;
    std::vector<ShaderDefine> ShaderDefines; // the defines it was compiled with, for cache matches
    std::uint32_t referenceCount = 0;        // one per fragment holding it
    D3D9Video* device = nullptr;
};

class PixelShader {
public:
    PixelShader(D3D9Video* device, const WString& name);
    virtual ~PixelShader() = default;
    PixelShader(const PixelShader&) = delete;
    PixelShader& operator=(const PixelShader&) = delete;

    virtual void Apply(ShaderVarSet* set, ShaderBindingCache& cache) = 0;
    // Resolves the texture variables and preloads their textures; uploads nothing.
    virtual void Prepare(ShaderVarSet* set, ShaderBindingCache& cache) = 0;
    virtual void Describe(ShaderVarSet* set, ShaderBindingCache& cache);

    WString name;
    std::vector<ShaderDefine> ShaderDefines;
    std::uint32_t referenceCount = 0;
    D3D9Video* device = nullptr;
};

// One constant record of a compiled program: the shader variable (by id) and the registers it fills.
struct ShaderConstant {
    std::uint32_t variableId = 0;
    std::uint32_t registerIndex = 0;
    std::uint32_t registerCount = 0;
    std::uint32_t parameterType = 0; // D3DXPARAMETER_TYPE; 11 to 14 are samplers
    // An element of an array, under "name[k]": bound when a variable of that name exists, never
    // reported missing (the whole array binds under its own name).
    bool element = false;
};

// Builds the records of a constant table: one per constant, and for an array one more per element
// under the name with "[k]" appended.
std::vector<ShaderConstant> ReadShaderConstants(d3dx::ID3DXConstantTable* table);

class CompiledVertexShader : public VertexShader {
public:
    // Takes over the shader's reference; only reads the table.
    CompiledVertexShader(D3D9Video* device, const WString& name, d3d9::IDirect3DVertexShader9* shader,
                         d3dx::ID3DXConstantTable* table);
    ~CompiledVertexShader() override;

    void Apply(ShaderVarSet* set, ShaderBindingCache& cache) override;
    void Describe(ShaderVarSet* set, ShaderBindingCache& cache) override;

    d3d9::IDirect3DVertexShader9* shader = nullptr;
    std::vector<ShaderConstant> constants;
};

class CompiledPixelShader : public PixelShader {
public:
    CompiledPixelShader(D3D9Video* device, const WString& name, d3d9::IDirect3DPixelShader9* shader,
                        d3dx::ID3DXConstantTable* table);
    ~CompiledPixelShader() override;

    void Apply(ShaderVarSet* set, ShaderBindingCache& cache) override;
    void Prepare(ShaderVarSet* set, ShaderBindingCache& cache) override;
    void Describe(ShaderVarSet* set, ShaderBindingCache& cache) override;

    d3d9::IDirect3DPixelShader9* shader = nullptr;
    std::vector<ShaderConstant> constants;

private:
    // Prepare and Describe: resolve every texture constant, logging a missing one at `missingLevel`
    // and leaving its slot unresolved; `describe` logs the textures found.
    void VisitTextures(ShaderVarSet* set, ShaderBindingCache& cache, int missingLevel, bool describe);
};
