/*
 * Draws the showroom picture behind a menu image: a turning car in a garage model, with its
 * reflection in the floor. SetCar fills a display slot, menu updates advance the clock, and an
 * image request picks a slot, a camera track and a size, then renders into pooled targets.
 * RenderImage draws the mirror first and the main view second; both go through RenderShowPasses,
 * which sends render messages back to OnRender. The variable set is shared by the garage, cars,
 * decals and renderer. One scene exists at a time, made on first use and dropped by
 * ReleaseGarageScene.
 */
#include "frontend/pages/garage/GarageScene.h"

#include "cars/definitions/CarDecalDraw.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "render/BufferPools.h"
#include "render/Geometry.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "triggers/SineEase.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFuncRegistry.h"
#include "world/WorldGame.h"
#include "world/game/MapCache.h"
#include "world/render/AlphaBlend.h"
#include "world/render/RenderUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const RegistryName kxVOXGarageRenderName("kxVOXGarageRender");

namespace {

constexpr float PI = 3.1415927f;
constexpr float HALF_PI = 1.5707964f;
// Record angles are horizontal degrees of a 4:3 view.
constexpr float RECORD_ASPECT = 1.3333332538604736f;
constexpr const char16_t* GARAGE_MODEL = u"Models\\Garage.KXM";
constexpr const char16_t* REFLECTION_TEXTURE = u"Garage_Reflection.KXT";

VideoDevice* Device() {
    // Null when there is no video object or it is of another class; the callers test for that and
    // then do nothing.
    return dynamic_cast<VideoDevice*>(Engine.video);
}

// A record's rotation turned into the engine's camera and light axes.
Quat RecordRotation(const Quat& record) {
    // Rotations do not commute, so the order of roll, pitch and yaw must stay as it is. The
    // conjugate at the end reverses the combined turn.
    Quat turned = record;
    Quat::Roll(turned, HALF_PI);
    Quat::Pitch(turned, -HALF_PI);
    Quat::Yaw(turned, HALF_PI);
    return QuatConjugate(turned);
}

float RecordFov(float degrees) {
    // Converts to radians and divides the angle itself by the aspect: 60 degrees are 1.0472
    // radians, which become 0.7854, or 45 degrees.
    return degrees * PI / 180.0f / RECORD_ASPECT;
}

// "ReflectionTex" of the garage model, registered at the first image request of the process.
std::uint32_t& ReflectionTexId() {
    // One id for the process, not for a scene, so a scene created later uses the id an earlier one
    // registered.
    static std::uint32_t id = NO_VARIABLE_ID;
    return id;
}

// An image size parameter truncated toward zero; the default when it is not a number.
std::int32_t ImageSize(const VarTree& params, const WString& name) {
    const float value = params.Get(name).GetFloat(GarageScene::DEFAULT_SIZE);
    if (!std::isfinite(value)) {
        return static_cast<std::int32_t>(GarageScene::DEFAULT_SIZE);
    }
    // Limited before the cast, because converting a float outside the integer's range is
    // undefined. 299.9 becomes 299 and 0.5 becomes 0, a size that RenderImage then turns down.
    return static_cast<std::int32_t>(std::clamp(value, -65536.0f, 65536.0f));
}

// Whether a pool still holds the buffer as taken: a release of every pooled buffer (a device reset, a
// game load) deletes the taken ones too.
template <typename Record>
bool Pooled(const std::vector<Record>& pool, VideoResource* Record::*buffer, const VideoResource* resource) {
    // The resource is compared by address and not dereferenced, since it may have been deleted
    // already.
    return std::any_of(pool.begin(), pool.end(),
                       [&](const Record& record) { return record.*buffer == resource && record.free == 0; });
}

d3dx::D3DXMATRIX ToD3DX(const Matrix44& m) {
    d3dx::D3DXMATRIX out;
    // The bytes are copied as they stand, so both types must hold their elements in the same
    // order.
    std::memcpy(&out, m.m, sizeof(Matrix44));
    return out;
}

std::unique_ptr<GarageScene>& SceneHolder() {
    static std::unique_ptr<GarageScene> scene;
    return scene;
}

} // namespace

