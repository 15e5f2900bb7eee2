// kxFastLight's shadow maps: the per-frame and cached world shadow, the directional scene fit and the
// dynamic casters projected into the frame renderer's light texture.

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

constexpr std::int32_t CASTER_MAP_SIZE = 512;
constexpr std::int32_t FIT_SIZE = 2048;
constexpr float CASTER_DISTANCE = 50.0f;
constexpr float CASTER_VIEW_SIZE = 50.0f;
constexpr float CASTER_FAR = 200.0f;
constexpr std::uint32_t FAST_LIGHT_SHADOWS_ADDRESS_CLAMP = 3;
constexpr std::uint32_t ADDRESS_BORDER = 4;
constexpr Colour4 CLEAR_BLACK = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr Colour4 FAST_LIGHT_SHADOWS_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr std::uint8_t CLEAR_ALL = CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL;

VideoDevice* FastLightShadowsDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

std::uint32_t GenShadowKey() {
    static const std::uint32_t key = CrcOfWideString(u"GenShadow");
    return key;
}

std::uint32_t GenShadowDiffKey() {
    static const std::uint32_t key = CrcOfWideString(u"GenShadow_Diff");
    return key;
}

std::uint32_t RenderPosKey() {
    static const std::uint32_t key = CrcOfWideString(u"RenderPos");
    return key;
}

// Both draw lists in address order without repeats.
void SortDrawLists(kxVisibleSet& set) {
    for (std::vector<MessageHandler*>* list : {&set.VisibleList, &set.RenderList}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
}

void RenderWorldPasses(GameWorld& world, kxCamera& camera, std::int32_t first, std::int32_t count,
                       std::uint32_t technique, kxVisibleSet& set) {
    for (std::int32_t pass = first; pass < first + count; ++pass) {
        RenderPassContext payload = RenderPassContext::ForPass(&camera, pass);
        payload.techniqueKey = technique;
        world.RenderScene(payload, set);
    }
}

void SetPointClamp(VideoResource* texture) {
    if (texture != nullptr) {
        texture->SetFilter(false, 0);
        texture->SetAddressU(FAST_LIGHT_SHADOWS_ADDRESS_CLAMP);
        texture->SetAddressV(FAST_LIGHT_SHADOWS_ADDRESS_CLAMP);
    }
}

// Whether the entity answers visible for the camera.
bool VisibleFor(MessageHandler* entity, kxCamera* camera, kxRacingScene* scene) {
    kxVisTest test;
    test.camera = camera;
    test.passes = {32, 0};
    test.visible = 0;
    test.render = 1;
    test.occlusionScene = scene;
    entity->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    return test.visible != 0;
}

ShaderVarSet* FrameScope(WorldGame* game) {
    if (game != nullptr && game->worldShaderScope != nullptr) {
        return game->worldShaderScope;
    }
    return WorldShaderScope;
}

} // namespace

kxComputeShadow::kxComputeShadow() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxComputeShadowName);
}

GameWorld* kxFastLight::DrawnWorld() const {
    return game != nullptr ? dynamic_cast<GameWorld*>(game->currentWorld) : nullptr;
}

VideoResource* kxFastLight::GetShadowTexture() {
    if (shadowMode == 1) {
        return cachedShadow.get();
    }
    VideoDevice* device = FastLightShadowsDevice();
    GameWorld* world = DrawnWorld();
    if (shadowMode != 2 || device == nullptr || world == nullptr) {
        return nullptr;
    }
    world->CollectVisible(&camera, {0, 2}, 0, visibleSet);
    VideoResource* map =
        AcquireTextureBuffer(device, RenderTargetDescription(PIXEL_R32F, shadowWidth, shadowHeight));
    VideoResource* depth =
        AcquireDepthStencilBuffer(device, {shadowWidth, shadowHeight}, PIXEL_D24S8, false, 0, 0);
    if (map != nullptr && depth != nullptr) {
        device->PushRenderTarget(map, 0);
        device->PushDepthStencil(depth, 0);
        RenderDynamicShadow();
        device->PopDepthStencil();
        device->PopRenderTarget();
    }
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(map);
    return map;
}

void kxFastLight::RenderDynamicShadow() {
    VideoDevice* device = FastLightShadowsDevice();
    GameWorld* world = DrawnWorld();
    if (device == nullptr || world == nullptr) {
        return;
    }
    LogDebug("Rendering dynamic shadow");
    device->Clear(CLEAR_ALL, CLEAR_BLACK, 1.0f, 0);
    RenderWorldPasses(*world, camera, 0, 2, GenShadowKey(), visibleSet);
}

