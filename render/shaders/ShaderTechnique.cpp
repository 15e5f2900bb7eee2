// Technique selection, validation and fragment application of shader definitions.

#include "core/Logger.h"
#include "render/ShaderVarSet.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderDefinition.h"

#include <bit>

using namespace d3d9;

namespace {

constexpr std::size_t MAX_CLIP_PLANES = 32; // the bits of D3DRS_CLIPPLANEENABLE
constexpr std::size_t TRANSFORM_FLAG_STAGES = 4;

} // namespace

// Matches the pass's own index, not its position in the list. Of duplicates, the first is
// returned.
ShaderPass* ShaderTechnique::TryFindPass(std::uint32_t index) {
    for (ShaderPass& pass : passes) {
        if (static_cast<std::uint32_t>(pass.index) == index) {
            return &pass;
        }
    }
    return nullptr;
}

// Falls back to the first pass. With passes 0 and 2, asking for 1 gives pass 0 here but null from
// TryFindPass, which is why ValidateStyle uses the strict form.
ShaderPass* ShaderTechnique::FindPass(std::uint32_t index) {
    if (ShaderPass* pass = TryFindPass(index)) {
        return pass;
    }
    return passes.empty() ? nullptr : &passes.front();
}

const ShaderPass* ShaderTechnique::FindPass(std::uint32_t index) const {
    return const_cast<ShaderTechnique*>(this)->FindPass(index);
}

// The loop does not stop at a failing pass, because it must also mark every pass without fragments
// as validated. A technique without passes comes out valid.
void ShaderTechnique::UpdateValid() {
    valid = 1;
    for (ShaderPass& pass : passes) {
        if (pass.validated != 0) {
            continue;
        }
        if (pass.fragments.empty()) {
            pass.validated = 1;
        } else {
            valid = 0;
        }
    }
}

// Passes 0 and 2 give 1 + 4 = 5. The index wraps at 32, so pass 33 shares bit 1 with pass 1. Style
// and technique must be in range.
std::uint32_t ShaderDefinition::GetPassMask(std::int32_t style, std::int32_t technique) const {
    std::uint32_t mask = 0;
    for (const ShaderPass& pass : styles[style].techniques[technique].passes) {
        mask |= 1u << (static_cast<std::uint32_t>(pass.index) & 31u);
    }
    return mask;
}

std::uint32_t ShaderDefinition::GetFragmentCount(std::int32_t style, std::int32_t technique,
                                                 std::uint32_t pass) const {
    const ShaderPass* found = styles[style].techniques[technique].FindPass(pass);
    return found != nullptr ? static_cast<std::uint32_t>(found->fragments.size()) : 0;
}