// The game the render-utility object is made for: the scene's camera is its main camera.
class GarageScene::RenderUtilsHost : public WorldGame {
public:
    // The camera is held by reference, so moves made by the scene are seen here at once, and the
    // camera must outlive this object. The other overrides are empty or return plain members.
    explicit RenderUtilsHost(kxCamera& view) : view(view) {}
    Scene* ContextScene() override { return nullptr; }
    void NetReceive() override {}
    void NetSend() override {}
    void PollConnection() override {}
    void StepReplay(float) override {}
    void AddReplayTime(float) override {}
    kxCamera* MainCamera() override { return &view; }
    const WString& WorldFileName() override { return fileName; }
    MLP& CommandMap() override { return module; }
    MapCacheHolder& MapCaches() override { return caches; }

private:
    kxCamera& view;
    WString fileName;
    MLP module;
    MapCacheHolder caches;
};

bool EqualUIntVectors(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    return a == b;
}

ShowViewIds AddShowViewVariables(ShaderVarSet& variables) {
    ShowViewIds ids;
    ids.world = variables.AddVariable(u"World", 3, true, false);
    ids.view = variables.AddVariable(u"View", 3, true, true);
    ids.proj = variables.AddVariable(u"Proj", 3, true, true);
    ids.viewProj = variables.AddVariable(u"ViewProj", 3, true, true);
    ids.camPos = variables.AddVariable(u"CamPos", 1, true, false);
    return ids;
}

// Wraps any number into the list, negative ones included: with 4 skins, 5 gives 1, and -1 gives
// -1, then 3, then 3. The definition must have a skin, or this divides by zero; SetCar checks that
// first.
std::int32_t ShownSkinIndex(const CarDefinition& definition, std::int32_t skin) {
    const auto skinCount = static_cast<std::int32_t>(definition.Skins.size());
    return ((skin % skinCount) + skinCount) % skinCount;
}

// The skin must already be an index into the list, as ShownSkinIndex gives it, and the definition
// needs at least one chassis file. The model keeps a link to the variable set as its parent.
std::unique_ptr<Model> MakeShownCar(const CarDefinition& definition, std::int32_t skin, bool lastModel,
                                    const std::vector<std::uint32_t>& parts, ShaderVarSet& variables) {
    const WString& modelName = lastModel ? definition.ChassisFiles.back() : definition.ChassisFiles.front();
    auto model = std::make_unique<Model>(modelName, definition.Skins[static_cast<std::size_t>(skin)].Name);
    model->SetParent(&variables);
    // No boost on show: the body's glow term reads 0, not what another shader left in its register.
    model->SetFloat(model->AddVariable(u"BoostFader", 0, true, false), 0.0f);
    ApplyCarPartChoiceList(definition, *model, std::vector<std::int32_t>(parts.begin(), parts.end()));
    return model;
}

// Leaves a configuration on the renderer's stack, so the caller must match it with PopRenderConfig
// after drawing.
void PushShowConfig(kxFastLighting& lighting, const VideoDevice& device, std::int32_t width,
                    std::int32_t height) {
    RenderConfig& config = lighting.PushRenderConfig();
    // Starts from the defaults, so that no setting of an earlier configuration reaches the
    // showroom.
    config = RenderConfig();
    config.width = width;
    config.height = height;
    // The switches of shader model 2 hardware: the lamps are local lights.
    const std::uint8_t shaderModel2 = device.pixelShaderLevel >= 20 ? 1 : 0;
    config.highQuality = shaderModel2;
    config.specular = shaderModel2;
    config.localShadows = 0;
    UpdateTargetFormats(config, device.maxRenderTargets);
    config.forceOffScreen = 1;
}

void RenderShowPasses(MessageHandler& target, ShaderVarSet& variables, const ShowViewIds& ids, kxCamera& view,
                      Vec3& camPosValue, std::uint32_t mode) {
    const Matrix44 viewMatrix = Matrix44Transpose(view.View);
    const Matrix44 projection = Matrix44Transpose(view.Projection);
    // The product is formed from the untransposed matrices and transposed as a whole, in the same
    // layout as the two above.
    const Matrix44 viewProjection = Matrix44Transpose(Matrix44Multiply(view.View, view.Projection));
    variables.PushMatrix(ids.view, &viewMatrix);
    variables.PushMatrix(ids.proj, &projection);
    variables.PushMatrix(ids.viewProj, &viewProjection);
    // The position is stored with the caller because, unlike the three matrices, this variable is
    // not popped at the end.
    camPosValue = view.Position;
    variables.SetData(ids.camPos, &camPosValue, sizeof camPosValue);
    for (std::int32_t pass = 0; pass < GarageScene::PASS_COUNT; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&view, pass);
        // Carries the mode to the receiver: OnRender compares this field with MIRROR_MODE to tell
        // the reflection from the main view.
        context.excludedEntity = mode;
        target.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    variables.PopValue(ids.view);
    variables.PopValue(ids.proj);
    variables.PopValue(ids.viewProj);
}