void kxFastLight::BuildCachedShadow() {
    VideoDevice* device = FastLightShadowsDevice();
    if (device == nullptr || DrawnWorld() == nullptr) {
        return;
    }
    TextureDesc description = RenderTargetDescription(PIXEL_R32F, shadowWidth, shadowHeight);
    description.renderTarget = 0;
    cachedShadow.reset(device->CreateTexture(description));
    if (cachedShadow == nullptr) {
        LogError("kxFastLight: no %dx%d cached shadow", shadowWidth, shadowHeight);
        return;
    }
    cachedShadow->SetName(u"CachedShadow");
    SetPointClamp(cachedShadow.get());
    device->BeginScene();
    if (fitted == 0) {
        fitted = 1;
        ShadowCalc();
    }
    RenderStaticShadow();
    device->EndScene();
}

void kxFastLight::RenderStaticShadow() {
    VideoDevice* device = FastLightShadowsDevice();
    GameWorld* world = DrawnWorld();
    if (device == nullptr || world == nullptr) {
        return;
    }
    LogDebug("Rendering static shadow");
    static const std::vector<MessageHandler*> none;
    const std::vector<MessageHandler*>& statics =
        world->racingScene != nullptr ? world->racingScene->StaticOccludees : none;
    world->CollectVisibleOfList(&camera, {0, 2}, visibleSet, statics, true);
    SortDrawLists(visibleSet);
    VideoResource* map =
        AcquireTextureBuffer(device, RenderTargetDescription(PIXEL_R32F, shadowWidth, shadowHeight));
    VideoResource* depth =
        AcquireDepthStencilBuffer(device, {shadowWidth, shadowHeight}, PIXEL_D24S8, false, 0, 0);
    if (map != nullptr && depth != nullptr) {
        device->PushRenderTarget(map, 0);
        device->PushDepthStencil(depth, 0);
        device->Clear(CLEAR_ALL, CLEAR_BLACK, 1.0f, 0);
        RenderWorldPasses(*world, camera, 0, 2, GenShadowKey(), visibleSet);
        device->PopDepthStencil();
        device->PopRenderTarget();
        std::vector<float> texels(static_cast<std::size_t>(shadowWidth) *
                                  static_cast<std::size_t>(shadowHeight));
        if (device->ReadPixels(map, texels.data(),
                               static_cast<std::uint32_t>(texels.size() * sizeof(float))) &&
            cachedShadow != nullptr) {
            const IntRect whole = {0, 0, shadowWidth, shadowHeight};
            cachedShadow->WritePixels(whole, 0, {texels.data(), shadowWidth * 4}, PIXEL_R32F);
        }
    }
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(map);
}

