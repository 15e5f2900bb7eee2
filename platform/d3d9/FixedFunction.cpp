// The fixed-function pipeline as generated GLSL: the vertex program (transforms, lighting with
// materials, texture-coordinate generation and transforms, vertex fog) and the pixel program (the
// texture-stage cascade, specular add, fog, alpha test), both keyed by the state that decides them;
// and the wrappers around programmable shaders that give them the platform's conventions.

#include "platform/d3d9/GLLocal.h"

#include <cstdio>

namespace d3d9 {

namespace {

// Each member is a vec4 or an array of them, so std140 adds no padding: kxClipPlanes starts at
// byte 16, kxAlphaTest at 112 and the block ends at 352. Any writer must keep this order.
// Unrelated values share a vector, such as fog start, end and density in kxFogParams.x, .y and .z.
const char* COMMON_BLOCK = R"(
layout(std140) uniform kxCommon {
    vec4 kxPixelAdjust;
    vec4 kxClipPlanes[6];
    vec4 kxAlphaTest;
    vec4 kxFogColor;
    vec4 kxFogParams;
    vec4 kxTextureFactor;
    vec4 kxStageConstant[8];
    vec4 kxPointParams;
    vec4 kxViewport;
    vec4 kxDepthRange;
};
)";

// The alpha test compares the 8-bit alpha with the reference, as the platform does.
const char* ALPHA_TEST = R"(
bool kxAlphaPass(float alpha) {
    if (kxAlphaTest.z == 0.0) return true;
    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
    float r = kxAlphaTest.x;
    int f = int(kxAlphaTest.y);
    if (f == 1) return false;
    if (f == 2) return a < r;
    if (f == 3) return a == r;
    if (f == 4) return a <= r;
    if (f == 5) return a > r;
    if (f == 6) return a != r;
    if (f == 7) return a >= r;
    return true;
}
)";

// Lights are in view space, since they are compared with viewPos. Spare w components carry
// scalars: the range in kxLightPosition.w and the spot falloff exponent in kxLightDirection.w.
// kxLightSpot.x and .y are the cosines bounding the inner and outer cone.
const char* FIXED_VERTEX_BLOCK = R"(
layout(std140) uniform kxFixedVertex {
    mat4 kxWorldView;
    mat4 kxWorldViewProj;
    mat4 kxNormalMatrix;
    mat4 kxWorld;
    mat4 kxTexMatrix[8];
    vec4 kxMatDiffuse;
    vec4 kxMatAmbient;
    vec4 kxMatSpecular;
    vec4 kxMatEmissive;
    vec4 kxMatPower;
    vec4 kxGlobalAmbient;
    vec4 kxLightDiffuse[8];
    vec4 kxLightSpecular[8];
    vec4 kxLightAmbient[8];
    vec4 kxLightPosition[8];
    vec4 kxLightDirection[8];
    vec4 kxLightAttenuation[8];
    vec4 kxLightSpot[8];
};
)";

std::string Num(long long v) {
    return std::to_string(v);
}

// A varying location's declaration.
std::string Varying(const char* direction, int location, const char* name) {
    // WrapPixelSource searches compiled shaders for exactly this text, so a change of spacing or
    // wording here stops it from finding their inputs.
    return "layout(location = " + Num(location) + ") " + direction + " vec4 " + name + ";\n";
}

// A vertex colour counts only if the vertex really has it, because the input is not declared
// otherwise. D3DMCS_COLOR2 without color1 therefore falls back to the material uniform.
std::string MaterialColor(BYTE source, const char* material, const FixedVertexKey& key) {
    if (source == D3DMCS_COLOR1 && key.color0) {
        return "inColor0";
    }
    if (source == D3DMCS_COLOR2 && key.color1) {
        return "inColor1";
    }
    return material;
}

// Turns a stage argument into a GLSL expression over the locals that FixedPixelSource declares.
// For example, D3DTA_TEXTURE with D3DTA_COMPLEMENT, asked for as alpha in stage 1, becomes
// "(vec4(1.0) - vec4((tex1).a))".
std::string Argument(DWORD arg, bool alpha, int stage) {
    std::string value;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE:
            value = "diffuse";
            break;
        case D3DTA_CURRENT:
            value = "current";
            break;
        case D3DTA_TEXTURE:
            value = "tex" + Num(stage);
            break;
        case D3DTA_TFACTOR:
            value = "kxTextureFactor";
            break;
        case D3DTA_SPECULAR:
            value = "specular";
            break;
        case D3DTA_TEMP:
            value = "temp";
            break;
        case D3DTA_CONSTANT:
            value = "kxStageConstant[" + Num(stage) + "]";
            break;
        default:
            value = "vec4(0.0)";
            break;
    }
    // Alpha arguments are spread over all four components, so Operation can serve colour and alpha
    // with the same expressions. This comes before the complement, which then inverts the
    // replicated alpha.
    if ((arg & D3DTA_ALPHAREPLICATE) != 0 || alpha) {
        value = "vec4((" + value + ").a)";
    }
    if ((arg & D3DTA_COMPLEMENT) != 0) {
        value = "(vec4(1.0) - " + value + ")";
    }
    return value;
}