// Without a video device the object stays mostly empty, and a null lighting is what RenderImage
// and OnRender test for. The order below matters: the renderer needs the variable set, and the two
// readers at the end need the garage model, the second also the renderer.
GarageScene::GarageScene() {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return;
    }
    const ShowViewIds ids = AddShowViewVariables(variables);
    worldId = ids.world;
    viewId = ids.view;
    projId = ids.proj;
    viewProjId = ids.viewProj;
    camPosId = ids.camPos;
    decalMatrixId = variables.AddVariable(u"DecalMatrix", 3, true, false);
    decalDirId = variables.AddVariable(u"DecalDir", 1, true, false);
    decalTextureId = variables.AddVariable(u"DecalTexture", 4, true, true);
    clock = 0.0f;

    lighting = std::make_unique<kxFastLighting>(nullptr, &variables);
    lighting->targetObject = this;
    // A showroom has no fog: the renderer's default (black from 0 to 100) would hide the garage.
    lighting->fogFar = 1.0e6f;

    garage = std::make_unique<Model>(GARAGE_MODEL);
    // A model without data or nodes counts as missing. It is dropped altogether, so the remaining
    // code has to test only the garage pointer, and the car can still be shown without a garage.
    if (garage->data == nullptr || garage->data->nodes.count == 0) {
        LogPrintf("GarageScene: ^1%s^7 not found!", WString(GARAGE_MODEL));
        garage.reset();
    } else {
        garage->SetParent(&variables);
    }

    alphaBlend = std::make_unique<kxAlphaBlend>(variables);
    utilsHost = std::make_unique<RenderUtilsHost>(camera);
    renderUtils = std::make_unique<kxRenderUtils>(*utilsHost, variables);

    // The set owns the texture (a texture variable that does not copy).
    const std::uint32_t reflectionId = variables.AddVariable(u"RealtimeReflectionTex", 4, true, false);
    variables.SetPointer(reflectionId, device->LoadTexture(REFLECTION_TEXTURE));

    ReadCameraTracks();
    camera.SetAspect(CAMERA_ASPECT);
    ReadLights();
}

// The car definitions in the slots must still exist here, because their decal shaders are visited.
GarageScene::~GarageScene() {
    for (auto& [item, targets] : held) {
        HandBack(targets);
    }
    held.clear();
    // The pooled mirror target is no texture of the garage's to delete.
    if (garage != nullptr && ReflectionTexId() != NO_VARIABLE_ID) {
        garage->SetPointer(ReflectionTexId(), nullptr);
    }
    // The decal shaders stay with their definitions.
    for (const CarDisplaySlot& slot : slots) {
        if (slot.definition == nullptr) {
            continue;
        }
        for (const CarDecal& decal : slot.definition->Decals) {
            for (const CarDecalVariation& variation : decal.Variations) {
                // A shader attached to another set is left alone; one attached to this set would
                // keep a pointer to it after the set is gone.
                if (variation.Shader != nullptr && variation.Shader->parent == &variables) {
                    variation.Shader->SetParent(nullptr);
                }
            }
        }
    }
    // Another object may have become the current one since, so the global is cleared only when it
    // still points to this scene's.
    if (CurrentRenderUtils == renderUtils.get()) {
        CurrentRenderUtils = nullptr;
    }
    // The renderer goes before the lights it lists.
    lighting.reset();
}

