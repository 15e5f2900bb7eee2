// Formats, capabilities and the adapter part of the Direct3D object, shared by every backend.

#include "platform/d3d9/D3D9Local.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace d3d9 {

namespace {

// Answers what the adapter supports: pixel layouts, capability bits, sample counts and whether
// device creation arguments are acceptable. Size, depth and support checks look a format up in
// this table through GetFormatInfo and treat an absent one as unsupported, apart from a few
// special codes that CheckFormatSupport handles first. BuildCaps derives the caps from the shader
// model and flags in the same AdapterInfo, and the Direct3DBase queries then answer from info_
// alone. They accept adapter 0 only, and those that take a device type accept only HAL.
constexpr FormatInfo FORMATS[] = {
    {D3DFMT_R8G8B8, 3, false, 0, 0, false},
    {D3DFMT_A8R8G8B8, 4, false, 0, 0, false},
    {D3DFMT_X8R8G8B8, 4, false, 0, 0, false},
    {D3DFMT_R5G6B5, 2, false, 0, 0, false},
    {D3DFMT_X1R5G5B5, 2, false, 0, 0, false},
    {D3DFMT_A1R5G5B5, 2, false, 0, 0, false},
    {D3DFMT_A4R4G4B4, 2, false, 0, 0, false},
    {D3DFMT_A8, 1, false, 0, 0, false},
    {D3DFMT_A8B8G8R8, 4, false, 0, 0, false},
    {D3DFMT_X8B8G8R8, 4, false, 0, 0, false},
    {D3DFMT_A2R10G10B10, 4, false, 0, 0, false},
    {D3DFMT_A16B16G16R16, 8, false, 0, 0, false},
    {D3DFMT_L8, 1, false, 0, 0, false},
    {D3DFMT_A8L8, 2, false, 0, 0, false},
    {D3DFMT_L16, 2, false, 0, 0, false},
    {D3DFMT_D16, 2, false, 16, 0, false},
    {D3DFMT_D24S8, 4, false, 24, 8, false},
    {D3DFMT_D24X8, 4, false, 24, 0, false},
    {D3DFMT_D32, 4, false, 32, 0, false},
    {D3DFMT_R16F, 2, false, 0, 0, true},
    {D3DFMT_G16R16F, 4, false, 0, 0, true},
    {D3DFMT_A16B16G16R16F, 8, false, 0, 0, true},
    {D3DFMT_R32F, 4, false, 0, 0, true},
    {D3DFMT_G32R32F, 8, false, 0, 0, true},
    {D3DFMT_A32B32G32R32F, 16, false, 0, 0, true},
    {D3DFMT_DXT1, 8, true, 0, 0, false},
    {D3DFMT_DXT3, 16, true, 0, 0, false},
    {D3DFMT_DXT5, 16, true, 0, 0, false},
};

// Decides which formats can be drawn into, blended on or used as a color target with
// multisampling. A8, L8, A8L8 and L16 fall to the default although they are plain uncompressed
// formats. Depth formats do too, so callers that accept them look at depthBits separately.
bool IsColorRenderable(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_R8G8B8:
        case D3DFMT_R5G6B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
        case D3DFMT_A2R10G10B10:
        case D3DFMT_A16B16G16R16:
        case D3DFMT_R16F:
        case D3DFMT_G16R16F:
        case D3DFMT_A16B16G16R16F:
        case D3DFMT_R32F:
        case D3DFMT_G32R32F:
        case D3DFMT_A32B32G32R32F:
            return true;
        default:
            return false;
    }
}

// Formats a card of a lower shader model did not have.
bool NeedsShaderModel2(D3DFORMAT format) {
    // The two formats named by hand have floating set to false in their rows, so the flag alone
    // would let them through on a lower model.
    const FormatInfo* info = GetFormatInfo(format);
    return (info != nullptr && info->floating) || format == D3DFMT_A16B16G16R16 ||
           format == D3DFMT_A2R10G10B10;
}

