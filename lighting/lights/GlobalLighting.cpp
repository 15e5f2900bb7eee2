/*
 * Keeps a trigger object holding an ambient colour and a set of lights, and renders a shadow map
 * of the static world for the first of them. Pre-caching registers the shader variables and
 * remembers their scope and ids, which the shadow pass then writes to, so it has to run first for
 * those values to reach the shaders. The shadow map and its depth surface are globals shared by
 * all instances, as is the pointer to the current object, which is set by a trigger message.
 * Saving and loading walk the same fields in the same order.
 */
#include "lighting/lights/GlobalLighting.h"

#include "core/Logger.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/lights/LightCommand.h"
#include "lighting/renderer/FastLighting.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/visibility/RacingScene.h"

#include <algorithm>

const RegistryName kxGlobalLightingName("kxGlobalLighting");

// Does not own the object. MakeCurrent overwrites it, so the last one triggered wins, and the
// destructor clears it.
kxGlobalLighting* CurrentGlobalLighting = nullptr;
std::unique_ptr<VideoResource> GlobalShadowMap;
std::unique_ptr<VideoResource> GlobalShadowDepth;

namespace {

// The variables pre-cache registers: name and kind.
struct GlobalVariable {
    const char16_t* name;
    std::uint32_t kind;
};
constexpr GlobalVariable GLOBAL_VARIABLES[] = {
    {u"GlobalLightAmbient", 1},
    {u"GlobalLightDiffuse[0]", 1},
    {u"GlobalLightDiffuse[1]", 1},
    {u"GlobalLightDiffuse[2]", 1},
    {u"GlobalLightDir[0]", 1},
    {u"GlobalLightDir[1]", 1},
    {u"GlobalLightDir[2]", 1},
    {u"ZNear", 0},
    {u"ZFar", 0},
    {u"InvZFar", 0},
    {u"LightAdjustment", 3},
    {u"LightMatrix", 3},
    {u"LightAdjustment4[0]", 3},
    {u"LightAdjustment4[1]", 3},
    {u"LightAdjustment4[2]", 3},
    {u"LightAdjustment4[3]", 3},
    {u"LightShadow", 4},
    {u"LightAdjustmentInvView", 3},
};

constexpr Colour4 GLOBAL_LIGHTING_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

void WriteFloats(SerialWriter& writer, std::initializer_list<float> values) {
    // Writes in the order listed. Every call in Save must therefore list its values just as Load
    // reads them back, for example x, y, z, w for a rotation.
    for (float value : values) {
        writer.PutSwappedFloat(value);
    }
}

void ReadQuat(SerialReader& reader, Quat& q) {
    q.x = reader.ReadF32();
    q.y = reader.ReadF32();
    q.z = reader.ReadF32();
    q.w = reader.ReadF32();
}

// (Re)makes the global shadow map and depth surface when they are missing or of another size.
bool EnsureShadowTargets(VideoDevice& device, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Remembers the size last asked for, across all instances. Two objects with different sizes,
    // say 1024 and 512, would make the surfaces anew each time they take turns.
    static IntPair madeSize = {0, 0};
    if (GlobalShadowMap != nullptr && GlobalShadowDepth != nullptr && madeSize[0] == width &&
        madeSize[1] == height) {
        return true;
    }
    madeSize = {width, height};
    GlobalShadowDepth.reset();
    GlobalShadowMap.reset(device.CreateTexture(RenderTargetDescription(PIXEL_R32F, width, height)));
    if (GlobalShadowMap != nullptr) {
        GlobalShadowMap->SetName(u"GlobalShadow");
        GlobalShadowDepth.reset(
            device.CreateDepthStencil({width, height}, PIXEL_D24S8, false, nullptr, 0, 0));
    }
    if (GlobalShadowMap == nullptr || GlobalShadowDepth == nullptr) {
        LogError("kxGlobalLighting: no %dx%d global shadow map", width, height);
        // Both are dropped together, so a half-made pair is never left behind. The null pointers
        // also make the next call try again even though madeSize already matches.
        GlobalShadowMap.reset();
        GlobalShadowDepth.reset();
        return false;
    }
    return true;
}

} // namespace

