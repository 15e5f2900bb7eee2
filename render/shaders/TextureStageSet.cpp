/*
 * Drives the fixed-function texture stages of Direct3D 9 in place of a pixel shader, from a
 * description in XML. The constructor turns the file into a list of stage records, and FitsDevice
 * compares that list with the device's limits. Prepare preloads the textures, and Apply writes the
 * records to the device and disables the stages after them. Both share the caller's cache, whose
 * slot i belongs to the texture of stage i.
 */
#include "render/shaders/TextureStageSet.h"

#include "core/Logger.h"
#include "render/ShaderVarSet.h"
#include "render/VideoResource.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderXml.h"

using namespace d3d9;

namespace {

// Larger than anything the tables and argument flags can produce, so it cannot be mistaken for a
// real value.
constexpr std::uint32_t TEXTURE_STAGE_SET_INVALID_VALUE = 0x7FFFFFFFu;
constexpr DWORD LAST_CACHED_STAGE = 7;
constexpr const char* MISSING_TEXTURE_MESSAGE = "PixelShader Constant %s not found";

// The values are Direct3D's own texture operation numbers and reach the device unconverted, so
// they must not be renumbered.
constexpr NamedValue OPERATIONS[] = {
    {"Disable", 1},
    {"SelectArg1", 2},
    {"SelectArg2", 3},
    {"Modulate", 4},
    {"Modulate2x", 5},
    {"Modulate4x", 6},
    {"Add", 7},
    {"AddSigned", 8},
    {"AddSigned2x", 9},
    {"Subtract", 10},
    {"AddSmooth", 11},
    {"BumpEnvMap", 22},
    {"BumpEnvMapLuminance", 23},
    {"DotProduct3", 24},
    {"Mad", 25},
    {"Lerp", 26},
};

// Tried in this order: the first word found anywhere in the text decides.
constexpr NamedValue ARGUMENTS[] = {
    {"Current", 1}, {"Diffuse", 0}, {"Texture", 2}, {"Specular", 4}, {"TFactor", 3}, {"Temp", 5},
};

} // namespace

std::uint32_t ParseBlendOp(const WString& text) {
    const std::uint32_t value = LookUpName(OPERATIONS, text, TEXTURE_STAGE_SET_INVALID_VALUE);
    if (value == TEXTURE_STAGE_SET_INVALID_VALUE) {
        LogPrintf("BlendOp %s is invalid", text);
    }
    return value;
}

// Adds the modifier flags to the source's number: "Texture.Alpha.Complement" gives 2 + 0x20 + 0x10
// = 0x32. The words may stand anywhere in the text, unlike in ParseBlendOp, where the whole text
// must equal a name.
std::uint32_t ParseBlendArg(const WString& text) {
    for (const NamedValue& argument : ARGUMENTS) {
        if (ContainsNoCase(text, argument.name)) {
            std::uint32_t value = argument.value;
            if (ContainsNoCase(text, ".Alpha")) {
                value += 0x20;
            }
            if (ContainsNoCase(text, ".Complement")) {
                value += 0x10;
            }
            return value;
        }
    }
    LogPrintf("BlendArg %s is invalid", text);
    return TEXTURE_STAGE_SET_INVALID_VALUE;
}

// Each Stage element becomes the next stage, so document order is the stage number. An attribute
// left out keeps the record's default, and an unknown one is ignored. A parse error is only
// logged: the stages read before it stay in the list.
TextureStageSet::TextureStageSet(D3D9Video* owner, const WString& fileName) : PixelShader(owner, fileName) {
    const bool parsed = ParseXmlElements(
        ReadWholeFile(fileName), [this](const WString& element, const std::vector<XmlAttribute>& attributes) {
            if (!NameIs(element, "Stage")) {
                return;
            }
            StageRecord& stage = stages.emplace_back();
            for (const XmlAttribute& attribute : attributes) {
                const WString& key = attribute.name;
                const WString& value = attribute.value;
                if (NameIs(key, "Texture")) {
                    stage.texture = ShaderVarSet::GetVariableId(value);
                } else if (NameIs(key, "ColorOp")) {
                    stage.colorOp = ParseBlendOp(value);
                } else if (NameIs(key, "AlphaOp")) {
                    stage.alphaOp = ParseBlendOp(value);
                } else if (NameIs(key, "ResultArg")) {
                    stage.resultArg = ParseBlendArg(value);
                } else if (NameIs(key, "ColorArg0")) {
                    stage.colorArg0 = ParseBlendArg(value);
                } else if (NameIs(key, "ColorArg1")) {
                    stage.colorArg1 = ParseBlendArg(value);
                } else if (NameIs(key, "ColorArg2")) {
                    stage.colorArg2 = ParseBlendArg(value);
                } else if (NameIs(key, "AlphaArg0")) {
                    stage.alphaArg0 = ParseBlendArg(value);
                } else if (NameIs(key, "AlphaArg1")) {
                    stage.alphaArg1 = ParseBlendArg(value);
                } else if (NameIs(key, "AlphaArg2")) {
                    stage.alphaArg2 = ParseBlendArg(value);
                }
            }
        });
    if (!parsed) {
        LogPrintf("%s contains errors", fileName);
    }
}

