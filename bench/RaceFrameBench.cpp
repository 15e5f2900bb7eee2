// The cost of a race frame on the demo circuit: the demo world ("Maps\Demo.KXW" of the build's data
// folder) with its race net, the circuit's two gates (north through z 400 beyond the crossing, east
// through x -600 behind the grid) each firing the other, and eight race-driven demo cars ("Demo" and
// "DemoCop" in turn) on the grid. First the client's frame at 800 x 600 on the Direct3D 9 device over
// OpenGL (llvmpipe when headless through SDL's offscreen driver), the chase camera on the first car: ms
// per frame of the game's update and of its drawing, and of the reference: the same race's frames (their
// targets, layers and full-screen passes) drawn with minimal pixel shaders, in blocks of 25 frames taken
// in turn with the engine's. Then the same race on the server world: the ms per
// tick of one server game, then the ticks per second of two server games ticked on two threads at once.
// Every frame and every tick is handed one world step of game time, so the figures measure capacity,
// not the 75 Hz schedule. The last line: update_ms, render_ms, ref_render_ms, render_ratio (render_ms over
// ref_render_ms), tick_ms and ticks_per_s. Not run by CTest.
// KX_BENCH_SETTINGS ("Name=value,Name=value", such as "LightingQuality=1,PostFX=1") sets console
// variables before the game starts.
// Usage: race_frame_bench [ticks [frames]]

#include "bench/BenchDevice.h"
#include "bench/BenchGame.h"
#include "cars/Car.h"
#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Facing.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/game/GameServices.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "game/ScriptGame.h"
#include "game/ServerGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Checkpoint.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/SpeedTrail.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/win32/Time.h"
#include "render/TextureDecoders.h"
#include "render/tests/DemoContent.h"
#include "world/WorldBase.h"
#include "world/WorldSubsystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t WIDTH = 800;
constexpr std::int32_t HEIGHT = 600;
constexpr int RACERS = 8;
// Untimed frames first: the cars leave the grid, the device compiles what it draws first.
constexpr int WARM_UP_FRAMES = 75;
constexpr int REFERENCE_WARM_UP_FRAMES = 10;
// The timed frames alternate between blocks of the engine's frames and of the reference's.
constexpr int BLOCK_FRAMES = 25;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

const Vec3 EAST{1.0f, 0.0f, 0.0f};

// A gate of the circuit: its centre, its direction and its radius.
struct Gate {
    Vec3 position;
    Vec3 direction;
    float radius;
};
const Gate GATES[] = {{{0.0f, 0.0f, 400.0f}, {0.0f, 0.0f, 1.0f}, 250.0f},
                      {{-600.0f, 0.0f, 0.0f}, EAST, 250.0f}};

// The race of one game: the gates and the cars, which the game's scene owns.
struct BenchRace {
    std::vector<kxCheckpoint*> gates;
    std::vector<kxCar*> cars;
    std::vector<Vec3> grid;

    int Passed() const {
        int passed = 0;
        for (const kxCar* car : cars) {
            passed += car->checkpointsPassed;
        }
        return passed;
    }
    // How far the cars are from their places on the grid, on average.
    double MeanDistanceFromGrid() const {
        double sum = 0.0;
        for (std::size_t i = 0; i < cars.size(); ++i) {
            sum += Vec3::Length(Vec3Sub(cars[i]->GetPosition(), grid[i]));
        }
        return cars.empty() ? 0.0 : sum / static_cast<double>(cars.size());
    }
};

// The gates and the cars on the game's world, each car driven by its race driver and watched by the
// first gate; the first car is the current player's. False when a demo car has no definition.
bool AddRace(GameMLP& game, BenchRace& race) {
    const std::int32_t kinds[2] = {FindCarIndexByName(u"Demo", false), FindCarIndexByName(u"DemoCop", false)};
    if (kinds[0] < 0 || kinds[1] < 0) {
        return false;
    }
    Scene& scene = *game.scene;
    for (const Gate& gate : GATES) {
        auto* checkpoint = new kxCheckpoint();
        checkpoint->header.owner = &game;
        checkpoint->position = gate.position;
        checkpoint->rotation = FacingAlong(gate.direction);
        checkpoint->radius = gate.radius;
        scene.Add(checkpoint);
        race.gates.push_back(checkpoint);
    }
    race.gates[0]->targets = {race.gates[1]->id};
    race.gates[1]->targets = {race.gates[0]->id};
    for (kxCheckpoint* checkpoint : race.gates) {
        checkpoint->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    }
    for (int i = 0; i < RACERS; ++i) {
        ControlBlock controls;
        controls.Reset();
        auto* car = new kxCar(&game, CarDefinitions().data[kinds[i % 2]], &controls);
        const Vec3 place{-500.0f - 30.0f * static_cast<float>(i), 0.0f, i % 2 == 0 ? 15.0f : -15.0f};
        car->SpawnAt(place, FacingAlong(EAST), {}, 0);
        race.grid.push_back(place);
        car->computerDriven = 1;
        car->aiSkill = static_cast<float>(i % 4) / 3.0f;
        race.cars.push_back(car);
        race.gates[0]->Activate(car->id);
        auto* driver = new kxRaceDriver(&game);
        kxPlayer* player = driver->GetPlayer();
        player->entities = {car->id};
        player->current = car->id;
        driver->Possess(game.carNets.race, 0);
        if (i == 0 && game.scriptGame != nullptr) {
            game.scriptGame->currentPlayer = player;
        }
    }
    return true;
}

