/*
 * Implements the script command that describes a spot light and the light object itself, both
 * built around SpotLightParams. The command reads the parameters from content and copies them into
 * a kxSpotLight with CopyParamsTo. The light's constructor loads its shaders, LoadResources then
 * loads the textures named in the parameters, and UpdateView derives the camera and the lookup
 * matrices. Those matrices are a snapshot, so UpdateView must run again after the placement, the
 * field of view, the distances or the shadow size change.
 */
#include "lighting/lights/SpotLight.h"

#include "core/VarTree.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/effects/ParticleVertex.h"
#include "lighting/lights/LightCommand.h"
#include "render/RenderPassContext.h"
#include "render/TriggerRender.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"

#include <algorithm>
#include <utility>

const RegistryName kxCreateSpotLightName("kxCreateSpotLight");
const RegistryName kxSpotLightName("kxSpotLight");

namespace {

constexpr std::uint8_t DECLUSAGE_NORMAL = 3;
constexpr std::uint32_t ADDRESS_CLAMP = 3;
constexpr Colour4 WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

void SpotLightWriteColour(SerialWriter& writer, const Colour4& colour) {
    for (float value : colour) {
        writer.PutSwappedFloat(value);
    }
}

void SpotLightReadColour(SerialReader& reader, Colour4& colour) {
    for (float& value : colour) {
        value = reader.ReadF32();
    }
}

// The order here is the stream format and must match ReadParams exactly. Both revision-dependent
// fields are always written, so the output suits a reader at revision 37 or later.
void WriteParams(SerialWriter& writer, const SpotLightParams& p) {
    writer.WriteString(p.name);
    writer.WriteVec3(p.position);
    for (float value : {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w}) {
        writer.PutSwappedFloat(value);
    }
    SpotLightWriteColour(writer, p.ambient);
    SpotLightWriteColour(writer, p.diffuse);
    SpotLightWriteColour(writer, p.specular);
    writer.PutSwapped(p.dynamicShadows);
    writer.PutSwapped(p.shadowWidth);
    writer.PutSwapped(p.shadowHeight);
    writer.PutSwapped(p.dynamic);
    writer.PutSwapped(p.ambientInShadow);
    writer.PutSwappedFloat(p.fov);
    writer.PutSwappedFloat(p.aspect);
    writer.WriteString(p.xyFalloff);
    writer.PutSwappedFloat(p.zNear);
    writer.PutSwappedFloat(p.zFar);
    writer.WriteString(p.zFalloff);
    writer.WriteString(p.flare);
}

void ReadParams(SerialReader& reader, SpotLightParams& p) {
    reader.ReadString(p.name);
    reader.ReadVec3(p.position);
    p.rotation.x = reader.ReadF32();
    p.rotation.y = reader.ReadF32();
    p.rotation.z = reader.ReadF32();
    p.rotation.w = reader.ReadF32();
    SpotLightReadColour(reader, p.ambient);
    SpotLightReadColour(reader, p.diffuse);
    SpotLightReadColour(reader, p.specular);
    p.dynamicShadows = reader.ReadU32();
    p.shadowWidth = reader.ReadU32();
    p.shadowHeight = reader.ReadU32();
    // Older streams go straight from the shadow height to the field of view. Reading these two
    // regardless would shift every later value, so they keep what the parameters already held.
    if (reader.dataRevision >= 37) {
        p.dynamic = reader.ReadU32();
        p.ambientInShadow = reader.ReadU32();
    }
    p.fov = reader.ReadF32();
    p.aspect = reader.ReadF32();
    reader.ReadString(p.xyFalloff);
    p.zNear = reader.ReadF32();
    p.zFar = reader.ReadF32();
    reader.ReadString(p.zFalloff);
    reader.ReadString(p.flare);
}

// Starts from the defaults so that nothing from an earlier setup remains, and calls Update last,
// after all the inputs are set, because users of the camera read its derived matrices.
void SetupCamera(kxCamera& camera, const SpotLightParams& p) {
    camera.SetDefaults();
    camera.Position = p.position;
    camera.Rotation = p.rotation;
    camera.SetFov(p.fov);
    camera.SetAspect(p.aspect);
    camera.SetNear(p.zNear);
    camera.SetFar(p.zFar);
    camera.Update();
}

// Returns null if the shader cannot be loaded. With a null parent the shader is returned without
// SetParent being called. The caller takes ownership of the result.
ShaderInstance* LoadLightShader(VideoDevice& device, const char16_t* name, ShaderVarSet* parent) {
    ShaderInstance* shader = device.LoadShader(name, VarTree());
    if (shader != nullptr && parent != nullptr) {
        shader->SetParent(parent);
    }
    return shader;
}

} // namespace

