// Benchmark of the effects: CPU costs on the null backend (ns per AddParticle, per quad of
// BuildBatches, per fast-spark Emit, per vertex of the sprite-spark rebuild; the decal, skid, trail,
// impact-ray and rain-frame figures of bench/MarkFigures.cpp), then, last, ms per frame
// of 16384 live smoke particles at 800 x 600 on the Direct3D 9 device over OpenGL (headless through
// SDL's offscreen driver). Each figure is one function of FIGURES. Not run by CTest.
// Usage: effects_bench

#include "bench/MarkFigures.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/FastSparks.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/effects/ParticleRenderer.h"
#include "lighting/effects/Sparks.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3d9/tests/MesaLibraries.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 800;
constexpr std::int32_t HEIGHT = 600;
// The smoke renderer's capacity; the frame figure fills it to one less, 16383 particles.
constexpr std::uint32_t SMOKE = 16384;

using Clock = std::chrono::steady_clock;

// `count` is the number of operations in the whole timed stretch, rounds included, and must not be
// zero.
double NanosecondsSince(Clock::time_point start, double count) {
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return elapsed.count() / count;
}

// A device of the backend at 800 x 600, the engine's while it lives; its `device` is null when none
// could be made.
struct BenchDevice {
    explicit BenchDevice(d3d9::Backend backend) {
        // The backend is a global choice, in force here only while D3D9Video is constructed. It
        // goes back to OpenGL at once, so a null figure does not leave it changed for later
        // devices.
        d3d9::SetBackend(backend);
        video = std::make_unique<D3D9Video>();
        d3d9::SetBackend(d3d9::BACKEND_OPENGL);
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        video->deviceFlags |= VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
        // Set even when no device could be made, so a caller that may lack one has to check
        // `video->device` itself.
        Engine.video = video.get();
        camera.SetDefaults();
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Update();
    }
    // The body runs before the members are destroyed, so the engine lets go of the pointer while
    // the video object still exists.
    ~BenchDevice() { Engine.video = nullptr; }
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    std::unique_ptr<D3D9Video> video;
    kxCamera camera;
};

// A point in front of the camera, spread over a box 60 wide, 40 high and 40 deep.
Vec3 InView(std::uint32_t i) {
    // x runs from -30 to 30, y from -20 to 20 and z from -80 to -120. For i = 61, x is back at
    // -30, y is 1 - 20 = -19 and z is -80 - 20 = -100. The pattern repeats after 61 * 41 = 2501
    // points, so larger counts put several items on the same spot.
    return {static_cast<float>(i % 61) - 30.0f, static_cast<float>(i / 61 % 41) - 20.0f,
            -80.0f - static_cast<float>(i % 41)};
}

void AddParticleFigure() {
    // Declared before the renderer, as in the other figures, so that it is destroyed last and the
    // effect still has its device while it goes.
    BenchDevice bench(d3d9::BACKEND_NULL);
    kxFastParticleRenderer renderer(SMOKE);
    FastParticle particle = FastParticle::MakeSmoke();
    particle.halfSize[0] = particle.halfSize[1] = 2.0f;
    constexpr std::uint32_t BATCH = 100;
    constexpr std::uint32_t ROUNDS = 5000;
    const auto start = Clock::now();
    for (std::uint32_t round = 0; round < ROUNDS; ++round) {
        // The lock announces how many particles follow. Its cost and the unlock's are spread over
        // the 100 adds, and the making of each position is counted too.
        renderer.LockParticles(BATCH);
        for (std::uint32_t i = 0; i < BATCH; ++i) {
            particle.position = InView(i);
            renderer.AddParticle(particle);
        }
        renderer.Unlock();
    }
    std::printf("AddParticle: %.1f ns per particle (locks of %u)\n",
                NanosecondsSince(start, static_cast<double>(BATCH) * ROUNDS), BATCH);
}

