/*
 * Times the hot calls of the decal, skid mark, speed trail and rain effects and prints one line
 * per figure. Each figure function first builds its own NullDevice, which lends the engine a video
 * device until the function returns, then sets up one effect and runs a fixed number of calls
 * between two clock readings. Setup stays out of the timed span, but the loop and the building of
 * arguments are in it. The rain figures write straight into the weather's fields to hold it in the
 * state they measure.
 */
#include "bench/MarkFigures.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/TestScene.h"
#include "lighting/effects/SkidMarks.h"
#include "lighting/effects/SmartDecalRenderer.h"
#include "lighting/effects/SpeedTrail.h"
#include "lighting/effects/Weather.h"
#include "platform/d3d9/D3D9Testing.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/d3d9/D3D9Video.h"
#include "world/tests/FakeWorldGame.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the count as a double so the mean keeps its fraction: 200,000 calls in 10 ms give 50 ns.
// The count must not be zero.
double MarkFiguresNanosecondsSince(Clock::time_point start, double count) {
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return elapsed.count() / count;
}

// A null-backend device at 800 x 600 with hardware vertex shaders, the engine's while it lives.
struct NullDevice {
    NullDevice() {
        // The backend choice is global. It is null only while the D3D9Video is constructed;
        // CreateRenderer already runs with the choice back at OpenGL.
        d3d9::SetBackend(d3d9::BACKEND_NULL);
        video = std::make_unique<D3D9Video>();
        d3d9::SetBackend(d3d9::BACKEND_OPENGL);
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {800, 600}, PIXEL_X8R8G8B8, none);
        video->deviceFlags |= VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
        Engine.video = video.get();
        camera.SetDefaults();
        camera.SetViewport(0, 0, 800, 600);
        camera.Update();
    }
    // Runs before the members are destroyed, so Engine.video never points at a dead device. The
    // figures declare their NullDevice first, so the effects declared after it are destroyed while
    // the device is still set.
    ~NullDevice() { Engine.video = nullptr; }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;

    std::unique_ptr<D3D9Video> video;
    kxCamera camera;
};

// A 100 x 100 grid of quads (20,000 triangles) 2000 wide at y = -300, facing up.
void FillFloor(TriMeshGeom& floor) {
    constexpr int GRID = 100;
    for (int z = 0; z <= GRID; ++z) {
        for (int x = 0; x <= GRID; ++x) {
            floor.Vertices().push_back(
                {static_cast<float>(x) * 20.0f - 1000.0f, -300.0f, static_cast<float>(z) * 20.0f - 1000.0f});
        }
    }
    for (std::uint32_t z = 0; z < GRID; ++z) {
        for (std::uint32_t x = 0; x < GRID; ++x) {
            // Vertices lie row by row, 101 to a row, so b is the vertex one row further in z. For
            // x = 2, z = 1, a is 103 and b is 204. Both triangles wind from +z towards +x, which
            // makes their normals point up.
            const std::uint32_t a = z * (GRID + 1) + x;
            const std::uint32_t b = a + GRID + 1;
            for (std::uint32_t i : {a, b, b + 1, a, b + 1, a + 1}) {
                floor.Triangles().push_back(i);
            }
        }
    }
    floor.Build();
}

} // namespace

void DecalFigure() {
    NullDevice bench;
    kxSmartDecalRenderer decals(nullptr, 0);
    decals.SetTexture(bench.video->LoadTexture(u"Bullethole.KXT"),
                      bench.video->LoadShader(u"kxSmartDecal_Mod.KXS", VarTree()));
    constexpr int COUNT = 20000;
    const auto start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        // Spreads the decals so that no two share a position: i = 250 gives x 50 and z -2.
        decals.AddDecal({static_cast<float>(i % 100), 1.25f, -static_cast<float>(i / 100)},
                        {0.0f, 1.0f, 0.0f}, {5.0f, 5.0f, 2.5f});
    }
    std::printf("AddDecal: %.2f us per decal\n", MarkFiguresNanosecondsSince(start, COUNT) / 1000.0);
}

void SkidPointFigure() {
    NullDevice bench;
    // Set before Acquire and overwritten at the end, because console variables are global and the
    // value would otherwise carry over into later figures.
    ConsoleVariables.Set(u"SpecialFX", u"1");
    TestScene scene;
    auto* car = new kxCamera();
    scene.Add(car);
    kxSkidMarks* marks = kxSkidMarks::Acquire(*car, nullptr);
    constexpr int COUNT = 200000;
    const auto start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        // Each point lies one unit further along the direction passed with it. Floats hold whole
        // numbers of this size exactly, so even the last points stay distinct.
        marks->AddPoint({0.0f, 0.0f, -static_cast<float>(i)}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, 1.0f);
    }
    std::printf("skid AddPoint: %.1f ns per point\n", MarkFiguresNanosecondsSince(start, COUNT));
    ConsoleVariables.Set(u"SpecialFX", u"");
}

