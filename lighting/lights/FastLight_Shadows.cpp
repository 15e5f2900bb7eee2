// kxFastLight's shadow maps: the per-frame and cached world shadow, the directional scene fit and the
// dynamic casters projected into the frame renderer's light texture.

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/d3dx9/D3DX9Math.h"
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
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Renders the scene from a light's camera into shadow maps for later lighting passes. World
// shadows come either from a pooled map redrawn on request or from a stored texture of static
// objects; building that texture first fits a directional light's view to its contents, once.
// Moving casters each get a small pooled map, and when all are drawn they are projected in turn
// onto the light texture, within a screen rectangle computed on the CPU. The world paths share the
// light's camera and visibleSet, so visibility must be collected again after the camera moves and
// before rendering.
constexpr std::int32_t CASTER_MAP_SIZE = 512;
// Must stay a power of two: ShadowCalc halves it down to a single pixel (2048, 1024, ... 1), and
// an odd size on the way would round down in the integer division and no longer be an exact half.
constexpr std::int32_t FIT_SIZE = 2048;
// Together these give an orthographic caster camera a box 50 by 50 units wide and 200 deep,
// standing 50 units from the caster's centre. With 512 texels across, one texel covers 50 / 512,
// or about 0.098 units.
constexpr float CASTER_DISTANCE = 50.0f;
constexpr float CASTER_VIEW_SIZE = 50.0f;
constexpr float CASTER_FAR = 200.0f;
constexpr std::uint32_t SHADOWS_ADDRESS_CLAMP = 3;
constexpr std::uint32_t ADDRESS_BORDER = 4;
constexpr Colour4 CLEAR_BLACK = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr Colour4 SHADOWS_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr std::uint8_t CLEAR_ALL = CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL;

VideoDevice* ShadowsDevice() {
    // The cast is unchecked, but a null Engine.video stays null through it, which is why the
    // callers test the result before using it.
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
    // std::unique removes only neighbouring repeats, so the sort has to come first. Without this
    // step an object collected twice would also be handed to the renderer twice. The order follows
    // addresses and so can differ between runs.
    for (std::vector<MessageHandler*>* list : {&set.VisibleList, &set.RenderList}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
}

void RenderWorldPasses(GameWorld& world, kxCamera& camera, std::int32_t first, std::int32_t count,
                       std::uint32_t technique, kxVisibleSet& set) {
    // Covers the half-open range from first to first + count: a call with 0 and 2 renders passes 0
    // and 1. The context is rebuilt for each pass, so the technique key has to be set inside the
    // loop.
    for (std::int32_t pass = first; pass < first + count; ++pass) {
        RenderPassContext payload = RenderPassContext::ForPass(&camera, pass);
        payload.techniqueKey = technique;
        world.RenderScene(payload, set);
    }
}

void SetPointClamp(VideoResource* texture) {
    if (texture != nullptr) {
        texture->SetFilter(false, 0);
        texture->SetAddressU(SHADOWS_ADDRESS_CLAMP);
        texture->SetAddressV(SHADOWS_ADDRESS_CLAMP);
    }
}

// Whether the entity answers visible for the camera.
bool VisibleFor(MessageHandler* entity, kxCamera* camera, kxRacingScene* scene) {
    kxVisTest test;
    test.camera = camera;
    test.passes = {32, 0};
    // Cleared before the message is sent, so an entity that has no handler for it, or leaves the
    // field alone, counts as not visible.
    test.visible = 0;
    test.render = 1;
    test.occlusionScene = scene;
    entity->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    return test.visible != 0;
}

ShaderVarSet* FrameScope(WorldGame* game) {
    // The game's own variable scope wins over the global one. The result may still be null, and
    // RenderCasterMap then draws without pushing any camera variables.
    if (game != nullptr && game->worldShaderScope != nullptr) {
        return game->worldShaderScope;
    }
    return WorldShaderScope;
}

// Clip-space and world points of the screen rectangle's clipping.
struct Point4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// Treats the point as a row vector multiplied from the left, so translation sits in row 3: a point
// with w = 1 gains At(3, 0) in x. Matrices stored for shaders are transposed and must be turned
// back before they are passed here.
Point4 Transform(const Point4& p, const Matrix44& m) {
    Point4 out;
    out.x = p.x * m.At(0, 0) + p.y * m.At(1, 0) + p.z * m.At(2, 0) + p.w * m.At(3, 0);
    out.y = p.x * m.At(0, 1) + p.y * m.At(1, 1) + p.z * m.At(2, 1) + p.w * m.At(3, 1);
    out.z = p.x * m.At(0, 2) + p.y * m.At(1, 2) + p.z * m.At(2, 2) + p.w * m.At(3, 2);
    out.w = p.x * m.At(0, 3) + p.y * m.At(1, 3) + p.z * m.At(2, 3) + p.w * m.At(3, 3);
    return out;
}

bool Invert(const Matrix44& m, Matrix44& out) {
    d3dx::D3DXMATRIX in(m.m);
    d3dx::D3DXMATRIX result;
    // D3DX returns null for a matrix that has no inverse. In that case out is left untouched, and
    // the caller must not read it.
    if (d3dx::D3DXMatrixInverse(&result, nullptr, &in) == nullptr) {
        return false;
    }
    std::memcpy(out.m, &result, sizeof out.m);
    return true;
}

// The part of a convex polygon in clip space inside the view volume (-w <= x, y <= w, 0 <= z <= w).
std::vector<Point4> ClipToView(std::vector<Point4> polygon) {
    using Plane = float (*)(const Point4&);
    static const Plane planes[] = {
        [](const Point4& p) { return p.w + p.x; }, [](const Point4& p) { return p.w - p.x; },
        [](const Point4& p) { return p.w + p.y; }, [](const Point4& p) { return p.w - p.y; },
        [](const Point4& p) { return p.z; },       [](const Point4& p) { return p.w - p.z; }};
    std::vector<Point4> next;
    // Cuts the polygon by one plane at a time, each pass taking the previous pass's output.
    // Working before the divide by w lets an edge run from in front of the camera to behind it
    // without flipping over.
    for (Plane plane : planes) {
        next.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const Point4& a = polygon[i];
            const Point4& b = polygon[(i + 1) % polygon.size()];
            const float da = plane(a);
            const float db = plane(b);
            if (da >= 0.0f) {
                next.push_back(a);
            }
            if ((da >= 0.0f) != (db >= 0.0f)) {
                // Reached only when the two distances lie on different sides, so the divisor
                // cannot be zero. With da = 3 and db = -1, t is 3 / 4 and the new point lies three
                // quarters of the way from a to b.
                const float t = da / (da - db);
                next.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                                a.w + (b.w - a.w) * t});
            }
        }
        polygon.swap(next);
        if (polygon.empty()) {
            break;
        }
    }
    return polygon;
}

} // namespace

