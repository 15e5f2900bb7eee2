// The OpenGL device's draw path: program choice (programmable shaders or the generated
// fixed-function programs, cached by key), vertex input from declarations, constant registers as
// uniform blocks, textures and samplers, the platform's render states as GL state, and validation.

#include "platform/d3d9/GLLocal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace d3d9 {

namespace {

// The platform's comparison values run from D3DCMP_NEVER (1) to D3DCMP_ALWAYS (8) in the same
// order as GL's consecutive enums, so an offset is enough. D3DCMP_LESSEQUAL, 4, becomes GL_NEVER +
// 3, which is GL_LEQUAL. A value out of range, zero included, passes every comparison.
GLenum CompareFunc(DWORD value) {
    return value >= D3DCMP_NEVER && value <= D3DCMP_ALWAYS ? GL_NEVER + (value - 1) : GL_ALWAYS;
}

// The increment names cross over between the two APIs: the platform's saturating INCRSAT and
// DECRSAT are GL's plain GL_INCR and GL_DECR, while its plain INCR and DECR wrap and need the
// _WRAP forms. Unknown values keep the stencil contents.
GLenum StencilOp(DWORD value) {
    switch (value) {
        case D3DSTENCILOP_ZERO:
            return GL_ZERO;
        case D3DSTENCILOP_REPLACE:
            return GL_REPLACE;
        case D3DSTENCILOP_INCRSAT:
            return GL_INCR;
        case D3DSTENCILOP_DECRSAT:
            return GL_DECR;
        case D3DSTENCILOP_INVERT:
            return GL_INVERT;
        case D3DSTENCILOP_INCR:
            return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR:
            return GL_DECR_WRAP;
        default:
            return GL_KEEP;
    }
}

// D3DBLEND_ONE has no case of its own and takes the default, as does any value not listed. The two
// "both" values are not translated here, because each sets two factors at once; BlendPair picks
// them out of the source state first.
GLenum BlendFactor(DWORD value) {
    switch (value) {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA:
            return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR:
            return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR:
            return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT:
            return GL_SRC_ALPHA_SATURATE;
        case D3DBLEND_BLENDFACTOR:
            return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR:
            return GL_ONE_MINUS_CONSTANT_COLOR;
        default:
            return GL_ONE;
    }
}

// The source and destination factors, with the two "both" values that set the pair.
void BlendPair(DWORD src, DWORD dst, GLenum& outSrc, GLenum& outDst) {
    // Only the source state is tested for the "both" values. When one is found, the destination
    // state is ignored, whatever it holds.
    if (src == D3DBLEND_BOTHSRCALPHA) {
        outSrc = GL_SRC_ALPHA;
        outDst = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        outSrc = GL_ONE_MINUS_SRC_ALPHA;
        outDst = GL_SRC_ALPHA;
    } else {
        outSrc = BlendFactor(src);
        outDst = BlendFactor(dst);
    }
}

GLenum BlendOp(DWORD value) {
    switch (value) {
        case D3DBLENDOP_SUBTRACT:
            return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT:
            return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN:
            return GL_MIN;
        case D3DBLENDOP_MAX:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

// Wrap is the default, so D3DTADDRESS_WRAP and unset or unknown values all repeat.
GLenum AddressMode(DWORD value) {
    switch (value) {
        case D3DTADDRESS_MIRROR:
            return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP:
            return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER:
            return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE:
            return GL_MIRROR_CLAMP_TO_EDGE;
        default:
            return GL_REPEAT;
    }
}

// The size, type and normalized arguments of glVertexArrayAttribFormat for one element type. The
// size is not always a component count: GL_BGRA is also allowed there and changes the component
// order.
struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// Integer types without normalization still reach the shader as floats: a SHORT2 component of 300
// arrives as 300.0, while 32767 in SHORT2N arrives as 1.0. The size may differ from what
// Components reports for the same type, since this one describes the memory layout to GL.
AttribFormat VertexFormat(BYTE type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1:
            return {1, GL_FLOAT, GL_FALSE};
        case D3DDECLTYPE_FLOAT2:
            return {2, GL_FLOAT, GL_FALSE};
        case D3DDECLTYPE_FLOAT3:
            return {3, GL_FLOAT, GL_FALSE};
        case D3DDECLTYPE_D3DCOLOR:
            // A D3DCOLOR lies in memory as blue, green, red, alpha bytes. The GL_BGRA size makes
            // GL swap red and blue on fetch, and GL accepts it here only with the normalized flag
            // set.
            return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
        case D3DDECLTYPE_UBYTE4:
            return {4, GL_UNSIGNED_BYTE, GL_FALSE};
        case D3DDECLTYPE_SHORT2:
            return {2, GL_SHORT, GL_FALSE};
        case D3DDECLTYPE_SHORT4:
            return {4, GL_SHORT, GL_FALSE};
        case D3DDECLTYPE_UBYTE4N:
            return {4, GL_UNSIGNED_BYTE, GL_TRUE};
        case D3DDECLTYPE_SHORT2N:
            return {2, GL_SHORT, GL_TRUE};
        case D3DDECLTYPE_SHORT4N:
            return {4, GL_SHORT, GL_TRUE};
        case D3DDECLTYPE_USHORT2N:
            return {2, GL_UNSIGNED_SHORT, GL_TRUE};
        case D3DDECLTYPE_USHORT4N:
            return {4, GL_UNSIGNED_SHORT, GL_TRUE};
        case D3DDECLTYPE_UDEC3:
            // GL takes the packed 2_10_10_10 types with four components, not three, so the size is
            // 4 here even though Components counts 3 for the same element.
            return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
        case D3DDECLTYPE_DEC3N:
            return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
        case D3DDECLTYPE_FLOAT16_2:
            return {2, GL_HALF_FLOAT, GL_FALSE};
        case D3DDECLTYPE_FLOAT16_4:
            return {4, GL_HALF_FLOAT, GL_FALSE};
        default:
            return {4, GL_FLOAT, GL_FALSE};
    }
}

// The count goes into the fixed vertex key for texture coordinates, so two declarations that
// differ only in, say, FLOAT2 against FLOAT3 coordinates get different generated programs. Types
// not listed count as four.
BYTE Components(BYTE type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1:
            return 1;
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_SHORT2:
        case D3DDECLTYPE_SHORT2N:
        case D3DDECLTYPE_USHORT2N:
        case D3DDECLTYPE_FLOAT16_2:
            return 2;
        case D3DDECLTYPE_FLOAT3:
        case D3DDECLTYPE_UDEC3:
        case D3DDECLTYPE_DEC3N:
            return 3;
        default:
            return 4;
    }
}

// Codes the texture bound to a unit: 0 for none, 1 for a plain texture, 2 for a cube and 3 for a
// volume. The code becomes part of the fixed pixel key, and BackendValidate compares it with the
// sampler types a shader declares, so the numbers must stay in step in both places.
BYTE TextureKind(const TextureObject* texture) {
    if (texture == nullptr) {
        return 0;
    }
    switch (texture->data.type) {
        case D3DRTYPE_CUBETEXTURE:
            return 2;
        case D3DRTYPE_VOLUMETEXTURE:
            return 3;
        default:
            return 1;
    }
}

// Accepts the range from D3DTOP_DISABLE to D3DTOP_LERP except for premodulation and the two bump
// mapping operations. D3DTOP_DISABLE counts as valid, which CheckStages relies on for a stage
// whose alpha operation is off.
bool ValidOp(DWORD op) {
    return op >= D3DTOP_DISABLE && op <= D3DTOP_LERP && op != D3DTOP_PREMODULATE && op != D3DTOP_BUMPENVMAP &&
           op != D3DTOP_BUMPENVMAPLUMINANCE;
}

// The low four bits select the source and the next two are the complement and alpha-replicate
// modifiers, so bits above 0x3F are refused. D3DTA_TEXTURE with D3DTA_COMPLEMENT is 0x12 and
// passes; a selector of 7 lies past D3DTA_CONSTANT and fails.
bool ValidArg(DWORD arg) {
    return (arg & ~DWORD(0x3F)) == 0 && (arg & D3DTA_SELECTMASK) <= D3DTA_CONSTANT;
}

// Only these two operations take three operands. For the others argument 0 may hold anything, and
// CheckStages leaves it unchecked.
bool UsesArg0(DWORD op) {
    return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
}

// The colour is packed as 0xAARRGGBB and comes out in red, green, blue, alpha order. 0x80FF0000
// gives 1, 0, 0 and 128 / 255, about 0.502.
void ToFloats(D3DCOLOR color, float out[4]) {
    out[0] = float((color >> 16) & 0xFF) / 255.0f;
    out[1] = float((color >> 8) & 0xFF) / 255.0f;
    out[2] = float(color & 0xFF) / 255.0f;
    out[3] = float(color >> 24) / 255.0f;
}

void CopyColor(const D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

} // namespace

// ---- Keys and programs --------------------------------------------------------------------------

FixedVertexKey GLDevice::MakeFixedVertexKey() const {
    // The key has to capture everything that changes the generated vertex source, since
    // ChooseProgram reuses a program whenever the key bytes match. Values that only change
    // numbers, such as matrices and light colours, go through UploadFixedVertex instead and need
    // no new program.
    FixedVertexKey key;
    if (declaration_ != nullptr) {
        for (const D3DVERTEXELEMENT9& e : declaration_->elements) {
            if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) {
                key.positionT = true;
            } else if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) {
                key.normal = true;
            } else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2) {
                (e.UsageIndex == 0 ? key.color0 : key.color1) = true;
            } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
                key.texcoordComponents[e.UsageIndex] = Components(e.Type);
            } else if (e.Usage == D3DDECLUSAGE_PSIZE && e.UsageIndex == 0) {
                key.pointSize = true;
            }
        }
    }
    const DWORD* rs = renderStates_;
    // Vertices that arrive already transformed are never lit, whatever the render state says. The
    // light types below are then skipped too, so a light change does not produce another key for
    // such vertices.
    key.lighting = rs[D3DRS_LIGHTING] != 0 && !key.positionT;
    key.specular = rs[D3DRS_SPECULARENABLE] != 0;
    key.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    key.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
    // The material source states only count while vertex colours are enabled; otherwise the key
    // keeps its defaults and the states cannot split the cache. The mask keeps each value within
    // two bits.
    if (rs[D3DRS_COLORVERTEX] != 0) {
        key.diffuseSource = BYTE(rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3);
        key.ambientSource = BYTE(rs[D3DRS_AMBIENTMATERIALSOURCE] & 3);
        key.specularSource = BYTE(rs[D3DRS_SPECULARMATERIALSOURCE] & 3);
        key.emissiveSource = BYTE(rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3);
    }
    if (key.lighting) {
        UINT n = 0;
        // Enabled lights are packed without gaps. With slot 0 off and slots 1 and 2 on, entries 0
        // and 1 describe slots 1 and 2. UploadFixedVertex walks the slots with the same test and
        // limit, and the two must agree, or a light's type would be paired with another light's
        // data.
        for (const LightSlot& slot : lights_) {
            if (slot.enabled && n < MAX_LIGHTS) {
                key.lightTypes[n++] = BYTE(slot.light.Type);
            }
        }
    }
    // Fog is computed per vertex only when no table mode is set, because table fog belongs to the
    // pixel side and takes precedence in PixelFog. The mode is capped at D3DFOG_LINEAR so that it
    // fits a byte and stays within the known modes.
    if (rs[D3DRS_FOGENABLE] != 0 && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) {
        key.fogMode = BYTE(std::min<DWORD>(rs[D3DRS_FOGVERTEXMODE], D3DFOG_LINEAR));
        key.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    for (UINT i = 0; i < MAX_STAGES; ++i) {
        key.texcoordIndex[i] = stageStates_[i][D3DTSS_TEXCOORDINDEX];
        key.transformFlags[i] = stageStates_[i][D3DTSS_TEXTURETRANSFORMFLAGS];
    }
    // A programmable pixel shader may read inputs at locations 13 to 18, which the fixed vertex
    // program has to be told about. An input at location 14 sets bit 0x4000. This makes the vertex
    // key depend on the bound pixel shader, so a change of pixel shader can select another vertex
    // program.
    if (pixelShader_ != nullptr) {
        for (const ShaderSemantic& input : pixelShader_->blob.inputs) {
            if (input.location >= 13 && input.location < 19) {
                key.outputs |= 1u << input.location;
            }
        }
    }
    return key;
}