// Sets one bit per texture operation at position op - 1, because the operations count from 1:
// D3DTOP_DISABLE is 1 and gives bit 0, D3DTOP_LERP is 26 and gives bit 25. The three excluded
// operations keep their bits clear and so are reported as unsupported.
DWORD TextureOpCaps() {
    DWORD caps = 0;
    for (DWORD op = D3DTOP_DISABLE; op <= D3DTOP_LERP; ++op) {
        if (op != D3DTOP_PREMODULATE && op != D3DTOP_BUMPENVMAP && op != D3DTOP_BUMPENVMAPLUMINANCE) {
            caps |= 1u << (op - 1);
        }
    }
    return caps;
}

} // namespace

// Returns a pointer into the constant table, which stays valid for the whole run and must not be
// freed. An unknown format gives null, so callers test the result before using it. In rows with
// block set, bytesPerPixel holds the bytes of a 4x4 block, not of a pixel.
const FormatInfo* GetFormatInfo(D3DFORMAT format) {
    for (const FormatInfo& info : FORMATS) {
        if (info.format == format) {
            return &info;
        }
    }
    return nullptr;
}

// Gives the bytes in one row of pixels, or in one row of blocks for a compressed format, without
// alignment padding. R8G8B8 at width 5 gives 15; DXT1 at width 5 gives (5 + 3) / 4 = 2 blocks, so
// 16 bytes. An unknown format gives 0.
UINT FormatPitch(D3DFORMAT format, UINT width) {
    const FormatInfo* info = GetFormatInfo(format);
    if (info == nullptr) {
        return 0;
    }
    // Rounding up already yields one block for widths 1 to 4, so std::max changes the result only
    // for width 0, which still counts as one block.
    return info->block ? std::max(1u, (width + 3) / 4) * info->bytesPerPixel : width * info->bytesPerPixel;
}

// Counts the rows that belong to FormatPitch, so pitch times rows is the size of an image. DXT5 at
// 16 by 6 has a pitch of 64 and (6 + 3) / 4 = 2 rows, 128 bytes in total.
UINT FormatRows(D3DFORMAT format, UINT height) {
    const FormatInfo* info = GetFormatInfo(format);
    if (info == nullptr) {
        return 0;
    }
    return info->block ? std::max(1u, (height + 3) / 4) : height;
}

