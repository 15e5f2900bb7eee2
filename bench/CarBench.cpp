// Benchmark of the car update: 1, 16 and 96 demo cars on a 32768-triangle grid at full throttle with a
// slow weave, stepped in the game frame's order (kxUpdate to each car, the collision pass, the physics
// step of 1/75 s), without video or audio. The demo cars come from the build's data folder; without it
// a car of the same figures made here drives. Not run by CTest.
// Then 16 cars in view are tested for visibility and drawn on the Direct3D 9 stand-in's null device.
// The last line: update_us (microseconds per car for kxUpdate alone, over the 96-car run), frame16_ms
// and frame96_ms (milliseconds per frame with 16 and 96 cars), draw_us (microseconds per car and frame
// for kxVisTest and kxRender of the main pass with 16 cars).

#include "bench/BenchGrid.h"
#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/win32/CodePage.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float STEP = 1.0f / 75.0f;
constexpr std::uint32_t WORLD_CATEGORY = 0x1;
constexpr int WARM_UP_FRAMES = 75;
constexpr int MEASURED_FRAMES = 225;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct RunResult {
    double updateSeconds = 0.0; // kxUpdate alone, all cars
    double frameSeconds = 0.0;  // whole frames
    float meanSpeed = 0.0f;
    int onWheels = 0;
};

// `count` cars in rows across the grid's far end, driving toward -z for the warm-up and the measure.
RunResult Drive(TriMeshData* grid, const std::vector<CarDefinition*>& definitions, int count) {
    kxGameContext context;
    context.scene = new PlainHostSpace();
    context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Bench.kxScript");
    GameMLP* game = context.game.get();
    PhysicsSpace& space = *game->physicsSpace;
    space.CreateCollisionSpace();
    auto ground = std::make_unique<TriMeshGeom>(grid);
    ground->SetCategoryBits(WORLD_CATEGORY);
    ground->SetCollideBits(0);
    ground->AddToSpace(&space);
    space.FinishLoading();

    ControlBlock block;
    std::vector<kxCar*> cars;
    const int perRow = 16;
    for (int i = 0; i < count; ++i) {
        CarDefinition* def = definitions[static_cast<std::size_t>(i) % definitions.size()];
        auto* car = new kxCar(game, def, &block);
        const Vec3 at{(i % perRow) * 60.0f - 450.0f, 2.0f, 2300.0f - (i / perRow) * 80.0f};
        car->SpawnAt(at, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
        cars.push_back(car);
    }

    RunResult result;
    kxUpdatePayload update{STEP};
    for (int frame = 0; frame < WARM_UP_FRAMES + MEASURED_FRAMES; ++frame) {
        const bool measured = frame >= WARM_UP_FRAMES;
        const float t = static_cast<float>(frame) * STEP;
        // Full throttle in the best gear, the steering weaving slowly from side to side.
        for (std::size_t i = 0; i < cars.size(); ++i) {
            kxCar& car = *cars[i];
            car.controls.throttle = 1.0f;
            car.controls.steer = 0.3f * std::sin(0.8f * t + 0.7f * static_cast<float>(i));
            car.controls.gear = std::max(car.GetOptimalGear(0.1f), 1);
        }
        const Clock::time_point start = Clock::now();
        for (kxCar* car : cars) {
            car->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
        const Clock::time_point updated = Clock::now();
        space.CollideAll();
        space.Step(STEP);
        const Clock::time_point stepped = Clock::now();
        if (measured) {
            result.updateSeconds += Seconds(updated - start);
            result.frameSeconds += Seconds(stepped - start);
        }
    }
    for (kxCar* car : cars) {
        const float* v = car->body->GetLinearVelocity();
        result.meanSpeed += std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / static_cast<float>(count);
        result.onWheels += car->HasGroundContact() ? 1 : 0;
    }
    ground.reset();
    context.game.reset();
    return result;
}

constexpr int DRAWN_CARS = 16;
constexpr int DRAWN_FRAMES = 300;

// Microseconds per car and frame of kxVisTest and kxRender (the main pass) for 16 cars standing in four
// rows in front of the camera, on the null device; -1 when the device cannot be made.
double MeasureDrawing(const std::vector<CarDefinition*>& definitions) {
    d3d9::SetBackend(d3d9::BACKEND_NULL);
    d3d9::IDirect3D9* direct3D = d3d9::Direct3DCreate9(d3d9::D3D_SDK_VERSION);
    d3d9::SetBackend(d3d9::BACKEND_OPENGL);
    auto video = std::make_unique<D3D9Video>(direct3D);
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, {640, 480}, PIXEL_X8R8G8B8, none);
    if (video->device == nullptr) {
        std::printf("no null device: nothing drawn\n");
        return -1.0;
    }
    EngineVideo* savedVideo = Engine.video;
    Engine.video = video.get();

    double seconds = 0.0;
    {
        kxGameContext context;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Bench.kxScript");
        GameMLP* game = context.game.get();
        ControlBlock block;
        std::vector<kxCar*> cars;
        for (int i = 0; i < DRAWN_CARS; ++i) {
            CarDefinition* def = definitions[static_cast<std::size_t>(i) % definitions.size()];
            auto* car = new kxCar(game, def, &block);
            car->SpawnAt({(i % 4) * 40.0f - 60.0f, 0.0f, -100.0f - (i / 4) * 60.0f}, {0.0f, 0.0f, 0.0f, 1.0f},
                         {}, 0);
            cars.push_back(car);
        }
        kxCamera& camera = *game->camera;
        camera.Position = {0.0f, 40.0f, 60.0f};
        camera.Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        camera.Update();
        int visible = 0;
        for (int frame = 0; frame < WARM_UP_FRAMES + DRAWN_FRAMES; ++frame) {
            const Clock::time_point start = Clock::now();
            video->BeginScene();
            for (kxCar* car : cars) {
                kxVisTest test;
                test.camera = &camera;
                car->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
                visible += frame == 0 && test.visible != 0 ? 1 : 0;
            }
            for (kxCar* car : cars) {
                RenderPassContext pass = RenderPassContext::ForPass(&camera, 1);
                car->HandleMessage(kxRenderName.id, &pass, sizeof pass, 0);
            }
            video->EndScene();
            if (frame >= WARM_UP_FRAMES) {
                seconds += Seconds(Clock::now() - start);
            }
        }
        d3d9::DrawCounters counters;
        const bool counted = d3d9::GetDrawCounters(video->device, &counters);
        const int frames = WARM_UP_FRAMES + DRAWN_FRAMES;
        std::printf("%d cars drawn, %d in view, %.1f draw calls per frame; %d frames measured after %d\n",
                    DRAWN_CARS, visible, counted ? static_cast<double>(counters.drawCalls) / frames : -1.0,
                    DRAWN_FRAMES, WARM_UP_FRAMES);
        context.game.reset();
    }
    video->ReleaseBufferPools(true);
    Engine.video = savedVideo;
    return seconds * 1e6 / (static_cast<double>(DRAWN_CARS) * DRAWN_FRAMES);
}

} // namespace