// Finds the pixels a caster's map can reach by projecting the caster camera's enlarged box onto
// the screen and taking the bounds of what remains after clipping. A false result means nothing
// needs drawing. Where the bounds cannot be worked out, it returns true with the whole target in
// rect, so a shadow costs more pixels instead of being cut off.
bool CasterShadowRect(const Matrix44& inverseViewProjection, const kxCamera& caster, std::int32_t width,
                      std::int32_t height, IntRect& rect) {
    rect = {0, 0, width, height};
    if (width <= 0 || height <= 0) {
        return false;
    }
    // The incoming matrix is laid out for shaders; transposing it restores the row-vector form
    // that Transform and Invert work with here.
    const Matrix44 toWorld = Matrix44Transpose(inverseViewProjection);
    Matrix44 toClip;
    Matrix44 casterToWorld;
    if (!caster.IsOrtho() || !Invert(toWorld, toClip) || !Invert(caster.View, casterToWorld)) {
        return true;
    }
    // The view volume's corners as the light pass rebuilds positions: on each corner ray from the
    // near plane's point to the far plane's.
    std::array<Vec3, 8> corners;
    float longestRay = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float x = (i & 1) != 0 ? 1.0f : -1.0f;
        const float y = (i & 2) != 0 ? 1.0f : -1.0f;
        const Point4 nearPoint = Transform({x, y, 0.0f, 1.0f}, toWorld);
        const Point4 farPoint = Transform({x, y, 1.0f, 1.0f}, toWorld);
        // A corner with w at or below zero has no usable position after the divide, so the full
        // rectangle set at the top is kept.
        if (nearPoint.w <= 0.0f || farPoint.w <= 0.0f) {
            return true;
        }
        corners[2 * i] = {nearPoint.x / nearPoint.w, nearPoint.y / nearPoint.w, nearPoint.z / nearPoint.w};
        corners[2 * i + 1] = {farPoint.x / farPoint.w, farPoint.y / farPoint.w, farPoint.z / farPoint.w};
        longestRay = std::max(longestRay, Vec3::Length(Vec3Sub(corners[2 * i + 1], corners[2 * i])));
    }
    // The caster shader moves a position off its surface by its decoded normal (at most sqrt(3) long)
    // times 0.1 plus the depth error at that distance; the filtered map reaches a texel past its edge.
    const float texel = std::max(caster.OrthoWidth, caster.OrthoHeight) / static_cast<float>(CASTER_MAP_SIZE);
    // The box grows by this much on every side so that offset positions and filtering at the map's
    // edge stay inside it. For a 50-unit view and a longest ray of 1000 units it is 1.732 * (0.1 +
    // 0.5) + 2 * 0.098, about 1.23 units.
    const float margin = 1.7320508f * (0.1f + 0.0005f * longestRay) + 2.0f * texel;
    // The box in the caster camera's view space: its map's footprint, from its near plane on to past
    // the whole view volume.
    float far = caster.Near;
    for (const Vec3& corner : corners) {
        far = std::max(far, Matrix44TransformCoord(caster.View, corner).z);
    }
    const float halfWidth = caster.OrthoWidth * 0.5f + margin;
    const float halfHeight = caster.OrthoHeight * 0.5f + margin;
    const float zMin = caster.Near - margin;
    const float zMax = far + margin;
    std::array<Point4, 8> box;
    for (int i = 0; i < 8; ++i) {
        // Bit 0 of the index picks the x side, bit 1 the y side and bit 2 the depth, so corner 5
        // is right, low and far. The face table below relies on this numbering.
        const Point4 local = {(i & 1) != 0 ? halfWidth : -halfWidth, (i & 2) != 0 ? halfHeight : -halfHeight,
                              (i & 4) != 0 ? zMax : zMin, 1.0f};
        box[static_cast<std::size_t>(i)] = Transform(Transform(local, casterToWorld), toClip);
    }
    // Each row walks around the edge of one face. The clipper joins neighbouring entries, so
    // swapping two of them would make a crossed polygon and wrong bounds.
    static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    // Clipped points lie between -1 and 1, so these starting values lose to the first point
    // included. If none is, left stays greater than right, and that is how the empty case is
    // recognised below.
    float left = 2.0f;
    float right = -2.0f;
    float bottom = 2.0f;
    float top = -2.0f;
    auto include = [&](float x, float y) {
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    };
    for (const auto& face : faces) {
        std::vector<Point4> polygon;
        for (int corner : face) {
            polygon.push_back(box[static_cast<std::size_t>(corner)]);
        }
        for (const Point4& p : ClipToView(std::move(polygon))) {
            if (p.w > 0.0f) {
                include(p.x / p.w, p.y / p.w);
            }
        }
    }
    // Corners of the view volume inside the box.
    for (int i = 0; i < 8; ++i) {
        // Needed when the view volume lies partly or wholly within the box: the faces may then
        // miss the screen altogether although every pixel is affected. The index matches the way
        // corners was filled, with bit 0 for near or far, bit 1 for x and bit 2 for y.
        const Vec3 local = Matrix44TransformCoord(caster.View, corners[static_cast<std::size_t>(i)]);
        if (std::fabs(local.x) <= halfWidth && std::fabs(local.y) <= halfHeight && local.z >= zMin &&
            local.z <= zMax) {
            include((i & 2) != 0 ? 1.0f : -1.0f, (i & 4) != 0 ? 1.0f : -1.0f);
        }
    }
    if (left > right || bottom > top) {
        return false;
    }
    // Texture coordinates as the shader takes them (v downwards), a pixel wider on each side.
    const auto toPixel = [](float t, std::int32_t size) { return t * static_cast<float>(size); };
    // For a 1280-pixel width, left = -0.5 becomes 0.25 * 1280 = 320 and then 319, while right =
    // 0.5 becomes 960 and then 961. Since v runs downwards, the upper bound in clip space yields
    // the rectangle's top. The limits keep the widened result inside the target.
    rect.left = std::max(0, static_cast<std::int32_t>(std::floor(toPixel(left * 0.5f + 0.5f, width))) - 1);
    rect.right =
        std::min(width, static_cast<std::int32_t>(std::ceil(toPixel(right * 0.5f + 0.5f, width))) + 1);
    rect.top = std::max(0, static_cast<std::int32_t>(std::floor(toPixel(0.5f - top * 0.5f, height))) - 1);
    rect.bottom =
        std::min(height, static_cast<std::int32_t>(std::ceil(toPixel(0.5f - bottom * 0.5f, height))) + 1);
    return rect.left < rect.right && rect.top < rect.bottom;
}