// Converts an ARGB color into one pixel at out, which must have room for bytesPerPixel bytes.
// Formats without a case, among them the DXT and depth formats and A16B16G16R16, return false and
// leave out untouched, so the result has to be checked before the bytes are used.
bool PackColor(D3DFORMAT format, D3DCOLOR color, std::uint8_t* out) {
    DWORD a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    // Stores the low byte first whatever the byte order of the host.
    auto put16 = [out](DWORD v) {
        out[0] = BYTE(v);
        out[1] = BYTE(v >> 8);
    };
    // Copies in host byte order, so the low byte comes first only on a little-endian machine.
    // Using memcpy means out needs no alignment.
    auto put32 = [out](DWORD v) { std::memcpy(out, &v, 4); };
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            put32(color);
            return true;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
            put32((a << 24) | (b << 16) | (g << 8) | r);
            return true;
        case D3DFMT_R8G8B8:
            out[0] = BYTE(b);
            out[1] = BYTE(g);
            out[2] = BYTE(r);
            return true;
        case D3DFMT_R5G6B5:
            // Each channel drops its low bits without rounding. The color 0xFFFF8000 has r = 255,
            // g = 128 and b = 0, which gives 31 << 11 | 32 << 5 | 0 = 0xFC00, stored as the bytes
            // 00 FC.
            put16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            return true;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
            // Alpha keeps only its top bit, so 0x7F becomes 0 and 0x80 becomes 1. The X1 format
            // shares this path, so its spare bit follows alpha as well.
            put16(((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            return true;
        case D3DFMT_A4R4G4B4:
            put16(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
            return true;
        case D3DFMT_A8:
            out[0] = BYTE(a);
            return true;
        case D3DFMT_L8:
            // Luminance is taken from red alone; green and blue do not contribute.
            out[0] = BYTE(r);
            return true;
        case D3DFMT_A2R10G10B10:
            // Scaling by 1023 / 255 takes 255 exactly to 1023, where a shift by two would stop at
            // 1020. The multiplication has to come first, since the integer quotient 1023 / 255 is
            // just 4: 128 * 1023 / 255 gives 513 instead of 512.
            put32(((a >> 6) << 30) | ((r * 1023 / 255) << 20) | ((g * 1023 / 255) << 10) | (b * 1023 / 255));
            return true;
        case D3DFMT_R32F: {
            float f = float(r) / 255.0f;
            std::memcpy(out, &f, 4);
            return true;
        }
        case D3DFMT_A32B32G32R32F: {
            float f[4] = {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
            std::memcpy(out, f, 16);
            return true;
        }
        default:
            return false;
    }
}

// A format missing from the table counts as not depth.
bool TextureData::IsDepth() const {
    const FormatInfo* info = GetFormatInfo(format);
    return info != nullptr && info->depthBits != 0;
}

// Rewrites info.caps from the rest of info, so shaderModel and anisotropic must be set before the
// call. Comparisons such as model >= SHADER_MODEL_2_0 rely on the enum values rising with the
// shader model.
void BuildCaps(AdapterInfo& info, UINT maxTextureSize, UINT maxAnisotropy) {
    D3DCAPS9& c = info.caps;
    // Clearing first gives zero to the fields that only some models fill, such as VS20Caps below
    // 2.0 or the 3.0 instruction slots, and removes whatever an earlier call left.
    c = D3DCAPS9{};
    ShaderModel model = info.shaderModel;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    c.CursorCaps = D3DCURSORCAPS_COLOR;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_DRAWPRIMTLVERTEX;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                          D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE |
                          D3DPMISCCAPS_CLIPPLANESCALEDPOINTS | D3DPMISCCAPS_TSSARGTEMP |
                          D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_PERSTAGECONSTANT;
    if (model >= SHADER_MODEL_2_0) {
        c.PrimitiveMiscCaps |= D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_SEPARATEALPHABLEND |
                               D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    }
    c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WFOG |
                   D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
    // This bit, the two anisotropic filter bits and MaxAnisotropy all depend on the same flag and
    // must stay in agreement; without it the maximum is 1 whatever maxAnisotropy says.
    if (info.anisotropic) {
        c.RasterCaps |= D3DPRASTERCAPS_ANISOTROPY;
    }
    c.ZCmpCaps = 0xFF;
    c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = 0x3FFF;
    c.DestBlendCaps = 0x3FFF;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                    D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                    D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    if (info.anisotropic) {
        filters |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    }
    c.TextureFilterCaps = filters;
    c.CubeTextureFilterCaps = filters;
    c.VolumeTextureFilterCaps = filters;
    DWORD address = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                    D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
    c.TextureAddressCaps = address;
    c.VolumeTextureAddressCaps = address;
    c.MaxTextureWidth = maxTextureSize;
    c.MaxTextureHeight = maxTextureSize;
    // Volume textures get a lower ceiling: a limit of 8192 is reported as 2048, while 1024 stays
    // 1024.
    c.MaxVolumeExtent = std::min(maxTextureSize, 2048u);
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = maxTextureSize;
    c.MaxAnisotropy = info.anisotropic ? maxAnisotropy : 1;
    c.MaxVertexW = 1e10f;
    c.GuardBandLeft = -8192.0f;
    c.GuardBandTop = -8192.0f;
    c.GuardBandRight = 8192.0f;
    c.GuardBandBottom = 8192.0f;
    c.StencilCaps = 0x1FF;
    c.FVFCaps = 8;
    c.TextureOpCaps = TextureOpCaps();
    c.MaxTextureBlendStages = MAX_STAGES;
    // The last value, 2, applies to a model that is neither 2.0 or higher nor 1.4 nor 1.1.
    // MaxTextureBlendStages stays at MAX_STAGES for every model, so the two numbers can differ.
    c.MaxSimultaneousTextures = model >= SHADER_MODEL_2_0   ? 8
                                : model == SHADER_MODEL_1_4 ? 6
                                : model == SHADER_MODEL_1_1 ? 4
                                                            : 2;
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                             D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                             D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    c.MaxActiveLights = MAX_LIGHTS;
    c.MaxUserClipPlanes = MAX_CLIP_PLANES;
    c.MaxPointSize = 1.0f; // no point sprites
    c.MaxPrimitiveCount = 0xFFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = MAX_STREAMS;
    c.MaxStreamStride = 2048;
    // Models 1.4 and 1.1 differ here only in the pixel shader version, as both pair with vertex
    // shader 1.1. The default reports version 0 and no constants, which tells an application that
    // there are no shaders.
    switch (model) {
        case SHADER_MODEL_3_0:
            c.VertexShaderVersion = D3DVS_VERSION(3, 0);
            c.PixelShaderVersion = D3DPS_VERSION(3, 0);
            c.MaxVertexShaderConst = 256;
            break;
        case SHADER_MODEL_2_0:
            c.VertexShaderVersion = D3DVS_VERSION(2, 0);
            c.PixelShaderVersion = D3DPS_VERSION(2, 0);
            c.MaxVertexShaderConst = 256;
            break;
        case SHADER_MODEL_1_4:
            c.VertexShaderVersion = D3DVS_VERSION(1, 1);
            c.PixelShaderVersion = D3DPS_VERSION(1, 4);
            c.MaxVertexShaderConst = 96;
            break;
        case SHADER_MODEL_1_1:
            c.VertexShaderVersion = D3DVS_VERSION(1, 1);
            c.PixelShaderVersion = D3DPS_VERSION(1, 1);
            c.MaxVertexShaderConst = 96;
            break;
        default:
            c.VertexShaderVersion = 0;
            c.PixelShaderVersion = 0;
            c.MaxVertexShaderConst = 0;
            break;
    }
    c.PixelShader1xMaxValue = model >= SHADER_MODEL_2_0 ? 65504.0f : 8.0f;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
    c.DeclTypes = 0x3FF;
    c.NumSimultaneousRTs = model >= SHADER_MODEL_2_0 ? MAX_RENDER_TARGETS : 1;
    c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
    if (model >= SHADER_MODEL_2_0) {
        bool three = model >= SHADER_MODEL_3_0;
        // The values follow the member order of the structures: flags, dynamic flow control depth,
        // temporaries, static flow control depth. Model 2.0 reports 12 temporaries and no dynamic
        // flow control, 3.0 reports 32 and a depth of 24. The pixel shader line ends with the
        // instruction slots, 96 or 512.
        c.VS20Caps = {three ? 1u : 0u, three ? 24 : 0, three ? 32 : 12, 4};
        c.PS20Caps = {three ? 0x1Fu : 0u, three ? 24 : 0, three ? 32 : 12, three ? 4 : 0, three ? 512 : 96};
        c.MaxVShaderInstructionsExecuted = 65535;
        c.MaxPShaderInstructionsExecuted = 65535;
    }
    if (model >= SHADER_MODEL_3_0) {
        // Copies a field set further up, so this must stay below the StretchRectFilterCaps
        // assignment or it would copy zero.
        c.VertexTextureFilterCaps = c.StretchRectFilterCaps;
        c.MaxVertexShader30InstructionSlots = 512;
        c.MaxPixelShader30InstructionSlots = 512;
    }
}

HRESULT CheckFormatSupport(const AdapterInfo& info, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    // The special codes here and in the next two checks have no row in the table, so they must be
    // answered before the lookup, which would refuse them. Usage is ignored for them, and this
    // first one passes for any resource type too.
    if (DWORD(format) == D3DFMT_INST) {
        return D3D_OK;
    }
    if (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) {
        return type == D3DRTYPE_INDEXBUFFER ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if (format == D3DFMT_VERTEXDATA) {
        return type == D3DRTYPE_VERTEXBUFFER ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    const FormatInfo* f = GetFormatInfo(format);
    constexpr DWORD KNOWN_USAGE = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC |
                                  D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_QUERY_FILTER |
                                  D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_QUERY_VERTEXTEXTURE |
                                  D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_WRITEONLY;
    // A usage bit outside KNOWN_USAGE refuses the whole request instead of being ignored, so a
    // newly supported usage has to be added to that mask. The bits not tested further down, such
    // as D3DUSAGE_QUERY_FILTER, place no extra condition on the format.
    if (f == nullptr || (usage & ~KNOWN_USAGE) != 0 ||
        (type != D3DRTYPE_SURFACE && type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE &&
         type != D3DRTYPE_VOLUMETEXTURE && type != D3DRTYPE_VOLUME)) {
        return D3DERR_NOTAVAILABLE;
    }
    bool volume = type == D3DRTYPE_VOLUMETEXTURE || type == D3DRTYPE_VOLUME;
    // Depth formats are settled entirely here and never reach the color rules. The caller must ask
    // for depth-stencil usage on a surface or 2D texture: D24S8 as a texture with
    // D3DUSAGE_DEPTHSTENCIL passes, the same format with no usage or as a cube texture does not.
    if (f->depthBits != 0) {
        bool ok = (usage & D3DUSAGE_DEPTHSTENCIL) != 0 &&
                  (type == D3DRTYPE_SURFACE || type == D3DRTYPE_TEXTURE) &&
                  (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DYNAMIC |
                            D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_QUERY_VERTEXTEXTURE)) == 0;
        return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0) {
        return D3DERR_NOTAVAILABLE;
    }
    // Compressed formats need the adapter flag, have no volume form and can be neither a render
    // target nor a source of generated mipmaps. A blending query on them is refused further down,
    // because IsColorRenderable does not list them.
    if (f->block &&
        (!info.compressed || volume || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP)))) {
        return D3DERR_NOTAVAILABLE;
    }
    if (info.shaderModel < SHADER_MODEL_2_0 && NeedsShaderModel2(format)) {
        return D3DERR_NOTAVAILABLE;
    }
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)) != 0 &&
        (volume || !IsColorRenderable(format))) {
        return D3DERR_NOTAVAILABLE;
    }
    if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) != 0 && (info.shaderModel < SHADER_MODEL_3_0 || f->block)) {
        return D3DERR_NOTAVAILABLE;
    }
    return D3D_OK;
}