struct ClientFigures {
    double updateMs = -1.0;
    double renderMs = -1.0;
    // The same frames drawn with minimal pixel shaders.
    double referenceMs = -1.0;
    int passed = 0;
    double distance = 0.0;
};

// The client's frames: the update of one world step, then the drawing inside a scene, presented. The
// drawing's time is the whole run's, the device drained, less the updates'.
ClientFigures MeasureClient(int frames) {
    ClientFigures figures;
    BenchDevice device(WIDTH, HEIGHT);
    if (!device.Ready()) {
        std::fprintf(stderr, "race_frame_bench: no OpenGL device\n");
        return figures;
    }
    LoadCarDefinitions();
    BenchRace race;
    GameMLP* game = StartBenchGame(u"Maps\\Demo.KXW");
    if (game == nullptr) {
        std::fprintf(stderr, "race_frame_bench: Maps\\Demo.KXW did not load from %s\n", KX_DATA_DIR);
    } else if (!AddRace(*game, race)) {
        std::fprintf(stderr, "race_frame_bench: no Demo and DemoCop car definitions in %s\n", KX_DATA_DIR);
    } else {
        game->camera->SetViewport(0, 0, WIDTH, HEIGHT);
        game->camera->target = race.cars.front()->id;
        game->camera->SetMode(kxHumanDriver::DEFAULT_CAMERA_MODE);
        kxHumanDriver::SettleCamera(game->camera);
        double updateSeconds = 0.0;
        auto frame = [&] {
            const auto start = Clock::now();
            game->Update(WorldBase::STEP);
            updateSeconds += Seconds(Clock::now() - start);
            device.Frame([&] { game->Render(); });
        };
        for (int i = 0; i < WARM_UP_FRAMES; ++i) {
            frame();
        }
        device.Drain();
        // A few with the reference's shaders, which the device compiles as it meets them.
        d3d9::SetMinimalPixelShaders(true);
        for (int i = 0; i < REFERENCE_WARM_UP_FRAMES; ++i) {
            frame();
        }
        const int before = race.Passed();
        // Blocks of the engine's frames and of the reference's in turn, each block drained.
        double seconds[2] = {0.0, 0.0};
        double updates[2] = {0.0, 0.0};
        int counts[2] = {0, 0};
        for (int done = 0, block = 0; done < frames; ++block) {
            const int kind = block % 2;
            d3d9::SetMinimalPixelShaders(kind == 1);
            const int count = std::min(BLOCK_FRAMES, frames - done);
            updateSeconds = 0.0;
            const auto start = Clock::now();
            for (int i = 0; i < count; ++i) {
                frame();
            }
            device.Drain();
            seconds[kind] += Seconds(Clock::now() - start);
            updates[kind] += updateSeconds;
            counts[kind] += count;
            done += count;
        }
        d3d9::SetMinimalPixelShaders(false);
        const int engineFrames = std::max(counts[0], 1);
        figures.updateMs = updates[0] * 1000.0 / engineFrames;
        figures.renderMs = (seconds[0] - updates[0]) * 1000.0 / engineFrames;
        if (counts[1] > 0) {
            figures.referenceMs = (seconds[1] - updates[1]) * 1000.0 / counts[1];
        }
        figures.passed = race.Passed() - before;
        figures.distance = race.MeanDistanceFromGrid();
    }
    GetGameFlow()->DeleteCurrentGame();
    // The speed trails the cars handed back.
    kxSpeedTrail::DestroyPool();
    ReleaseCarDefinitions();
    return figures;
}

// One server game of the demo world with its race.
struct BenchServerGame {
    kxServerGame* game = nullptr;
    BenchRace race;
};