void kxFastLight::ShadowCalc() {
    VideoDevice* device = FastLightShadowsDevice();
    GameWorld* world = DrawnWorld();
    if (positional != 0 || device == nullptr || world == nullptr) {
        return;
    }
    HiResTimer timer;
    timer.Start();
    static const std::vector<MessageHandler*> none;
    const std::vector<MessageHandler*>& statics =
        world->racingScene != nullptr ? world->racingScene->StaticOccludees : none;
    world->CollectVisibleOfList(&camera, {0, 2}, visibleSet, statics, true);
    SortDrawLists(visibleSet);

    std::unique_ptr<VideoResource> depth(
        device->CreateDepthStencil({FIT_SIZE, FIT_SIZE}, PIXEL_D32, false, nullptr, 0, 0));
    std::unique_ptr<VideoResource> positions(
        device->CreateTexture(RenderTargetDescription(PIXEL_A16B16G16R16F, FIT_SIZE, FIT_SIZE)));
    std::unique_ptr<ShaderInstance> minMax(device->LoadShader(u"kxMinMax2x.KXS", VarTree()));
    if (depth == nullptr || positions == nullptr || minMax == nullptr) {
        LogError("kxFastLight: the scene fit has no targets, the view stays");
        return;
    }
    SetPointClamp(positions.get());
    // Its quads are the sprite renderer's: the batch transform comes from its variables.
    if (TheSpriteRenderer != nullptr) {
        minMax->SetParent(TheSpriteRenderer);
    }
    // Textures the shader points at without owning them.
    const std::uint32_t minId = minMax->AddVariable(u"MinTex", SHADER_VAR_TEXTURE, false, true);
    const std::uint32_t maxId = minMax->AddVariable(u"MaxTex", SHADER_VAR_TEXTURE, false, true);
    const std::uint32_t invSizeId = minMax->AddVariable(u"InvTexSize", 1, false, false);

    device->PushRenderTarget(positions.get(), 0);
    device->SetRenderTarget(nullptr, 1);
    device->PushDepthStencil(depth.get(), 0);
    device->Clear(CLEAR_ALL, CLEAR_BLACK, 1.0f, 0);
    RenderWorldPasses(*world, camera, 0, 1, RenderPosKey(), visibleSet);

    std::unique_ptr<VideoResource> previousMin;
    std::unique_ptr<VideoResource> previousMax;
    float invSize[2] = {};
    for (std::int32_t size = FIT_SIZE / 2; size >= 1; size /= 2) {
        std::unique_ptr<VideoResource> nextMin(
            device->CreateTexture(RenderTargetDescription(PIXEL_A32B32G32R32F, size, size)));
        std::unique_ptr<VideoResource> nextMax(
            device->CreateTexture(RenderTargetDescription(PIXEL_A32B32G32R32F, size, size)));
        SetPointClamp(nextMin.get());
        SetPointClamp(nextMax.get());
        device->SetRenderTarget(nextMin.get(), 0);
        device->SetRenderTarget(nextMax.get(), 1);
        minMax->SetPointer(minId, previousMin != nullptr ? previousMin.get() : positions.get());
        minMax->SetPointer(maxId, previousMax != nullptr ? previousMax.get() : positions.get());
        invSize[0] = invSize[1] = 2.0f / static_cast<float>(size);
        minMax->SetData(invSizeId, invSize, sizeof invSize);
        if (TheSpriteRenderer != nullptr) {
            // Texture coordinates 0 to 1 over the whole target, each pixel reading at its own centre:
            // without a texture the source is in units of one, less the sprite renderer's half texel.
            const Vec2 extent = TheSpriteRenderer->ViewportExtent();
            const float half = 0.5f / static_cast<float>(size);
            TheSpriteRenderer->DrawSprite(nullptr, {half - 0.5f, half - 0.5f, half + 0.5f, half + 0.5f},
                                          {0.0f, 0.0f, extent.x, extent.y}, FAST_LIGHT_SHADOWS_WHITE,
                                          minMax.get());
        }
        previousMin = std::move(nextMin);
        previousMax = std::move(nextMax);
    }
    device->SetRenderTarget(nullptr, 1);
    device->PopRenderTarget();
    device->PopDepthStencil();

    float low[4] = {};
    float high[4] = {};
    if (previousMin != nullptr) {
        device->ReadPixels(previousMin.get(), low, sizeof low);
    }
    if (previousMax != nullptr) {
        device->ReadPixels(previousMax.get(), high, sizeof high);
    }
    const Vec3 minimum = {low[0], low[1], low[2]};
    const Vec3 maximum = {high[0], high[1], high[2]};
    LogPrintf("Min = %.2f, %.2f, %.2f", minimum.x, minimum.y, minimum.z);
    LogPrintf("Max = %.2f, %.2f, %.2f", maximum.x, maximum.y, maximum.z);
    sceneMinimum = minimum;
    sceneMaximum = maximum;
    LogPrintf("ShadowCalc took %.2fms", timer.Elapsed() * 1000.0f);
    ApplySceneFit(minimum, maximum);
}

void kxFastLight::ApplySceneFit(const Vec3& minimum, const Vec3& maximum) {
    const Vec3 centre = Vec3Scale(Vec3Add(minimum, maximum), 0.5f);
    const Vec3 extent = Vec3Sub(maximum, centre);
    if (extent.x <= 0.0f || extent.y <= 0.0f || extent.z <= 0.0f) {
        LogPrintf("ShadowCalc found an empty view, the light keeps its view");
        return;
    }
    orthoWidth = 2.0f * extent.x;
    orthoHeight = 2.0f * extent.y;
    zNear = 0.0f;
    zFar = 2.0f * extent.z;
    const Vec3 viewPoint = {centre.x, centre.y, centre.z - extent.z};
    position = Matrix44TransformCoord(InvertRigidTransform(camera.View), viewPoint);
    UpdateView();
}

void kxFastLight::RenderDynamicCasters() {
    kxFastLighting* renderer = nullptr;
    if (game != nullptr && game->scene != nullptr) {
        renderer = dynamic_cast<kxFastLighting*>(game->scene->FindByClass(kxFastLightingName.id));
    }
    if (renderer == nullptr) {
        castersDrawn = 0;
        return;
    }
    RenderDynamicCasters(*renderer);
}