kxComputeShadow::kxComputeShadow() {
    // One flag shared by all instances, so constructing a payload for each caster does not
    // register the name again.
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxComputeShadowName);
}

GameWorld* kxFastLight::DrawnWorld() const {
    // The dynamic_cast also gives null when the current world is of another type, so callers need
    // just one test.
    return game != nullptr ? dynamic_cast<GameWorld*>(game->currentWorld) : nullptr;
}

// Mode 1 hands out the stored texture, which is null until BuildCachedShadow has made it. Mode 2
// collects what the light sees and redraws a pooled map. Any other mode gives null.
VideoResource* kxFastLight::GetShadowTexture() {
    if (shadowMode == 1) {
        return cachedShadow.get();
    }
    VideoDevice* device = ShadowsDevice();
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
    // Both surfaces go back to the pool before the map is returned. The caller does not own the
    // map and has to use it before a later request for a buffer of this kind can be given the same
    // one.
    ReleasePooledBuffer(depth);
    ReleasePooledBuffer(map);
    return map;
}

void kxFastLight::RenderDynamicShadow() {
    VideoDevice* device = ShadowsDevice();
    GameWorld* world = DrawnWorld();
    if (device == nullptr || world == nullptr) {
        return;
    }
    LogDebug("Rendering dynamic shadow");
    // Clears and draws into whatever target is bound, using the visibleSet already collected.
    // GetShadowTexture does both steps first.
    device->Clear(CLEAR_ALL, CLEAR_BLACK, 1.0f, 0);
    RenderWorldPasses(*world, camera, 0, 2, GenShadowKey(), visibleSet);
}