void SpotLightParams::DrawFrustum(std::int32_t pass, std::uint8_t show) const {
    if (pass != kxCreateSpotLight::PASS_EDITOR || show == 0) {
        return;
    }
    // A temporary camera is built from the current parameters, so the outline follows edits at
    // once and a light's own camera and matrices stay untouched.
    kxCamera camera;
    SetupCamera(camera, *this);
    DrawViewVolume(camera, WHITE);
}

void SpotLightParams::SetOrientation(const kxSetOrientation& placement) {
    position = placement.position;
    rotation = placement.rotation;
    // The payload's general-purpose value is the field of view here, so a sender must always fill
    // it in, even when only moving the light. Matrices already derived are not refreshed by this
    // call.
    fov = placement.value;
}

// ---- kxCreateSpotLight ----

kxCreateSpotLight::kxCreateSpotLight() {
    // The table belongs to the class, so the first object constructed fills it for all later ones.
    // SizedHandler entries receive a typed payload, while PlainHandler entries call a method
    // without one.
    HandlerTable<kxCreateSpotLight>::Get().FillOnce([](HandlerTable<kxCreateSpotLight>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxCreateSpotLight, &kxCreateSpotLight::PreCache>);
        table.Add(kxTriggerMessageName.id, PlainHandler<kxCreateSpotLight, &kxCreateSpotLight::Fire>);
        table.Add(kxGetTriggerTargetName.id,
                  PlainHandler<kxCreateSpotLight, &kxCreateSpotLight::TargetQuery>);
        table.Add(kxSetOrientationName.id,
                  SizedHandler<kxCreateSpotLight, kxSetOrientation, &kxCreateSpotLight::OnSetOrientation>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxCreateSpotLight, kxTriggerRender, &kxCreateSpotLight::OnTriggerRender>);
    });
    enabled = 0;
}

void kxCreateSpotLight::OnTriggerRender(kxTriggerRender& render) {
    params.DrawFrustum(static_cast<std::int32_t>(render.passIndex), showFrustum);
}

void kxCreateSpotLight::Save(SerialWriter& writer) {
    WriteParams(writer, params);
    kxTrigger::Save(writer);
}

void kxCreateSpotLight::Load(SerialReader& reader) {
    ReadParams(reader, params);
    kxTrigger::Load(reader);
}

// Leaves out the name, position and rotation, so the light's placement must be set separately.
// Only parameters are copied: textures and matrices of the light stay as they were until
// LoadResources or UpdateView runs.
void kxCreateSpotLight::CopyParamsTo(kxSpotLight& light) const {
    SpotLightParams& target = light.params;
    target.ambient = params.ambient;
    target.diffuse = params.diffuse;
    target.specular = params.specular;
    target.dynamicShadows = params.dynamicShadows;
    target.dynamic = params.dynamic;
    target.ambientInShadow = params.ambientInShadow;
    target.shadowWidth = params.shadowWidth;
    target.shadowHeight = params.shadowHeight;
    target.fov = params.fov;
    target.aspect = params.aspect;
    target.zNear = params.zNear;
    target.zFar = params.zFar;
    target.xyFalloff = params.xyFalloff;
    target.zFalloff = params.zFalloff;
    target.flare = params.flare;
}