// The pixel-side counterpart of MakeFixedVertexKey. It also depends on the vertex side: the mask
// of available inputs comes from the vertex shader's declared outputs, or is a fixed set when the
// vertex program is generated.
FixedPixelKey GLDevice::MakeFixedPixelKey() const {
    FixedPixelKey key;
    if (vertexShader_ != nullptr) {
        for (const ShaderSemantic& output : vertexShader_->blob.outputs) {
            if (output.location >= 0 && output.location < 13) {
                key.available |= 1u << output.location;
            }
        }
    } else {
        // The generated vertex program offers locations 0 to 7 and 10 to 12, giving a mask of
        // 0x1CFF. This has to match what the generated vertex source writes.
        key.available = 0xFFu | (1u << 10) | (1u << 11) | (1u << 12);
    }
    for (UINT i = 0; i < MAX_STAGES; ++i) {
        const DWORD* ts = stageStates_[i];
        // The first stage with its colour operation disabled ends the cascade. Later stages stay
        // out of the key even if they hold settings, so leftovers there do not create extra
        // programs.
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) {
            break;
        }
        FixedStage& st = key.stages[key.stageCount++];
        st.colorOp = ts[D3DTSS_COLOROP];
        st.colorArg[0] = ts[D3DTSS_COLORARG0];
        st.colorArg[1] = ts[D3DTSS_COLORARG1];
        st.colorArg[2] = ts[D3DTSS_COLORARG2];
        st.alphaOp = ts[D3DTSS_ALPHAOP];
        st.alphaArg[0] = ts[D3DTSS_ALPHAARG0];
        st.alphaArg[1] = ts[D3DTSS_ALPHAARG1];
        st.alphaArg[2] = ts[D3DTSS_ALPHAARG2];
        st.resultArg = ts[D3DTSS_RESULTARG];
        st.textureKind = TextureKind(textures_[i]);
        // With a vertex shader, the stage's index names the output location directly: the low 16
        // bits count, the upper ones carry the coordinate generation mode, and the result is
        // capped at 12. 0x00020003 gives 3. With the generated vertex program, index and mode are
        // already in the vertex key, so stage i simply reads set i.
        st.source =
            vertexShader_ != nullptr ? BYTE(std::min<DWORD>(ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF, 12)) : BYTE(i);
        DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        if ((flags & D3DTTFF_PROJECTED) != 0) {
            // The low byte of the flags holds the coordinate count and decides which component
            // divides the others. D3DTTFF_PROJECTED with a count of 3 is 0x103 and gives 3; a
            // count of 0, 1 or more than 4 falls back to the fourth component.
            DWORD count = flags & 0xFF;
            st.projected = BYTE(count >= 2 && count <= 4 ? count : 4);
        }
    }
    key.specular = renderStates_[D3DRS_SPECULARENABLE] != 0;
    key.fog = PixelFog(true);
    return key;
}

// Returns the fog code the pixel side is built with: 0 for none, 1 for the factor interpolated
// from the vertices, and 3, 4 or 5 for exponential, squared exponential and linear table fog.
// Table fog wins when both kinds are set. The codes go into the program key and index
// glFogShaders.
BYTE GLDevice::PixelFog(bool vertexFog) const {
    if (renderStates_[D3DRS_FOGENABLE] == 0) {
        return 0;
    }
    DWORD table = renderStates_[D3DRS_FOGTABLEMODE];
    if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) {
        return BYTE(2 + table);
    }
    // With a vertex shader bound, the vertex fog mode may be D3DFOG_NONE and fog still applies,
    // since the shader supplies the factor itself. ChooseProgram then checks whether the shader
    // really writes one.
    bool vertexMode = renderStates_[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE || vertexShader_ != nullptr;
    return vertexMode && vertexFog ? 1 : 0;
}