void kxFastLight::BuildCachedShadow() {
    VideoDevice* device = ShadowsDevice();
    if (device == nullptr || DrawnWorld() == nullptr) {
        return;
    }
    TextureDesc description = RenderTargetDescription(PIXEL_R32F, shadowWidth, shadowHeight);
    // The stored texture is not a render target. RenderStaticShadow draws into a pooled target and
    // copies the pixels across through system memory.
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
        // Set before the fit runs, so a fit that fails is not tried again by a later build. The
        // fit must come before RenderStaticShadow because it may move and resize the camera the
        // map is drawn with.
        fitted = 1;
        ShadowCalc();
    }
    RenderStaticShadow();
    device->EndScene();
}

void kxFastLight::RenderStaticShadow() {
    VideoDevice* device = ShadowsDevice();
    GameWorld* world = DrawnWorld();
    if (device == nullptr || world == nullptr) {
        return;
    }
    LogDebug("Rendering static shadow");
    static const std::vector<MessageHandler*> none;
    const std::vector<MessageHandler*>& statics =
        world->racingScene != nullptr ? world->racingScene->StaticOccludees : none;
    // Collected afresh even though ShadowCalc gathered the same list, since the fit may have
    // changed the camera in between.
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
        // One float per R32F texel, tightly packed, so the row pitch passed below is shadowWidth *
        // 4 bytes: 4096 for a map 1024 texels wide.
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

// Measures what the directional light sees. It renders positions into a large texture, halves that
// repeatedly while keeping the minimum and maximum, reads back the last pixel of each chain and
// passes both to ApplySceneFit. Positional lights return at once and keep their view.
void kxFastLight::ShadowCalc() {
    VideoDevice* device = ShadowsDevice();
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
    // Eleven steps, from 1024 down to 1. Each level is rendered from the one before it, and the
    // first step reads the position texture for both the minimum and the maximum.
    for (std::int32_t size = FIT_SIZE / 2; size >= 1; size /= 2) {
        std::unique_ptr<VideoResource> nextMin(
            device->CreateTexture(RenderTargetDescription(PIXEL_A32B32G32R32F, size, size)));
        std::unique_ptr<VideoResource> nextMax(
            device->CreateTexture(RenderTargetDescription(PIXEL_A32B32G32R32F, size, size)));
        SetPointClamp(nextMin.get());
        SetPointClamp(nextMax.get());
        // The new level replaces the previous one as target before the previous one is set as a
        // texture, so no surface is read while it is still bound for writing.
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
                                          {0.0f, 0.0f, extent.x, extent.y}, SHADOWS_WHITE, minMax.get());
        }
        // Taking over the new level frees the one before it, so no more than two levels of each
        // chain exist at a time.
        previousMin = std::move(nextMin);
        previousMax = std::move(nextMax);
    }
    // Slot 1 was bound directly and not pushed, so it has to be emptied by hand; the pops restore
    // only what was pushed.
    device->SetRenderTarget(nullptr, 1);
    device->PopRenderTarget();
    device->PopDepthStencil();

    // Four floats match the single A32B32G32R32F pixel at the end of each chain. If neither is
    // read back, both stay zero, and ApplySceneFit treats the box as empty and keeps the view.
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