// ---- kxSpotLight ----

kxSpotLight::kxSpotLight(WorldGame* owningGame) : game(owningGame) {
    HandlerTable<kxSpotLight>::Get().FillOnce([](HandlerTable<kxSpotLight>& table) {
        // Here a reset switches the light off and the trigger message switches it on, so firing a
        // light acts on its state directly.
        table.Add(kxTriggerResetName.id, PlainHandler<kxSpotLight, &kxSpotLight::TurnOff>);
        table.Add(kxTriggerMessageName.id, PlainHandler<kxSpotLight, &kxSpotLight::TurnOn>);
        table.Add(kxGetTriggerTargetName.id, PlainHandler<kxSpotLight, &kxSpotLight::TargetQuery>);
        table.Add(kxSetOrientationName.id,
                  SizedHandler<kxSpotLight, kxSetOrientation, &kxSpotLight::OnSetOrientation>);
        table.Add(kxRenderName.id, SizedHandler<kxSpotLight, RenderPassContext, &kxSpotLight::OnRender>);
        table.Add(kxTriggerRenderName.id, PlainHandler<kxSpotLight, &kxSpotLight::OnTriggerRender>);
    });
    // Gives the matrices a defined value until the first UpdateView, which the constructor does
    // not call.
    jitterMatrices.fill(MATRIX44_IDENTITY);
    // Done before the device test, so the visible sets are prepared even without video. A null
    // current world simply fails the cast and is skipped.
    if (game != nullptr) {
        if (auto* world = dynamic_cast<GameWorld*>(game->currentWorld)) {
            world->PrepareVisGroups(visibleSets[0]);
            world->PrepareVisGroups(visibleSets[1]);
        }
    }
    VideoDevice* device = LightDevice();
    if (device == nullptr) {
        return;
    }
    // The game's own shader scope takes precedence; the global WorldShaderScope serves when there
    // is no game or the game has none.
    ShaderVarSet* parent =
        game != nullptr && game->worldShaderScope != nullptr ? game->worldShaderScope : WorldShaderScope;
    ambientShader.reset(LoadLightShader(*device, u"kxSpotLight_NoShadow_Ambient.KXS", parent));
    diffuseShader.reset(LoadLightShader(*device, u"kxSpotLight_NoShadow_Diffuse.KXS", parent));
    specularShader.reset(LoadLightShader(*device, u"kxSpotLight_NoShadow_Specular.KXS", parent));
    // The variable is added to the specular shader only, and tex1Id keeps its earlier value if
    // that shader did not load.
    if (specularShader != nullptr) {
        tex1Id = specularShader->AddVariable(u"Tex1", SHADER_VAR_TEXTURE, false, true);
    }
}

kxSpotLight::~kxSpotLight() {
    // The vertex format is held by a raw pointer that this class owns, so it is released by hand.
    delete vertexFormat;
}

