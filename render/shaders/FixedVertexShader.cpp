/*
 * Reads a fixed-function vertex setup from XML and applies it to the Direct3D 9 device. At
 * construction OnStartElement turns elements into stages, material slots and other settings,
 * storing shader variable ids instead of values. Apply looks those ids up in the given variable
 * set and sends transforms, texture stage states and the material. What was last sent is kept in
 * one cache shared by all shaders of this type, because they drive the same device state;
 * unchanged values are skipped by comparing content stamps. ResetFixedFunctionCache makes the next
 * Apply send again.
 */
#include "render/shaders/FixedVertexShader.h"

#include "core/Logger.h"
#include "core/Math.h"
#include "core/NameId.h"
#include "render/ShaderVarSet.h"
#include "render/VideoDevice.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderXml.h"

#include <algorithm>
#include <cstring>

using namespace d3d9;

namespace {

// Marks an entry for which nothing has been sent yet.
constexpr std::uint32_t NO_STAMP = 0xFFFFFFFFu;
constexpr std::uint32_t INVALID_VALUE = 0x7FFFFFFFu;

// What a transform, stage transform or material colour last sent: the variable and its stamp.
struct Sent {
    const ShaderVariable* variable = nullptr;
    std::uint32_t stamp = NO_STAMP;
};

// The shared "last sent" state of every fixed-function vertex shader.
struct FixedFunctionCache {
    std::array<Sent, 3> transforms;
    std::array<Sent, FixedVertexShader::MAX_STAGES> stageTransforms;
    std::array<Sent, 5> material;
    // Lives on between shaders: a colour that a shader does not supply keeps the value sent before
    // it.
    D3DMATERIAL9 record{};
    bool materialDirty = true;
    // The ids of World, View and Proj are looked up once, in the first Apply, and then serve every
    // shader of this type.
    bool idsKnown = false;
    std::array<std::uint32_t, 3> transformIds{};
};

FixedFunctionCache& Cache() {
    static FixedFunctionCache cache;
    return cache;
}

// Stands for the identity in the transform cache, where no variable exists to take a stamp from.
std::uint32_t IdentityStamp() {
    static const std::uint32_t stamp = HashBytes(0, &MATRIX44_IDENTITY, sizeof(Matrix44));
    return stamp;
}

// The variable's content stamp: its data CRC, recomputed once after each change.
std::uint32_t StampOf(ShaderVariable& variable) {
    // Clearing `changed` is what lets later calls reuse the CRC; a writer must set it again or the
    // new contents will not be sent.
    if (variable.changed != 0) {
        variable.dataCrc = ComputeTextureCrc(variable.Value(), static_cast<std::int32_t>(variable.size));
        variable.changed = 0;
    }
    return variable.dataCrc;
}

bool HoldsBytes(const ShaderVariable& variable, std::uint32_t bytes) {
    // Guards the memcpy calls: a variable shorter than `bytes` would be read past its end.
    return HasShaderValue(variable) && variable.size >= bytes;
}

D3DMATRIX Transposed(const void* data) {
    Matrix44 matrix;
    // Copied into a local matrix first, so the variable's raw bytes need no particular type or
    // alignment.
    std::memcpy(matrix.m, data, sizeof matrix.m);
    const Matrix44 transposed = Matrix44Transpose(matrix);
    D3DMATRIX out{};
    static_assert(sizeof out == sizeof transposed.m);
    std::memcpy(&out, transposed.m, sizeof out);
    return out;
}

// Sends a matrix variable as `state` unless it is the variable last sent with the same stamp. A
// variable that is found without a whole matrix sends nothing.
void SendMatrix(IDirect3DDevice9* native, D3DTRANSFORMSTATETYPE state, ShaderVariable& variable, Sent& sent) {
    if (!HoldsBytes(variable, sizeof(Matrix44))) {
        return;
    }
    const std::uint32_t stamp = StampOf(variable);
    // Both parts must match. Another variable with equal contents is sent again, which costs a
    // call but changes nothing.
    if (sent.variable == &variable && sent.stamp == stamp) {
        return;
    }
    sent = {&variable, stamp};
    const D3DMATRIX matrix = Transposed(variable.Value());
    if (native != nullptr) {
        native->SetTransform(state, &matrix);
    }
}

} // namespace