// Takes a box in the light's current view space and makes the orthographic view enclose it
// exactly. For (-40, -30, 10) to (60, 50, 210) the centre is (10, 10, 110) and the half size (50,
// 40, 100), giving a width of 100, a height of 80 and a depth range of 0 to 200. A box that is
// flat along any axis is refused.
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
    // The middle of the box's near side, (10, 10, 10) in that example, so depth 0 falls where the
    // contents begin.
    const Vec3 viewPoint = {centre.x, centre.y, centre.z - extent.z};
    // The point is expressed in the old view, so it must be taken to world space with the old
    // matrix before UpdateView runs.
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
    VideoDevice* device = ShadowsDevice();
    kxCamera* mainCamera = game != nullptr ? game->MainCamera() : nullptr;
    VideoResource* lightTexture = renderer.buffers[kxFastLighting::BUFFER_LIGHT];
    if (device == nullptr || mainCamera == nullptr || lightTexture == nullptr) {
        return;
    }
    const TextureDesc mapDescription =
        RenderTargetDescription(PIXEL_A16B16G16R16F, CASTER_MAP_SIZE, CASTER_MAP_SIZE);
    // One depth buffer serves all the casters, since RenderCasterMap clears it each time. Without
    // it the loop below does not run.
    VideoResource* depth =
        AcquireDepthStencilBuffer(device, {CASTER_MAP_SIZE, CASTER_MAP_SIZE}, PIXEL_D24S8, false, 0, 0);
    // Every caster's map is drawn before any is read: a map drawn again while the last projection
    // still reads it would wait for that projection.
    struct CasterMap {
        kxCamera camera;
        VideoResource* map = nullptr;
    };
    std::vector<CasterMap> maps;
    // The game cannot be null here: without one there would be no main camera, and the function
    // would have returned.
    kxRacingScene* scene = game->racingScene;
    // By index: a caster's answer may change the renderer's list.
    for (std::size_t i = 0; i < renderer.shadowCasters.size() && depth != nullptr; ++i) {
        MessageHandler* caster = renderer.shadowCasters[i];
        if (caster == nullptr) {
            continue;
        }
        kxComputeShadow payload;
        payload.light = this;
        caster->HandleMessage(kxComputeShadowName.id, &payload, sizeof payload, 0);
        // The caster answers through the payload whether it casts and where its centre is. Casters
        // that fail the main camera's visibility test are left out.
        if (payload.casts == 0 || !VisibleFor(caster, mainCamera, scene)) {
            continue;
        }
        if (positional != 0) {
            // Among positional lights only cones get this far, and the caster must also be visible
            // to the light's own camera.
            if (volume != VOLUME_CONE || !VisibleFor(caster, &camera, scene)) {
                continue;
            }
        }
        VideoResource* map = AcquireTextureBuffer(device, mapDescription);
        if (map == nullptr) {
            LogError("kxFastLight: no caster map, %zu casters drawn", maps.size());
            // Stops collecting but still projects the maps drawn so far. Each map is held until
            // every projection is done, so the number of casters is also the number of pooled maps
            // in use at once.
            break;
        }
        CasterMap& entry = maps.emplace_back();
        entry.camera = CasterCamera(payload.centre);
        entry.map = map;
        RenderCasterMap(caster, entry.camera, map, depth);
    }
    if (!maps.empty()) {
        castersDrawn = 1;
        device->PushRenderTarget(lightTexture, 0);
        // White is the neutral start, since every projection multiplies into the target. With no
        // maps the texture is not touched, and castersDrawn stays 0 to tell the two cases apart.
        device->Clear(CLEAR_COLOUR, SHADOWS_WHITE, 1.0f, 0);
        for (CasterMap& entry : maps) {
            ProjectCasterMap(renderer, entry.camera, entry.map);
        }
        device->PopRenderTarget();
    }
    for (CasterMap& entry : maps) {
        ReleasePooledBuffer(entry.map);
    }
    ReleasePooledBuffer(depth);
}

