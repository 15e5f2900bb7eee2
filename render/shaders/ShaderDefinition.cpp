// ShaderDefinition: construction, reload, invalidation, destruction and the state-name tables.

#include "render/shaders/ShaderDefinition.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "render/shaders/ShaderCompiler.h"
#include "render/shaders/ShaderXml.h"

namespace {

// The state names need separate tables because the same word can have different numbers: "Zero" is
// 1 as a blend factor but 2 as a stencil operation.
constexpr NamedValue BLEND_FACTORS[] = {
    {"Zero", 1},
    {"One", 2},
    {"SrcColor", 3},
    {"InvSrcColor", 4},
    {"SrcAlpha", 5},
    {"InvSrcAlpha", 6},
    {"DestAlpha", 7},
    {"InvDestAlpha", 8},
    {"DestColor", 9},
    {"InvDestColor", 10},
    {"SrcAlphaSat", 11},
    {"BothSrcAlpha", 12},
    {"BothInvSrcAlpha", 13},
    {"BlendFactor", 14},
    {"InvBlendFactor", 15},
};
constexpr NamedValue BLEND_OPERATIONS[] = {{"Add", 1}, {"Sub", 2}, {"RevSub", 3}, {"Min", 4}, {"Max", 5}};
constexpr NamedValue COMPARISONS[] = {{"Never", 1},   {"Less", 2},     {"Equal", 3},        {"LessEqual", 4},
                                      {"Greater", 5}, {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8}};
constexpr NamedValue STENCIL_OPERATIONS[] = {{"Keep", 1},    {"Zero", 2},   {"Set", 3},  {"IncrSat", 4},
                                             {"DecrSat", 5}, {"Invert", 6}, {"Incr", 7}, {"Decr", 8}};

} // namespace

// A name in no row gives UNKNOWN_STATE_NAME instead of a default, and it is left to the caller to
// tell the two apart.
std::uint32_t ParseBlendFactor(const WString& name) {
    return LookUpName(BLEND_FACTORS, name, UNKNOWN_STATE_NAME);
}

std::uint32_t ParseBlendOperation(const WString& name) {
    return LookUpName(BLEND_OPERATIONS, name, UNKNOWN_STATE_NAME);
}

std::uint32_t ParseComparison(const WString& name) {
    return LookUpName(COMPARISONS, name, UNKNOWN_STATE_NAME);
}

std::uint32_t ParseStencilOperation(const WString& name) {
    return LookUpName(STENCIL_OPERATIONS, name, UNKNOWN_STATE_NAME);
}

ShaderDefinition::ShaderDefinition(D3D9Video* owner, const WString& path, const VarTree& defines)
    : device(owner), name(path) {
    // The own defines must be complete before LoadFile runs, because fragments compile their
    // shaders while the file is being read and copy this list at that moment.
    for (const auto& [key, entry] : defines.entries) {
        ownDefines.push_back({key, entry.isSet ? entry.value : WString()});
    }
    LoadFile(name);
    reportFlag = 1;
    LogDebug("D3D9Video: %s created", name);
}

ShaderDefinition::~ShaderDefinition() {
    ReleaseShaders(styles);
}

// Gives back the one reference that each fragment holds on its shaders; null pointers are ignored
// by the release functions. A shader that other fragments still use only loses a count and stays
// cached. The list is empty afterwards, so a second call does nothing.
void ShaderDefinition::ReleaseShaders(std::vector<ShaderStyle>& released) {
    for (ShaderStyle& style : released) {
        for (ShaderTechnique& technique : style.techniques) {
            for (ShaderPass& pass : technique.passes) {
                for (ShaderFragment& fragment : pass.fragments) {
                    ReleaseVertexShader(fragment.vertexShader);
                    ReleasePixelShader(fragment.pixelShader);
                    fragment.vertexShader = nullptr;
                    fragment.pixelShader = nullptr;
                }
            }
        }
    }
    released.clear();
}

void ShaderDefinition::Reload() {
    // The old fragments keep their references until the new ones hold theirs, so a shader both use is
    // taken from the cache again instead of being compiled anew.
    std::vector<ShaderStyle> old = std::move(styles);
    styles.clear();
    // The styles have been moved away by now, so this call only empties the record tables. Their
    // technique numbers and pass masks belong to the old styles and would be wrong for the new
    // ones.
    InvalidateValidation();
    LoadFile(name);
    // Must come after LoadFile. Released earlier, a shader used only here would reach a count of
    // 0, be deleted and have to be compiled again.
    ReleaseShaders(old);
}

// Passes keep their validated mark while the report flag is 0; only the techniques lose theirs.
// The two tables emptied at the end hold results of earlier validation.
void ShaderDefinition::InvalidateValidation() {
    for (ShaderStyle& style : styles) {
        for (ShaderTechnique& technique : style.techniques) {
            technique.valid = 0;
            if (reportFlag != 0) {
                for (ShaderPass& pass : technique.passes) {
                    pass.validated = 0;
                }
            }
        }
    }
    validatedStyles.clear();
    styleRecords.clear();
}