// Returns how many quality values are valid for the type, so 0 means unsupported and valid
// qualities run from 0 to the result minus 1. Only uncompressed formats that are depth or color
// renderable qualify.
DWORD MultiSampleQualityLevels(const AdapterInfo& info, D3DFORMAT format, D3DMULTISAMPLE_TYPE type) {
    const FormatInfo* f = GetFormatInfo(format);
    if (f == nullptr || f->block || (f->depthBits == 0 && !IsColorRenderable(format))) {
        return 0;
    }
    if (type == D3DMULTISAMPLE_NONE) {
        return 1;
    }
    if (type == D3DMULTISAMPLE_NONMASKABLE) {
        DWORD levels = 0;
        // Each power of two up to the adapter limit, and never above 16, is one quality level.
        // With maxSamples at 8 the loop counts 2, 4 and 8 and returns 3.
        for (UINT samples = 2; samples <= info.maxSamples && samples <= 16; samples *= 2) {
            ++levels;
        }
        return levels;
    }
    // An explicit type is its own sample count, so type 4 needs maxSamples of at least 4 and has a
    // single quality level.
    if (DWORD(type) >= 2 && DWORD(type) <= 16 && DWORD(type) <= info.maxSamples) {
        return 1;
    }
    return 0;
}

// Turns a type and quality into a number of samples, with 0 meaning no multisampling. The quality
// should already be checked against MultiSampleQualityLevels, as CheckCreateArguments does,
// because the shift is defined only for values below 32.
UINT SampleCount(const AdapterInfo& info, D3DMULTISAMPLE_TYPE type, DWORD quality) {
    if (type == D3DMULTISAMPLE_NONE) {
        return 0;
    }
    if (type == D3DMULTISAMPLE_NONMASKABLE) {
        // Mirrors the counting loop in MultiSampleQualityLevels: quality 0 is 2 samples, 1 is 4
        // and 2 is 8, limited to maxSamples.
        return std::min(2u << quality, info.maxSamples);
    }
    return DWORD(type);
}