kxGlobalLighting::kxGlobalLighting() {
    // The handler table belongs to the class and is filled once, by the first instance. Messages
    // bound to Ignore are accepted without any effect here, while drawing is done through the
    // trigger render message.
    HandlerTable<kxGlobalLighting>::Get().FillOnce([](HandlerTable<kxGlobalLighting>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxGlobalLighting, &kxGlobalLighting::PreCache>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxGlobalLighting, &kxGlobalLighting::Reset>);
        table.Add(kxTriggerMessageName.id, PlainHandler<kxGlobalLighting, &kxGlobalLighting::MakeCurrent>);
        table.Add(kxGetTriggerTargetName.id, PlainHandler<kxGlobalLighting, &kxGlobalLighting::Ignore>);
        table.Add(kxSetOrientationName.id, PlainHandler<kxGlobalLighting, &kxGlobalLighting::Ignore>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxGlobalLighting, kxTriggerRender, &kxGlobalLighting::Draw>);
        table.Add(kxRenderName.id, PlainHandler<kxGlobalLighting, &kxGlobalLighting::Ignore>);
    });
    kxSetOrientation registerOrientation;
    RenderPassContext registerRender;
    techniqueId = CrcOfWideString(u"SpotLight_GenShadow");
    shadowMatrices.fill(MATRIX44_IDENTITY);
}

kxGlobalLighting::~kxGlobalLighting() {
    // Only the current object clears the pointer. If another has taken over since, destroying this
    // one must not disturb it.
    if (CurrentGlobalLighting == this) {
        CurrentGlobalLighting = nullptr;
    }
}

void kxGlobalLighting::PreCache() {
    if (LightDevice() == nullptr) {
        return;
    }
    WorldGame* game = WorldGameOf(header);
    // Remembered for RenderShadow, which sets the depth range through the same scope. It stays
    // null when neither the game nor the global scope exists, and the shadow pass then skips those
    // values.
    variables =
        game != nullptr && game->worldShaderScope != nullptr ? game->worldShaderScope : WorldShaderScope;
    if (variables != nullptr) {
        for (const GlobalVariable& variable : GLOBAL_VARIABLES) {
            const bool owned = variable.kind != 0 && variable.kind != SHADER_VAR_TEXTURE;
            variables->AddVariable(variable.name, variable.kind, false, owned);
        }
        zNearId = ShaderVarSet::GetVariableId(u"ZNear");
        zFarId = ShaderVarSet::GetVariableId(u"ZFar");
        invZFarId = ShaderVarSet::GetVariableId(u"InvZFar");
    }
    if (GameWorld* world = GameWorldOf(header)) {
        world->PrepareVisGroups(visibleSet);
    }
}

void kxGlobalLighting::MakeCurrent() {
    CurrentGlobalLighting = this;
}

void kxGlobalLighting::Draw(kxTriggerRender& render) {
    // The volumes are a visual aid drawn in the editor pass alone, and only while show is set. All
    // lights share this object's field of view, aspect and depth range, and differ in position,
    // rotation and colour.
    if (show == 0 || render.passIndex != PASS_EDITOR) {
        return;
    }
    for (const Light& light : lights) {
        kxCamera camera;
        camera.SetDefaults();
        camera.Position = light.position;
        camera.Rotation = light.rotation;
        camera.SetFov(fov);
        camera.SetAspect(aspect);
        camera.SetNear(zNear);
        camera.SetFar(zFar);
        camera.Update();
        DrawViewVolume(camera, light.colour);
    }
}

// Builds the camera of lights[0], the one light that gets a shadow here, and the matrices that
// take a world position to a lookup in its map. Entry 0 has no texel offset, entries 1 and 2 are
// the same lookup untransposed and transposed, and entries 3 to 6 shift it diagonally by
// SHADOW_JITTER for four further samples.
void kxGlobalLighting::UpdateShadowCamera() {
    shadowCamera.SetDefaults();
    shadowCamera.Position = lights[0].position;
    shadowCamera.Rotation = lights[0].rotation;
    shadowCamera.SetFov(fov);
    shadowCamera.SetAspect(aspect);
    shadowCamera.SetNear(zNear);
    shadowCamera.SetFar(zFar);
    shadowCamera.Update();
    const Matrix44& m = shadowCamera.ViewProjection;
    // Adds half a texel to the centre: for a width of 1024 this is 0.5 + 0.5 / 1024, about
    // 0.50049. The lower limit of 1 prevents a division by zero when no size is set.
    const float tx = 0.5f + 0.5f / static_cast<float>(std::max(shadowWidth, 1));
    const float ty = 0.5f + 0.5f / static_cast<float>(std::max(shadowHeight, 1));
    const float d = SHADOW_JITTER;
    auto lookup = [&](float u, float v) { return Matrix44Multiply(m, TextureBias(u, v, zScale, -zBias)); };
    shadowMatrices[0] = Matrix44Transpose(lookup(0.5f, 0.5f));
    shadowMatrices[1] = lookup(tx, ty);
    shadowMatrices[2] = Matrix44Transpose(lookup(tx, ty));
    shadowMatrices[3] = Matrix44Transpose(lookup(tx + d, ty + d));
    shadowMatrices[4] = Matrix44Transpose(lookup(tx + d, ty - d));
    shadowMatrices[5] = Matrix44Transpose(lookup(tx - d, ty + d));
    shadowMatrices[6] = Matrix44Transpose(lookup(tx - d, ty - d));
}