// Pairs the model's camera records into tracks with two keys, which MoveCamera travels between.
// Records with the same name apart from the last character, ignoring case, share a track; a second
// record for the same key overwrites the first.
void GarageScene::ReadCameraTracks() {
    if (garage == nullptr) {
        return;
    }
    const MeshData& data = *garage->data;
    for (std::uint32_t i = 0; i < data.cameras.count; ++i) {
        const MeshCamera& record = data.cameras.data[i];
        WString name = record.name;
        std::size_t key = 0;
        if (!name.empty()) {
            // The last character picks the key by parity, 48 being the code of '0', and is then
            // cut off. "Front1" gives key 1 and "Front2" key 0, both of track "Front".
            key = (static_cast<std::int32_t>(name.back()) - 48) % 2 != 0 ? 1 : 0;
            name.pop_back();
        }
        auto track = std::find_if(tracks.begin(), tracks.end(),
                                  [&](const CameraTrack& t) { return EqualsNoCase(t.name, name); });
        if (track == tracks.end()) {
            tracks.emplace_back();
            tracks.back().name = name;
            // Taken again after the insertion, because growing the vector may move its elements.
            track = tracks.end() - 1;
        }
        track->position[key] = record.position;
        track->rotation[key] = RecordRotation(record.rotation);
        track->fov[key] = RecordFov(record.fov);
    }
}

void GarageScene::ReadLights() {
    if (garage == nullptr) {
        return;
    }
    const MeshData& data = *garage->data;
    for (std::uint32_t i = 0; i < data.lights.count; ++i) {
        const MeshLight& record = data.lights.data[i];
        auto light = std::make_unique<kxFastLight>();
        // An unlisted type keeps whatever type a new light starts with.
        switch (record.type) {
            case 0:
                light->SetType(kxFastLight::TYPE_OMNI);
                break;
            case 3:
                light->SetType(kxFastLight::TYPE_SPOT);
                break;
            case 2:
                light->SetType(kxFastLight::TYPE_DIRECTIONAL);
                break;
            default:
                break;
        }
        light->position = record.position;
        light->rotation = RecordRotation(record.rotation);
        light->diffuse = {record.firstColour.x, record.firstColour.y, record.firstColour.z,
                          record.firstColour.w};
        light->specular = {record.secondColour.x, record.secondColour.y, record.secondColour.z,
                           record.secondColour.w};
        // The record holds degrees and the light takes radians: 45 becomes about 0.785.
        light->innerAngle = record.further[0] * PI / 180.0f;
        light->outerAngle = record.further[1] * PI / 180.0f;
        light->zNear = record.further[2];
        light->zFar = record.further[3];
        light->shadowWidth = static_cast<std::int32_t>(record.extra[0]);
        light->shadowHeight = static_cast<std::int32_t>(record.extra[1]);
        light->TurnOn();
        // The renderer gets a plain pointer while the lights vector becomes the owner. Moving the
        // unique_ptr leaves the light at its address, so the pointer stays good, but the renderer
        // has to be destroyed first.
        lighting->Add(light.get());
        light->UpdateView();
        lights.push_back(std::move(light));
    }
}

void GarageScene::OnMenuUpdate(kxGameMenuUpdate& payload) {
    // Several updates may arrive within one frame, and the clock advances on the first: three
    // messages for frame 7 with 0.02 seconds add 0.02, not 0.06.
    if (payload.Frame != lastFrame) {
        clock += payload.DeltaTime;
        lastFrame = payload.Frame;
    }
}

// Between 0 and 1 the camera goes from key 0 to key 1, between 1 and 2 back again. For t = 1.25 it
// starts at key 1 and has the eased value of 0.25 on its way to key 0.
void GarageScene::MoveCamera(const CameraTrack& track, float t) {
    const int from = t < 1.0f ? 0 : 1;
    const int to = 1 - from;
    const float e = SineEase(t < 1.0f ? t : t - 1.0f, true, true);
    camera.Position = Vec3Lerp(track.position[from], track.position[to], e);
    camera.Rotation = QuatSlerp(track.rotation[from], track.rotation[to], e);
    // The eased value is limited here so that the field of view stays between those of the two
    // keys.
    camera.SetFov(track.fov[from] + (track.fov[to] - track.fov[from]) * std::clamp(e, 0.0f, 1.0f));
}

// Returns those buffers that the pools still list as taken. The record is emptied afterwards, so a
// second call finds null pointers and does nothing.
void GarageScene::HandBack(HeldTargets& targets) {
    for (VideoResource* texture : {targets.colour, targets.mirror}) {
        if (texture != nullptr && Pooled(TexturePool(), &TexturePoolRecord::texture, texture)) {
            ReleasePooledBuffer(texture);
        }
    }
    if (targets.depth != nullptr &&
        Pooled(DepthStencilPool(), &DepthStencilPoolRecord::surface, targets.depth)) {
        ReleasePooledBuffer(targets.depth);
    }
    targets = HeldTargets();
}