// ---- Direct3DBase -------------------------------------------------------------------------------

HRESULT Direct3DBase::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) {
    if (adapter != 0 || identifier == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *identifier = info_.identifier;
    return D3D_OK;
}

UINT Direct3DBase::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    // Modes are listed for X8R8G8B8 only. EnumAdapterModes applies the same condition, so each
    // index below this count can be enumerated.
    return adapter == 0 && format == D3DFMT_X8R8G8B8 ? UINT(info_.modes.size()) : 0;
}

HRESULT Direct3DBase::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                                       D3DDISPLAYMODE* displayMode) {
    if (adapter != 0 || format != D3DFMT_X8R8G8B8 || mode >= info_.modes.size() || displayMode == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *displayMode = info_.modes[mode];
    return D3D_OK;
}

HRESULT Direct3DBase::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) {
    if (adapter != 0 || displayMode == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *displayMode = info_.desktop;
    return D3D_OK;
}

HRESULT Direct3DBase::CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                        DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
    if (adapter != 0 || deviceType != D3DDEVTYPE_HAL) {
        return D3DERR_INVALIDCALL;
    }
    if (adapterFormat != D3DFMT_X8R8G8B8 && adapterFormat != D3DFMT_A8R8G8B8 &&
        adapterFormat != D3DFMT_R5G6B5) {
        return D3DERR_NOTAVAILABLE;
    }
    return CheckFormatSupport(info_, usage, resourceType, checkFormat);
}