// Builds a D3DTSS_TEXCOORDINDEX value: the coordinate set in the low 16 bits, the generation mode
// above them. Set 1 with the camera-space position mode gives 0x00020001. Text without a mode word
// yields just the number.
std::uint32_t ParseTexCoordSource(const WString& text) {
    auto value = static_cast<std::uint32_t>(ToInt(text, 0));
    struct Mode {
        const char* word;
        std::uint32_t bits;
    };
    static constexpr Mode MODES[] = {{".CamSpaceNormal", D3DTSS_TCI_CAMERASPACENORMAL},
                                     {".CamSpacePosition", D3DTSS_TCI_CAMERASPACEPOSITION},
                                     {".CamSpaceReflection", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
                                     {".SphereMap", D3DTSS_TCI_SPHEREMAP}};
    for (const Mode& mode : MODES) {
        if (ContainsNoCase(text, mode.word)) {
            value |= mode.bits;
            // Only the first match may count, because the modes are numbers and not independent
            // flags: normal 0x00010000 combined with position 0x00020000 would read as reflection,
            // 0x00030000.
            break;
        }
    }
    return value;
}

std::uint32_t ParseLightType(const WString& text) {
    if (NameIs(text, "Directional")) {
        return D3DLIGHT_DIRECTIONAL;
    }
    if (NameIs(text, "Positional")) {
        return D3DLIGHT_POINT;
    }
    if (NameIs(text, "Spot")) {
        return D3DLIGHT_SPOT;
    }
    return INVALID_VALUE;
}

// Forgets the transforms' variables and stamps, so the next Apply sends them even if unchanged.
// The material entries can stay, since `record` still holds their values and the dirty flag
// resends it whole.
void ResetFixedFunctionCache() {
    FixedFunctionCache& cache = Cache();
    for (Sent& sent : cache.transforms) {
        sent = Sent{};
    }
    for (Sent& sent : cache.stageTransforms) {
        sent = Sent{};
    }
    cache.materialDirty = true;
}

FixedVertexShader::FixedVertexShader(D3D9Video* owner, const WString& path) : VertexShader(owner, path) {
    // A parse error is logged but not passed on: the shader object stays in use with whatever
    // elements were delivered.
    const bool parsed = ParseXmlElements(
        ReadWholeFile(path), [this](const WString& element, const std::vector<XmlAttribute>& attributes) {
            OnStartElement(element, attributes);
        });
    if (!parsed) {
        LogPrintf("%s contains errors", path);
    }
}

void FixedVertexShader::OnStartElement(const WString& element, const std::vector<XmlAttribute>& attributes) {
    if (NameIs(element, "Root")) {
        for (const XmlAttribute& attribute : attributes) {
            if (NameIs(attribute.name, "Lighting") && ToInt(attribute.value, 0) != 0) {
                lighting = 1;
            }
        }
    } else if (NameIs(element, "Stage")) {
        // Keeps the stage count within the shared stageTransforms array, which has MAX_STAGES
        // entries. `stagesCut` limits the message to one per shader.
        if (stages.size() >= MAX_STAGES) {
            if (!stagesCut) {
                LogPrintf("%s: more than %d stages, the rest are ignored", name,
                          static_cast<int>(MAX_STAGES));
                stagesCut = true;
            }
            return;
        }
        Stage& stage = stages.emplace_back();
        // By default a stage reads the coordinate set of its own index, so the third stage uses
        // set 2 unless TexCoordSource says otherwise.
        stage.texCoordSource = static_cast<std::uint32_t>(stages.size() - 1);
        for (const XmlAttribute& attribute : attributes) {
            if (NameIs(attribute.name, "TexCoordSource")) {
                stage.texCoordSource = ParseTexCoordSource(attribute.value);
            } else if (NameIs(attribute.name, "TexTransform")) {
                stage.transform = ShaderVarSet::GetVariableId(attribute.value);
            }
        }
    } else if (NameIs(element, "ClipPlane")) {
        clipPlanes.push_back(0);
        for (const XmlAttribute& attribute : attributes) {
            if (NameIs(attribute.name, "Data")) {
                clipPlanes.back() = ShaderVarSet::GetVariableId(attribute.value);
            }
        }
    } else if (NameIs(element, "Fogging")) {
        fogging = 1;
    } else if (NameIs(element, "Specular")) {
        specular = 1;
    } else if (NameIs(element, "Light")) {
        Light& light = lights.emplace_back();
        for (const XmlAttribute& attribute : attributes) {
            const WString& key = attribute.name;
            if (NameIs(key, "Type")) {
                light.type = ParseLightType(attribute.value);
            } else if (NameIs(key, "Ambient")) {
                light.ambient = ShaderVarSet::GetVariableId(attribute.value);
            } else if (NameIs(key, "Diffuse")) {
                light.diffuse = ShaderVarSet::GetVariableId(attribute.value);
            } else if (NameIs(key, "Specular")) {
                light.specular = ShaderVarSet::GetVariableId(attribute.value);
            } else if (NameIs(key, "Dir")) {
                light.direction = ShaderVarSet::GetVariableId(attribute.value);
            } else if (NameIs(key, "Position")) {
                light.position = ShaderVarSet::GetVariableId(attribute.value);
            }
        }
    } else if (NameIs(element, "Material")) {
        // The order fixes the slot in `material`, and Apply relies on it: the first four must
        // match its `colours` array and the last is MATERIAL_SHININESS.
        static constexpr const char* COLOURS[] = {"Emissive", "Ambient", "Diffuse", "Specular", "Shininess"};
        for (const XmlAttribute& attribute : attributes) {
            for (std::size_t i = 0; i < material.size(); ++i) {
                if (NameIs(attribute.name, COLOURS[i])) {
                    material[i] = ShaderVarSet::GetVariableId(attribute.value);
                }
            }
        }
    }
}

void FixedVertexShader::Apply(ShaderVarSet* set, ShaderBindingCache& cache) {
    if (device == nullptr) {
        return;
    }
    IDirect3DDevice9* native = device->device;
    FixedFunctionCache& shared = Cache();
    // Direct3D 9 uses the fixed-function pipeline only while no vertex shader is set.
    if (device->boundVertexShader != nullptr) {
        device->SetVertexShaderCached(nullptr);
    }
    if ((device->deviceFlags & VideoDevice::DEVICE_HARDWARE_TRANSFORM) == 0) {
        device->SetSoftwareVertexProcessingCached(true);
        device->UseSoftwareBuffers();
    } else {
        device->SetSoftwareVertexProcessingCached(false);
    }
    if (!shared.idsKnown) {
        shared.transformIds = {ShaderVarSet::GetVariableId(u"World"), ShaderVarSet::GetVariableId(u"View"),
                               ShaderVarSet::GetVariableId(u"Proj")};
        shared.idsKnown = true;
    }
    const std::size_t n = stages.size();
    // Binding slots with n stages: 0 to 2 hold the transforms, 3 to n + 2 the stage transforms, n
    // + 4 to n + 8 the material. With two stages that is 3 and 4 for the stages, 6 to 10 for the
    // material, and a size of at least 11. The list only grows, and new slots start unresolved.
    if (cache.size() < std::max(PARAMETER_LIST_SIZE, n + 9)) {
        cache.resize(std::max(PARAMETER_LIST_SIZE, n + 9), BINDING_UNRESOLVED);
    }

    static constexpr D3DTRANSFORMSTATETYPE TRANSFORMS[3] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
    for (std::size_t t = 0; t < 3; ++t) {
        Sent& sent = shared.transforms[t];
        ShaderVariable* variable = ResolveShaderBinding(set, cache[t], shared.transformIds[t], true);
        if (variable != nullptr) {
            // Without a variable the transform falls back to the identity, so the matrix of an
            // earlier shader does not linger. The null variable stored with the stamp makes a
            // variable found later count as new.
            SendMatrix(native, TRANSFORMS[t], *variable, sent);
        } else if (sent.stamp != IdentityStamp()) {
            sent = {nullptr, IdentityStamp()};
            if (native != nullptr) {
                const D3DMATRIX identity = Transposed(MATRIX44_IDENTITY.m);
                native->SetTransform(TRANSFORMS[t], &identity);
            }
        }
    }

    for (std::size_t i = 0; i < n && i < MAX_STAGES; ++i) {
        const Stage& stage = stages[i];
        // A stage without a transform sends none, so the matrix last set for that texture stage
        // remains.
        if (stage.transform != NO_VARIABLE_ID) {
            if (ShaderVariable* variable = ResolveShaderBinding(set, cache[3 + i], stage.transform, true)) {
                SendMatrix(native, static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i), *variable,
                           shared.stageTransforms[i]);
            }
        }
        device->SetTextureStageStateCached(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX, stage.texCoordSource);
    }

    D3DCOLORVALUE* colours[4] = {&shared.record.Emissive, &shared.record.Ambient, &shared.record.Diffuse,
                                 &shared.record.Specular};
    for (std::size_t c = 0; c < material.size(); ++c) {
        ShaderVariable* variable = ResolveShaderBinding(set, cache[n + 4 + c], material[c], true);
        // Shininess is a single 4-byte float; each colour is four floats, 16 bytes.
        const std::uint32_t bytes = c == MATERIAL_SHININESS ? 4 : 16;
        if (variable == nullptr || !HoldsBytes(*variable, bytes)) {
            // Leaves this part of `record` as it was, without marking the material dirty.
            continue;
        }
        const std::uint32_t stamp = StampOf(*variable);
        Sent& sent = shared.material[c];
        if (sent.variable == variable && sent.stamp == stamp) {
            continue;
        }
        sent = {variable, stamp};
        if (c == MATERIAL_SHININESS) {
            std::memcpy(&shared.record.Power, variable->Value(), 4);
        } else {
            std::memcpy(colours[c], variable->Value(), 16);
        }
        shared.materialDirty = true;
    }
    // Changes are gathered in the loop above, so up to five new values cost one SetMaterial call.
    if (shared.materialDirty) {
        if (native != nullptr) {
            native->SetMaterial(&shared.record);
        }
        shared.materialDirty = false;
    }
    device->SetRenderStateCached(D3DRS_LIGHTING, 0);
}