void GarageScene::HandBackFor(const kxGameMenuItem* item) {
    for (auto entry = held.begin(); entry != held.end();) {
        // Besides this item's own targets, those of items no longer asking are returned. With
        // lastFrame at 10, a request from frame 9 is kept and one from frame 8 is handed back.
        if (entry->first == item || entry->second.frame + 1 < lastFrame) {
            HandBack(entry->second);
            entry = held.erase(entry);
        } else {
            ++entry;
        }
    }
}

// Answers an image request by rendering the scene and putting the colour target into the payload.
// The targets stay in held under the item's address until HandBackFor or the destructor returns
// them, so the menu can draw the picture after this call.
void GarageScene::RenderImage(kxMenuImage& payload) {
    VideoDevice* device = Device();
    if (device == nullptr || lighting == nullptr) {
        return;
    }
    const VarTree& params = payload.Params;
    // Kept in a member because OnRender, reached through the render messages, reads it to choose
    // the car.
    shownSlot = ToInt(params.GetString(u"Index", u"0"));
    const float timeScale = params.Get(u"TimeScale").GetFloat(1.0f);
    const float timeOffset = params.Get(u"TimeOffset").GetFloat(0.0f);
    const WString cameraName = params.GetString(u"Camera", WString());
    const std::int32_t width = ImageSize(params, u"x");
    const std::int32_t height = ImageSize(params, u"y");

    // The picture of this item's last request has been drawn by now.
    HandBackFor(payload.Item);
    if (width <= 0 || height <= 0) {
        return;
    }

    // A full trip there and back takes 2 units: a clock of 3.5 with scale 1 and offset 0 gives
    // 1.5, half-way back.
    const float t = std::fmod(clock * timeScale + timeOffset, 2.0f);
    const CameraTrack* track = nullptr;
    for (const CameraTrack& candidate : tracks) {
        if (EqualsNoCase(candidate.name, cameraName)) {
            track = &candidate;
            break;
        }
    }
    // An unknown or missing camera name falls back to the first track.
    if (track == nullptr && !tracks.empty()) {
        track = &tracks.front();
    }

    // The entry is made before the buffers are requested, so if one of them fails, those already
    // taken are still recorded and returned later.
    HeldTargets& targets = held[payload.Item];
    targets.frame = lastFrame;
    targets.colour = AcquireTextureBuffer(device, RenderTargetDescription(PIXEL_A8R8G8B8, width, height));
    targets.depth = AcquireDepthStencilBuffer(device, {width, height}, PIXEL_D24S8, false, 0, 0);
    targets.mirror = AcquireTextureBuffer(device, RenderTargetDescription(PIXEL_A8R8G8B8, width, height));
    payload.Texture = targets.colour;
    if (targets.colour == nullptr || targets.depth == nullptr || targets.mirror == nullptr) {
        return;
    }
    device->PushRenderTarget(targets.colour, 0);
    device->PushDepthStencil(targets.depth, 0);

    PushShowConfig(*lighting, *device, width, height);

    // Without camera records the camera keeps what it had.
    if (track != nullptr) {
        MoveCamera(*track, t);
    }
    camera.SetViewport(0, 0, width, height);
    camera.Update();

    if (garage != nullptr && ReflectionTexId() == NO_VARIABLE_ID) {
        ReflectionTexId() = garage->AddVariable(u"ReflectionTex", 4, false, false);
    }

    // The mirror: the shown car reflected in the floor, the bottom of the garage's bounds.
    device->PushRenderTarget(targets.mirror, 0);
    // A copy, so that the reflected matrices do not touch the camera used for the main view.
    kxCamera mirrored = camera;
    // With a centre height of 2 and a half extent of 2.5 the floor lies at -0.5, and the plane's
    // last term is 0.5: points with y + 0.5 = 0 are on it.
    const float floor = garage != nullptr ? garage->centre.y - garage->halfExtents.y : 0.0f;
    const d3dx::D3DXPLANE plane = {0.0f, 1.0f, 0.0f, -floor};
    d3dx::D3DXMATRIX reflect;
    d3dx::D3DXMatrixReflect(&reflect, &plane);
    const d3dx::D3DXMATRIX view = ToD3DX(camera.View);
    d3dx::D3DXMATRIX reflected;
    // The reflection stands left of the view, so a point is first mirrored in the world and then
    // taken into camera space.
    d3dx::D3DXMatrixMultiply(&reflected, &reflect, &view);
    std::memcpy(mirrored.View.m, &reflected, sizeof(Matrix44));
    mirrored.UpdateProjection();
    mirrored.ViewProjection = Matrix44Multiply(mirrored.View, mirrored.Projection);
    mirrored.Build(mirrored.View, mirrored.Projection);
    RenderPasses(mirrored, MIRROR_MODE);
    // The mirror must stop being the render target before the garage reads it as a texture in the
    // main view.
    device->PopRenderTarget();
    if (garage != nullptr) {
        garage->SetPointer(ReflectionTexId(), targets.mirror);
    }

    RenderPasses(camera, 0);

    lighting->PopRenderConfig();
    device->PopRenderTarget();
    device->PopDepthStencil();
    if (TheSpriteRenderer != nullptr) {
        TheSpriteRenderer->ApplyClip();
    }
}