void BuildBatchesFigure() {
    BenchDevice bench(d3d9::BACKEND_NULL);
    kxParticleRenderer renderer(kxParticleRenderer::DEFAULT_CAPACITY);
    kxParticleGroup group;
    // Raised before the loop, which takes one set for each unit of the renderer's capacity.
    group.capacity = static_cast<std::int32_t>(kxParticleRenderer::DEFAULT_CAPACITY);
    for (std::uint32_t i = 0; i < kxParticleRenderer::DEFAULT_CAPACITY; ++i) {
        ParticleSet* set = group.AcquireSet(kxParticleGroup::ACQUIRE_ALWAYS);
        set->position = InView(i);
        set->angle = 0.5f;
        // One quad per set, so the number of sets is also the number of quads that the time is
        // divided by.
        set->quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, -1.0f, -1.0f, 2.0f, 2.0f});
    }
    constexpr int ROUNDS = 50;
    const auto start = Clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        // The same sets are batched in each round; nothing is added or aged in between.
        renderer.BuildBatches(&bench.camera, group.activeSets);
    }
    const double perQuad =
        NanosecondsSince(start, static_cast<double>(ROUNDS) * kxParticleRenderer::DEFAULT_CAPACITY);
    // The bracket turns the cost per quad back into one whole rebuild: 50 ns for 2000 quads would
    // be 100000 ns, or 0.100 ms.
    std::printf("BuildBatches: %.1f ns per quad (%.3f ms for %u quads)\n", perQuad,
                perQuad * kxParticleRenderer::DEFAULT_CAPACITY / 1.0e6, kxParticleRenderer::DEFAULT_CAPACITY);
}

void SparkEmitFigure() {
    BenchDevice bench(d3d9::BACKEND_NULL);
    // Set before the sparks are constructed and cleared after the printout, since console
    // variables are shared with the figures that follow.
    ConsoleVariables.Set(u"SpecialFX", u"1");
    kxFastSparks sparks(3275);
    constexpr std::uint32_t BATCH = 50;
    constexpr std::uint32_t ROUNDS = 4000;
    const auto start = Clock::now();
    for (std::uint32_t round = 0; round < ROUNDS; ++round) {
        // Room for the whole batch is locked at once, so each spark bears a fiftieth of the lock
        // and unlock.
        sparks.LockVertices(BATCH);
        for (std::uint32_t i = 0; i < BATCH; ++i) {
            sparks.Emit(InView(i), 0.1f, 1.0f, {10.0f, 40.0f, 0.0f});
        }
        sparks.UnlockVertices();
    }
    std::printf("fast spark Emit: %.1f ns per spark (20 vertices each)\n",
                NanosecondsSince(start, static_cast<double>(BATCH) * ROUNDS));
    ConsoleVariables.Set(u"SpecialFX", u"");
}

void SparkRebuildFigure() {
    BenchDevice bench(d3d9::BACKEND_NULL);
    ShaderVarSet scope;
    kxSparks sparks(&scope);
    const float plane[4] = {0.0f, -1.0f, 0.0f, 1000.0f};
    constexpr std::uint32_t COUNT = 3000;
    constexpr std::uint32_t POINTS = 10;
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        sparks.Emit(InView(i), 0.1f, 1.0f, {10.0f, 40.0f, 0.0f}, plane);
        // Relies on Emit having appended the new spark at the end. The reference is used only
        // until the next Emit, which may move the elements.
        Spark& spark = sparks.sparks.back();
        // Starts at 1, so nine points are added, from 0.1 to 0.9 along x from the spark's
        // position.
        for (std::uint32_t p = 1; p < POINTS; ++p) {
            spark.trail.push_back({Vec3Add(spark.position, {0.1f * static_cast<float>(p), 0.0f, 0.0f}),
                                   {1.0f, 0.0f, 0.0f},
                                   0.25f});
        }
    }
    const RenderPassContext pass = RenderPassContext::ForPass(&bench.camera, 1);
    constexpr int ROUNDS = 50;
    const auto start = Clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        sparks.Render(pass);
    }
    // Read once after the last round and taken as the count of each round, which holds because
    // nothing updates the sparks between renders.
    const double vertices = static_cast<double>(sparks.vertexRange[1]);
    // At least one vertex is assumed, so an empty rebuild does not divide by zero.
    std::printf("sprite-spark rebuild: %.1f ns per vertex (%.0f vertices a frame)\n",
                NanosecondsSince(start, ROUNDS * std::max(vertices, 1.0)), vertices);
}

