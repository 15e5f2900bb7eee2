// DeviceBase: render, sampler and stage states with the platform's defaults, fixed-function state,
// bindings, shader constants and the draw calls.

#include "platform/d3d9/D3D9Local.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {

// Copies the bits without converting the number. Float states travel as DWORD, and memcpy does
// this without breaking the aliasing rules.
float DwordToFloat(DWORD value) {
    float f;
    std::memcpy(&f, &value, 4);
    return f;
}

// The reverse of DwordToFloat: 1.0f becomes 0x3F800000, not 1.
DWORD FloatToDword(float value) {
    DWORD d;
    std::memcpy(&d, &value, 4);
    return d;
}

D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Computes a * b. With Direct3D's row vectors this applies a first and b second, so the order of
// the arguments matters. The result is built in a local, so it may be assigned back to either
// operand.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = sum;
        }
    }
    return r;
}

// Gives the number of vertices or indices a draw reads. Ten triangles take 30 as a list but 12 as
// a strip or fan, where each triangle after the first adds one. An unknown type gives 0, which
// Draw refuses.
UINT ElementCount(D3DPRIMITIVETYPE type, UINT primitiveCount) {
    switch (type) {
        case D3DPT_POINTLIST:
            return primitiveCount;
        case D3DPT_LINELIST:
            return primitiveCount * 2;
        case D3DPT_LINESTRIP:
            return primitiveCount + 1;
        case D3DPT_TRIANGLELIST:
            return primitiveCount * 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return primitiveCount + 2;
        default:
            return 0;
    }
}

// Size in bytes of one vertex element, used by DataCovers to find where an element ends. Types not
// listed count as 0 bytes.
UINT DeclTypeSize(BYTE type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1:
        case D3DDECLTYPE_D3DCOLOR:
        case D3DDECLTYPE_UBYTE4:
        case D3DDECLTYPE_SHORT2:
        case D3DDECLTYPE_UBYTE4N:
        case D3DDECLTYPE_SHORT2N:
        case D3DDECLTYPE_USHORT2N:
        case D3DDECLTYPE_UDEC3:
        case D3DDECLTYPE_DEC3N:
        case D3DDECLTYPE_FLOAT16_2:
            return 4;
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_SHORT4:
        case D3DDECLTYPE_SHORT4N:
        case D3DDECLTYPE_USHORT4N:
        case D3DDECLTYPE_FLOAT16_4:
            return 8;
        case D3DDECLTYPE_FLOAT3:
            return 12;
        case D3DDECLTYPE_FLOAT4:
            return 16;
        default:
            return 0;
    }
}