// The texture limit is checked against the highest textured stage, not the number of textures:
// textures on stages 0 and 3 need a device with at least four. Without any texture the -1 passes
// that test. The stage count must be strictly below its limit, so with a limit of 8, seven stages
// fit and eight do not.
bool TextureStageSet::FitsDevice() const {
    if (device == nullptr) {
        return false;
    }
    std::int64_t lastTextured = -1;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (stages[i].texture != NO_VARIABLE_ID) {
            lastTextured = static_cast<std::int64_t>(i);
        }
    }
    return stages.size() < device->caps.MaxTextureBlendStages &&
           lastTextured < static_cast<std::int64_t>(device->caps.MaxSimultaneousTextures);
}

void TextureStageSet::Apply(ShaderVarSet* set, ShaderBindingCache& cache) {
    if (device == nullptr) {
        return;
    }
    // Stage states take effect only while no pixel shader is bound.
    device->SetPixelShaderCached(nullptr);
    // White, so a TFactor argument reads as one in every channel.
    device->SetRenderStateCached(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
    if (cache.size() < stages.size()) {
        cache.resize(stages.size(), BINDING_UNRESOLVED);
    }
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const StageRecord& stage = stages[i];
        const auto n = static_cast<DWORD>(i);
        device->SetTextureStageStateCached(n, D3DTSS_COLOROP, stage.colorOp);
        device->SetTextureStageStateCached(n, D3DTSS_COLORARG0, stage.colorArg0);
        device->SetTextureStageStateCached(n, D3DTSS_COLORARG1, stage.colorArg1);
        device->SetTextureStageStateCached(n, D3DTSS_COLORARG2, stage.colorArg2);
        device->SetTextureStageStateCached(n, D3DTSS_ALPHAOP, stage.alphaOp);
        device->SetTextureStageStateCached(n, D3DTSS_ALPHAARG0, stage.alphaArg0);
        device->SetTextureStageStateCached(n, D3DTSS_ALPHAARG1, stage.alphaArg1);
        device->SetTextureStageStateCached(n, D3DTSS_ALPHAARG2, stage.alphaArg2);
        device->SetTextureStageStateCached(n, D3DTSS_RESULTARG, stage.resultArg);
        // A stage without a texture name clears its sampler, while a named texture that is missing
        // or has no value leaves the sampler as it was.
        if (stage.texture == NO_VARIABLE_ID) {
            device->SetTexture(n, nullptr);
            continue;
        }
        const ShaderVariable* variable =
            ResolveShaderBinding(set, cache[i], stage.texture, true, MISSING_TEXTURE_MESSAGE);
        if (variable == nullptr || !HasShaderValue(*variable)) {
            continue;
        }
        if (VideoResource* texture = ShaderVariableTexture(*variable)) {
            device->SetTexture(n, texture);
        }
    }
    // Switches off what an earlier, longer set may have left: after a set of two stages, stages 2
    // to 7 are disabled and lose their textures.
    for (auto n = static_cast<DWORD>(stages.size()); n <= LAST_CACHED_STAGE; ++n) {
        device->SetTextureStageStateCached(n, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageStateCached(n, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(n, nullptr);
    }
}

// Missing variables are logged but not marked, so Apply can still find one that is added between
// the two calls. Slots that were found here are reused by Apply when it gets the same cache.
void TextureStageSet::Prepare(ShaderVarSet* set, ShaderBindingCache& cache) {
    if (cache.size() < stages.size()) {
        cache.resize(stages.size(), BINDING_UNRESOLVED);
    }
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const std::uint32_t id = stages[i].texture;
        if (id == NO_VARIABLE_ID) {
            continue;
        }
        const ShaderVariable* variable =
            ResolveShaderBinding(set, cache[i], id, false, MISSING_TEXTURE_MESSAGE);
        if (variable == nullptr || !HasShaderValue(*variable)) {
            continue;
        }
        if (VideoResource* texture = ShaderVariableTexture(*variable)) {
            texture->Preload();
        }
    }
}