int main() {
    FolderProvider* data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), data);
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
    TextureFactory().folders = {u"Textures"};
    ModelFactory().folders = {u"Models"};
    ShaderFactory().folders = {u"Shaders",        u"Shaders\\Legacy",   u"Shaders\\Sprite",
                               u"Shaders\\Utils", u"Shaders\\Lighting", u"Shaders\\Effects"};
    LoadCarDefinitions();
    std::vector<CarDefinition*> definitions;
    for (std::uint32_t i = 0; i < CarDefinitions().count; ++i) {
        definitions.push_back(CarDefinitions().data[i]);
    }
    if (definitions.empty()) {
        std::printf("no car files in %s: build the content first\n", KX_DATA_DIR);
        return 1;
    }
    for (const CarDefinition* def : definitions) {
        std::printf("car %s\n", win32::ToUtf8(def->Name).c_str());
    }

    TriMeshData* grid = MakeGrid();
    std::printf("grid: %zu triangles; %d frames measured after %d\n", grid->triangles.size() / 3,
                MEASURED_FRAMES, WARM_UP_FRAMES);
    double updateUs = 0.0;
    double frame16 = 0.0;
    double frame96 = 0.0;
    for (int count : {1, 16, 96}) {
        const RunResult r = Drive(grid, definitions, count);
        const double perCarUs = r.updateSeconds * 1e6 / (static_cast<double>(count) * MEASURED_FRAMES);
        const double frameMs = r.frameSeconds * 1e3 / MEASURED_FRAMES;
        std::printf(
            "%3d cars: %.3f us per car update, %.3f ms per frame, mean speed %.0f, %d on their wheels\n",
            count, perCarUs, frameMs, r.meanSpeed, r.onWheels);
        if (count == 16) {
            frame16 = frameMs;
        } else if (count == 96) {
            frame96 = frameMs;
            updateUs = perCarUs;
        }
    }
    grid->Release();
    const double drawUs = MeasureDrawing(definitions);
    std::printf("16 cars: %.3f us per car drawn\n", drawUs);
    ReleaseCarDefinitions();
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
    delete data;
    TextureFactory().decoders.clear();
    std::printf("update_us=%.3f frame16_ms=%.3f frame96_ms=%.3f draw_us=%.3f\n", updateUs, frame16, frame96,
                drawUs);
    return 0;
}