void GarageScene::RenderPasses(kxCamera& view, std::uint32_t mode) {
    RenderShowPasses(*this, variables, {worldId, viewId, projId, viewProjId, camPosId}, view, camPosValue,
                     mode);
}

// Runs once for each pass of each view. The mirror view shows the car without the garage, and an
// unusable slot number or an empty slot leaves the garage alone in the picture.
void GarageScene::OnRender(RenderPassContext& payload) {
    VideoDevice* device = Device();
    if (device == nullptr || lighting == nullptr) {
        return;
    }
    lighting->Render(payload);
    const bool mirror = payload.excludedEntity == MIRROR_MODE;
    const auto pass = static_cast<std::uint32_t>(payload.pass);
    if (!mirror && garage != nullptr) {
        garage->Draw(MATRIX44_IDENTITY, pass, payload.techniqueKey);
    }
    if (shownSlot < 0 || shownSlot >= SLOT_COUNT) {
        return;
    }
    const CarDisplaySlot& slot = slots[static_cast<std::size_t>(shownSlot)];
    if (slot.definition == nullptr || slot.instance == nullptr) {
        return;
    }
    // Turned about the vertical, the bottom of the car's bounds on the floor.
    Matrix44 world = MATRIX44_IDENTITY;
    Matrix::PostRotateAxis(world, VEC3_UP, clock * TURN_RATE);
    // The bounds' bottom is the centre less the half size. With a half size of 0.7 and a centre of
    // 0.5 it lies at -0.2, and the lift of 0.2 brings it to 0.
    Matrix44Translate(world, {0.0f, slot.definition->BoxHalfSize.y - slot.definition->BoxCentre.y, 0.0f});
    // A reflection reverses the winding of the triangles, so culling has to be inverted for the
    // mirrored car. It is set back straight after, since the device keeps the state.
    if (mirror) {
        device->SetCullInversion(true);
    }
    MarkBoostNodes(world, pass, payload.techniqueKey, slot.instance.get());
    if (mirror) {
        device->SetCullInversion(false);
    }
    DrawDecals(slot, world, payload);
}

void GarageScene::DrawDecals(const CarDisplaySlot& slot, const Matrix44& world,
                             const RenderPassContext& payload) {
    const auto choose = [&slot](std::size_t, const CarDecal& decal) -> const CarDecalVariation* {
        // The slot's one number is used for every decal of the car, and a decal with too few
        // variations gets none: number 2 with two variations returns null. The sign is tested
        // before the cast to an unsigned type.
        if (slot.decal < 0 || static_cast<std::size_t>(slot.decal) >= decal.Variations.size()) {
            return nullptr;
        }
        return &decal.Variations[static_cast<std::size_t>(slot.decal)];
    };
    const auto draw = [&](const kxCamera&, const CarDecalVariation& variation) {
        // Draws the car's own model again, with the variation's shader in place of its materials'
        // choice of shader.
        slot.instance->DrawPass(world, static_cast<std::uint32_t>(payload.pass), CompatibleDecalTechnique(),
                                variation.Shader.get());
    };
    DrawCarDecals(*slot.definition, world, payload, variables, {decalMatrixId, decalDirId, decalTextureId},
                  decalValues, choose, draw);
}