// Last: the frame figure.
void SmokeFrameFigure() {
    // Comes before the device is made; the null-backend figures above do without it.
    KeepMesaLibrariesLoaded();
    BenchDevice bench(d3d9::BACKEND_OPENGL);
    if (bench.video->device == nullptr) {
        std::printf("smoke frame: no OpenGL device\n");
        return;
    }
    KxtTextureDecoder kxtDecoder;
    // The list is shared and is about to point at a decoder local to this function, so the old one
    // is kept to be put back.
    const std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    TextureFactory().decoders = {&kxtDecoder};
    ShaderVarSet scope;
    // The shader variables are given the transposes of the camera's matrices.
    const Matrix44 view = Matrix44Transpose(bench.camera.View);
    const Matrix44 projection = Matrix44Transpose(bench.camera.Projection);
    scope.SetMatrix(scope.AddVariable(u"View", 3, false, true), &view);
    scope.SetMatrix(scope.AddVariable(u"Proj", 3, false, true), &projection);
    const std::uint32_t timer = scope.AddVariable(u"Timer", SHADER_VAR_INLINE, false, false);
    double ms = 0.0;
    {
        // Lives in an inner block so that it is gone before the decoders are restored and before
        // the scope and device it uses are destroyed.
        kxFastParticleRenderer renderer(SMOKE);
        renderer.SetParent(&scope);
        renderer.SetTexture(u"Smoke.KXT");
        // The lock and the loop agree on 16383 particles, one below the capacity.
        renderer.LockParticles(SMOKE - 1);
        for (std::uint32_t i = 0; i + 1 < SMOKE; ++i) {
            FastParticle smoke = FastParticle::MakeSmoke();
            // Long enough that none expires: the 23 frames below advance time by only 23 / 60,
            // about 0.38.
            smoke.lifetime = 1000.0f;
            smoke.position = InView(i);
            smoke.halfSize[0] = smoke.halfSize[1] = 1.5f;
            renderer.AddParticle(smoke);
        }
        renderer.Unlock();
        float now = 0.0f;
        // Each frame advances by a fixed sixtieth, however long it really took, so every run
        // simulates the same times. The particles and the timer are brought up to date before the
        // scene begins.
        auto frame = [&] {
            now += 1.0f / 60.0f;
            renderer.Update(1.0f / 60.0f);
            scope.SetFloat(timer, now);
            bench.video->BeginScene();
            bench.video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0.1f, 0.2f, 0.3f, 1.0f}, 1.0f, 0);
            renderer.Render(RenderPassContext::ForPass(&bench.camera, 20));
            bench.video->EndScene();
            bench.video->Present();
        };
        // Three untimed frames take the first-use costs before the clock starts.
        for (int i = 0; i < 3; ++i) {
            frame();
        }
        constexpr int FRAMES = 20;
        const auto start = Clock::now();
        for (int i = 0; i < FRAMES; ++i) {
            frame();
        }
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
        // Reading the picture back makes the device finish the drawing still queued; without it
        // the clock could stop too early. The read-back is itself part of the time shared over the
        // 20 frames.
        bench.video->GrabScreen(pixels, width, height);
        ms = NanosecondsSince(start, FRAMES) / 1.0e6;
    }
    // Must happen before the function returns, or the factory would keep a pointer to the
    // destroyed local decoder.
    TextureFactory().decoders = savedDecoders;
    std::printf("smoke frame: %.2f ms per frame of %u live particles at %d x %d\n", ms, SMOKE - 1, WIDTH,
                HEIGHT);
}

using FigureFunction = void (*)();

// In print order; the smoke frame stays last.
constexpr FigureFunction FIGURES[] = {
    AddParticleFigure, BuildBatchesFigure, SparkEmitFigure, SparkRebuildFigure, DecalFigure,
    SkidPointFigure,   TrailPointFigure,   ImpactRayFigure, RainFrameFigure,    SmokeFrameFigure};

} // namespace

int main() {
    // Kept until the end: files stay reachable while the effects go.
    auto* provider = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    // The provider and the shader folders are in place before the first figure, as the figures
    // create effects that may load files.
    FileProviders.insert(FileProviders.begin(), provider);
    ShaderFactory().folders = {u"Shaders", u"Shaders\\Sprite", u"Shaders\\Utils", u"Shaders\\Effects"};
    for (FigureFunction figure : FIGURES) {
        figure();
    }
    // Removed from the list first, so nothing can reach the provider through it once it is
    // deleted.
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    return 0;
}