// Each fog code has its own compiled variant, built from the shader's source on first use and kept
// on the shader object. Code 0, or one beyond the array, uses the plain shader. A zero entry means
// "not compiled", so a failed compile is tried again if this is called once more.
GLuint GLDevice::FoggedPixelShader(ShaderObject& shader, BYTE fog) {
    if (fog == 0 || fog >= std::size(shader.glFogShaders)) {
        return shader.glShader;
    }
    GLuint& variant = shader.glFogShaders[fog];
    if (variant == 0) {
        variant = CompileShader(GL_FRAGMENT_SHADER, WrapPixelSource(shader.blob, fog), "shader");
    }
    return variant;
}

// Skips building the key while nothing that feeds it has changed. Code that changes a shader,
// declaration, render state or stage state used in the keys must therefore advance
// programStateSerial_, or draws keep the old program. A null result is not remembered here, but
// the failed entry in programs_ makes the repeat lookup cheap. lastProgram_ points into programs_,
// so an entry must not be erased while it is held.
Program* GLDevice::CurrentProgram() {
    const bool minimal = MinimalPixelShaders();
    if (lastProgram_ != nullptr && lastProgramSerial_ == programStateSerial_ &&
        lastProgramMinimal_ == minimal) {
        return lastProgram_;
    }
    lastProgram_ = ChooseProgram();
    lastProgramSerial_ = programStateSerial_;
    lastProgramMinimal_ = minimal;
    return lastProgram_;
}

namespace {

// The reference pixel shader of SetMinimalPixelShaders: one colour into every target.
const char* const MINIMAL_PIXEL_SOURCE = "#version 450 core\n"
                                         "layout(location = 0) out vec4 out0;\n"
                                         "layout(location = 1) out vec4 out1;\n"
                                         "layout(location = 2) out vec4 out2;\n"
                                         "layout(location = 3) out vec4 out3;\n"
                                         "void main() {\n"
                                         "    out0 = vec4(1.0);\n"
                                         "    out1 = out0;\n"
                                         "    out2 = out0;\n"
                                         "    out3 = out0;\n"
                                         "}\n";

} // namespace

// The key is a vertex part followed by a pixel part. The vertex part is 'V' and a shader id, or
// the fixed vertex key; the pixel part is 'M', or 'P' with an id and possibly a fog byte, or the
// fixed pixel key. Shaders are compiled and linked only when the whole key is new.
Program* GLDevice::ChooseProgram() {
    FixedVertexKey vertexKey;
    FixedPixelKey pixelKey;
    std::string& key = programKey_;
    key.clear();
    auto appendId = [&key](char tag, std::uint64_t id) {
        key += tag;
        // The id is appended as its eight raw bytes, which may contain zeros, so the key must be
        // handled by length and never as a C string.
        key.append(reinterpret_cast<const char*>(&id), sizeof(id));
    };
    if (vertexShader_ != nullptr) {
        appendId('V', vertexShader_->id);
    } else {
        vertexKey = MakeFixedVertexKey();
        vertexKey.AppendKey(key);
    }
    // Marks where the vertex part ends, so that each half can later serve alone as a key into
    // fixedShaders_.
    size_t vsLength = key.size();
    BYTE pixelFog = 0;
    const bool minimal = MinimalPixelShaders();
    if (minimal) {
        key += 'M';
    } else if (pixelShader_ != nullptr) {
        appendId('P', pixelShader_->id);
        // The platform fogs after pixel shaders below 3.0.
        if (pixelShader_->blob.majorVersion < 3) {
            pixelFog = PixelFog(true);
            // Code 1 needs a factor at location 12. If the vertex shader declares no such output,
            // fog is switched off here rather than read from an input nobody writes. Table fog,
            // codes 3 to 5, does not need that output and is left alone.
            if (pixelFog == 1 && vertexShader_ != nullptr &&
                std::none_of(vertexShader_->blob.outputs.begin(), vertexShader_->blob.outputs.end(),
                             [](const ShaderSemantic& output) { return output.location == 12; })) {
                pixelFog = 0; // no fog factor written
            }
            // The byte is added even when it is 0, but only for shaders below 3.0. A given shader
            // therefore always adds the same number of bytes, and each fog code gets its own
            // program.
            key += char(pixelFog);
        }
    } else {
        pixelKey = MakeFixedPixelKey();
        pixelKey.AppendKey(key);
    }
    auto found = programs_.find(key);
    if (found != programs_.end()) {
        // Failed programs stay in the map with ok unset, so a broken combination is compiled and
        // reported once and then just returns null on later draws.
        return found->second.ok ? &found->second : nullptr;
    }
    std::string vsKey = key.substr(0, vsLength), psKey = key.substr(vsLength);
    // Generated shaders are cached by their own half of the key. One generated vertex shader can
    // thus be linked with many pixel shaders without compiling it again. A result of zero is
    // stored as well, so failures are not retried.
    auto fixedShader = [this](GLenum stage, const std::string& k, const std::string& source) {
        auto it = fixedShaders_.find(k);
        if (it != fixedShaders_.end()) {
            return it->second;
        }
        GLuint shader = CompileShader(stage, source, "fixed-function program");
        fixedShaders_[k] = shader;
        return shader;
    };
    GLuint vs = vertexShader_ != nullptr ? vertexShader_->glShader
                                         : fixedShader(GL_VERTEX_SHADER, vsKey, FixedVertexSource(vertexKey));
    GLuint ps = 0;
    if (minimal) {
        ps = fixedShader(GL_FRAGMENT_SHADER, "minimal pixel shader", MINIMAL_PIXEL_SOURCE);
    } else if (pixelShader_ != nullptr) {
        ps = FoggedPixelShader(*pixelShader_, pixelFog);
    } else {
        ps = fixedShader(GL_FRAGMENT_SHADER, psKey, FixedPixelSource(pixelKey));
    }
    // In minimal mode the pixel shader is passed as null although one may be bound, so LinkProgram
    // does not look for its constant block or samplers. The minimal source declares no samplers,
    // so the program records none for the pixel side.
    Program* program = LinkProgram(std::string(key), vs, ps, vertexShader_, minimal ? nullptr : pixelShader_,
                                   vertexShader_ == nullptr ? &vertexKey : nullptr);
    return program->ok ? program : nullptr;
}