// The expression of one operation on vec4 arguments a0, a1, a2; .rgb or .a is taken by the caller.
std::string Operation(DWORD op, int stage) {
    std::string t = "tex" + Num(stage);
    switch (op) {
        case D3DTOP_SELECTARG1:
            return "a1";
        case D3DTOP_SELECTARG2:
            return "a2";
        case D3DTOP_MODULATE:
            return "a1 * a2";
        case D3DTOP_MODULATE2X:
            return "a1 * a2 * 2.0";
        case D3DTOP_MODULATE4X:
            return "a1 * a2 * 4.0";
        case D3DTOP_ADD:
            return "a1 + a2";
        case D3DTOP_ADDSIGNED:
            // The 0.5 bias makes one argument act as a signed offset: 0.7 + 0.4 - 0.5 gives 0.6.
            return "a1 + a2 - 0.5";
        case D3DTOP_ADDSIGNED2X:
            return "(a1 + a2 - 0.5) * 2.0";
        case D3DTOP_SUBTRACT:
            return "a1 - a2";
        case D3DTOP_ADDSMOOTH:
            return "a1 + a2 - a1 * a2";
        case D3DTOP_BLENDDIFFUSEALPHA:
            // mix(a2, a1, t) yields a1 at t = 1 and a2 at t = 0, so the alpha is the weight of the
            // first argument. The other blend operations follow the same order.
            return "mix(a2, a1, diffuse.a)";
        case D3DTOP_BLENDTEXTUREALPHA:
            return "mix(a2, a1, " + t + ".a)";
        case D3DTOP_BLENDFACTORALPHA:
            return "mix(a2, a1, kxTextureFactor.a)";
        case D3DTOP_BLENDTEXTUREALPHAPM:
            return "a1 + a2 * (1.0 - " + t + ".a)";
        case D3DTOP_BLENDCURRENTALPHA:
            return "mix(a2, a1, current.a)";
        case D3DTOP_MODULATEALPHA_ADDCOLOR:
            return "vec4(a1.rgb + a1.a * a2.rgb, a1.a)";
        case D3DTOP_MODULATECOLOR_ADDALPHA:
            return "vec4(a1.rgb * a2.rgb + a1.a, a1.a)";
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
            return "vec4((1.0 - a1.a) * a2.rgb + a1.rgb, a1.a)";
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
            return "vec4((1.0 - a1.rgb) * a2.rgb + a1.a, a1.a)";
        case D3DTOP_DOTPRODUCT3:
            // Each argument stores a signed vector as 0..1, and undoing that takes a factor of 2
            // per side, hence the 4. Two arguments of (0.5, 0.5, 1.0) give 4 * 0.25 = 1.
            return "vec4(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5))";
        case D3DTOP_MULTIPLYADD:
            return "a0 + a1 * a2";
        case D3DTOP_LERP:
            return "mix(a2, a1, a0)";
        default:
            // An operation without a case passes the previous result on unchanged.
            return "current";
    }
}

// A pixel input as read at the platform's pixel centre. The geometry reaches the rasterizer a fraction of
// a pixel high (kxPixelAdjust.w pixels) so that ties on horizontal edges go the platform's way; the input
// is moved back along its slope, so that sampling stays exact. Adds the declarations and the statement
// that sets the input to the ones gathered.
void CentredInput(int location, const std::string& name, std::string& declarations, std::string& statements) {
    // The real input takes the kxRaw_ prefix and a writable global takes the old name, so the code
    // that reads the input needs no change. The global holds nothing until the gathered statements
    // have run, so they must come first in main.
    declarations += Varying("in", location, ("kxRaw_" + name).c_str());
    declarations += "vec4 " + name + ";\n";
    statements += "    " + name + " = kxRaw_" + name + " + kxPixelAdjust.w * dFdy(kxRaw_" + name + ");\n";
}

// Renames the shader's entry point so that a wrapper can add its own main and call the old one.
// The result is empty when the text "void main()" does not occur, and both wrappers pass that
// empty string on to their callers.
std::string ReplaceMain(const std::string& source) {
    size_t at = source.find("void main()");
    if (at == std::string::npos) {
        return {};
    }
    std::string out = source;
    // 11 is the length of "void main()".
    out.replace(at, 11, "void kx_user_main()");
    return out;
}

} // namespace