kxCamera kxFastLight::CasterCamera(const Vec3& casterCentre) const {
    // A perspective light uses its own camera for every caster. An orthographic one gets a small
    // box around the caster instead, which spends all 512 texels on that object and not on the
    // whole scene.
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
    if (ShadowsDevice() == nullptr || caster == nullptr || map == nullptr) {
        return;
    }
    kxCamera casterCamera = CasterCamera(payload.centre);
    RenderCasterMap(caster, casterCamera, map, depth);
    // RenderCasterMap has popped its own targets by now, so the projection lands in whatever the
    // caller had bound.
    ProjectCasterMap(renderer, casterCamera, map);
}

void kxFastLight::RenderCasterMap(MessageHandler* caster, kxCamera& casterCamera, VideoResource* map,
                                  VideoResource* depth) {
    VideoDevice* device = ShadowsDevice();
    if (device == nullptr || caster == nullptr || map == nullptr) {
        return;
    }
    device->PushRenderTarget(map, 0);
    device->PushDepthStencil(depth, 0);
    device->Clear(CLEAR_ALL, CLEAR_BLACK, 1.0f, 0);
    ShaderVarSet* scope = FrameScope(game);
    // Shaders take these transposed. The combined matrix is multiplied first and transposed
    // afterwards; multiplying the two transposed matrices in the same order would give a different
    // result.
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
        // Each push needs its pop, or later draws in this scope would go on using the caster's
        // camera.
        scope->PopValue(ViewVarId);
        scope->PopValue(ProjVarId);
        scope->PopValue(ViewProjVarId);
        scope->PopValue(CamPosVarId);
    }
    device->PopDepthStencil();
    device->PopRenderTarget();
}

void kxFastLight::ProjectCasterMap(kxFastLighting& renderer, const kxCamera& casterCamera,
                                   VideoResource* map) {
    VideoDevice* device = ShadowsDevice();
    if (device == nullptr || map == nullptr) {
        return;
    }
    map->SetFilter(true, 0xFFFFFFFFu);
    map->SetAddressU(ADDRESS_BORDER);
    map->SetAddressV(ADDRESS_BORDER);
    map->SetAddressW(ADDRESS_BORDER);
    if (casterShader == nullptr) {
        return;
    }
    // The pixels the map can darken: the rest of the quad would multiply the target by 1.
    IntRect rect;
    VideoResource* target = device->GetRenderTarget();
    const auto width =
        static_cast<std::int32_t>(target != nullptr ? target->GetWidth() : device->backBufferWidth);
    const auto height =
        static_cast<std::int32_t>(target != nullptr ? target->GetHeight() : device->backBufferHeight);
    // The rectangle is measured against the bound target, or the back buffer when there is none.
    // Nothing is drawn if the map cannot reach the screen.
    if (!CasterShadowRect(renderer.inverseViewProjection, casterCamera, width, height, rect)) {
        return;
    }
    casterCamera.GetShadowTextureMatrix(casterMatrix, CASTER_MAP_SIZE, CASTER_MAP_SIZE, 1.0f, 0.0f);
    casterPosition = casterCamera.Position;
    casterShader->SetMatrix(shadowMatrixId, &casterMatrix);
    casterShader->SetData(shadowPosId, &casterPosition, sizeof casterPosition);
    casterShader->SetPointer(shadowId, map);
    // Into the bound light texture, over the pixels the map reaches.
    device->SetScissor(&rect);
    renderer.DrawFullScreenQuad(casterShader, 0);
    // The scissor is lifted straight away, as it would otherwise clip later draws to this caster's
    // rectangle.
    device->SetScissor(nullptr);
    // The variable would own what it names: the pooled map stays the pool's.
    casterShader->SetPointer(shadowId, nullptr);
}