void kxGlobalLighting::RenderShadow(bool) {
    // Runs before the checks, so the camera and matrices follow the light even when no map can be
    // drawn.
    UpdateShadowCamera();
    VideoDevice* device = LightDevice();
    GameWorld* world = GameWorldOf(header);
    if (device == nullptr || device->pixelShaderLevel == 0 || world == nullptr) {
        return;
    }
    static const std::vector<MessageHandler*> none;
    const std::vector<MessageHandler*>& statics =
        world->racingScene != nullptr ? world->racingScene->StaticOccludees : none;
    world->PrepareVisGroups(visibleSet);
    world->CollectVisibleOfList(&shadowCamera, {1, 31}, visibleSet, statics, true);
    // Sorting brings repeats together so that std::unique can remove them, and each static object
    // is then listed once.
    for (std::vector<MessageHandler*>* list : {&visibleSet.VisibleList, &visibleSet.RenderList}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    if (!EnsureShadowTargets(*device, shadowWidth, shadowHeight)) {
        return;
    }
    device->PushRenderTarget(GlobalShadowMap.get(), 0);
    device->PushDepthStencil(GlobalShadowDepth.get(), 0);
    // Clearing to white leaves 1.0 in every texel that nothing is drawn to.
    device->Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, GLOBAL_LIGHTING_WHITE, 1.0f, 0);
    if (variables != nullptr) {
        // The reciprocal of the depth range, not of zFar alone: planes at 1 and 101 give 0.01. The
        // two planes must differ.
        invZFar = 1.0f / (zFar - zNear);
        variables->SetFloat(zNearId, zNear);
        variables->SetFloat(zFarId, zFar);
        variables->SetFloat(invZFarId, invZFar);
    }
    RenderPassContext payload = RenderPassContext::ForPass(&shadowCamera, 0);
    payload.passBit = 1;
    payload.techniqueKey = techniqueId;
    world->RenderScene(payload, visibleSet);
    device->PopDepthStencil();
    device->PopRenderTarget();
}

// The order of these writes is the file format. A new field needs a matching read at the same
// place in Load, guarded by dataRevision so that older data still loads.
void kxGlobalLighting::Save(SerialWriter& writer) {
    WriteFloats(writer, {ambient[0], ambient[1], ambient[2], ambient[3]});
    for (const Light& light : lights) {
        writer.WriteVec3(light.position);
        WriteFloats(writer, {light.rotation.x, light.rotation.y, light.rotation.z, light.rotation.w});
        WriteFloats(writer, {light.colour[0], light.colour[1], light.colour[2], light.colour[3]});
        writer.WriteVec3(light.direction);
    }
    // Carried through unchanged, so loading and saving again keeps the value and the position of
    // everything after it.
    writer.PutSwapped(static_cast<std::uint32_t>(reserved));
    writer.PutSwapped(static_cast<std::uint32_t>(shadowWidth));
    writer.PutSwapped(static_cast<std::uint32_t>(shadowHeight));
    WriteFloats(writer, {fov, aspect, zNear, zFar, zScale, zBias});
    kxTrigger::Save(writer);
}

void kxGlobalLighting::Load(SerialReader& reader) {
    for (float& value : ambient) {
        value = reader.ReadF32();
    }
    for (Light& light : lights) {
        reader.ReadVec3(light.position);
        ReadQuat(reader, light.rotation);
        for (float& value : light.colour) {
            value = reader.ReadF32();
        }
        reader.ReadVec3(light.direction);
    }
    reserved = static_cast<std::int32_t>(reader.ReadU32());
    shadowWidth = static_cast<std::int32_t>(reader.ReadU32());
    shadowHeight = static_cast<std::int32_t>(reader.ReadU32());
    fov = reader.ReadF32();
    aspect = reader.ReadF32();
    zNear = reader.ReadF32();
    zFar = reader.ReadF32();
    // Data below revision 38 does not contain these two values. Reading them anyway would consume
    // the base class's data, so they are skipped and the members keep what they held before.
    if (reader.dataRevision >= 38) {
        zScale = reader.ReadF32();
        zBias = reader.ReadF32();
    }
    kxTrigger::Load(reader);
}