// Creates the map entry before anything can fail, so that a missing shader or a failed link leaves
// an entry behind for ChooseProgram to find. On success it also records which samplers and vertex
// inputs the program uses, which BindTextures and SetUpVertexInput then work from.
Program* GLDevice::LinkProgram(const std::string& key, GLuint vertex, GLuint pixel, const ShaderObject* vs,
                               const ShaderObject* ps, const FixedVertexKey* fixedVertex) {
    Program& program = programs_[key];
    program.vsId = vs != nullptr ? vs->id : 0;
    program.psId = ps != nullptr ? ps->id : 0;
    if (vertex == 0 || pixel == 0) {
        return &program;
    }
    GLuint name = glCreateProgram();
    glAttachShader(name, vertex);
    glAttachShader(name, pixel);
    glLinkProgram(name);
    // The linked program no longer needs the shader objects. Detaching them lets a later
    // glDeleteShader free them at once, while they stay usable for further links until then.
    glDetachShader(name, vertex);
    glDetachShader(name, pixel);
    GLint ok = 0;
    glGetProgramiv(name, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = "";
        glGetProgramInfoLog(name, sizeof(log), nullptr, log);
        DebugLog(std::string("program does not link: ") + log);
        glDeleteProgram(name);
        return &program;
    }
    program.name = name;
    program.ok = true;
    program.fixedVertex = fixedVertex != nullptr;
    // GL removes blocks that the shaders do not use and then reports GL_INVALID_INDEX for them, so
    // a missing block is normal and is skipped.
    auto bindBlock = [name](const std::string& block, GLuint binding) {
        GLuint index = glGetUniformBlockIndex(name, block.c_str());
        if (index != GL_INVALID_INDEX) {
            glUniformBlockBinding(name, index, binding);
        }
    };
    bindBlock("kxCommon", BLOCK_COMMON);
    bindBlock("kxFixedVertex", BLOCK_FIXED_VERTEX);
    if (vs != nullptr && !vs->blob.constantBlockName.empty()) {
        bindBlock(vs->blob.constantBlockName, BLOCK_VERTEX_CONSTANTS);
    }
    if (ps != nullptr && !ps->blob.constantBlockName.empty()) {
        bindBlock(ps->blob.constantBlockName, BLOCK_PIXEL_CONSTANTS);
    }
    // Only samplers that survived linking have a location and are recorded. BindTextures walks
    // this list alone, so a texture set on a unit the program ignores costs no GL calls.
    auto bindSampler = [&program, name](const std::string& uniform, UINT unit, BYTE type) {
        GLint location = glGetUniformLocation(name, uniform.c_str());
        if (location >= 0) {
            glProgramUniform1i(name, location, GLint(unit));
            program.samplers.push_back({unit, type});
        }
    };
    if (ps != nullptr) {
        for (const ShaderSampler& s : ps->blob.samplers) {
            if (s.registerIndex < 16) {
                bindSampler(s.glslName, s.registerIndex, s.samplerType);
            }
        }
    } else {
        for (UINT i = 0; i < MAX_STAGES; ++i) {
            bindSampler("kxTex" + std::to_string(i), i, 0);
        }
    }
    if (vs != nullptr) {
        for (const ShaderSampler& s : vs->blob.samplers) {
            if (s.registerIndex < 4) {
                // Vertex samplers live in the same unit numbering as pixel samplers but start at
                // VERTEX_SAMPLER_BASE, so vertex register 0 and pixel register 0 never share a
                // unit.
                bindSampler(s.glslName, VERTEX_SAMPLER_BASE + s.registerIndex, s.samplerType);
            }
        }
        for (const ShaderSemantic& input : vs->blob.inputs) {
            if (input.location >= 0 && input.location < 16) {
                program.inputs.push_back({input.usage, input.usageIndex, GLuint(input.location)});
            }
        }
    } else {
        // Both kinds of position feed the same attribute. The generated source already knows from
        // the key whether the position is transformed, so only the matching by usage needs two
        // entries.
        program.inputs.push_back({D3DDECLUSAGE_POSITION, 0, FIXED_POSITION});
        program.inputs.push_back({D3DDECLUSAGE_POSITIONT, 0, FIXED_POSITION});
        program.inputs.push_back({D3DDECLUSAGE_NORMAL, 0, FIXED_NORMAL});
        program.inputs.push_back({D3DDECLUSAGE_COLOR, 0, FIXED_COLOR0});
        program.inputs.push_back({D3DDECLUSAGE_COLOR, 1, FIXED_COLOR1});
        for (BYTE i = 0; i < 8; ++i) {
            program.inputs.push_back({D3DDECLUSAGE_TEXCOORD, i, FIXED_TEXCOORD0 + i});
        }
        program.inputs.push_back({D3DDECLUSAGE_PSIZE, 0, FIXED_PSIZE});
    }
    return &program;
}

// ---- Uniform data -------------------------------------------------------------------------------

void GLDevice::UploadBlock(GLuint binding, const void* data, size_t size, BlockCache& cache) {
    // Works in one of two ways. If the cache owns a buffer, the data is always rewritten at offset
    // 0 of that buffer; otherwise each changed block takes a new range in the ring. In both cases
    // identical bytes cause no upload, so blocks must be fully initialised, padding included, for
    // the comparison to help.
    const bool same = cache.bytes.size() == size && std::memcmp(cache.bytes.data(), data, size) == 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (cache.buffer != 0) {
        // Binding another range costs the software rasteriser far more than rewriting the same one: the
        // GL orders the write after the draws already issued.
        const bool bound = cache.offset == 0;
        if (bound && same) {
            return;
        }
        // The buffer is only reallocated when the data outgrows it. A block of 512 bytes after one
        // of 1024 is written in place, but the bound range still has to shrink, which the size
        // test below takes care of.
        if (size > cache.capacity) {
            glNamedBufferData(cache.buffer, GLsizeiptr(size), data, GL_DYNAMIC_DRAW);
            cache.capacity = size;
        } else {
            glNamedBufferSubData(cache.buffer, 0, GLsizeiptr(size), data);
        }
        if (!bound || cache.bytes.size() != size) {
            glBindBufferRange(GL_UNIFORM_BUFFER, binding, cache.buffer, 0, GLsizeiptr(size));
        }
        cache.bytes.assign(bytes, bytes + size);
        cache.offset = 0;
        return;
    }
    // Bytes that match are not enough for the ring: its space is reused, so the epoch must show
    // that the earlier range still holds this data.
    if (cache.offset != StreamRing::NONE && cache.epoch == ring_.Epoch(cache.offset) && same) {
        return;
    }
    size_t offset = ring_.Write(data, size);
    // Without room in the ring nothing is bound, and the cache is marked empty so that the next
    // call does not take the old range for current.
    if (offset == StreamRing::NONE) {
        cache.offset = StreamRing::NONE;
        return;
    }
    cache.bytes.assign(bytes, bytes + size);
    cache.offset = offset;
    cache.epoch = ring_.Epoch(offset);
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, ring_.Buffer(), GLintptr(offset), GLsizeiptr(size));
}

void GLDevice::UploadCommon() {
    // Zero-initialised for two reasons: disabled clip planes must stay zero, and UploadBlock
    // compares the raw bytes with the last upload.
    CommonBlock b{};
    const DWORD* rs = renderStates_;
    float width = float(std::max(viewport_.Width, 1u)), height = float(std::max(viewport_.Height, 1u));
    // Half a pixel right and down, so pixel centres fall on integer coordinates. Vertically 1/128 pixel
    // less than half: the origin flip turns GL's tie rule for centres on a horizontal edge upside down,
    // and the platform's rule takes the top edge. The pixel programs read their inputs back at the
    // exact centre (w: the rise in pixels, along the window's y).
    b.pixelAdjust[0] = 1.0f / width;
    b.pixelAdjust[1] = -(1.0f - 1.0f / 64.0f) / height;
    b.pixelAdjust[3] = -1.0f / 128.0f;
    // A disabled plane gives distance 0 everywhere, which never clips (the distances are always written).
    for (UINT i = 0; i < MAX_CLIP_PLANES; ++i) {
        if ((rs[D3DRS_CLIPPLANEENABLE] >> i) & 1) {
            std::memcpy(b.clipPlanes[i], clipPlanes_[i], sizeof(b.clipPlanes[i]));
        }
    }
    // The reference stays on the 0 to 255 scale and the function stays a platform enum value
    // carried as a float, so the shader side has to use the same units.
    b.alphaTest[0] = float(rs[D3DRS_ALPHAREF] & 0xFF);
    b.alphaTest[1] = float(rs[D3DRS_ALPHAFUNC]);
    b.alphaTest[2] = rs[D3DRS_ALPHATESTENABLE] != 0 ? 1.0f : 0.0f;
    ToFloats(rs[D3DRS_FOGCOLOR], b.fogColor);
    // These render states hold the bit pattern of a float in a DWORD. A plain numeric conversion
    // would turn 1.0 into 1065353216.
    b.fogParams[0] = DwordToFloat(rs[D3DRS_FOGSTART]);
    b.fogParams[1] = DwordToFloat(rs[D3DRS_FOGEND]);
    b.fogParams[2] = DwordToFloat(rs[D3DRS_FOGDENSITY]);
    ToFloats(rs[D3DRS_TEXTUREFACTOR], b.textureFactor);
    for (UINT i = 0; i < MAX_STAGES; ++i) {
        ToFloats(stageStates_[i][D3DTSS_CONSTANT], b.stageConstants[i]);
    }
    float pointMax = std::min(DwordToFloat(rs[D3DRS_POINTSIZE_MAX]), adapter_.caps.MaxPointSize);
    float pointMin = std::max(DwordToFloat(rs[D3DRS_POINTSIZE_MIN]), 0.0f);
    // The D3DFMT_INST code written to the point size state is a marker, not a size, so the size
    // counts as 1 then.
    float pointSize = rs[D3DRS_POINTSIZE] == D3DFMT_INST ? 1.0f : DwordToFloat(rs[D3DRS_POINTSIZE]);
    // std::clamp needs its lower bound no greater than the upper one, and the application may set
    // them the wrong way round. With a minimum of 4 and a maximum of 2, the bounds become 2 and 2.
    // A size that is infinite or not a number counts as 1.
    b.pointParams[0] =
        std::clamp(std::isfinite(pointSize) ? pointSize : 1.0f, std::min(pointMin, pointMax), pointMax);
    b.pointParams[1] = pointMin;
    b.pointParams[2] = pointMax;
    b.viewport[0] = float(viewport_.X);
    b.viewport[1] = float(viewport_.Y);
    b.viewport[2] = width;
    b.viewport[3] = height;
    b.depthRange[0] = viewport_.MinZ;
    b.depthRange[1] = viewport_.MaxZ;
    UploadBlock(BLOCK_COMMON, &b, sizeof(b), commonCache_);
}

