/*
 * Turns the constant table of a compiled Direct3D 9 shader into a flat list of records and later
 * feeds the matching variables of a scope to the device. The constructors read the table once;
 * each Apply then makes the shader current and walks the records. The caller's cache has one slot
 * per record, in the same order, so it belongs to one program and one scope. The first use of a
 * slot searches the scope and its parents, and later uses go straight to the stored address.
 */
#include "render/shaders/ShaderProgram.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "platform/d3dx9/D3DX9Shader.h"
#include "render/ShaderVarSet.h"
#include "render/VideoResource.h"
#include "render/d3d9/D3D9Video.h"

#include <vector>

using namespace d3d9;

namespace {

constexpr UINT MAX_CONSTANT_DESCS = 1024;
// Arrays of arrays are not read deeper than this.
constexpr int MAX_CONSTANT_DEPTH = 4;

bool IsSampler(std::uint32_t type) {
    return type >= d3dx::D3DXPT_SAMPLER1D && type <= d3dx::D3DXPT_SAMPLERCUBE;
}

// Adds the record of the constant itself before those of its elements. An array of three named
// "bones" gives "bones", then "bones[0]" to "bones[2]", the last three flagged as elements because
// their suffix is not empty. A failed query drops this constant but keeps the records gathered so
// far.
void VisitConstant(d3dx::ID3DXConstantTable* table, d3dx::D3DXHANDLE handle, const WString& suffix, int depth,
                   std::vector<ShaderConstant>& records) {
    if (handle == nullptr || depth > MAX_CONSTANT_DEPTH) {
        return;
    }
    std::vector<d3dx::D3DXCONSTANT_DESC> descs(MAX_CONSTANT_DESCS);
    // The count goes in as the room in the buffer and comes back as the number of descriptions for
    // this handle, which may be more than one.
    UINT count = MAX_CONSTANT_DESCS;
    if (FAILED(table->GetConstantDesc(handle, descs.data(), &count))) {
        return;
    }
    for (UINT i = 0; i < count && i < MAX_CONSTANT_DESCS; ++i) {
        const d3dx::D3DXCONSTANT_DESC& desc = descs[i];
        const WString name = Format("%s%s", WidenString(desc.Name != nullptr ? desc.Name : ""), suffix);
        records.push_back({ShaderVarSet::GetVariableId(name), desc.RegisterIndex, desc.RegisterCount,
                           static_cast<std::uint32_t>(desc.Type), !suffix.empty()});
        // An array of length one also reports one element, so it gets no "[0]" record.
        if (desc.Elements == 1) {
            continue;
        }
        for (UINT k = 0; k < desc.Elements; ++k) {
            VisitConstant(table, table->GetConstantElement(handle, k), Format("[%d]", k), depth + 1, records);
        }
    }
}

enum class Stage {
    VERTEX,
    PIXEL
};

// Walks the records in order, so an array's own variable is sent before those of its elements. For
// an array at register 10 with three one-register elements, the whole goes out as range {10, 3}
// and "[1]" later as {11, 1}. A constant without a value is skipped, and its registers are not
// written.
void UploadConstants(D3D9Video* device, Stage stage, const std::vector<ShaderConstant>& constants,
                     ShaderVarSet* set, ShaderBindingCache& cache) {
    if (set == nullptr) {
        return;
    }
    if (cache.size() < constants.size()) {
        cache.resize(constants.size(), BINDING_UNRESOLVED);
    }
    const char* message =
        stage == Stage::VERTEX ? "VertexShader Constant %s not found" : "PixelShader Constant %s not found";
    for (std::size_t i = 0; i < constants.size(); ++i) {
        const ShaderConstant& constant = constants[i];
        // Missing variables are marked here, so the message appears once per slot and later draws
        // skip the search. A variable added afterwards is not seen through this cache.
        ShaderVariable* variable = ResolveShaderBinding(set, cache[i], constant.variableId, true,
                                                        constant.element ? nullptr : message, 2);
        if (variable == nullptr || !HasShaderValue(*variable)) {
            continue;
        }
        if (IsSampler(constant.parameterType)) {
            VideoResource* texture = ShaderVariableTexture(*variable);
            if (texture == nullptr) {
                continue;
            }
            // Direct3D 9 numbers vertex samplers apart from pixel samplers, from 257 on: vertex
            // register 1 becomes sampler 258, while pixel register 1 stays 1.
            const std::uint32_t sampler = stage == Stage::VERTEX
                                              ? D3DVERTEXTEXTURESAMPLER0 + constant.registerIndex
                                              : constant.registerIndex;
            device->SetTexture(sampler, texture);
            continue;
        }
        const IntPair range = {static_cast<std::int32_t>(constant.registerIndex),
                               static_cast<std::int32_t>(constant.registerCount)};
        if (stage == Stage::VERTEX) {
            device->SetVertexConstants(range, variable);
        } else {
            device->SetPixelConstants(range, variable);
        }
    }
}

} // namespace

