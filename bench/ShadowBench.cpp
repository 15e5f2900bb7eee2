// Benchmark of the shadow maps: the demo world at 800 x 600 on the Direct3D 9 device over OpenGL
// (headless through SDL's offscreen driver), a directional light drawing eight dynamic casters into the
// light texture (each its own map, projected over the pixels it can darken for a camera that sees the
// row of casters), then a spot light whose every-frame map is 512 x 512 and 2048 x 2048. Prints
// milliseconds per caster and per light, the 2048 x 2048 light last. Not run by CTest.
// Usage: shadow_bench [frames]

#include "bench/BenchDevice.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "render/BufferPools.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/tests/DemoContent.h"
#include "world/WorldSubsystem.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 800;
constexpr std::int32_t HEIGHT = 600;
constexpr int CASTERS = 8;

const RegistryName benchCasterName("kxBenchShadowCaster");

// Casts, is always visible and draws nothing itself: its cost is its map and its projection.
class BenchCaster : public EngineObject<BenchCaster, MessageHandler, benchCasterName> {
public:
    explicit BenchCaster(const Vec3& at) : centre(at) {
        HandlerTable<BenchCaster>::Get().FillOnce([](auto& table) {
            table.Add(kxComputeShadowName.id, [](BenchCaster& self, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxComputeShadow*>(p)->centre = self.centre;
            });
            table.Add(kxVisTestName.id, [](BenchCaster&, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxVisTest*>(p)->visible = 1;
            });
        });
    }
    Vec3 centre;
};

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    DemoContent content;
    TextureFactory().folders = {u"Textures"};
    RegisterWorldSubsystem();

    BenchDevice device(WIDTH, HEIGHT);
    if (!device.Ready()) {
        std::printf("no device\n");
        return 1;
    }
    D3D9Video& video = *device.video;
    video.deviceFlags |= VideoDevice::DEVICE_FLOAT16_TARGETS;
    double perCaster = 0.0;
    double small = 0.0;
    double large = 0.0;
    {
        // The host, its world and shader scope outlive the renderer made below.
        auto host = std::make_unique<FakeWorldGame>(u"Maps\\Demo.KXW");
        GameWorld& world = host->Load<GameWorld>();
        // Above and behind the row of casters, looking down at it: all eight in view, as a pack of
        // cars before a chase camera.
        kxCamera camera;
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Position = {0.0f, 60.0f, 90.0f};
        camera.Rotation = Quat::FromAxisAngle({1, 0, 0}, 0.55f);
        camera.Update();
        host->camera = &camera;
        ShaderVarSet& scope = world.shaderScope;

        kxFastLighting renderer(nullptr, &scope);
        // The light pass's inverse view-projection, from which the projections find their pixels.
        d3dx::D3DXMATRIX viewProjection(Matrix44Multiply(camera.View, camera.Projection).m);
        d3dx::D3DXMATRIX inverse;
        if (d3dx::D3DXMatrixInverse(&inverse, nullptr, &viewProjection) != nullptr) {
            Matrix44 m;
            std::memcpy(m.m, &inverse, sizeof m.m);
            renderer.inverseViewProjection = Matrix44Transpose(m);
        }
        std::unique_ptr<VideoResource> lightTexture(
            video.CreateTexture(RenderTargetDescription(PIXEL_A8R8G8B8, WIDTH, HEIGHT)));
        renderer.buffers[kxFastLighting::BUFFER_LIGHT] = lightTexture.get();
        std::vector<std::unique_ptr<BenchCaster>> casters;
        for (int i = 0; i < CASTERS; ++i) {
            casters.push_back(
                std::make_unique<BenchCaster>(Vec3{static_cast<float>(i) * 20.0f - 70.0f, 0, 0}));
            renderer.shadowCasters.push_back(casters.back().get());
        }

        kxFastLight sun;
        sun.SetType(kxFastLight::TYPE_DIRECTIONAL);
        sun.rotation = Quat::FromAxisAngle({1, 0, 0}, 1.0f);
        sun.dynamicShadows = 1;
        sun.TurnOn();
        sun.BuildShaders(host.get(), &scope);
        perCaster = device.MeasureFrames(frames, [&] { sun.RenderDynamicCasters(renderer); }) / CASTERS;

        kxFastLight spot;
        spot.SetType(kxFastLight::TYPE_SPOT);
        spot.position = {0, 200, 300};
        spot.rotation = Quat::FromAxisAngle({1, 0, 0}, 0.6f);
        spot.zFar = 1000.0f;
        spot.shadowMode = 2;
        spot.TurnOn();
        spot.BuildShaders(host.get(), &scope);
        for (std::int32_t size : {512, 2048}) {
            spot.shadowWidth = size;
            spot.shadowHeight = size;
            spot.UpdateView();
            (size == 512 ? small : large) = device.MeasureFrames(frames, [&] { spot.GetShadowTexture(); });
        }
        renderer.buffers[kxFastLighting::BUFFER_LIGHT] = nullptr;
        renderer.shadowCasters.clear();
        video.ReleaseBufferPools(true);
    }
    std::printf("%d x %d, %d frames, %d casters\n", WIDTH, HEIGHT, frames, CASTERS);
    std::printf("dynamic caster: %.2f ms each\n", perCaster);
    std::printf("every-frame light, 512 x 512: %.2f ms\n", small);
    std::printf("every-frame light, 2048 x 2048: %.2f ms\n", large);
    return 0;
}