void GLDevice::UploadFixedVertex() {
    FixedVertexBlock b{};
    // The platform multiplies row vectors from the left, so the transform applied first stands
    // first: world, then view, then projection.
    D3DMATRIX worldView = Multiply(world_, view_);
    D3DMATRIX worldViewProjection = Multiply(worldView, projection_);
    std::memcpy(b.worldView, &worldView, 64);
    std::memcpy(b.worldViewProjection, &worldViewProjection, 64);
    std::memcpy(b.world, &world_, 64);
    // Normals: the inverse transpose of the upper 3x3 of world * view.
    const auto& m = worldView.m;
    float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A singular matrix, such as a scale of zero along one axis, has no inverse. The identity is
    // used then, which keeps infinities out of the shader.
    float inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (std::fabs(det) > 1e-20f) {
        float d = 1.0f / det;
        inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * d;
        inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * d;
        inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * d;
        inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * d;
        inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * d;
        inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * d;
        inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * d;
        inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * d;
        inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * d;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Reading inv with swapped indices does the transposing. Rows are four floats apart,
            // so element 1 of the output is inv[1][0] and element 4 is inv[0][1]; the fourth
            // column stays zero.
            b.normalMatrix[i * 4 + j] = inv[j][i];
        }
    }
    b.normalMatrix[15] = 1.0f;
    for (UINT i = 0; i < MAX_STAGES; ++i) {
        std::memcpy(b.textureMatrices[i], &textureTransforms_[i], 64);
    }
    CopyColor(material_.Diffuse, b.materialDiffuse);
    CopyColor(material_.Ambient, b.materialAmbient);
    CopyColor(material_.Specular, b.materialSpecular);
    CopyColor(material_.Emissive, b.materialEmissive);
    b.materialPower[0] = material_.Power;
    ToFloats(renderStates_[D3DRS_AMBIENT], b.globalAmbient);
    UINT n = 0;
    const auto& v = view_.m;
    // Uses the same order and limit as MakeFixedVertexKey, so entry n here belongs to
    // lightTypes[n] in the program's key.
    for (const LightSlot& slot : lights_) {
        if (!slot.enabled || n >= MAX_LIGHTS) {
            continue;
        }
        const D3DLIGHT9& l = slot.light;
        CopyColor(l.Diffuse, b.lightDiffuse[n]);
        CopyColor(l.Specular, b.lightSpecular[n]);
        CopyColor(l.Ambient, b.lightAmbient[n]);
        const float p[3] = {l.Position.x, l.Position.y, l.Position.z};
        const float d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        for (int j = 0; j < 3; ++j) {
            // Lights are moved into view space. A position takes the translation row of the view
            // matrix, while a direction must not, or moving the camera would turn the light.
            b.lightPosition[n][j] = p[0] * v[0][j] + p[1] * v[1][j] + p[2] * v[2][j] + v[3][j];
            b.lightDirection[n][j] = d[0] * v[0][j] + d[1] * v[1][j] + d[2] * v[2][j];
        }
        b.lightPosition[n][3] = l.Range;
        b.lightDirection[n][3] = l.Falloff;
        b.lightAttenuation[n][0] = l.Attenuation0;
        b.lightAttenuation[n][1] = l.Attenuation1;
        b.lightAttenuation[n][2] = l.Attenuation2;
        // Theta and Phi are full cone angles, so half of each is measured from the axis. A Phi of
        // 90 degrees gives cos 45, about 0.707. With cosines, the larger value belongs to the
        // narrower cone.
        b.lightSpot[n][0] = std::cos(l.Theta * 0.5f);
        b.lightSpot[n][1] = std::cos(l.Phi * 0.5f);
        ++n;
    }
    UploadBlock(BLOCK_FIXED_VERTEX, &b, sizeof(b), fixedCache_);
}

void GLDevice::UploadConstants(const ShaderObject& shader, GLuint binding, const float* floats,
                               const int (*ints)[4], const BOOL* bools, BlockCache& cache,
                               std::vector<std::uint8_t>& scratch) {
    // Rebuilds the whole constant block from the register arrays on each call and leaves it to
    // UploadBlock to notice that nothing changed. Each register is read by its set, converted to
    // the type the block declares and written at its place in the layout.
    const ShaderBlob& blob = shader.blob;
    if (blob.constantBlockSize == 0) {
        return;
    }
    // Zeroing first means registers skipped below, and gaps in the layout, read as zero and do not
    // carry bytes over from an earlier shader that used the same scratch buffer.
    scratch.assign(blob.constantBlockSize, 0);
    UINT floatRegisters = binding == BLOCK_VERTEX_CONSTANTS ? VS_FLOAT_REGISTERS : PS_FLOAT_REGISTERS;
    for (const ShaderRegisterRange& range : blob.constants) {
        for (UINT k = 0; k < range.registerCount; ++k) {
            UINT reg = UINT(range.firstRegister) + k;
            std::uint32_t words[4] = {};
            float values[4] = {};
            if (range.registerSet == SHADER_REGISTER_FLOAT4 && reg < floatRegisters) {
                std::memcpy(values, floats + size_t(reg) * 4, 16);
            } else if (range.registerSet == SHADER_REGISTER_INT4 && reg < 16) {
                for (int c = 0; c < 4; ++c) {
                    values[c] = float(ints[reg][c]);
                }
            } else if (range.registerSet == SHADER_REGISTER_BOOL && reg < 16) {
                values[0] = bools[reg] != 0 ? 1.0f : 0.0f;
            } else {
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                if (range.blockType == SHADER_BLOCK_FLOAT) {
                    // The bits are copied unchanged, so special float values reach the shader
                    // exactly as they were set.
                    std::memcpy(&words[c], &values[c], 4);
                } else if (range.blockType == SHADER_BLOCK_INT) {
                    // Integer registers are taken straight from their source, not from the float
                    // copy, because a float holds integers exactly only up to 2^24: 16777217 would
                    // come back as 16777216. The other sets have no integer source and are
                    // truncated.
                    std::int32_t i =
                        range.registerSet == SHADER_REGISTER_INT4 ? ints[reg][c] : std::int32_t(values[c]);
                    std::memcpy(&words[c], &i, 4);
                } else {
                    words[c] = values[c] != 0.0f ? 1u : 0u;
                }
            }
            // Registers lie 16 bytes apart in the block even when each uses fewer: with a range
            // offset of 32, the third register starts at 64. Only bytesPerRegister bytes are
            // written, so a scalar does not overwrite a neighbour packed into the same slot.
            size_t at = size_t(range.offset) + 16 * size_t(k);
            size_t bytes = std::min<size_t>(range.bytesPerRegister, 16);
            if (at + bytes <= scratch.size()) {
                std::memcpy(&scratch[at], words, bytes);
            }
        }
    }
    UploadBlock(binding, scratch.data(), scratch.size(), cache);
}