void TrailPointFigure() {
    NullDevice bench;
    TestScene scene;
    kxSpeedTrail* trail = kxSpeedTrail::Acquire(&scene, nullptr);
    constexpr int COUNT = 100000;
    const auto start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        trail->AddPoint({0.0f, 0.0f, -static_cast<float>(i)}, {0.0f, 0.0f, -1.0f}, 8.0f, 0.7f);
    }
    // The vertex and index counts are fixed text, not measured, so a change to the trail's
    // geometry must be repeated here.
    std::printf("trail AddPoint: %.1f ns per point (15 vertices, 90 indices)\n",
                MarkFiguresNanosecondsSince(start, COUNT));
}

void ImpactRayFigure() {
    NullDevice bench;
    FakeWorldGame game;
    // The game only borrows the camera and the floor. Both are declared before the weather, so
    // they outlive it.
    game.camera = &bench.camera;
    TriMeshGeom floor;
    FillFloor(floor);
    game.collisionMesh = &floor;
    kxWeather weather(game, nullptr);
    weather.Init(u"Rain.KXT", u"kxRain.KXS");
    weather.fallSpeed = 500.0f;
    weather.dropRate = 1.0f;
    weather.Update(0.0f);
    constexpr int COUNT = 20000;
    RainDrop drop;
    const auto start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        // Starts every ray 300 above the floor and inside its edges: x runs from -990 to 990 and z
        // from -99 to 1. For example, i = 1000 gives x -940 and z -94.
        drop.position = {static_cast<float>(i % 199) * 10.0f - 990.0f, 0.0f,
                         static_cast<float>(i / 199) - 99.0f};
        drop.age = 0.0f;
        weather.CastDropRay(drop);
    }
    std::printf("impact ray: %.2f us per ray against 20000 triangles\n",
                MarkFiguresNanosecondsSince(start, COUNT) / 1000.0);
}

void RainFrameFigure() {
    NullDevice bench;
    FakeWorldGame game;
    game.camera = &bench.camera;
    kxWeather weather(game, nullptr);
    weather.Init(u"Rain.KXT", u"kxRain.KXS");
    weather.fallSpeed = 500.0f;
    weather.dropRate = 30000.0f;
    weather.streakWidth = 0.5f;
    weather.streakLength = 20.0f;
    // A full ring of drops, all in view and cast, that never land.
    weather.Update(0.0f);
    // One slot stays unused, since equal read and write indices could not tell a full ring from an
    // empty one. Full therefore means RING - 1 drops, from dropRead 0 up to dropWrite.
    for (std::uint32_t i = 0; i + 1 < kxWeather::RING; ++i) {
        RainDrop& drop = weather.drops[i];
        // Fills a block 61 wide, 41 high and 41 deep in front of the camera: i = 100 gives (9,
        // -19, -98).
        drop.position = {static_cast<float>(i % 61) - 30.0f, static_cast<float>(i / 61 % 41) - 20.0f,
                         -80.0f - static_cast<float>(i % 41)};
        drop.falling = 1;
        drop.rayCast = 1;
    }
    weather.dropRead = 0;
    weather.dropWrite = kxWeather::RING - 1;
    weather.dropRate = 1e-3f; // emission costs nothing more; the ring stays full
    weather.accumulator = -1e9f;
    const RenderPassContext prepare = RenderPassContext::ForPass(&bench.camera, 1);
    constexpr int FRAMES = 200;
    const auto start = Clock::now();
    for (int i = 0; i < FRAMES; ++i) {
        // This reset is inside the timed span, so the figure includes one small write per drop and
        // frame.
        for (std::uint32_t d = 0; d + 1 < kxWeather::RING; ++d) {
            weather.drops[d].age = 0.0f; // kept young: nothing retires
        }
        // An update by zero keeps the drops where they are, so all frames do the same work.
        weather.Update(0.0f);
        weather.Render(prepare);
    }
    std::printf("rain frame: %.3f ms per frame (update, gather, %u streaks) of a full ring\n",
                MarkFiguresNanosecondsSince(start, FRAMES) / 1.0e6, weather.dropCount);
}