HRESULT Direct3DBase::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat,
                                                 BOOL, D3DMULTISAMPLE_TYPE type, DWORD* qualityLevels) {
    if (adapter != 0 || deviceType != D3DDEVTYPE_HAL) {
        return D3DERR_INVALIDCALL;
    }
    DWORD levels = MultiSampleQualityLevels(info_, surfaceFormat, type);
    // The output is written even when the type is unsupported, so the caller then reads 0 levels
    // along with the failure.
    if (qualityLevels != nullptr) {
        *qualityLevels = levels;
    }
    return levels != 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3DBase::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT,
                                             D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
    if (adapter != 0 || deviceType != D3DDEVTYPE_HAL) {
        return D3DERR_INVALIDCALL;
    }
    const FormatInfo* rt = GetFormatInfo(renderTargetFormat);
    const FormatInfo* ds = GetFormatInfo(depthStencilFormat);
    // Depth and color sizes are not compared: a 16-bit depth format matches a 32-bit target, as
    // long as one is a depth format and the other color renderable.
    if (rt == nullptr || ds == nullptr || rt->depthBits != 0 || ds->depthBits == 0 ||
        !IsColorRenderable(renderTargetFormat)) {
        return D3DERR_NOTAVAILABLE;
    }
    return D3D_OK;
}

HRESULT Direct3DBase::GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) {
    if (adapter != 0 || deviceType != D3DDEVTYPE_HAL || caps == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *caps = info_.caps;
    return D3D_OK;
}

HRESULT Direct3DBase::CheckCreateArguments(UINT adapter, D3DDEVTYPE deviceType, DWORD behaviorFlags,
                                           const D3DPRESENT_PARAMETERS* params,
                                           IDirect3DDevice9** device) const {
    // The output pointer is checked and cleared before anything else, so after any later failure
    // the caller holds null and not a stale device.
    if (device == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *device = nullptr;
    if (adapter != 0 || params == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (deviceType != D3DDEVTYPE_HAL) {
        return D3DERR_NOTAVAILABLE;
    }
    DWORD vp = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one of the three processing flags has to be set; none of them, or two combined,
    // equals no single flag and is refused.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING) {
        return D3DERR_INVALIDCALL;
    }
    if (params->BackBufferCount > 3 || params->SwapEffect < D3DSWAPEFFECT_DISCARD ||
        params->SwapEffect > D3DSWAPEFFECT_COPY) {
        return D3DERR_INVALIDCALL;
    }
    // D3DFMT_UNKNOWN passes here, so code that goes on to create the device must be ready for it.
    if (params->BackBufferFormat != D3DFMT_UNKNOWN && params->BackBufferFormat != D3DFMT_X8R8G8B8 &&
        params->BackBufferFormat != D3DFMT_A8R8G8B8) {
        return D3DERR_NOTAVAILABLE;
    }
    if (params->EnableAutoDepthStencil) {
        const FormatInfo* ds = GetFormatInfo(params->AutoDepthStencilFormat);
        if (ds == nullptr || ds->depthBits == 0) {
            return D3DERR_INVALIDCALL;
        }
    }
    // Using <= covers both a bad quality and an unsupported type, whose 0 levels refuse even
    // quality 0. D3DMULTISAMPLE_NONE has one level and so demands quality 0. X8R8G8B8 can stand in
    // for the back buffer format because the formats accepted above get the same levels.
    if (MultiSampleQualityLevels(info_, D3DFMT_X8R8G8B8, params->MultiSampleType) <=
        params->MultiSampleQuality) {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

void DebugLog(const std::string& text) {
    // The text goes in as an argument, not as the format string, so percent signs in it are
    // printed as they are.
    std::fprintf(stderr, "d3d9: %s\n", text.c_str());
}

} // namespace d3d9