// ---- Textures and samplers ----------------------------------------------------------------------

void GLDevice::ApplySampler(UINT unit) {
    // Each unit owns one sampler object, changed in place. The whole state array is compared with
    // what was last applied, so one changed value sets every parameter again. Clearing cache.valid
    // forces that too.
    SamplerCache& cache = samplers_[unit];
    const DWORD* s = samplerStates_[unit];
    if (cache.valid && std::equal(s, s + D3DSAMP_COUNT, cache.applied)) {
        return;
    }
    GLuint name = cache.name;
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GLint(AddressMode(s[D3DSAMP_ADDRESSU])));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GLint(AddressMode(s[D3DSAMP_ADDRESSV])));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GLint(AddressMode(s[D3DSAMP_ADDRESSW])));
    float border[4];
    ToFloats(s[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, border);
    DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, mag <= D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR);
    bool linear = min >= D3DTEXF_LINEAR;
    GLenum minFilter = linear ? GL_LINEAR : GL_NEAREST;
    // GL folds the minification and mip filters into one enum, with the filter within a level
    // named first. Linear minification with point mips gives GL_LINEAR_MIPMAP_NEAREST. With no mip
    // filter, minFilter keeps a form without mipmaps and only the base level is sampled.
    if (mip == D3DTEXF_POINT) {
        minFilter = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else if (mip >= D3DTEXF_LINEAR) {
        minFilter = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, DwordToFloat(s[D3DSAMP_MIPMAPLODBIAS]));
    // The platform's "max mip level" is the index of the largest level that may be used, which
    // makes it a lower limit on GL's level of detail. A value of 2 keeps levels 0 and 1 from being
    // sampled.
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, float(s[D3DSAMP_MAXMIPLEVEL]));
    if (adapter_.anisotropic) {
        bool anisotropic = mag == D3DTEXF_ANISOTROPIC || min == D3DTEXF_ANISOTROPIC;
        // The amount is written even when anisotropy is off, because the sampler object would
        // otherwise keep the value from an earlier state.
        float amount =
            anisotropic ? float(std::clamp<DWORD>(s[D3DSAMP_MAXANISOTROPY], 1, adapter_.caps.MaxAnisotropy))
                        : 1.0f;
        glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT, amount);
    }
    std::copy(s, s + D3DSAMP_COUNT, cache.applied);
    cache.valid = true;
}

void GLDevice::BindTextures(const Program& program) {
    for (const Program::SamplerUse& use : program.samplers) {
        TextureObject* texture = textures_[use.unit];
        if (texture != nullptr) {
            TextureData& data = texture->data;
            // Mips are built just before the texture is sampled, not when its contents change, so
            // several changes between two draws cost one rebuild.
            if (data.mipsDirty && (data.usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
                BackendGenerateMips(data);
                data.mipsDirty = false;
            }
        }
        GLuint name = texture != nullptr ? texture->data.glTexture : 0;
        // boundTextures_ mirrors GL's texture units. Other code that binds or deletes a texture on
        // these units must keep it in step, or a needed bind is skipped here.
        if (boundTextures_[use.unit] != name) {
            glBindTextureUnit(use.unit, name);
            boundTextures_[use.unit] = name;
        }
        ApplySampler(use.unit);
        // The sampler object of a unit never changes, so it is bound once; later state changes
        // reach it through ApplySampler.
        if (!samplerBound_[use.unit]) {
            glBindSampler(use.unit, samplers_[use.unit].name);
            samplerBound_[use.unit] = true;
        }
    }
}

// ---- Render states ------------------------------------------------------------------------------

void GLDevice::ApplyRasterState() {
    const DWORD* rs = renderStates_;
    // Everything this method reads goes into one snapshot, and an equal snapshot skips all of the
    // GL calls below. A new input to this method must be added to the snapshot too, or changes to
    // it alone would go unnoticed.
    RasterSnapshot now;
    std::memcpy(now.states, rs, sizeof(now.states));
    now.viewport = viewport_;
    now.scissor = scissor_;
    // The depth format is part of the snapshot because the depth bias is scaled by it, and because
    // depth and stencil testing are switched off when no surface is bound.
    now.depthFormat = depthStencil_ != nullptr ? depthStencil_->Data().format : D3DFMT_UNKNOWN;
    if (raster_.valid && std::memcmp(&raster_.now, &now, sizeof(now)) == 0) {
        return;
    }
    raster_.now = now;
    raster_.valid = true;
    glViewport(GLint(viewport_.X), GLint(viewport_.Y), GLsizei(viewport_.Width), GLsizei(viewport_.Height));
    glDepthRangef(viewport_.MinZ, viewport_.MaxZ);
    if (rs[D3DRS_SCISSORTESTENABLE] != 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor_.left, scissor_.top, scissor_.right - scissor_.left,
                  scissor_.bottom - scissor_.top);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    // Clockwise faces are treated as GL's front faces. This depends on the front-face setting and
    // on the vertical flip, so changing either means swapping these two cases. The stencil code
    // below follows the same convention and gives GL_BACK the counter-clockwise states.
    switch (rs[D3DRS_CULLMODE]) {
        case D3DCULL_CW:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT);
            break;
        case D3DCULL_CCW:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            break;
        default:
            glDisable(GL_CULL_FACE);
            break;
    }
    DWORD fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT       ? GL_POINT
                                     : fill == D3DFILL_WIREFRAME ? GL_LINE
                                                                 : GL_FILL);
    bool depth = rs[D3DRS_ZENABLE] != D3DZB_FALSE && depthStencil_ != nullptr;
    if (depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(depth && rs[D3DRS_ZWRITEENABLE] != 0 ? GL_TRUE : GL_FALSE);
    float slope = DwordToFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]), bias = DwordToFloat(rs[D3DRS_DEPTHBIAS]);
    if ((slope != 0.0f || bias != 0.0f) && depthStencil_ != nullptr) {
        const FormatInfo* info = GetFormatInfo(depthStencil_->Data().format);
        // The platform's bias is a distance in depth values, while GL's is counted in the smallest
        // steps the buffer can resolve. A bias of 0.0001 becomes about 6.55 units at 16 bits and
        // about 1678 at 24. The bit count is capped at 24, which is also used for an unknown
        // format.
        float resolution = std::ldexp(1.0f, int(info != nullptr ? std::min(info->depthBits, 24u) : 24u));
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glEnable(GL_POLYGON_OFFSET_POINT);
        glPolygonOffset(slope, bias * resolution);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
        glDisable(GL_POLYGON_OFFSET_POINT);
    }
    if (rs[D3DRS_STENCILENABLE] != 0 && depthStencil_ != nullptr) {
        glEnable(GL_STENCIL_TEST);
        GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
        GLuint mask = rs[D3DRS_STENCILMASK];
        glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_STENCILPASS]));
        // With two-sided mode off, both faces use the ordinary states. Reference value and masks
        // are shared by both faces in either mode.
        bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]),
                              ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                            StencilOp(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                            StencilOp(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
        glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    if (rs[D3DRS_ALPHABLENDENABLE] != 0) {
        glEnable(GL_BLEND);
        GLenum src, dst, srcAlpha, dstAlpha;
        BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], src, dst);
        GLenum op = BlendOp(rs[D3DRS_BLENDOP]), opAlpha = op;
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0) {
            BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], srcAlpha, dstAlpha);
            opAlpha = BlendOp(rs[D3DRS_BLENDOPALPHA]);
        } else {
            // Without separate alpha blending, alpha follows the colour factors and operation, and
            // the alpha states are ignored even if set.
            srcAlpha = src;
            dstAlpha = dst;
        }
        glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
        glBlendEquationSeparate(op, opAlpha);
        float factor[4];
        ToFloats(rs[D3DRS_BLENDFACTOR], factor);
        glBlendColor(factor[0], factor[1], factor[2], factor[3]);
    } else {
        glDisable(GL_BLEND);
    }
    static const D3DRENDERSTATETYPE MASKS[MAX_RENDER_TARGETS] = {
        D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) {
        DWORD m = rs[MASKS[i]];
        // Bits 0 to 3 allow writes to red, green, blue and alpha, for each target by its own
        // state. A mask of 7 writes colour but leaves alpha alone.
        glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
    }
    DWORD planes = rs[D3DRS_CLIPPLANEENABLE];
    for (UINT i = 0; i < MAX_CLIP_PLANES; ++i) {
        if ((planes >> i) & 1) {
            glEnable(GL_CLIP_DISTANCE0 + i);
        } else {
            glDisable(GL_CLIP_DISTANCE0 + i);
        }
    }
    if (rs[D3DRS_MULTISAMPLEANTIALIAS] != 0) {
        glEnable(GL_MULTISAMPLE);
    } else {
        glDisable(GL_MULTISAMPLE);
    }
}