void kxFastLight::RenderDynamicCasters(kxFastLighting& renderer) {
    if (dynamicShadows == 0) {
        return;
    }
    castersDrawn = 0;
    VideoDevice* device = FastLightShadowsDevice();
    kxCamera* mainCamera = game != nullptr ? game->MainCamera() : nullptr;
    VideoResource* lightTexture = renderer.buffers[kxFastLighting::BUFFER_LIGHT];
    if (device == nullptr || mainCamera == nullptr || lightTexture == nullptr) {
        return;
    }
    VideoResource* map = AcquireTextureBuffer(
        device, RenderTargetDescription(PIXEL_A16B16G16R16F, CASTER_MAP_SIZE, CASTER_MAP_SIZE));
    VideoResource* depth =
        AcquireDepthStencilBuffer(device, {CASTER_MAP_SIZE, CASTER_MAP_SIZE}, PIXEL_D24S8, false, 0, 0);
    kxRacingScene* scene = game->racingScene;
    // By index: a caster's answer may change the renderer's list.
    for (std::size_t i = 0; i < renderer.shadowCasters.size() && map != nullptr && depth != nullptr; ++i) {
        MessageHandler* caster = renderer.shadowCasters[i];
        if (caster == nullptr) {
            continue;
        }
        kxComputeShadow payload;
        payload.light = this;
        caster->HandleMessage(kxComputeShadowName.id, &payload, sizeof payload, 0);
        if (payload.casts == 0 || !VisibleFor(caster, mainCamera, scene)) {
            continue;
        }
        if (positional != 0) {
            if (volume != VOLUME_CONE || !VisibleFor(caster, &camera, scene)) {
                continue;
            }
        }
        if (castersDrawn == 0) {
            castersDrawn = 1;
            device->PushRenderTarget(lightTexture, 0);
            device->Clear(CLEAR_COLOUR, FAST_LIGHT_SHADOWS_WHITE, 1.0f, 0);
        }
        RenderCasterShadow(renderer, caster, payload, map, depth);
    }
    if (castersDrawn == 1) {
        device->PopRenderTarget();
    }
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(map);
}

kxCamera kxFastLight::CasterCamera(const Vec3& casterCentre) const {
    if (!camera.IsOrtho()) {
        return camera;
    }
    kxCamera caster;
    caster.flags |= kxCamera::Ortho;
    caster.OrthoWidth = CASTER_VIEW_SIZE;
    caster.OrthoHeight = CASTER_VIEW_SIZE;
    caster.SetNear(0.0f);
    caster.SetFar(CASTER_FAR);
    caster.SetAspect(1.0f);
    caster.Rotation = rotation;
    const Matrix34 axes = QuatToMatrix34(QuatConjugate(rotation));
    const Vec3 direction = {axes.At(2, 0), axes.At(2, 1), axes.At(2, 2)};
    caster.Position = Vec3Add(casterCentre, Vec3Scale(direction, CASTER_DISTANCE));
    caster.Update();
    return caster;
}

void kxFastLight::RenderCasterShadow(kxFastLighting& renderer, MessageHandler* caster,
                                     kxComputeShadow& payload, VideoResource* map, VideoResource* depth) {
    VideoDevice* device = FastLightShadowsDevice();
    if (device == nullptr || caster == nullptr || map == nullptr) {
        return;
    }
    device->PushRenderTarget(map, 0);
    device->PushDepthStencil(depth, 0);
    device->Clear(CLEAR_ALL, CLEAR_BLACK, 1.0f, 0);
    kxCamera casterCamera = CasterCamera(payload.centre);
    ShaderVarSet* scope = FrameScope(game);
    const Matrix44 view = Matrix44Transpose(casterCamera.View);
    const Matrix44 projection = Matrix44Transpose(casterCamera.Projection);
    const Matrix44 viewProjection =
        Matrix44Transpose(Matrix44Multiply(casterCamera.View, casterCamera.Projection));
    if (scope != nullptr) {
        scope->PushMatrix(ViewVarId, &view);
        scope->PushMatrix(ProjVarId, &projection);
        scope->PushMatrix(ViewProjVarId, &viewProjection);
        scope->PushData(CamPosVarId, &casterCamera.Position, sizeof(Vec3));
    }
    for (std::int32_t pass = 0; pass < 2; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&casterCamera, pass);
        context.techniqueKey = GenShadowDiffKey();
        caster->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    if (scope != nullptr) {
        scope->PopValue(ViewVarId);
        scope->PopValue(ProjVarId);
        scope->PopValue(ViewProjVarId);
        scope->PopValue(CamPosVarId);
    }
    device->PopDepthStencil();
    device->PopRenderTarget();

    map->SetFilter(true, 0xFFFFFFFFu);
    map->SetAddressU(ADDRESS_BORDER);
    map->SetAddressV(ADDRESS_BORDER);
    map->SetAddressW(ADDRESS_BORDER);
    if (casterShader == nullptr) {
        return;
    }
    casterCamera.GetShadowTextureMatrix(casterMatrix, CASTER_MAP_SIZE, CASTER_MAP_SIZE, 1.0f, 0.0f);
    casterPosition = casterCamera.Position;
    casterShader->SetMatrix(shadowMatrixId, &casterMatrix);
    casterShader->SetData(shadowPosId, &casterPosition, sizeof casterPosition);
    casterShader->SetPointer(shadowId, map);
    // Into the bound light texture, over the whole frame.
    renderer.DrawFullScreenQuad(casterShader, 0);
    // The variable would own what it names: the pooled map stays the pool's.
    casterShader->SetPointer(shadowId, nullptr);
}
