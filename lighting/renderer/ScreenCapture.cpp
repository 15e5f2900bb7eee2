/*
 * Takes a still by driving the world's own render passes once more under a temporary render
 * configuration. The console command hands its owner to the capture function, which checks
 * everything it needs before it touches the device. It then borrows a colour and a depth buffer
 * from the pools and pushes them, with the configuration, onto the device's and renderer's stacks.
 * All three pushes are popped before the pixels are read back, so the game's own state is on top
 * again when the file is written.
 */
#include "lighting/renderer/ScreenCapture.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/console/EngineCommands.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "world/VisibleSet.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"

#include <vector>

namespace {

constexpr std::int32_t FIRST_PASS = 1;
constexpr std::int32_t LAST_PASS = 20;

class ScreenCapture : public ConsoleCommand {
public:
    ScreenCapture() : ConsoleCommand(u"SCREENCAP") {}
    // An owner that is not a WorldGame becomes null here, which the capture answers with a log
    // line and false.
    void Execute(const WString&) override { CaptureScreenshot(dynamic_cast<WorldGame*>(owner)); }
};

void FillCaptureConfig(RenderConfig& config, std::int32_t size, std::uint32_t maxRenderTargets) {
    config.width = size;
    config.height = size;
    config.formats = {PIXEL_A16B16G16R16F, PIXEL_A16B16G16R16F, PIXEL_A16B16G16R16F};
    // The three formats above need three simultaneous targets, so a device offering one or two
    // gets 0.
    config.multipleTargets = maxRenderTargets >= 3 ? 1 : 0;
    config.localShadows = 1;
    config.shadows = 1;
    config.specular = 1;
    config.highQuality = 1;
    config.materialTarget = 1;
    config.postEffects = 1;
    config.motionBlur = 0;
    config.FSAA = 0;
    config.secondLayer = 1;
    config.forceOffScreen = 0;
}

} // namespace

ConsoleCommand& ScreenCaptureCommand() {
    static ScreenCapture command;
    return command;
}

bool CaptureScreenshot(WorldGame* game, std::int32_t size) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    auto* world = game != nullptr ? dynamic_cast<GameWorld*>(game->currentWorld) : nullptr;
    kxCamera* mainCamera = game != nullptr ? game->MainCamera() : nullptr;
    MessageHandler* found =
        game != nullptr && game->scene != nullptr ? game->scene->FindByClass(kxFastLightingName.id) : nullptr;
    auto* renderer = dynamic_cast<FrameRendererStack*>(found);
    if (device == nullptr || world == nullptr || mainCamera == nullptr || renderer == nullptr || size <= 0) {
        LogPrintf("SCREENCAP needs a running game with a world, a main camera and a frame renderer");
        return false;
    }
    device->ReleaseBufferPools(true);
    const TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, size, size);
    VideoResource* target = AcquireRenderTargetBuffer(device, description, 0, 0);
    VideoResource* depth = AcquireDepthStencilBuffer(device, {size, size}, PIXEL_D24S8, false, 0, 0);
    // Nothing has been pushed yet, so this exit has only the pools to release.
    if (target == nullptr || depth == nullptr) {
        LogPrintf("SCREENCAP: no %dx%d target, nothing captured", size, size);
        device->ReleaseBufferPools(true);
        return false;
    }
    device->PushRenderTarget(target, 0);
    device->PushDepthStencil(depth, 0);
    FillCaptureConfig(renderer->PushRenderConfig(), size, device->maxRenderTargets);

    // A copy, so the square aspect never reaches the camera the game goes on using.
    kxCamera camera = *mainCamera;
    camera.SetAspect(1.0f);
    camera.Update();
    kxVisibleSet emptySet;
    // A world without a current set is drawn with an empty one, which has to outlive the pass
    // loop.
    kxVisibleSet& set = world->currentVisibleSet != nullptr ? *world->currentVisibleSet : emptySet;
    device->BeginScene();
    for (std::int32_t pass = FIRST_PASS; pass <= LAST_PASS; ++pass) {
        RenderPassContext payload = RenderPassContext::ForPass(&camera, pass);
        world->RenderScene(payload, set);
    }
    renderer->PopRenderConfig();
    device->PopRenderTarget();
    device->PopDepthStencil();
    device->EndScene();
    // The target is still read after this call, so the release with true waits until the file is
    // done.
    device->ReleaseBufferPools(false);

    // One 32-bit value per pixel: 3072 x 3072 gives 9,437,184 values, or 37,748,736 bytes.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    const bool read =
        device->ReadPixels(target, pixels.data(), static_cast<std::uint32_t>(pixels.size() * 4));
    bool written = false;
    if (!read) {
        LogPrintf("SCREENCAP: the capture could not be read back");
    } else {
        written = WriteScreenshotFile(FirstFreeCaptureName(u"ScreenCap"), pixels, size, size);
    }
    device->ReleaseBufferPools(true);
    Engine.frameTimer.Start();
    // Also false when the picture was read back but the file could not be written.
    return written;
}