// Everything FixedVertexSource branches on has to be appended here; a field left out would give
// two states with different source the same key. The "FV" tag keeps these keys apart from the "FP"
// ones.
void FixedVertexKey::AppendKey(std::string& s) const {
    s += "FV";
    // Each value is widened to four raw bytes, which keeps the fields at fixed offsets. The string
    // is binary and may contain zero bytes, so it must be handled by its size.
    auto add = [&s](std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    add(positionT), add(normal), add(color0), add(color1), add(pointSize);
    for (BYTE c : texcoordComponents) {
        add(c);
    }
    add(lighting), add(specular), add(localViewer), add(normalize);
    add(diffuseSource), add(ambientSource), add(specularSource), add(emissiveSource);
    for (BYTE t : lightTypes) {
        add(t);
    }
    add(fogMode), add(rangeFog);
    for (UINT i = 0; i < MAX_STAGES; ++i) {
        add(texcoordIndex[i]), add(transformFlags[i]);
    }
    add(outputs);
}

// Only the stages in use are appended, so leftovers in later entries do not split equal states.
// The count goes first and fixes the length: each stage adds 12 values or 48 bytes, so two stages
// make 2 + 4 + 96 + 12 = 114 bytes.
void FixedPixelKey::AppendKey(std::string& s) const {
    s += "FP";
    auto add = [&s](std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    add(stageCount);
    for (UINT i = 0; i < stageCount; ++i) {
        const FixedStage& st = stages[i];
        add(st.colorOp), add(st.colorArg[0]), add(st.colorArg[1]), add(st.colorArg[2]);
        add(st.alphaOp), add(st.alphaArg[0]), add(st.alphaArg[1]), add(st.alphaArg[2]);
        add(st.resultArg), add(st.textureKind), add(st.source), add(st.projected);
    }
    add(specular), add(fog), add(available);
}

// Builds the source in order: declarations for the inputs the key has, the outputs, then a main
// that follows one of two paths, for pre-transformed or for untransformed vertices. Both paths
// write all eight texture coordinates, both colours, the fog factor and the six clip distances.
std::string FixedVertexSource(const FixedVertexKey& key) {
    std::string s = "#version 450 core\n";
    s += COMMON_BLOCK;
    s += FIXED_VERTEX_BLOCK;
    s += "layout(location = 0) in vec4 inPosition;\n";
    if (key.normal) {
        s += "layout(location = 1) in vec3 inNormal;\n";
    }
    if (key.color0) {
        s += "layout(location = 2) in vec4 inColor0;\n";
    }
    if (key.color1) {
        s += "layout(location = 3) in vec4 inColor1;\n";
    }
    for (int i = 0; i < 8; ++i) {
        if (key.texcoordComponents[i] != 0) {
            s += "layout(location = " + Num(FIXED_TEXCOORD0 + i) + ") in vec4 inTex" + Num(i) + ";\n";
        }
    }
    if (key.pointSize) {
        s += "layout(location = 12) in float inPointSize;\n";
    }
    for (int i = 0; i < 8; ++i) {
        s += Varying("out", i, ("outTex" + Num(i)).c_str());
    }
    s += Varying("out", 10, "outColor0");
    s += Varying("out", 11, "outColor1");
    s += Varying("out", 12, "outFog");
    for (int location = 13; location < 19; ++location) {
        // Bit n of outputs asks for location n. With outputs = 0x2000 only bit 13 is set, so
        // outExtra13 is declared here and set to zero below, which gives a pixel shader reading it
        // a defined value.
        if ((key.outputs >> location) & 1) {
            s += Varying("out", location, ("outExtra" + Num(location)).c_str());
        }
    }
    s += "void main() {\n";
    for (int location = 13; location < 19; ++location) {
        if ((key.outputs >> location) & 1) {
            s += "    outExtra" + Num(location) + " = vec4(0.0);\n";
        }
    }
    s += std::string("    vec4 diffuseIn = ") + (key.color0 ? "inColor0" : "vec4(1.0)") + ";\n";
    s += std::string("    vec4 specularIn = ") + (key.color1 ? "inColor1" : "vec4(0.0)") + ";\n";
    // A size from the vertex is clamped to the limits in kxPointParams.y and .z; the uniform size
    // in .x is used as it is.
    s += "    gl_PointSize = " +
         std::string(key.pointSize ? "clamp(inPointSize, kxPointParams.y, kxPointParams.z)"
                                   : "kxPointParams.x") +
         ";\n";
    // Pixels are turned back into clip space. In a 640x480 viewport at the origin, (160, 120)
    // becomes (-0.5, 0.5). Multiplying by w cancels the later perspective divide but keeps
    // interpolation perspective-correct. Depth is rescaled because the viewport's depth range is
    // applied again afterwards. Constant clip distances of 1 switch the user planes off, and
    // lighting and vertex fog are skipped.
    if (key.positionT) {
        // Pre-transformed: x, y in pixels of the render target, z depth, w = 1 / rhw.
        s += "    float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;\n"
             "    vec2 ndc = vec2((inPosition.x - kxViewport.x) / kxViewport.z * 2.0 - 1.0,\n"
             "                    1.0 - (inPosition.y - kxViewport.y) / kxViewport.w * 2.0);\n"
             "    float range = kxDepthRange.y - kxDepthRange.x;\n"
             "    float z = range != 0.0 ? (inPosition.z - kxDepthRange.x) / range : inPosition.z;\n"
             "    gl_Position = vec4(ndc * w, z * w, w);\n"
             "    gl_ClipDistance[0] = 1.0;\n"
             "    gl_ClipDistance[1] = 1.0;\n"
             "    gl_ClipDistance[2] = 1.0;\n"
             "    gl_ClipDistance[3] = 1.0;\n"
             "    gl_ClipDistance[4] = 1.0;\n"
             "    gl_ClipDistance[5] = 1.0;\n"
             "    outColor0 = diffuseIn;\n"
             "    outColor1 = specularIn;\n"
             "    outFog = vec4(1.0);\n";
        for (int i = 0; i < 8; ++i) {
            // Only the set number in the low 16 bits matters on this path; coordinate generation
            // and texture matrices do not apply to pre-transformed vertices.
            int set = int(key.texcoordIndex[i] & 0xFFFF);
            s += "    outTex" + Num(i) + " = " +
                 (set < 8 && key.texcoordComponents[set] != 0 ? "inTex" + Num(set)
                                                              : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
                 ";\n";
        }
    } else {
        // The position is needed in three spaces: clip space for the rasterizer, view space for
        // lighting, fog and generated coordinates, and world space for the clip planes.
        s += "    vec4 position = vec4(inPosition.xyz, 1.0);\n"
             "    vec4 viewPos = kxWorldView * position;\n"
             "    gl_Position = kxWorldViewProj * position;\n"
             "    vec4 worldPos = kxWorld * position;\n";
        // Without a normal the zero vector makes every NdotL zero, so lit vertices keep only their
        // emissive and ambient parts.
        s += std::string("    vec3 normal = ") +
             (key.normal ? "mat3(kxNormalMatrix) * inNormal" : "vec3(0.0)") + ";\n";
        // The length test is needed because normalizing a zero vector is undefined in GLSL.
        if (key.normalize) {
            s += "    if (dot(normal, normal) > 0.0) normal = normalize(normal);\n";
        }
        // Points from the vertex to the viewer, who sits at the view-space origin and looks along
        // +z. Without a local viewer one constant direction serves every vertex.
        s += "    vec3 eye = " +
             std::string(key.localViewer ? "-normalize(viewPos.xyz)" : "vec3(0.0, 0.0, -1.0)") + ";\n";
        // With lighting on, vertex colours reach the result only where a material source selects
        // them.
        if (key.lighting) {
            s += "    vec4 matDiffuse = " + MaterialColor(key.diffuseSource, "kxMatDiffuse", key) + ";\n";
            s += "    vec4 matAmbient = " + MaterialColor(key.ambientSource, "kxMatAmbient", key) + ";\n";
            s += "    vec4 matSpecular = " + MaterialColor(key.specularSource, "kxMatSpecular", key) + ";\n";
            s += "    vec4 matEmissive = " + MaterialColor(key.emissiveSource, "kxMatEmissive", key) + ";\n";
            s += "    vec3 ambient = kxGlobalAmbient.rgb;\n"
                 "    vec3 diffuse = vec3(0.0);\n"
                 "    vec3 specular = vec3(0.0);\n";
            // The first zero type ends the list, so active lights must be packed from index 0, in
            // the same order as their uniforms.
            for (int i = 0; i < int(MAX_LIGHTS) && key.lightTypes[i] != 0; ++i) {
                std::string n = Num(i);
                // The braces give each light its own scope, so that L, atten and the other locals
                // can be declared again for the next one.
                s += "    {\n";
                if (key.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
                    // L points towards the light, so the direction in which the light travels is
                    // negated.
                    s += "        vec3 L = -normalize(kxLightDirection[" + n +
                         "].xyz);\n"
                         "        float atten = 1.0;\n";
                } else {
                    // Attenuation is 1 / (k.x + k.y * d + k.z * d * d), and zero beyond the range.
                    // With k = (1, 0, 0.25) and d = 2 it is 1 / 2 = 0.5. A vertex exactly at the
                    // light gets a fixed direction instead of a division by zero.
                    s += "        vec3 toLight = kxLightPosition[" + n +
                         "].xyz - viewPos.xyz;\n"
                         "        float d = length(toLight);\n"
                         "        vec3 L = d > 0.0 ? toLight / d : vec3(0.0, 0.0, 1.0);\n"
                         "        vec4 k = kxLightAttenuation[" +
                         n +
                         "];\n"
                         "        float denom = k.x + k.y * d + k.z * d * d;\n"
                         "        float atten = d > kxLightPosition[" +
                         n + "].w ? 0.0 : (denom > 0.0 ? 1.0 / denom : 1.0);\n";
                    if (key.lightTypes[i] == D3DLIGHT_SPOT) {
                        // rho is the cosine between the spot's axis and the ray to the vertex, so
                        // larger means nearer the axis. With cosines 0.9 and 0.7, rho = 0.8 and
                        // exponent 1, the factor is 0.1 / 0.2 = 0.5. The 1e-6 keeps the divisor
                        // above zero when both cones coincide.
                        s += "        float rho = dot(normalize(kxLightDirection[" + n +
                             "].xyz), -L);\n"
                             "        vec4 spot = kxLightSpot[" +
                             n +
                             "];\n"
                             "        float sf = rho > spot.x ? 1.0 : (rho <= spot.y ? 0.0 :\n"
                             "            pow(clamp((rho - spot.y) / max(spot.x - spot.y, 1e-6), 0.0, 1.0), "
                             "kxLightDirection[" +
                             n +
                             "].w));\n"
                             "        atten *= sf;\n";
                    }
                }
                s += "        float NdotL = max(dot(normal, L), 0.0);\n"
                     "        ambient += kxLightAmbient[" +
                     n +
                     "].rgb * atten;\n"
                     "        diffuse += kxLightDiffuse[" +
                     n + "].rgb * NdotL * atten;\n";
                // The highlight uses the half vector between eye and light. It is left out for
                // surfaces facing away and for a material power of zero.
                if (key.specular) {
                    s += "        vec3 H = normalize(eye + L);\n"
                         "        if (NdotL > 0.0 && kxMatPower.x > 0.0)\n"
                         "            specular += kxLightSpecular[" +
                         n + "].rgb * pow(max(dot(normal, H), 0.0), kxMatPower.x) * atten;\n";
                }
                s += "    }\n";
            }
            // Alpha comes from the diffuse material alone, whatever the lights add. Specular stays
            // in its own output because the pixel program adds it after the texture stages.
            s += "    outColor0 = clamp(vec4(matEmissive.rgb + matAmbient.rgb * ambient + matDiffuse.rgb * "
                 "diffuse,\n"
                 "                           matDiffuse.a), 0.0, 1.0);\n"
                 "    outColor1 = clamp(vec4(matSpecular.rgb * specular, matSpecular.a), 0.0, 1.0);\n";
        } else {
            s += "    outColor0 = diffuseIn;\n"
                 "    outColor1 = specularIn;\n";
        }
        // Fog factor from the view-space distance.
        std::string distance = key.rangeFog ? "length(viewPos.xyz)" : "abs(viewPos.z)";
        // The factor is the share of the unfogged colour, so 1 means no fog. Linear fog from 10 to
        // 50 at distance 20 gives (50 - 20) / 40 = 0.75; equal start and end give 1.
        switch (key.fogMode) {
            case D3DFOG_LINEAR:
                s += "    float fogD = " + distance +
                     ";\n"
                     "    float fogSpan = kxFogParams.y - kxFogParams.x;\n"
                     "    outFog = vec4(clamp(fogSpan != 0.0 ? (kxFogParams.y - fogD) / fogSpan : 1.0, 0.0, "
                     "1.0));\n";
                break;
            case D3DFOG_EXP:
                s += "    outFog = vec4(clamp(exp(-kxFogParams.z * " + distance + "), 0.0, 1.0));\n";
                break;
            case D3DFOG_EXP2:
                s += "    float fogE = kxFogParams.z * " + distance +
                     ";\n"
                     "    outFog = vec4(clamp(exp(-fogE * fogE), 0.0, 1.0));\n";
                break;
            default:
                s += "    outFog = vec4(1.0);\n";
                break;
        }
        for (int i = 0; i < 8; ++i) {
            std::string n = Num(i);
            DWORD tci = key.texcoordIndex[i];
            int set = int(tci & 0xFFFF);
            std::string input;
            // The high 16 bits choose how the coordinate is generated, while the low 16 bits name
            // the vertex set that the default case reads.
            switch (tci & 0xFFFF0000) {
                case D3DTSS_TCI_CAMERASPACENORMAL:
                    input = "vec4(normal, 1.0)";
                    break;
                case D3DTSS_TCI_CAMERASPACEPOSITION:
                    input = "vec4(viewPos.xyz, 1.0)";
                    break;
                case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR:
                    input = "vec4(2.0 * dot(eye, normal) * normal - eye, 1.0)";
                    break;
                case D3DTSS_TCI_SPHEREMAP:
                    input = "kxSphereMap(2.0 * dot(eye, normal) * normal - eye)";
                    break;
                default: {
                    // The component after the last one supplied is set to 1, so that a texture
                    // matrix can translate. A two-component set becomes (u, v, 1, 0), and the
                    // matrix's third vector then acts as the 2D offset. A set that is absent or
                    // out of range reads as (0, 0, 0, 1).
                    int components = set < 8 ? key.texcoordComponents[set] : 0;
                    if (components == 0) {
                        input = "vec4(0.0, 0.0, 0.0, 1.0)";
                    } else if (components == 1) {
                        input = "vec4(inTex" + Num(set) + ".x, 1.0, 0.0, 0.0)";
                    } else if (components == 2) {
                        input = "vec4(inTex" + Num(set) + ".xy, 1.0, 0.0)";
                    } else if (components == 3) {
                        input = "vec4(inTex" + Num(set) + ".xyz, 1.0)";
                    } else {
                        input = "inTex" + Num(set);
                    }
                    break;
                }
            }
            // The low byte holds the component count and the mask drops the projection flag: 0x103
            // gives 3. Any nonzero count applies the full matrix; the projective divide happens
            // per pixel in FixedPixelSource.
            DWORD count = key.transformFlags[i] & 0xFF;
            if (count != 0) {
                s += "    outTex" + n + " = kxTexMatrix[" + n + "] * " + input + ";\n";
            } else {
                s += "    outTex" + n + " = " + input + ";\n";
            }
        }
        // These planes are tested against the world-space position, unlike in WrapVertexSource,
        // where they are tested against clip space.
        s += "    gl_ClipDistance[0] = dot(worldPos, kxClipPlanes[0]);\n"
             "    gl_ClipDistance[1] = dot(worldPos, kxClipPlanes[1]);\n"
             "    gl_ClipDistance[2] = dot(worldPos, kxClipPlanes[2]);\n"
             "    gl_ClipDistance[3] = dot(worldPos, kxClipPlanes[3]);\n"
             "    gl_ClipDistance[4] = dot(worldPos, kxClipPlanes[4]);\n"
             "    gl_ClipDistance[5] = dot(worldPos, kxClipPlanes[5]);\n";
    }
    // Scaling by w makes the shift a constant screen offset once the perspective divide is done.
    s += "    gl_Position.xy += kxPixelAdjust.xy * gl_Position.w;\n"
         "}\n";
    // Sphere map from the camera-space reflection vector.
    std::string sphere =
        "vec4 kxSphereMap(vec3 r) {\n"
        "    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n"
        "    return m > 0.0 ? vec4(r.x / m + 0.5, -r.y / m + 0.5, 0.0, 1.0) : vec4(0.5, 0.5, 0.0, 1.0);\n"
        "}\n";
    // GLSL requires a function to be declared before its use, so the helper goes in front of main.
    size_t at = s.find("void main()");
    s.insert(at, sphere);
    return s;
}

// Emits the stages as straight-line code: current starts as the diffuse colour, and each stage
// writes its result to current or temp for later ones to read. Specular, fog and the alpha test
// then work on the final current.
std::string FixedPixelSource(const FixedPixelKey& key) {
    std::string s = "#version 450 core\n";
    s += COMMON_BLOCK;
    s += ALPHA_TEST;
    // Bit n says whether the input at location n can be read. Inputs that are not available are
    // never declared, so each use below supplies a default instead.
    auto available = [&key](int location) { return ((key.available >> location) & 1) != 0; };
    std::string centring;
    for (int location = 0; location < 13; ++location) {
        if (location != 10 && location != 11 && location != 12 && available(location)) {
            CentredInput(location, "inTex" + Num(location), s, centring);
        }
    }
    if (available(10)) {
        CentredInput(10, "inColor0", s, centring);
    }
    if (available(11)) {
        CentredInput(11, "inColor1", s, centring);
    }
    if (available(12)) {
        CentredInput(12, "inFog", s, centring);
    }
    for (UINT i = 0; i < key.stageCount; ++i) {
        // Indexed by textureKind; 0 means no texture and declares no sampler.
        static const char* SAMPLERS[] = {"", "sampler2D", "samplerCube", "sampler3D"};
        if (key.stages[i].textureKind != 0) {
            s += std::string("uniform ") + SAMPLERS[key.stages[i].textureKind] + " kxTex" + Num(i) + ";\n";
        }
    }
    s += "layout(location = 0) out vec4 outColor;\n"
         "void main() {\n";
    s += centring;
    s += std::string("    vec4 diffuse = ") + (available(10) ? "inColor0" : "vec4(1.0)") + ";\n";
    s += std::string("    vec4 specular = ") + (available(11) ? "inColor1" : "vec4(0.0)") + ";\n";
    s += "    vec4 current = diffuse;\n"
         "    vec4 temp = vec4(0.0);\n";
    for (UINT i = 0; i < key.stageCount; ++i) {
        const FixedStage& st = key.stages[i];
        std::string n = Num(i);
        std::string tex = "tex" + n;
        if (st.textureKind == 0) {
            // White is neutral for a modulate, so a stage without a texture passes its other
            // argument through.
            s += "    vec4 " + tex + " = vec4(1.0);\n";
        } else {
            // The coordinate comes from the varying at location source, which need not equal the
            // stage number.
            std::string coord = available(st.source) && st.source < 10
                                    ? "inTex" + Num(st.source)
                                    : std::string("vec4(0.0, 0.0, 0.0, 1.0)");
            std::string c = "c" + n;
            s += "    vec4 " + c + " = " + coord + ";\n";
            // The divisor is the last component in use: for 3, (2, 4, 2) is divided by z and
            // samples at (1, 2). Other values leave the coordinate alone.
            if (st.projected >= 2 && st.projected <= 4) {
                static const char* COMPONENT[] = {"", "", "y", "z", "w"};
                s += "    " + c + " /= " + c + "." + COMPONENT[st.projected] + ";\n";
            }
            s += "    vec4 " + tex + " = texture(kxTex" + n + ", " + c +
                 (st.textureKind == 1 ? ".xy" : ".xyz") + ");\n";
        }
        std::string target = st.resultArg == D3DTA_TEMP ? "temp" : "current";
        s += "    {\n";
        s += "        vec4 a0 = " + Argument(st.colorArg[0], false, int(i)) + ";\n";
        s += "        vec4 a1 = " + Argument(st.colorArg[1], false, int(i)) + ";\n";
        s += "        vec4 a2 = " + Argument(st.colorArg[2], false, int(i)) + ";\n";
        s += "        vec3 rgb = clamp((" + Operation(st.colorOp, int(i)) + ").rgb, 0.0, 1.0);\n";
        // A disabled alpha operation keeps the alpha of current, even when the stage writes to
        // temp.
        if (st.alphaOp == D3DTOP_DISABLE) {
            s += "        float alpha = current.a;\n";
        } else {
            // The arguments are reused for alpha only after rgb has been computed from their
            // colour versions.
            s += "        a0 = " + Argument(st.alphaArg[0], true, int(i)) + ";\n";
            s += "        a1 = " + Argument(st.alphaArg[1], true, int(i)) + ";\n";
            s += "        a2 = " + Argument(st.alphaArg[2], true, int(i)) + ";\n";
            DWORD alphaOp = st.alphaOp;
            s += "        float alpha = clamp((" + Operation(alphaOp, int(i)) + ").a, 0.0, 1.0);\n";
        }
        // The dot product fills all four channels, so it overrides whatever the alpha operation
        // gave.
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            s += "        alpha = rgb.r;\n";
        }
        // The target is assigned last, so that both the colour and the alpha operation see the
        // values from before this stage.
        s += "        " + target + " = vec4(rgb, alpha);\n";
        s += "    }\n";
    }
    s += "    vec4 color = current;\n";
    if (key.specular) {
        s += "    color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);\n";
    }
    // Fog from the vertex factor is dropped when location 12 is not available, since inFog would
    // then be undeclared and the shader would not compile.
    s += FogSource(key.fog == 1 && !available(12) ? 0 : key.fog, "color", "inFog");
    s += "    if (!kxAlphaPass(color.a)) discard;\n"
         "    outColor = color;\n"
         "}\n";
    return s;
}

// The additions follow the shader's text because its #version line has to stay first.
std::string WrapVertexSource(const std::string& source) {
    std::string s = ReplaceMain(source);
    if (s.empty()) {
        return s;
    }
    s += COMMON_BLOCK;
    // The order matters. The default point size is set first, so a size written by the shader
    // replaces it. The clip distances use the position the shader produced, before the pixel
    // adjustment moves it.
    s += "void main() {\n"
         "    gl_PointSize = kxPointParams.x;\n"
         "    kx_user_main();\n"
         "    gl_ClipDistance[0] = dot(gl_Position, kxClipPlanes[0]);\n"
         "    gl_ClipDistance[1] = dot(gl_Position, kxClipPlanes[1]);\n"
         "    gl_ClipDistance[2] = dot(gl_Position, kxClipPlanes[2]);\n"
         "    gl_ClipDistance[3] = dot(gl_Position, kxClipPlanes[3]);\n"
         "    gl_ClipDistance[4] = dot(gl_Position, kxClipPlanes[4]);\n"
         "    gl_ClipDistance[5] = dot(gl_Position, kxClipPlanes[5]);\n"
         "    gl_Position.xy += kxPixelAdjust.xy * gl_Position.w;\n"
         "}\n";
    return s;
}

// fog is 0 for none, 1 for a factor supplied by the vertex stage, and 2 plus the D3DFOG mode for
// fog computed per pixel; linear, mode 3, is therefore 5. Only rgb changes, so the alpha test that
// follows is unaffected.
std::string FogSource(BYTE fog, const std::string& color, const std::string& factor) {
    if (fog == 0) {
        return std::string();
    }
    if (fog == 1) {
        return "    " + color + ".rgb = mix(kxFogColor.rgb, " + color + ".rgb, clamp(" + factor +
               ".x, 0.0, 1.0));\n";
    }
    // gl_FragCoord.w holds 1 / w of the clip position, so its inverse is the view depth under a
    // usual perspective projection. The braces keep the locals from clashing with names in the
    // surrounding shader.
    std::string s = "    {\n"
                    "    float fogD = 1.0 / gl_FragCoord.w;\n";
    switch (fog - 2) {
        case D3DFOG_LINEAR:
            s += "    float fogSpan = kxFogParams.y - kxFogParams.x;\n"
                 "    float fog = fogSpan != 0.0 ? (kxFogParams.y - fogD) / fogSpan : 1.0;\n";
            break;
        case D3DFOG_EXP:
            s += "    float fog = exp(-kxFogParams.z * fogD);\n";
            break;
        default:
            s += "    float fog = exp(-(kxFogParams.z * fogD) * (kxFogParams.z * fogD));\n";
            break;
    }
    s += "    " + color + ".rgb = mix(kxFogColor.rgb, " + color +
         ".rgb, clamp(fog, 0.0, 1.0));\n"
         "    }\n";
    return s;
}

// Renames the shader's main and adds one that centres the inputs, runs the shader, then applies
// fog and the alpha test to its first colour output. The output can be read back and changed
// because it is an ordinary global in GLSL.
std::string WrapPixelSource(const ShaderBlob& blob, BYTE fog) {
    std::string s = ReplaceMain(blob.glsl);
    if (s.empty()) {
        return s;
    }
    std::string color0;
    for (const ShaderSemantic& output : blob.outputs) {
        if (output.usage == SHADER_USAGE_COLOR && output.usageIndex == 0) {
            color0 = output.glslName;
        }
    }
    // The inputs declared as the compiler writes them become inputs read at the pixel centre.
    std::string centring;
    for (const ShaderSemantic& input : blob.inputs) {
        // A negative location marks an input that has no varying to redirect.
        if (input.location < 0) {
            continue;
        }
        std::string declaration = Varying("in", input.location, input.glslName.c_str());
        size_t at = s.find(declaration);
        // An input whose declaration is not found word for word stays as it is and is read without
        // centring.
        if (at != std::string::npos) {
            std::string replacement;
            CentredInput(input.location, input.glslName, replacement, centring);
            s.replace(at, declaration.size(), replacement);
        }
    }
    s += COMMON_BLOCK;
    s += ALPHA_TEST;
    // The factor is declared only for vertex fog, which needs a vertex stage that writes location
    // 12. It is read directly, without the centring.
    if (fog == 1) {
        s += Varying("in", 12, "kxFogIn");
    }
    s += "void main() {\n";
    s += centring;
    s += "    kx_user_main();\n";
    // A shader that writes no colour 0 has nothing to fog or test, so both steps are left out.
    if (!color0.empty()) {
        s += FogSource(fog, color0, "kxFogIn");
        s += "    if (!kxAlphaPass(" + color0 + ".a)) discard;\n";
    }
    s += "}\n";
    return s;
}

} // namespace d3d9