// ---- Vertex input and draws ---------------------------------------------------------------------

GLint GLDevice::WholeVertexShift(const DrawCall& call) const {
    // Finds out whether the offsets of all used streams amount to the same number of whole
    // vertices, so the offset can move from the buffer binding into the draw's first vertex.
    // Strides of 32 and 12 with offsets of 320 and 120 both give 10. Draws that differ only in
    // such offsets then keep their bindings. The -1 means no stream has been looked at yet.
    std::int64_t shift = -1;
    for (UINT s = 0; s < MAX_STREAMS; ++s) {
        if (((input_.streamsUsed >> s) & 1) == 0) {
            continue;
        }
        const StreamBinding& stream = streams_[s];
        // A stream that cannot be expressed in whole vertices, or that disagrees with an earlier
        // one, makes the shift 0 for the whole draw. A single shift has to hold for all used
        // streams, since GL adds one base to them all.
        if (stream.stride == 0 || stream.offset % stream.stride != 0 ||
            (shift >= 0 && shift != stream.offset / stream.stride)) {
            return 0;
        }
        shift = stream.offset / stream.stride;
    }
    const std::int64_t first = call.indexed ? std::int64_t(call.baseVertex) : std::int64_t(call.startVertex);
    // Computed in 64 bits so that the sum itself cannot overflow before it is checked against GL's
    // signed range.
    return shift > 0 && first + shift <= std::numeric_limits<GLint>::max() ? GLint(shift) : 0;
}