// Settles on a technique for the given pass and stores it in selectedTechnique, which also brings
// in the previous choice. Candidates are tried from the one picked by detail level towards the end
// of the list, never backwards. True does not mean that the technique's other passes are
// validated.
bool ShaderDefinition::ValidateStyle(std::int32_t style, std::int32_t& selectedTechnique, std::uint32_t pass,
                                     ShaderVarSet* scope) {
    std::vector<ShaderTechnique>& techniques = styles[style].techniques;
    // A style without techniques has nothing to draw with.
    if (techniques.empty()) {
        return false;
    }
    const auto count = static_cast<std::int32_t>(techniques.size());
    // Shortcut for later calls. The range test is needed because a reported failure leaves -1
    // behind.
    if (selectedTechnique >= 0 && selectedTechnique < count) {
        ShaderTechnique& current = techniques[selectedTechnique];
        if (current.valid != 0) {
            return true;
        }
        const ShaderPass* found = current.TryFindPass(pass);
        if (found != nullptr && found->validated != 0) {
            return true;
        }
    }
    // While the device is lost nothing can be validated; selectedTechnique stays as it was, and a
    // later call can try again.
    if (device == nullptr || device->device == nullptr || device->device->TestCooperativeLevel() != D3D_OK) {
        return false;
    }

    std::int32_t t = -1;
    if (detailLevel == 0) {
        t = 0;
    } else {
        // Finds the highest detail id not above the wanted level. The inner loop runs to the end,
        // so the last of several equal ids wins: level 3 with ids 1, 2, 2 finds nothing at 3, then
        // takes index 2.
        for (std::int64_t level = detailLevel; level >= 1 && t == -1; --level) {
            for (std::int32_t i = 0; i < count; ++i) {
                if (techniques[i].detailId == level) {
                    t = i;
                }
            }
        }
        if (t == -1) {
            t = 0;
        }
    }

    for (;;) {
        ShaderPass* found = techniques[t].TryFindPass(pass);
        // A technique that lacks this pass, or had it validated before, is taken without a trial.
        if (found == nullptr || found->validated != 0) {
            break;
        }
        const std::uint32_t fragments = GetFragmentCount(style, t, pass);
        // Set ahead of the loop and taken back on the first failure, so a pass without fragments
        // counts as validated.
        found->validated = 1;
        for (std::uint32_t f = 0; f < fragments; ++f) {
            // Throwaway caches, so the trial leaves no resolved or missing marks in those used for
            // drawing.
            ShaderBindingCache vertexList;
            ShaderBindingCache pixelList;
            if (!ApplyFragment(style, t, pass, f, scope, vertexList, pixelList)) {
                found->validated = 0;
                break;
            }
            DWORD passes = 0;
            // ValidateDevice judges the state currently set, so the fragment has to be applied for
            // real first. That state remains on the device afterwards.
            if (FAILED(device->device->ValidateDevice(&passes))) {
                found->validated = 0;
                break;
            }
        }
        if (found->validated != 0) {
            break;
        }
        if (t + 1 < count) {
            ++t;
            continue;
        }
        if (reportFlag != 0) {
            LogPrintf("Shader '%s', style '%s' failed to validate", name, styles[style].name);
            selectedTechnique = -1;
            return false;
        }
        // With reportFlag at zero the last technique is taken although it failed, and the mark
        // spares later calls the trial.
        found->validated = 1;
        break;
    }
    selectedTechnique = t;

    ShaderTechnique& chosen = techniques[t];
    chosen.UpdateValid();
    // Recorded only when every pass of the technique is validated, not just the one asked for.
    if (chosen.valid != 0) {
        validatedStyles.emplace(styles[style].nameHash, GetPassMask(style, t));
    }
    return true;
}