// The parameters must be filled in first, since the texture names come from them. It may be called
// again: the old textures and vertex format are replaced. Without a device it returns before
// UpdateView, leaving the matrices unchanged.
void kxSpotLight::LoadResources() {
    VideoDevice* device = LightDevice();
    if (device == nullptr) {
        return;
    }
    // An empty name gives no texture, which also clears one loaded earlier, because the result
    // goes through reset. Clamping keeps lookups outside 0 to 1 on the edge texel instead of
    // repeating the falloff; the flare is loaded without it.
    auto load = [device](const WString& name, bool clamp) -> VideoResource* {
        if (name.empty()) {
            return nullptr;
        }
        VideoResource* texture = device->LoadTexture(name);
        if (texture != nullptr && clamp) {
            texture->SetAddressU(ADDRESS_CLAMP);
            texture->SetAddressV(ADDRESS_CLAMP);
        }
        return texture;
    };
    xyTexture.reset(load(params.xyFalloff, true));
    zTexture.reset(load(params.zFalloff, true));
    flareTexture.reset(load(params.flare, false));
    delete vertexFormat;
    // The offsets are packed: 12 bytes of position, 12 of normal, 4 of colour and 8 of texture
    // coordinates, 36 in all. Vertices drawn with this format must have exactly that layout.
    vertexFormat = device->CreateVertexFormat({
        {0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
        {0, 12, DECLTYPE_FLOAT3, 0, DECLUSAGE_NORMAL, 0},
        {0, 24, DECLTYPE_D3DCOLOR, 0, DECLUSAGE_COLOR, 0},
        {0, 28, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0},
    });
    UpdateView();
}

void kxSpotLight::UpdateView() {
    SetupCamera(camera, params);
    const Matrix44& vp = camera.ViewProjection;
    // Appends the clip-to-texture step to the view-projection matrix, so one multiplication takes
    // a world position to lookup coordinates, still to be divided by w.
    auto lookup = [&](float u, float v) {
        return Matrix44Multiply(vp, TextureBias(u, v, DEPTH_SCALE, 0.0f));
    };
    falloffMatrix = Matrix44Transpose(lookup(0.5f, 0.5f));
    // Adds half a texel to the centre: a width of 1024 gives 0.5 + 0.00048828. The lower bound of
    // 1 prevents a division by zero when the size is 0.
    const float ox = 0.5f + 0.5f / static_cast<float>(std::max(params.shadowWidth, 1u));
    const float oy = 0.5f + 0.5f / static_cast<float>(std::max(params.shadowHeight, 1u));
    // Kept untransposed, unlike the other matrices stored here, because the depth matrix below is
    // still multiplied from it.
    shadowMatrix = lookup(ox, oy);
    const float d = SHADOW_JITTER;
    // Four lookups shifted diagonally around the shadow position, one for each sign combination of
    // d. They share the half-texel centre, so their average stays on it.
    jitterMatrices[0] = Matrix44Transpose(lookup(ox + d, oy + d));
    jitterMatrices[1] = Matrix44Transpose(lookup(ox + d, oy - d));
    jitterMatrices[2] = Matrix44Transpose(lookup(ox - d, oy + d));
    jitterMatrices[3] = Matrix44Transpose(lookup(ox - d, oy - d));
    Matrix44 scale = MATRIX44_IDENTITY;
    // A far distance of 1000 gives a factor of 0.001. Zero gives 0 instead of an infinity, which
    // would spread through the matrix.
    const float inverseFar = params.zFar != 0.0f ? 1.0f / params.zFar : 0.0f;
    scale.At(0, 0) = inverseFar;
    scale.At(1, 1) = inverseFar;
    scale.At(2, 2) = inverseFar;
    // With row vectors, multiplying on the right scales the x, y and z outputs and leaves w alone,
    // so the values remain divided by the far distance even after the divide by w.
    Matrix44 depth = Matrix44Multiply(shadowMatrix, scale);
    for (int row = 0; row < 4; ++row) {
        // Exchanging columns 0 and 2 puts the scaled depth in the x output and the horizontal
        // coordinate in z. This must come before the transpose, which turns columns into rows.
        std::swap(depth.At(row, 0), depth.At(row, 2));
    }
    depthMatrix = Matrix44Transpose(depth);
}

// The view is rebuilt after the targets have fired, so any change made to the parameters during
// FireTargets is already included in the matrices.
void kxSpotLight::TurnOn() {
    on = 1;
    FireTargets(0);
    UpdateView();
}

// The light draws its outline from the kxRender message, whereas kxCreateSpotLight does so from
// kxTriggerRender. DrawFrustum itself rejects the wrong pass or a cleared show flag.
void kxSpotLight::OnRender(RenderPassContext& payload) {
    params.DrawFrustum(payload.pass, showFrustum);
}