// The nearest set wins, so a child's variable hides a parent's of the same id. The result points
// into that set's map and is good only as long as the entry stays there.
ShaderVariable* LookUpShaderVariable(ShaderVarSet* scope, std::uint32_t id) {
    if (id == NO_VARIABLE_ID) {
        return nullptr;
    }
    for (ShaderVarSet* set = scope; set != nullptr; set = set->parent) {
        const auto found = set->variables.find(id);
        if (found != set->variables.end()) {
            return &found->second;
        }
    }
    return nullptr;
}

bool HasShaderValue(const ShaderVariable& variable) {
    return variable.Value() != nullptr && variable.size > 0;
}

VideoResource* ShaderVariableTexture(const ShaderVariable& variable) {
    // Inline scalars and raw blocks (a model file's parameters) hold no texture object.
    if (variable.type == SHADER_VAR_BLOCK || !variable.holdsPointer || variable.pointer == nullptr) {
        return nullptr;
    }
    return const_cast<VideoResource*>(static_cast<const VideoResource*>(variable.pointer));
}

// Once a slot holds an address, the set and id are no longer looked at, so a cache must not be
// carried over to another scope or outlive the variables it points to. The markers 0 and 1 cannot
// clash with the address of a real variable.
ShaderVariable* ResolveShaderBinding(ShaderVarSet* set, std::uintptr_t& slot, std::uint32_t id,
                                     bool markMissing, const char* message, int level) {
    if (slot == BINDING_MISSING) {
        return nullptr;
    }
    if (slot == BINDING_UNRESOLVED) {
        ShaderVariable* variable = LookUpShaderVariable(set, id);
        if (variable == nullptr) {
            // A slot left unresolved is searched for again, and its message logged again, on the
            // next call.
            if (markMissing) {
                slot = BINDING_MISSING;
            }
            if (message != nullptr) {
                GetLogger()->Printf(level, message, ShaderVarSet::GetVariableName(id));
            }
            return nullptr;
        }
        slot = reinterpret_cast<std::uintptr_t>(variable);
    }
    return reinterpret_cast<ShaderVariable*>(slot);
}

std::vector<ShaderConstant> ReadShaderConstants(d3dx::ID3DXConstantTable* table) {
    std::vector<ShaderConstant> records;
    // A shader without a table gets no records, and Apply then uploads nothing.
    if (table == nullptr) {
        return records;
    }
    d3dx::D3DXCONSTANTTABLE_DESC desc{};
    if (FAILED(table->GetDesc(&desc))) {
        return records;
    }
    for (UINT i = 0; i < desc.Constants; ++i) {
        // With a null parent, the index counts the table's top-level constants; elements are
        // reached inside VisitConstant.
        VisitConstant(table, table->GetConstant(nullptr, i), WString(), 0, records);
    }
    return records;
}

// ---- Bases ---------------------------------------------------------------------------------------

VertexShader::VertexShader(D3D9Video* owner, const WString& shaderName) : name(shaderName), device(owner) {}

void VertexShader::Describe(ShaderVarSet*, ShaderBindingCache&) {}

PixelShader::PixelShader(D3D9Video* owner, const WString& shaderName) : name(shaderName), device(owner) {}

void PixelShader::Describe(ShaderVarSet*, ShaderBindingCache&) {}