// Returns false before touching the device when the fragment or either shader is absent. An
// unknown pass index means the first pass, through FindPass. States of a feature that is switched
// off keep their old values, which Direct3D then ignores.
bool ShaderDefinition::ApplyFragment(std::int32_t style, std::int32_t technique, std::uint32_t pass,
                                     std::uint32_t fragment, ShaderVarSet* scope,
                                     ShaderBindingCache& vertexList, ShaderBindingCache& pixelList) {
    ShaderPass* found = styles[style].techniques[technique].FindPass(pass);
    if (found == nullptr || fragment >= found->fragments.size() || device == nullptr) {
        return false;
    }
    const ShaderFragment& f = found->fragments[fragment];
    if (f.vertexShader == nullptr || f.pixelShader == nullptr) {
        return false;
    }
    f.vertexShader->Apply(scope, vertexList);
    f.pixelShader->Apply(scope, pixelList);
    device->FlushConstants();

    D3D9Video& d = *device;
    DWORD culling = f.culling;
    if (D3D9Video::CullInversion()) {
        if (culling == D3DCULL_CW) {
            culling = D3DCULL_CCW;
        } else if (culling == D3DCULL_CCW) {
            culling = D3DCULL_CW;
        }
    }
    d.SetRenderStateCached(D3DRS_CULLMODE, culling);
    // Direct3D takes these floats as raw bits in a DWORD: 1.0 must arrive as 0x3F800000, not as
    // the number 1.
    d.SetRenderStateCached(D3DRS_DEPTHBIAS, std::bit_cast<DWORD>(f.depthBias));
    d.SetRenderStateCached(D3DRS_SLOPESCALEDEPTHBIAS, std::bit_cast<DWORD>(f.slopeDepthBias));
    d.SetRenderStateCached(D3DRS_ZWRITEENABLE, f.depthWrite);
    d.SetRenderStateCached(D3DRS_ZFUNC, f.depthTest);
    d.SetRenderStateCached(D3DRS_COLORWRITEENABLE, f.colourWriteMask);
    if (f.alphaTest != D3DCMP_ALWAYS) {
        d.SetRenderStateCached(D3DRS_ALPHATESTENABLE, 1);
        d.SetRenderStateCached(D3DRS_ALPHAFUNC, f.alphaTest);
        d.SetRenderStateCached(D3DRS_ALPHAREF, f.alphaRef);
    } else {
        d.SetRenderStateCached(D3DRS_ALPHATESTENABLE, 0);
    }
    if (f.stencilEnable != 0) {
        d.SetRenderStateCached(D3DRS_STENCILENABLE, 1);
        d.SetRenderStateCached(D3DRS_STENCILFAIL, f.stencilFail);
        d.SetRenderStateCached(D3DRS_STENCILZFAIL, f.stencilDepthFail);
        d.SetRenderStateCached(D3DRS_STENCILPASS, f.stencilPass);
        d.SetRenderStateCached(D3DRS_STENCILFUNC, f.stencilTest);
        // With two-sided mode off, the states above serve both faces; with it on, counterclockwise
        // faces use the CCW set.
        if (f.twoSidedStencil != 0) {
            d.SetRenderStateCached(D3DRS_TWOSIDEDSTENCILMODE, 1);
            d.SetRenderStateCached(D3DRS_CCW_STENCILFAIL, f.backStencilFail);
            d.SetRenderStateCached(D3DRS_CCW_STENCILZFAIL, f.backStencilDepthFail);
            d.SetRenderStateCached(D3DRS_CCW_STENCILPASS, f.backStencilPass);
            d.SetRenderStateCached(D3DRS_CCW_STENCILFUNC, f.backStencilTest);
        } else {
            d.SetRenderStateCached(D3DRS_TWOSIDEDSTENCILMODE, 0);
        }
        d.SetRenderStateCached(D3DRS_STENCILREF, f.stencilRef);
        d.SetRenderStateCached(D3DRS_STENCILMASK, f.stencilMask);
        d.SetRenderStateCached(D3DRS_STENCILWRITEMASK, f.stencilWriteMask);
    } else {
        d.SetRenderStateCached(D3DRS_STENCILENABLE, 0);
    }
    if (f.alphaBlend != 0) {
        d.SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 1);
        d.SetRenderStateCached(D3DRS_SRCBLEND, f.srcBlend);
        d.SetRenderStateCached(D3DRS_DESTBLEND, f.destBlend);
    } else {
        d.SetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
    }
    // Where the device lacks this capability, alpha is blended with the same factors as colour.
    if (f.separateAlphaBlend != 0 && (d.caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0) {
        d.SetRenderStateCached(D3DRS_SEPARATEALPHABLENDENABLE, 1);
        d.SetRenderStateCached(D3DRS_SRCBLENDALPHA, f.srcBlendAlpha);
        d.SetRenderStateCached(D3DRS_DESTBLENDALPHA, f.destBlendAlpha);
        d.SetRenderStateCached(D3DRS_BLENDOPALPHA, f.blendOpAlpha);
    } else {
        d.SetRenderStateCached(D3DRS_SEPARATEALPHABLENDENABLE, 0);
    }
    d.SetRenderStateCached(D3DRS_BLENDOP, f.blendOp);

    for (std::size_t stage = 0; stage < TRANSFORM_FLAG_STAGES; ++stage) {
        d.SetTextureStageStateCached(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS,
                                     f.textureTransformFlags[stage]);
    }

    DWORD mask = 0;
    // Plane i comes from entry i, and a skipped entry leaves a gap: with the second of three
    // missing, the mask is 1 + 4 = 5. An empty list writes a zero mask, which turns off the planes
    // of an earlier fragment.
    for (std::size_t i = 0; i < f.clipPlanes.size() && i < MAX_CLIP_PLANES; ++i) {
        const ShaderVariable* variable = LookUpShaderVariable(scope, f.clipPlanes[i]);
        // A plane is four floats; a shorter value sets nothing.
        if (variable == nullptr || !HasShaderValue(*variable) || variable->size < 16) {
            continue;
        }
        if (d.device != nullptr) {
            d.device->SetClipPlane(static_cast<DWORD>(i), static_cast<const float*>(variable->Value()));
        }
        mask |= 1u << i;
    }
    d.SetRenderStateCached(D3DRS_CLIPPLANEENABLE, mask);
    return true;
}