// Puts the device into its starting state, for a new device and after each successful Reset. It
// needs params_ and the implicit surfaces to be in place, and render target and depth slots that
// hold no reference, because it overwrites them.
void DeviceBase::ResetStates() {
    ++programStateSerial_;
    DWORD* rs = renderStates_;
    // Zero is the right default for every state not named below, including float states such as
    // the fog start, since 0.0f has all bits clear.
    std::fill(rs, rs + D3DRS_COUNT, 0u);
    // Depth testing starts enabled only if the device brings its own depth surface, so this
    // default depends on the creation parameters.
    rs[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // Float states must be stored as bits. A plain 1 would be read back as a tiny number close to
    // zero.
    rs[D3DRS_FOGEND] = FloatToDword(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatToDword(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatToDword(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatToDword(1.0f);
    rs[D3DRS_POINTSCALE_A] = FloatToDword(1.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    // The upper limit for point sizes comes from the adapter, not from a constant.
    rs[D3DRS_POINTSIZE_MAX] = FloatToDword(adapter_.caps.MaxPointSize);
    // One bit each for red, green, blue and alpha. The three further targets get the same value
    // below.
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_COLORWRITEENABLE1] = 0xF;
    rs[D3DRS_COLORWRITEENABLE2] = 0xF;
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    // Covers all samplers the device stores, including any that SamplerIndex maps from numbers
    // outside the plain range.
    for (auto& sampler : samplerStates_) {
        std::fill(sampler, sampler + D3DSAMP_COUNT, 0u);
        sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (UINT stage = 0; stage < MAX_STAGES; ++stage) {
        DWORD* ts = stageStates_[stage];
        std::fill(ts, ts + D3DTSS_COUNT, 0u);
        // Only stage 0 works at first: it multiplies the texture by the current colour and takes
        // alpha from the texture. The disabled stage 1 ends the chain.
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage starts with the texture coordinate set of its own number.
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    world_ = view_ = projection_ = IdentityMatrix();
    for (D3DMATRIX& m : textureTransforms_) {
        m = IdentityMatrix();
    }
    material_ = D3DMATERIAL9{};
    // Drops lights that were set or enabled. LightEnable fills a slot with the default light again
    // when it is first used.
    lights_.clear();
    std::memset(clipPlanes_, 0, sizeof(clipPlanes_));
    std::fill(vsFloat_.begin(), vsFloat_.end(), 0.0f);
    std::fill(psFloat_.begin(), psFloat_.end(), 0.0f);
    std::memset(vsInt_, 0, sizeof(vsInt_));
    std::memset(psInt_, 0, sizeof(psInt_));
    std::memset(vsBool_, 0, sizeof(vsBool_));
    std::memset(psBool_, 0, sizeof(psBool_));
    // The cleared registers have to reach the backend, even if no constant is set before the next
    // draw.
    vsConstantsDirty_ = psConstantsDirty_ = true;
    // Undoes a switch made by SetSoftwareVertexProcessing. A mixed device starts in hardware mode
    // unless the software flag is set as well.
    softwareVertexProcessing_ = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;

    // The slot holds a reference of its own beside the one in backBuffers_, so SetRenderTarget and
    // UnbindAll can release it like any other target. That the list is not empty follows from a
    // back buffer count of at least 1.
    backBuffers_[0]->AddRef();
    renderTargets_[0] = backBuffers_[0];
    if (autoDepthStencil_ != nullptr) {
        autoDepthStencil_->AddRef();
        depthStencil_ = autoDepthStencil_;
    }
    // Set by hand because the target is bound here directly, without passing through
    // SetRenderTarget.
    viewport_ = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
    scissor_ = {0, 0, LONG(params_.BackBufferWidth), LONG(params_.BackBufferHeight)};
}

// ---- States -------------------------------------------------------------------------------------

HRESULT DeviceBase::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // The serial changes with each call, even a refused one or one that sets the same value. A
    // change too many is harmless to anything that compares serials, a missed one is not.
    ++programStateSerial_;
    if (DWORD(state) >= D3DRS_COUNT) {
        return D3DERR_INVALIDCALL;
    }
    renderStates_[state] = value;
    return D3D_OK;
}

HRESULT DeviceBase::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    // The unsigned cast lets one comparison also catch negative values of the enum.
    if (DWORD(state) >= D3DRS_COUNT || value == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT DeviceBase::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    ++programStateSerial_;
    if (stage >= MAX_STAGES || DWORD(type) >= D3DTSS_COUNT) {
        return D3DERR_INVALIDCALL;
    }
    stageStates_[stage][type] = value;
    return D3D_OK;
}

HRESULT DeviceBase::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (stage >= MAX_STAGES || DWORD(type) >= D3DTSS_COUNT || value == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *value = stageStates_[stage][type];
    return D3D_OK;
}

HRESULT DeviceBase::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    // Sampler numbers are not plain array positions. SamplerIndex maps them and gives a negative
    // result for one that does not exist, and SetTexture uses the same mapping, so a texture and
    // its sampler states share an index.
    int index = SamplerIndex(sampler);
    if (index < 0 || DWORD(type) >= D3DSAMP_COUNT) {
        return D3DERR_INVALIDCALL;
    }
    // Unlike stage states, sampler states do not change programStateSerial_.
    samplerStates_[index][type] = value;
    return D3D_OK;
}

HRESULT DeviceBase::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    int index = SamplerIndex(sampler);
    if (index < 0 || DWORD(type) >= D3DSAMP_COUNT || value == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *value = samplerStates_[index][type];
    return D3D_OK;
}

HRESULT DeviceBase::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
    ++programStateSerial_;
    int index = SamplerIndex(sampler);
    if (index < 0) {
        return D3DERR_INVALIDCALL;
    }
    TextureObject* object = nullptr;
    if (texture != nullptr) {
        object = dynamic_cast<TextureObject*>(texture);
        // The texture must belong to this device and have a backend image. One that lives only in
        // memory has to be copied with UpdateTexture first and cannot be bound itself.
        if (object == nullptr || object->device != this || !object->data.HasBackend()) {
            return D3DERR_INVALIDCALL;
        }
        // Taken before the old texture is released, so binding the same texture again cannot
        // destroy it.
        texture->AddRef();
    }
    if (textures_[index] != nullptr) {
        textures_[index]->Unknown()->Release();
    }
    textures_[index] = object;
    return D3D_OK;
}

HRESULT DeviceBase::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (matrix == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    D3DMATRIX* target = nullptr;
    if (state == D3DTS_WORLD) {
        target = &world_;
    } else if (state == D3DTS_VIEW) {
        target = &view_;
    } else if (state == D3DTS_PROJECTION) {
        target = &projection_;
    } else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) {
        // The eight texture matrices have consecutive numbers, so D3DTS_TEXTURE3 lands in entry 3.
        target = &textureTransforms_[state - D3DTS_TEXTURE0];
    } else if (state >= 257 && state <= 511) {
        return D3D_OK; // further world matrices: vertex blending is not offered
    } else {
        return D3DERR_INVALIDCALL;
    }
    *target = *matrix;
    return D3D_OK;
}

HRESULT DeviceBase::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (matrix == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (state == D3DTS_WORLD) {
        *matrix = world_;
    } else if (state == D3DTS_VIEW) {
        *matrix = view_;
    } else if (state == D3DTS_PROJECTION) {
        *matrix = projection_;
    } else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) {
        *matrix = textureTransforms_[state - D3DTS_TEXTURE0];
    } else {
        // Numbers 257 to 511 end up here too, as SetTransform kept nothing that could be returned.
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

HRESULT DeviceBase::SetViewport(const D3DVIEWPORT9* viewport) {
    // The viewport is checked against target 0, so one must be bound. This is not the case after a
    // Reset that failed.
    if (viewport == nullptr || renderTargets_[0] == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const Image& target = renderTargets_[0]->Img();
    // The sums are made in 64 bits: an X close to 2^32 would wrap in 32 bits and seem to fit. The
    // area may not be empty, and the depth range must be ordered within 0 to 1.
    if (viewport->Width == 0 || viewport->Height == 0 ||
        std::uint64_t(viewport->X) + viewport->Width > target.width ||
        std::uint64_t(viewport->Y) + viewport->Height > target.height || viewport->MinZ < 0.0f ||
        viewport->MaxZ > 1.0f || viewport->MinZ > viewport->MaxZ) {
        return D3DERR_INVALIDCALL;
    }
    viewport_ = *viewport;
    return D3D_OK;
}

HRESULT DeviceBase::GetViewport(D3DVIEWPORT9* viewport) {
    if (viewport == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT DeviceBase::SetMaterial(const D3DMATERIAL9* material) {
    if (material == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    material_ = *material;
    return D3D_OK;
}

HRESULT DeviceBase::GetMaterial(D3DMATERIAL9* material) {
    if (material == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *material = material_;
    return D3D_OK;
}

HRESULT DeviceBase::SetLight(DWORD index, const D3DLIGHT9* light) {
    ++programStateSerial_;
    // The index limit bounds the memory, since lights_ grows to the highest index used: setting
    // light 1000 creates 1001 slots. The slots between stay unset.
    if (light == nullptr || index >= 1024 || light->Type < D3DLIGHT_POINT ||
        light->Type > D3DLIGHT_DIRECTIONAL) {
        return D3DERR_INVALIDCALL;
    }
    if (lights_.size() <= index) {
        lights_.resize(index + 1);
    }
    // Replaces the light's values but keeps its enabled flag, so a light that is on can be changed
    // without enabling it again.
    lights_[index].light = *light;
    lights_[index].set = true;
    return D3D_OK;
}

HRESULT DeviceBase::LightEnable(DWORD index, BOOL enable) {
    ++programStateSerial_;
    if (index >= 1024) {
        return D3DERR_INVALIDCALL;
    }
    if (lights_.size() <= index) {
        lights_.resize(index + 1);
    }
    // The reference is taken after the resize, which may move the slots to new storage.
    LightSlot& slot = lights_[index];
    if (!slot.set) {
        // The platform's default light: white, directional, pointing along +z.
        slot.light = D3DLIGHT9{};
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        slot.light.Direction = {0.0f, 0.0f, 1.0f};
        slot.set = true;
    }
    if (enable) {
        UINT active = 0;
        for (const LightSlot& other : lights_) {
            // Counts all enabled lights, including this one if it is already on.
            active += other.enabled ? 1 : 0;
        }
        // Enabling a light that is already on adds nothing and passes at the limit. With a limit
        // of 8 and 8 lights on, a ninth is refused and stays off, though it keeps the default
        // light it may just have received.
        if (!slot.enabled && active >= adapter_.caps.MaxActiveLights) {
            return D3DERR_INVALIDCALL;
        }
    }
    slot.enabled = enable != FALSE;
    return D3D_OK;
}

HRESULT DeviceBase::SetClipPlane(DWORD index, const float* plane) {
    if (index >= MAX_CLIP_PLANES || plane == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // A plane is four floats. Storing it does not switch it on; that is left to the render states.
    std::memcpy(clipPlanes_[index], plane, sizeof(float) * 4);
    return D3D_OK;
}

HRESULT DeviceBase::SetScissorRect(const RECT* rect) {
    // An empty rectangle is allowed, and the edges are not compared with the render target, so the
    // scissor may reach beyond it. Changing target 0 sets it back to the full surface.
    if (rect == nullptr || rect->left < 0 || rect->top < 0 || rect->right < rect->left ||
        rect->bottom < rect->top) {
        return D3DERR_INVALIDCALL;
    }
    scissor_ = *rect;
    return D3D_OK;
}

HRESULT DeviceBase::SetSoftwareVertexProcessing(BOOL software) {
    bool on = software != FALSE;
    // Only a mixed device can switch. On any other, asking for the mode it was created with
    // succeeds without a change, and asking for the other mode fails.
    if ((behaviorFlags_ & D3DCREATE_MIXED_VERTEXPROCESSING) == 0) {
        bool fixed = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
        return on == fixed ? D3D_OK : D3DERR_INVALIDCALL;
    }
    softwareVertexProcessing_ = on;
    return D3D_OK;
}

HRESULT DeviceBase::ValidateDevice(DWORD* numPasses) {
    if (numPasses == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *numPasses = 0;
    if (lossState_ != D3D_OK) {
        return D3DERR_DEVICELOST;
    }
    HRESULT hr = BackendValidate();
    if (SUCCEEDED(hr)) {
        *numPasses = 1;
    }
    return hr;
}

// ---- Shaders and constants ----------------------------------------------------------------------

template <class T, class I>
static HRESULT Bind(DeviceBase* device, T*& slot, I* object) {
    // Shared by the shader, declaration, buffer and index setters. A null object empties the slot.
    // A foreign object, or one of another device, is refused before the slot is touched, so the
    // old binding survives.
    T* typed = nullptr;
    if (object != nullptr) {
        typed = dynamic_cast<T*>(object);
        if (typed == nullptr || typed->device != device) {
            return D3DERR_INVALIDCALL;
        }
        // The new reference comes before the old release, for the case that both are the same
        // object.
        typed->AddRef();
    }
    if (slot != nullptr) {
        slot->Release();
    }
    slot = typed;
    return D3D_OK;
}

HRESULT DeviceBase::SetVertexShader(IDirect3DVertexShader9* shader) {
    ++programStateSerial_;
    // Another shader may read other registers, so the constants count as changed even though their
    // values are the same.
    vsConstantsDirty_ = true;
    return Bind(this, vertexShader_, shader);
}

HRESULT DeviceBase::SetPixelShader(IDirect3DPixelShader9* shader) {
    ++programStateSerial_;
    psConstantsDirty_ = true;
    return Bind(this, pixelShader_, shader);
}

HRESULT DeviceBase::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    // Only a hardware device that is not in software mode is held to the adapter's register count,
    // with 256 as the least. All others may use the full register file.
    UINT limit = softwareVertexProcessing_ || (behaviorFlags_ & D3DCREATE_HARDWARE_VERTEXPROCESSING) == 0
                     ? VS_FLOAT_REGISTERS
                     : std::max(adapter_.caps.MaxVertexShaderConst, 256u);
    // Testing start first keeps limit - start from wrapping, and the subtraction avoids an
    // overflowing start + count. With a limit of 256 and start 250, up to 6 registers pass.
    if (data == nullptr || start > limit || count > limit - start) {
        return D3DERR_INVALIDCALL;
    }
    // A register has four floats, so start is scaled by 4 elements and count by 16 bytes.
    std::memcpy(&vsFloat_[size_t(start) * 4], data, size_t(count) * 16);
    vsConstantsDirty_ = true;
    return D3D_OK;
}

HRESULT DeviceBase::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    // The pixel limit is fixed and does not depend on the adapter or the vertex processing mode.
    if (data == nullptr || start > PS_FLOAT_REGISTERS || count > PS_FLOAT_REGISTERS - start) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(&psFloat_[size_t(start) * 4], data, size_t(count) * 16);
    psConstantsDirty_ = true;
    return D3D_OK;
}

HRESULT DeviceBase::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    // There are 16 integer registers of four ints each. From start 14 at most two can be written.
    if (data == nullptr || start > 16 || count > 16 - start) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(vsInt_[start], data, size_t(count) * 16);
    vsConstantsDirty_ = true;
    return D3D_OK;
}

HRESULT DeviceBase::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
    if (data == nullptr || start > 16 || count > 16 - start) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(psInt_[start], data, size_t(count) * 16);
    psConstantsDirty_ = true;
    return D3D_OK;
}

HRESULT DeviceBase::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    // Boolean registers are single values, so start is used unscaled and a register takes one BOOL
    // instead of 16 bytes.
    if (data == nullptr || start > 16 || count > 16 - start) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(&vsBool_[start], data, size_t(count) * sizeof(BOOL));
    vsConstantsDirty_ = true;
    return D3D_OK;
}

HRESULT DeviceBase::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
    if (data == nullptr || start > 16 || count > 16 - start) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(&psBool_[start], data, size_t(count) * sizeof(BOOL));
    psConstantsDirty_ = true;
    return D3D_OK;
}

// ---- Geometry and draws -------------------------------------------------------------------------

HRESULT DeviceBase::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    ++programStateSerial_;
    return Bind(this, declaration_, declaration);
}

HRESULT DeviceBase::SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                                    UINT stride) {
    if (streamNumber >= MAX_STREAMS || stride > adapter_.caps.MaxStreamStride) {
        return D3DERR_INVALIDCALL;
    }
    StreamBinding& stream = streams_[streamNumber];
    // Runs before offset and stride are stored, so a refused buffer leaves the whole binding as it
    // was.
    HRESULT hr = Bind(this, stream.buffer, streamData);
    if (FAILED(hr)) {
        return hr;
    }
    // Removing the buffer clears offset and stride, but the frequency stays until
    // SetStreamSourceFreq changes it.
    stream.offset = streamData != nullptr ? offsetInBytes : 0;
    stream.stride = streamData != nullptr ? stride : 0;
    return D3D_OK;
}

HRESULT DeviceBase::SetStreamSourceFreq(UINT streamNumber, UINT setting) {
    // The two top bits say how the stream is used and exclude each other. The lower 30 bits hold
    // the instance count or the number of instances per record.
    bool both = (setting & D3DSTREAMSOURCE_INDEXEDDATA) != 0 && (setting & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    // A zero in the lower bits is refused because DataCovers divides by them. Stream 0 cannot
    // carry instance data, as Draw takes the instance count from it.
    if (streamNumber >= MAX_STREAMS || both || (setting & 0x3FFFFFFF) == 0 ||
        (streamNumber == 0 && (setting & D3DSTREAMSOURCE_INSTANCEDATA) != 0)) {
        return D3DERR_INVALIDCALL;
    }
    streams_[streamNumber].frequency = setting;
    return D3D_OK;
}

HRESULT DeviceBase::SetIndices(IDirect3DIndexBuffer9* indexData) {
    return Bind(this, indices_, indexData);
}

// The common path of the four draw methods, which only fill in the call. The checks run in a fixed
// order, since DataCovers uses the declaration and the index buffer without testing them for null.
HRESULT DeviceBase::Draw(DrawCall& call) {
    call.elementCount = ElementCount(call.type, call.primitiveCount);
    // An element count of 0 means an unknown primitive type or a list without primitives.
    if (call.elementCount == 0 || call.primitiveCount > adapter_.caps.MaxPrimitiveCount ||
        declaration_ == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (call.indexed && call.userIndices == nullptr && indices_ == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // Instancing applies only to indexed draws from bound buffers. A frequency of
    // D3DSTREAMSOURCE_INDEXEDDATA | 50 on stream 0 draws the geometry 50 times.
    if (call.indexed && call.userVertices == nullptr &&
        (streams_[0].frequency & D3DSTREAMSOURCE_INDEXEDDATA) != 0) {
        call.instances = streams_[0].frequency & 0x3FFFFFFF;
    }
    if (!DataCovers(call)) {
        return D3DERR_INVALIDCALL;
    }
    // A valid draw on a lost device counts as done, so an application can finish its frame and
    // learn of the loss from Present.
    if (lossState_ != D3D_OK) {
        return D3D_OK;
    }
    HRESULT hr = BackendDraw(call);
    if (SUCCEEDED(hr)) {
        ++counters_.drawCalls;
        // Counts what is really drawn: 12 triangles in 50 instances add 600.
        counters_.primitives += call.primitiveCount * call.instances;
        // The draw may have changed any bound target, so their memory copies are treated as
        // outdated.
        MarkTargetsWritten(renderTargets_);
    }
    return hr;
}

// Checks that a draw stays within its index and vertex data as far as this can be told without
// reading index buffers. Sums and products use 64 bits, because large offsets or counts could wrap
// in 32 bits and seem to fit.
bool DeviceBase::DataCovers(const DrawCall& call) const {
    if (call.indexed) {
        D3DFORMAT format = call.userIndices != nullptr ? call.userIndexFormat : indices_->data.format;
        UINT indexSize = format == D3DFMT_INDEX32 ? 4 : 2;
        if (call.userIndices == nullptr) {
            // A range check is enough for a bound index buffer. With startIndex 100 and 30 indices
            // of 2 bytes, the buffer must hold at least 260 bytes.
            if ((std::uint64_t(call.startIndex) + call.elementCount) * indexSize > indices_->data.size) {
                return false;
            }
        } else {
            // The passed vertices are the first minIndex + numVertices: every index must name one.
            std::uint64_t vertices = std::uint64_t(call.minIndex) + call.numVertices;
            const auto* bytes = static_cast<const std::uint8_t*>(call.userIndices);
            for (UINT i = 0; i < call.elementCount; ++i) {
                std::uint32_t index = 0;
                if (indexSize == 4) {
                    std::memcpy(&index, bytes + size_t(i) * 4, 4);
                } else {
                    std::uint16_t small = 0;
                    std::memcpy(&small, bytes + size_t(i) * 2, 2);
                    index = small;
                }
                // One index out of range fails the whole draw. With minIndex 4 and numVertices 8
                // the largest allowed index is 11.
                if (index >= vertices) {
                    return false;
                }
            }
        }
    }
    // The flag on stream 0 is tested as well, since an instanced draw with a count of 1 still
    // reads the first record of its instance streams.
    bool instancing = call.instances > 1 || (streams_[0].frequency & D3DSTREAMSOURCE_INDEXEDDATA) != 0;
    for (const D3DVERTEXELEMENT9& e : declaration_->elements) {
        // The end of the element within its vertex: a FLOAT3 at offset 12 ends at byte 24.
        std::uint64_t end = std::uint64_t(e.Offset) + DeclTypeSize(e.Type);
        if (call.userVertices != nullptr) {
            // The passed data hold whole vertices: an element past the stride runs off the last one.
            if (e.Stream == 0 && end > call.userStride) {
                return false;
            }
            // The other streams are not checked in a draw from passed data.
            continue;
        }
        const StreamBinding& stream = streams_[e.Stream];
        if (stream.buffer == nullptr) {
            continue; // the backend fails the draw if the element is used
        }
        std::uint64_t last = 0; // the last vertex or instance record read
        if (instancing && (stream.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0) {
            // A record serves as many instances as the lower bits say. For 100 instances with a
            // divider of 4 the last record is 99 / 4 = 24.
            last = (call.instances - 1) / (stream.frequency & 0x3FFFFFFF);
        } else if (!call.indexed) {
            // Starting at vertex 10 with 6 elements, the last vertex is 15. Subtracting 1 is fine,
            // as Draw has refused a count of 0.
            last = std::uint64_t(call.startVertex) + call.elementCount - 1;
        } else {
            continue; // the indices pick the vertices
        }
        // Only the element's end in the last record has to fit, not a full stride. With offset 0,
        // stride 32, last record 15 and end 24 the buffer needs 504 bytes.
        if (stream.offset + last * stream.stride + end > stream.buffer->data.size) {
            return false;
        }
    }
    return true;
}

HRESULT DeviceBase::DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) {
    DrawCall call;
    call.type = primitiveType;
    call.primitiveCount = primitiveCount;
    call.startVertex = startVertex;
    return Draw(call);
}

HRESULT DeviceBase::DrawIndexedPrimitive(D3DPRIMITIVETYPE primitiveType, INT baseVertexIndex,
                                         UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                         UINT primitiveCount) {
    DrawCall call;
    call.type = primitiveType;
    call.indexed = true;
    call.primitiveCount = primitiveCount;
    call.baseVertex = baseVertexIndex;
    call.minIndex = minVertexIndex;
    call.numVertices = numVertices;
    call.startIndex = startIndex;
    return Draw(call);
}

HRESULT DeviceBase::DrawPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT primitiveCount,
                                    const void* vertexStreamZeroData, UINT vertexStreamZeroStride) {
    // Refused before the draw, so in this case stream 0 keeps its binding.
    if (vertexStreamZeroData == nullptr || vertexStreamZeroStride == 0) {
        return D3DERR_INVALIDCALL;
    }
    DrawCall call;
    call.type = primitiveType;
    call.primitiveCount = primitiveCount;
    call.userVertices = vertexStreamZeroData;
    call.userStride = vertexStreamZeroStride;
    // The data start at the first vertex drawn, so its size follows from the element count: two
    // triangles of a list with stride 20 take 6 * 20 = 120 bytes.
    call.userVertexBytes = std::size_t(ElementCount(primitiveType, primitiveCount)) * vertexStreamZeroStride;
    HRESULT hr = Draw(call);
    // Direct3D leaves stream 0 unset after a draw from passed data. This happens even if the draw
    // failed, so the application must bind its buffer again before the next normal draw.
    SetStreamSource(0, nullptr, 0, 0);
    return hr;
}

HRESULT DeviceBase::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex,
                                           UINT numVertices, UINT primitiveCount, const void* indexData,
                                           D3DFORMAT indexDataFormat, const void* vertexStreamZeroData,
                                           UINT vertexStreamZeroStride) {
    // The index format must be one of the two real ones, because DataCovers treats anything but
    // INDEX32 as 16 bits wide.
    if (indexData == nullptr || vertexStreamZeroData == nullptr || vertexStreamZeroStride == 0 ||
        numVertices == 0 || (indexDataFormat != D3DFMT_INDEX16 && indexDataFormat != D3DFMT_INDEX32)) {
        return D3DERR_INVALIDCALL;
    }
    DrawCall call;
    call.type = primitiveType;
    call.indexed = true;
    call.primitiveCount = primitiveCount;
    call.minIndex = minVertexIndex;
    call.numVertices = numVertices;
    call.userVertices = vertexStreamZeroData;
    call.userStride = vertexStreamZeroStride;
    // Indices count from the start of the passed data, not from minVertexIndex, so the skipped
    // vertices are included. With minimum 4, 8 vertices and stride 20 this is 12 * 20 = 240 bytes.
    call.userVertexBytes = (std::size_t(minVertexIndex) + numVertices) * vertexStreamZeroStride;
    call.userIndices = indexData;
    call.userIndexFormat = indexDataFormat;
    HRESULT hr = Draw(call);
    SetStreamSource(0, nullptr, 0, 0);
    // The index buffer is unbound as well, since this call brought its own indices; a later
    // indexed draw fails until SetIndices is called.
    SetIndices(nullptr);
    return hr;
}

} // namespace d3d9