// ---- Compiled vertex shader ----------------------------------------------------------------------

CompiledVertexShader::CompiledVertexShader(D3D9Video* owner, const WString& shaderName,
                                           IDirect3DVertexShader9* native, d3dx::ID3DXConstantTable* table)
    : VertexShader(owner, shaderName), shader(native), constants(ReadShaderConstants(table)) {}

CompiledVertexShader::~CompiledVertexShader() {
    // A shader that goes leaves the device's cache, so that one made later at its address is set.
    if (device != nullptr && device->boundVertexShader == shader) {
        device->SetVertexShaderCached(nullptr);
    }
    if (shader != nullptr) {
        shader->Release();
    }
}

void CompiledVertexShader::Apply(ShaderVarSet* set, ShaderBindingCache& cache) {
    if (device == nullptr) {
        return;
    }
    device->SetVertexShaderCached(shader);
    if ((device->deviceFlags & VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS) != 0) {
        device->SetSoftwareVertexProcessingCached(false);
    } else {
        device->SetSoftwareVertexProcessingCached(true);
        device->UseSoftwareBuffers();
    }
    UploadConstants(device, Stage::VERTEX, constants, set, cache);
    device->SetRenderStateCached(D3DRS_FOGENABLE, 0);
    // Direct3D 9 wants each stage's coordinate index at its default while a vertex shader is
    // bound, so a remapping left by an earlier draw is undone.
    for (DWORD stage = 0; stage < 8; ++stage) {
        device->SetTextureStageStateCached(stage, D3DTSS_TEXCOORDINDEX, stage);
    }
}

void CompiledVertexShader::Describe(ShaderVarSet*, ShaderBindingCache&) {
    LogPrintf("VShader = %s", name);
}

// ---- Compiled pixel shader -----------------------------------------------------------------------

CompiledPixelShader::CompiledPixelShader(D3D9Video* owner, const WString& shaderName,
                                         IDirect3DPixelShader9* native, d3dx::ID3DXConstantTable* table)
    : PixelShader(owner, shaderName), shader(native), constants(ReadShaderConstants(table)) {}

CompiledPixelShader::~CompiledPixelShader() {
    if (device != nullptr && device->boundPixelShader == shader) {
        device->SetPixelShaderCached(nullptr);
    }
    if (shader != nullptr) {
        shader->Release();
    }
}

void CompiledPixelShader::Apply(ShaderVarSet* set, ShaderBindingCache& cache) {
    if (device == nullptr) {
        return;
    }
    device->SetPixelShaderCached(shader);
    UploadConstants(device, Stage::PIXEL, constants, set, cache);
}

void CompiledPixelShader::VisitTextures(ShaderVarSet* set, ShaderBindingCache& cache, int missingLevel,
                                        bool describe) {
    if (set == nullptr) {
        return;
    }
    if (cache.size() < constants.size()) {
        cache.resize(constants.size(), BINDING_UNRESOLVED);
    }
    for (std::size_t i = 0; i < constants.size(); ++i) {
        ShaderVariable* variable = ResolveShaderBinding(
            set, cache[i], constants[i].variableId, false,
            constants[i].element ? nullptr : "PixelShader Constant %s not found", missingLevel);
        // The sampler test comes after the lookup, so plain constants also get their slots
        // resolved and their missing names logged.
        if (variable == nullptr || !IsSampler(constants[i].parameterType) || !HasShaderValue(*variable)) {
            continue;
        }
        VideoResource* texture = ShaderVariableTexture(*variable);
        if (texture == nullptr) {
            continue;
        }
        if (describe) {
            LogPrintf("Using %s", texture->GetName());
        } else {
            texture->Preload();
        }
    }
}

// Given the cache that Apply will use, this leaves found slots resolved for it, while missing ones
// stay open for another search.
void CompiledPixelShader::Prepare(ShaderVarSet* set, ShaderBindingCache& cache) {
    VisitTextures(set, cache, 2, false);
}

void CompiledPixelShader::Describe(ShaderVarSet* set, ShaderBindingCache& cache) {
    LogPrintf("PShader = %s", name);
    VisitTextures(set, cache, 0, true);
}
