/*
 * Renders a second view of the world into a pooled texture and hands that texture to the menu item
 * that asked for it. An image request first returns the buffers of the previous one, takes a
 * colour and a depth buffer of the requested size, and then draws the scene from the local car
 * with a visible set of its own. The render config, the targets and the world's current visible
 * set are shared with the main view, so they are pushed or saved before the drawing and restored
 * after it.
 */
#include "frontend/pages/hud/HudMirror.h"

#include "cars/Car.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "ui/GameMenuItem.h"
#include "world/VisibleSet.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"

#include <algorithm>
#include <cmath>

const RegistryName kxPlayerMirrorName("kxPlayerMirror");

namespace {

constexpr float HUD_MIRROR_PI = 3.1415927f;

// The item's size parameter truncated toward zero; the default when it is not a number.
std::int32_t MirrorSize(const VarTree& params, const WString& name) {
    const float value = HudFloatParam(params, name, kxPlayerMirror::DEFAULT_SIZE);
    // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined,
    // so it is caught first. Infinity gets the default too instead of the clamp's limit.
    if (!std::isfinite(value)) {
        return static_cast<std::int32_t>(kxPlayerMirror::DEFAULT_SIZE);
    }
    // The clamp keeps the conversion within the integer's range. 255.9 becomes 255, and -3 stays
    // negative, which OnImage refuses.
    return static_cast<std::int32_t>(std::clamp(value, -65536.0f, 65536.0f));
}

// Whether a pool still holds the buffer: a release of every pooled buffer (a device reset, a game
// load) deletes the ones in use too.
template <typename Record>
bool HudMirrorPooled(const std::vector<Record>& pool, VideoResource* Record::*buffer,
                     const VideoResource* resource) {
    // A record matches when it holds this very pointer and is still marked as taken, so a buffer
    // already given back is not released twice. The pointer is compared and not followed, because
    // the object may be gone.
    return std::any_of(pool.begin(), pool.end(),
                       [&](const Record& record) { return record.*buffer == resource && record.free == 0; });
}

std::uint32_t GamesBuilt() {
    kxGameRoot* root = CurrentGameRoot();
    // Without a root the count equals visibleSetGame's starting value; the null test on visibleSet
    // is what forces the first build.
    return root != nullptr ? root->gamesBuilt : 0;
}

} // namespace

// Out of line: the visible set is complete only here.
kxPlayerMirror::kxPlayerMirror() = default;

kxPlayerMirror::~kxPlayerMirror() {
    HandBack();
}

void kxPlayerMirror::HandBack() {
    if (texture != nullptr && HudMirrorPooled(TexturePool(), &TexturePoolRecord::texture, texture)) {
        ReleasePooledBuffer(texture);
    }
    if (depth != nullptr && HudMirrorPooled(DepthStencilPool(), &DepthStencilPoolRecord::surface, depth)) {
        ReleasePooledBuffer(depth);
    }
    // Cleared whether or not the pool still knew them, so a second call does nothing.
    texture = nullptr;
    depth = nullptr;
}

void kxPlayerMirror::OnColor(kxMenuColor& payload) {
    payload.A = ConsoleVariables.Get(u"PlayerMirror").GetFloat(0.0f);
}

void kxPlayerMirror::OnImage(kxMenuImage& payload) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    // The picture of the last request has been drawn by now.
    HandBack();
    const std::int32_t width = MirrorSize(payload.Params, u"x");
    const std::int32_t height = MirrorSize(payload.Params, u"y");
    // Leaves payload.Texture untouched and holds no buffers until the next request.
    if (width <= 0 || height <= 0) {
        return;
    }
    texture = AcquireTextureBuffer(device, RenderTargetDescription(PIXEL_A8R8G8B8, width, height));
    depth = AcquireDepthStencilBuffer(device, {width, height}, PIXEL_D24S8, false, 0, 0);

    GameMLP* game = HudGame();
    MessageHandler* found =
        game != nullptr && game->scene != nullptr ? game->scene->FindByClass(kxFastLightingName.id) : nullptr;
    auto* renderer = dynamic_cast<FrameRendererStack*>(found);
    auto* world = game != nullptr ? dynamic_cast<GameWorld*>(game->world.get()) : nullptr;
    kxCar* car = FindLocalVehicle();
    // Everything that can be missing is checked before any state is pushed, so this return has
    // nothing to pop.
    if (car == nullptr || renderer == nullptr || world == nullptr || texture == nullptr || depth == nullptr) {
        payload.Texture = texture;
        return;
    }

    RenderConfig& config = renderer->PushRenderConfig();
    // Reset to defaults first, so no field keeps what the pushed entry held before.
    config = RenderConfig();
    config.width = width;
    config.height = height;
    config.formats = {0, 0};
    config.multipleTargets = device->pixelShaderLevel >= 20 ? 1 : 0;
    config.forceOffScreen = 1;

    const std::uint32_t gamesBuilt = GamesBuilt();
    if (visibleSet == nullptr || visibleSetGame != gamesBuilt) {
        visibleSet = std::make_unique<kxVisibleSet>();
        visibleSetGame = gamesBuilt;
    }
    world->PrepareVisGroups(*visibleSet);

    kxCamera camera;
    camera.Position = car->GetPosition();
    // The camera stores the conjugate of an orientation; HeadingTurn in HudPlayers.cpp takes it
    // back the same way. The half turn about Y then makes the view face behind the car.
    Quat rotation = QuatConjugate(car->GetRotation());
    QuatRotateAboutY(rotation, HUD_MIRROR_PI);
    camera.Rotation = rotation;
    // The angle is passed in radians: 20 degrees is about 0.349.
    camera.SetFov(HUD_MIRROR_PI / 180.0f * FIELD_OF_VIEW_DEGREES);
    camera.SetNear(NEAR_PLANE);
    camera.SetFar(FAR_PLANE);
    camera.SetViewport(0, 0, width, height);
    // Comes last so that it sees the position, rotation, planes and viewport set above.
    camera.Update();

    // The main view finds its own set again afterwards.
    kxVisibleSet* mainSet = world->currentVisibleSet;
    // Collects once for the whole range of passes; the loop below then draws each pass from the
    // same set.
    world->CollectVisible(&camera, {FIRST_PASS, LAST_PASS}, 0, *visibleSet);
    device->PushRenderTarget(texture, 0);
    device->PushDepthStencil(depth, 0);
    // Both ends are included, so passes 1 to 20 run in ascending order.
    for (std::int32_t pass = FIRST_PASS; pass <= LAST_PASS; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        world->RenderScene(context, *visibleSet);
    }
    // Each push above needs its pop, or later drawing would keep going into the mirror's buffers.
    device->PopRenderTarget();
    device->PopDepthStencil();
    world->currentVisibleSet = mainSet;
    renderer->PopRenderConfig();
    if (TheSpriteRenderer != nullptr) {
        // Applied once the earlier target is back, so the menu drawing that follows does not
        // depend on state left by the mirror's passes.
        TheSpriteRenderer->ApplyClip();
    }
    payload.Texture = texture;
}

const HudFunctionMaker MakePlayerMirror = MakeMenuFunction<kxPlayerMirror>;