bool GLDevice::SetUpVertexInput(const Program& program, const DrawCall& call) {
    // Sets up attribute formats, stream buffers and the index buffer in one vertex array object,
    // with input_ remembering what it holds. It also sets vertexShift_ and userIndexOffset_, which
    // BackendDraw reads afterwards, so it must run before the draw call is issued. False means a
    // stream or buffer the draw needs is not there.
    glBindVertexArray(vao_);
    const std::vector<D3DVERTEXELEMENT9>& elements = declaration_->elements;
    bool sameElements = elements.size() == input_.elements.size() &&
                        std::memcmp(elements.data(), input_.elements.data(),
                                    elements.size() * sizeof(D3DVERTEXELEMENT9)) == 0;
    // Formats depend only on the program's inputs and the declaration, so buffer changes alone do
    // not come through here. Elements are compared by content, so another declaration object with
    // the same layout causes no work.
    if (input_.program != &program || !sameElements) {
        for (GLuint location = 0; location < 16; ++location) {
            glDisableVertexArrayAttrib(vao_, location);
            // Inputs without a matching element read this constant, so a missing coordinate
            // becomes 0, 0, 0, 1 and not whatever an earlier draw left.
            glVertexAttrib4f(location, 0.0f, 0.0f, 0.0f, 1.0f);
        }
        input_.streamsUsed = 0;
        for (const Program::Input& in : program.inputs) {
            for (const D3DVERTEXELEMENT9& e : elements) {
                if (e.Usage != in.usage || e.UsageIndex != in.usageIndex) {
                    continue;
                }
                AttribFormat f = VertexFormat(e.Type);
                glEnableVertexArrayAttrib(vao_, in.location);
                glVertexArrayAttribFormat(vao_, in.location, f.size, f.type, f.normalized, e.Offset);
                glVertexArrayAttribBinding(vao_, in.location, e.Stream);
                // The mask collects only streams that feed an input of this program. The stream
                // loops skip the rest, so an unused stream may be left without a buffer.
                input_.streamsUsed |= 1u << e.Stream;
            }
        }
        input_.program = &program;
        input_.elements = elements;
    }
    auto bindStream = [this](UINT s, GLuint buffer, size_t offset, UINT stride, GLuint divisor) {
        VertexInputCache::Stream& bound = input_.streams[s];
        if (bound.buffer != buffer || bound.offset != offset || bound.stride != stride) {
            glVertexArrayVertexBuffer(vao_, s, buffer, GLintptr(offset), GLsizei(stride));
            bound.buffer = buffer;
            bound.offset = offset;
            bound.stride = stride;
        }
        if (bound.divisor != divisor) {
            glVertexArrayBindingDivisor(vao_, s, divisor);
            bound.divisor = divisor;
        }
    };
    bool instancing = call.instances > 1 || (streams_[0].frequency & D3DSTREAMSOURCE_INDEXEDDATA) != 0;
    // The shift is not used with instancing, because GL does not add the base vertex to attributes
    // that advance per instance: their moved offset would never be made up for. User vertices have
    // no stream offset to move.
    vertexShift_ = instancing || call.userVertices != nullptr ? 0 : WholeVertexShift(call);
    for (UINT s = 0; s < MAX_STREAMS; ++s) {
        if (((input_.streamsUsed >> s) & 1) == 0) {
            continue;
        }
        if (call.userVertices != nullptr) {
            // Vertices passed by pointer supply stream 0 alone, so a program that reads another
            // stream cannot be drawn this way.
            if (s != 0) {
                return false;
            }
            size_t at = ring_.Write(call.userVertices, call.userVertexBytes);
            if (at != StreamRing::NONE) {
                bindStream(0, ring_.Buffer(), at, call.userStride, 0);
            } else {
                // When the ring cannot take the data, a separate buffer gets new storage for this
                // draw. Earlier draws keep the contents they were issued with.
                glNamedBufferData(userVertexBuffer_, GLsizeiptr(call.userVertexBytes), call.userVertices,
                                  GL_STREAM_DRAW);
                bindStream(0, userVertexBuffer_, 0, call.userStride, 0);
            }
            continue;
        }
        const StreamBinding& stream = streams_[s];
        if (stream.buffer == nullptr || stream.buffer->data.glBuffer == 0) {
            return false;
        }
        GLuint divisor = 0;
        if (instancing && (stream.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0) {
            // The top two bits are flags and the rest is the number of instances per step.
            // D3DSTREAMSOURCE_INSTANCEDATA with 1 is 0x80000001 and gives a divisor of 1.
            divisor = stream.frequency & 0x3FFFFFFF;
        }
        // The subtraction cannot go below zero: a non-zero shift means that each used stream's
        // offset is exactly shift times its stride, so the result is then 0.
        bindStream(s, stream.buffer->data.glBuffer, stream.offset - size_t(vertexShift_) * stream.stride,
                   stream.stride, divisor);
    }
    userIndexOffset_ = 0;
    if (call.indexed) {
        GLuint elementBuffer = 0;
        if (call.userIndices != nullptr) {
            UINT size = call.userIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            size_t bytes = size_t(call.elementCount) * size;
            size_t at = ring_.Write(call.userIndices, bytes);
            if (at != StreamRing::NONE) {
                elementBuffer = ring_.Buffer();
                userIndexOffset_ = at;
            } else {
                glNamedBufferData(userIndexBuffer_, GLsizeiptr(bytes), call.userIndices, GL_STREAM_DRAW);
                elementBuffer = userIndexBuffer_;
            }
        } else {
            // An indexed draw without user indices needs an index buffer to be set already; the
            // pointer is not tested here, only whether it has a GL buffer.
            if (indices_->data.glBuffer == 0) {
                return false;
            }
            elementBuffer = indices_->data.glBuffer;
        }
        if (input_.elementBuffer != elementBuffer) {
            glVertexArrayElementBuffer(vao_, elementBuffer);
            input_.elementBuffer = elementBuffer;
        }
    }
    return true;
}

HRESULT GLDevice::BackendDraw(const DrawCall& call) {
    // Targets, program and vertex input come first because they can fail, and failing there leaves
    // before any uniform upload or draw. The later steps depend on them: the program decides which
    // blocks and textures are needed, and the vertex input sets the offsets used in the draw call.
    MakeCurrent();
    if (!BindTargets()) {
        return D3DERR_INVALIDCALL;
    }
    Program* program = CurrentProgram();
    if (program == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    glUseProgram(program->name);
    if (!SetUpVertexInput(*program, call)) {
        return D3DERR_INVALIDCALL;
    }
    UploadCommon();
    if (program->fixedVertex) {
        UploadFixedVertex();
    }
    if (vertexShader_ != nullptr) {
        UploadConstants(*vertexShader_, BLOCK_VERTEX_CONSTANTS, vsFloat_.data(), vsInt_, vsBool_, vsCache_,
                        vsScratch_);
    }
    if (pixelShader_ != nullptr) {
        UploadConstants(*pixelShader_, BLOCK_PIXEL_CONSTANTS, psFloat_.data(), psInt_, psBool_, psCache_,
                        psScratch_);
    }
    BindTextures(*program);
    ApplyRasterState();
    // Indexed by the platform's primitive type, which starts at 1 with points; entry 0 only fills
    // the gap. The type must be between 1 and 6 by the time it gets here.
    static const GLenum MODES[] = {
        0, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    GLenum mode = MODES[call.type];
    if (!call.indexed) {
        // User vertices were bound at the start of their copied data, so drawing begins at 0.
        // Otherwise the shift puts back what SetUpVertexInput took off the stream offsets.
        glDrawArrays(mode, call.userVertices != nullptr ? 0 : GLint(call.startVertex) + vertexShift_,
                     GLsizei(call.elementCount));
        return D3D_OK;
    }
    D3DFORMAT format = call.userIndices != nullptr ? call.userIndexFormat : indices_->data.format;
    UINT size = format == D3DFMT_INDEX32 ? 4 : 2;
    GLenum type = size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // GL wants a byte offset here: starting at index 6 means 24 bytes with 32-bit indices and 12
    // with 16-bit ones. User indices start wherever they were written in the ring, or at 0 in the
    // fallback buffer.
    std::uintptr_t offset =
        call.userIndices != nullptr ? userIndexOffset_ : std::uintptr_t(call.startIndex) * size;
    glDrawElementsInstancedBaseVertex(mode, GLsizei(call.elementCount), type,
                                      reinterpret_cast<const void*>(offset), GLsizei(call.instances),
                                      call.userIndices != nullptr ? 0 : call.baseVertex + vertexShift_);
    return D3D_OK;
}

// ---- Validation ---------------------------------------------------------------------------------

HRESULT GLDevice::CheckStages() const {
    // Walks the stages as MakeFixedPixelKey does, stopping at the first disabled colour operation,
    // so settings beyond the cascade cannot fail validation. The first problem found decides the
    // error code.
    const D3DCAPS9& caps = adapter_.caps;
    for (UINT i = 0; i < MAX_STAGES; ++i) {
        const DWORD* ts = stageStates_[i];
        DWORD colorOp = ts[D3DTSS_COLOROP];
        if (colorOp == D3DTOP_DISABLE) {
            break;
        }
        if (i >= caps.MaxTextureBlendStages) {
            return D3DERR_TOOMANYOPERATIONS;
        }
        if (!ValidOp(colorOp)) {
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        }
        if (!ValidArg(ts[D3DTSS_COLORARG1]) || !ValidArg(ts[D3DTSS_COLORARG2]) ||
            (UsesArg0(colorOp) && !ValidArg(ts[D3DTSS_COLORARG0])) ||
            (ts[D3DTSS_RESULTARG] != D3DTA_CURRENT && ts[D3DTSS_RESULTARG] != D3DTA_TEMP)) {
            return D3DERR_UNSUPPORTEDCOLORARG;
        }
        DWORD alphaOp = ts[D3DTSS_ALPHAOP];
        if (!ValidOp(alphaOp)) {
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
        }
        // A disabled alpha operation never reads its arguments, so they are not checked then. The
        // colour operation needs no such test, because a disabled one has already ended the loop.
        if (alphaOp != D3DTOP_DISABLE &&
            (!ValidArg(ts[D3DTSS_ALPHAARG1]) || !ValidArg(ts[D3DTSS_ALPHAARG2]) ||
             (UsesArg0(alphaOp) && !ValidArg(ts[D3DTSS_ALPHAARG0])))) {
            return D3DERR_UNSUPPORTEDALPHAARG;
        }
        if (textures_[i] != nullptr && i >= caps.MaxSimultaneousTextures) {
            return D3DERR_TOOMANYOPERATIONS;
        }
    }
    return D3D_OK;
}

HRESULT GLDevice::BackendValidate() {
    // Runs the state checks first and leaves the program to the end, as that may compile and link.
    // The result stays in the program cache, so a draw with the same state finds it ready.
    MakeCurrent();
    if (!BindTargets()) {
        return D3DERR_CONFLICTINGRENDERSTATE;
    }
    // States the device stores but does not draw with.
    const DWORD* rs = renderStates_;
    if (rs[D3DRS_SRGBWRITEENABLE] != 0 || rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ||
        rs[D3DRS_POINTSPRITEENABLE] != 0 || rs[D3DRS_VERTEXBLEND] != D3DVBF_DISABLE) {
        return D3DERR_CONFLICTINGRENDERSTATE;
    }
    for (UINT unit = 0; unit < SAMPLER_COUNT; ++unit) {
        if (textures_[unit] != nullptr && samplerStates_[unit][D3DSAMP_SRGBTEXTURE] != 0) {
            return D3DERR_CONFLICTINGRENDERSTATE;
        }
    }
    if (pixelShader_ == nullptr) {
        HRESULT hr = CheckStages();
        if (FAILED(hr)) {
            return hr;
        }
    }
    auto checkSamplers = [this](const ShaderObject* shader, UINT base) {
        if (shader == nullptr) {
            return true;
        }
        for (const ShaderSampler& s : shader->blob.samplers) {
            UINT unit = base + s.registerIndex;
            // A register beyond the available units is treated like an empty one. A missing
            // texture is no mismatch, so the loop moves on.
            const TextureObject* texture = unit < SAMPLER_COUNT ? textures_[unit] : nullptr;
            if (texture == nullptr) {
                continue;
            }
            BYTE kind = TextureKind(texture);
            // Cube and volume must agree on both sides, and everything else counts as a plain
            // texture. A cube texture on a 2D sampler compares false with true in the first half
            // and fails; a plain texture passes on any sampler that is neither cube nor 3D.
            bool match = (s.samplerType == SHADER_SAMPLER_CUBE) == (kind == 2) &&
                         (s.samplerType == SHADER_SAMPLER_3D) == (kind == 3);
            if (!match) {
                return false;
            }
        }
        return true;
    };
    if (!checkSamplers(pixelShader_, 0) || !checkSamplers(vertexShader_, VERTEX_SAMPLER_BASE)) {
        return D3DERR_WRONGTEXTUREFORMAT;
    }
    if (CurrentProgram() == nullptr) {
        return D3DERR_CONFLICTINGRENDERSTATE;
    }
    return D3D_OK;
}

} // namespace d3d9