// Puts a car into a display slot, or returns early and leaves the slot as it was. The model is
// built completely before the slot changes.
void GarageScene::SetCar(CarDefinition* definition, std::int32_t skin, std::int32_t decal,
                         std::int32_t slotIndex, bool lastModel, const std::vector<std::uint32_t>& parts) {
    if (Device() == nullptr) {
        return;
    }
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT) {
        LogPrintf("GarageScene: display slot %d is not 0 to 5", slotIndex);
        return;
    }
    if (definition == nullptr) {
        return;
    }
    CarDisplaySlot& slot = slots[static_cast<std::size_t>(slotIndex)];
    // An identical request ends here, so repeated calls from a menu do not load the model again.
    if (slot.definition == definition && slot.skin == skin && slot.decal == decal &&
        slot.lastModel == lastModel && EqualUIntVectors(slot.parts, parts)) {
        return;
    }
    // Both lists are needed below: the skin number is divided by the count of skins, and the model
    // name is the first or last chassis file. The set of logged definitions keeps the message to
    // one per car.
    if (definition->ChassisFiles.empty() || definition->Skins.empty()) {
        if (unshowableLogged.insert(definition).second) {
            LogPrintf("GarageScene: car %s has no model or no skin to show", definition->Name);
        }
        return;
    }
    const std::int32_t reduced = ShownSkinIndex(*definition, skin);
    std::unique_ptr<Model> model = MakeShownCar(*definition, reduced, lastModel, parts, variables);

    if (const MeshData* data = model->data) {
        // The projectors are stored in the definition, which is shared beyond this scene, so the
        // lock is held while they are added.
        CriticalSectionLock hold(CarDefinitionsLock());
        for (CarDecal& part : definition->Decals) {
            // Projectors made by an earlier call are kept; adding to them would project the decal
            // twice.
            if (!part.Projectors.empty()) {
                continue;
            }
            for (std::uint32_t i = 0; i < data->cameras.count; ++i) {
                const MeshCamera& record = data->cameras.data[i];
                // One decal may match several cameras: a reference "Door" takes both "DoorL" and
                // "DoorR".
                if (!StartsWithNoCase(record.name, part.Reference)) {
                    continue;
                }
                auto projector = std::make_shared<kxCamera>();
                if (record.flag) {
                    projector->flags = static_cast<std::uint8_t>(projector->flags | kxCamera::Ortho);
                }
                projector->Position = record.position;
                projector->Rotation = RecordRotation(record.rotation);
                projector->SetFov(RecordFov(record.fov));
                projector->SetNear(record.thirdVector.x);
                projector->SetFar(record.thirdVector.y);
                // The same field serves as an angle for a perspective projector and as a width for
                // an orthographic one, chosen by the flag above. A value of 2 with an aspect of
                // 0.5 gives a width of 2 and a height of 1.
                projector->OrthoWidth = record.fov;
                projector->OrthoHeight = part.Aspect * record.fov;
                part.Projectors.push_back(std::move(projector));
            }
        }
    }

    slot.instance = std::move(model);
    slot.skin = reduced;
    slot.decal = decal;
    slot.lastModel = lastModel;
    slot.definition = definition;
    slot.parts = parts;
    // The load is no part of the next frame's time.
    Engine.frameTimer.Start();
}

// The pointer is good until ReleaseGarageScene; a call after that builds a new scene with empty
// slots.
GarageScene* TheGarageScene() {
    std::unique_ptr<GarageScene>& scene = SceneHolder();
    if (scene == nullptr) {
        scene = std::make_unique<GarageScene>();
    }
    return scene.get();
}

void ReleaseGarageScene() {
    std::unique_ptr<GarageScene>& scene = SceneHolder();
    if (scene == nullptr) {
        return;
    }
    // Taken out of the menu registry before it is destroyed, since the registry was given its
    // plain address.
    UnregisterMenuFunc(scene.get());
    scene.reset();
}

void RegisterGarageScene() {
    RegisterMenuFuncAs(TheGarageScene(), kxVOXGarageRenderName.name);
}