// Null when the world does not load or the race cannot be made.
std::unique_ptr<BenchServerGame> MakeServerGame() {
    auto bench = std::make_unique<BenchServerGame>();
    bench->game = new kxServerGame(nullptr);
    kxServerGame& game = *bench->game;
    game.game = std::make_unique<GameMLP>(game, u"Maps\\Demo.KXW", u"Scripts\\Bench.kxScript");
    GameMLP& module = *game.game;
    for (int i = 0; i < 100 && !module.IsLoaded(); ++i) {
        module.LoadStep();
    }
    if (!module.IsLoaded() || module.scene == nullptr || !AddRace(module, bench->race)) {
        game.Stop();
        return nullptr;
    }
    game.StartGame();
    return bench;
}

// One tick given one world step of game time; its seconds.
double Tick(BenchServerGame& bench) {
    kxServerGame& game = *bench.game;
    win32::LARGE_INTEGER now{};
    win32::QueryPerformanceCounter(&now);
    game.clock.last = now.QuadPart - static_cast<std::int64_t>(WorldBase::STEP * game.clock.frequency);
    const auto start = Clock::now();
    game.Tick();
    return Seconds(Clock::now() - start);
}

struct ServerFigures {
    double tickMs = -1.0;
    double ticksPerSecond = -1.0;
    int passed = 0;
};

ServerFigures MeasureServer(int ticks) {
    ServerFigures figures;
    LoadCarDefinitions();
    // Without a video device the gates collect their race-net nodes only in a test build.
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    if (std::unique_ptr<BenchServerGame> single = MakeServerGame()) {
        double seconds = 0.0;
        for (int i = 0; i < ticks; ++i) {
            seconds += Tick(*single);
        }
        figures.tickMs = seconds * 1000.0 / ticks;
        figures.passed = single->race.Passed();
        single->game->Stop();

        std::unique_ptr<BenchServerGame> first = MakeServerGame();
        std::unique_ptr<BenchServerGame> second = MakeServerGame();
        if (first != nullptr && second != nullptr) {
            const auto start = Clock::now();
            auto run = [ticks](BenchServerGame* bench) {
                for (int i = 0; i < ticks; ++i) {
                    Tick(*bench);
                }
            };
            std::thread a(run, first.get());
            std::thread b(run, second.get());
            a.join();
            b.join();
            figures.ticksPerSecond = 2.0 * ticks / Seconds(Clock::now() - start);
        }
        for (auto* bench : {first.get(), second.get()}) {
            if (bench != nullptr) {
                bench->game->Stop();
            }
        }
    } else {
        std::fprintf(stderr, "race_frame_bench: no server game of Maps\\Demo.KXW from %s\n", KX_DATA_DIR);
    }
    ConsoleVariables.entries.erase(u"TESTBUILD");
    ReleaseCarDefinitions();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 400;
    if (ticks <= 0 || frames <= 0) {
        std::fprintf(stderr, "usage: race_frame_bench [ticks [frames]]\n");
        return 2;
    }
    DemoContent content;
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
    TextureFactory().folders = {u"Textures"};
    ModelFactory().folders = {u"Models"};
    RegisterWorldSubsystem();
    RegisterLightingSubsystem();
    RegisterGameSubsystem();
    RegisterCarsSubsystem();

    if (const char* settings = std::getenv("KX_BENCH_SETTINGS")) {
        const std::string text = settings;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find(',', at), text.size());
            const std::string item = text.substr(at, end - at);
            const std::size_t equals = item.find('=');
            if (equals != std::string::npos) {
                ConsoleVariables.Set(WidenString(item.substr(0, equals).c_str()),
                                     WidenString(item.substr(equals + 1).c_str()));
            }
            at = end + 1;
        }
    }
    const ClientFigures client = MeasureClient(frames);
    const ServerFigures server = MeasureServer(ticks);

    TextureFactory().decoders.clear();
    std::printf("%d race-driven demo cars at %d x %d: %d frames after %d, %d checkpoints passed, the cars "
                "%.0f from the grid on average\n",
                RACERS, WIDTH, HEIGHT, frames, WARM_UP_FRAMES, client.passed, client.distance);
    std::printf("server: %d ticks, %d checkpoints passed in the single game\n", ticks, server.passed);
    const double ratio = client.referenceMs > 0.0 ? client.renderMs / client.referenceMs : 0.0;
    std::printf("update_ms=%.3f render_ms=%.3f ref_render_ms=%.3f render_ratio=%.2f tick_ms=%.4f "
                "ticks_per_s=%.1f\n",
                client.updateMs, client.renderMs, client.referenceMs, ratio, server.tickMs,
                server.ticksPerSecond);
    return 0;
}
