// The cost of a race frame. The client's frame (the demo circuit with eight race-driven cars at
// 800 x 600) needs the demo race script, which this build does not have yet: its update and render
// figures print -1. The server parts run the demo world as a server world with eight test cars whose
// race drivers lap four checkpoints on a circular race net: the ms per tick of one server game, then
// the ticks per second of two server games ticked on two threads at once. Every tick is handed one
// world step of game time, so the figures measure capacity, not the 75 Hz schedule.
// Usage: race_frame_bench [ticks]

#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "game/GameMLP.h"
#include "game/ServerGame.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Checkpoint.h"
#include "game/tests/TestCar.h"
#include "platform/win32/Time.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/roads/CarNet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int RACERS = 8;
constexpr int NODES = 32;
constexpr int CHECKPOINTS = 4;
constexpr float RADIUS = 1000.0f;
constexpr float PASS_DISTANCE = 150.0f;
constexpr float BOUNDS[6] = {-2000.0f, -100.0f, -2000.0f, 2000.0f, 100.0f, 2000.0f};

using Clock = std::chrono::steady_clock;

Vec3 OnCircle(float angle) {
    return {RADIUS * std::cos(angle), 0.0f, RADIUS * std::sin(angle)};
}

struct Racer {
    TestCar* car = nullptr;
    kxRaceDriver* driver = nullptr;
    std::size_t next = 0;
};

// One server game of the demo world with its race.
struct BenchGame {
    BenchGame() : net(BOUNDS) {}

    kxServerGame* game = nullptr;
    kxCarNet net;
    std::vector<kxCheckpoint*> course;
    std::vector<Racer> racers;
    int passed = 0;
};

void Deliver(kxRaceDriver& driver, NameId message, std::uint32_t checkpoint) {
    std::uint32_t id = checkpoint;
    driver.HandleMessage(message, &id, sizeof id, 0);
}

// Null when the world does not load.
std::unique_ptr<BenchGame> MakeGame() {
    auto bench = std::make_unique<BenchGame>();
    bench->game = new kxServerGame(nullptr);
    kxServerGame& game = *bench->game;
    game.game = std::make_unique<GameMLP>(game, u"Maps\\Demo.KXW", u"Scripts\\Bench.kxScript");
    GameMLP& module = *game.game;
    for (int i = 0; i < 100 && !module.IsLoaded(); ++i) {
        module.LoadStep();
    }
    if (!module.IsLoaded() || module.scene == nullptr) {
        return nullptr;
    }
    // A circular race net, linked round the course.
    bench->net.nodes.resize(NODES);
    for (int i = 0; i < NODES; ++i) {
        kxCarNet::Node& node = bench->net.nodes[static_cast<std::size_t>(i)];
        node.position = OnCircle(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / NODES);
        node.active = true;
        node.links.push_back(&bench->net.nodes[static_cast<std::size_t>((i + 1) % NODES)]);
    }
    module.carNets.race = &bench->net;
    Scene& scene = *module.scene;
    for (int i = 0; i < CHECKPOINTS; ++i) {
        auto* checkpoint = new kxCheckpoint();
        scene.Add(checkpoint);
        kxCarNet::Node& node = bench->net.nodes[static_cast<std::size_t>(i * NODES / CHECKPOINTS)];
        checkpoint->position = node.position;
        checkpoint->nearNodes = {&node};
        bench->course.push_back(checkpoint);
    }
    for (int i = 0; i < RACERS; ++i) {
        Racer racer;
        racer.car = new TestCar();
        racer.car->aiSkill = static_cast<float>(i % 4) / 3.0f;
        racer.car->position = OnCircle(-0.05f * static_cast<float>(i + 1));
        scene.Add(racer.car);
        racer.car->pendingCheckpoints = {bench->course[0]->id};
        racer.driver = new kxRaceDriver(&module);
        kxPlayer* player = racer.driver->GetPlayer();
        player->entities = {racer.car->id};
        player->current = racer.car->id;
        racer.driver->Possess(&bench->net, 0);
        racer.next = 0;
        bench->racers.push_back(racer);
    }
    game.StartGame();
    return bench;
}

// One tick given one world step of game time; its seconds. The crossings are counted outside it.
double Tick(BenchGame& bench) {
    kxServerGame& game = *bench.game;
    win32::LARGE_INTEGER now{};
    win32::QueryPerformanceCounter(&now);
    game.clock.last = now.QuadPart - static_cast<std::int64_t>(WorldBase::STEP * game.clock.frequency);
    const auto start = Clock::now();
    game.Tick();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (Racer& racer : bench.racers) {
        const kxCheckpoint* next = bench.course[racer.next];
        if (Vec3::Length(Vec3Sub(racer.car->position, next->position)) < PASS_DISTANCE) {
            const kxCheckpoint* after = bench.course[(racer.next + 1) % bench.course.size()];
            racer.car->pendingCheckpoints = {after->id};
            Deliver(*racer.driver, kxDelTargetName.id, next->id);
            Deliver(*racer.driver, kxAddTargetName.id, after->id);
            racer.next = (racer.next + 1) % bench.course.size();
            ++bench.passed;
        }
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (ticks <= 0) {
        std::fprintf(stderr, "usage: race_frame_bench [ticks]\n");
        return 2;
    }
    auto* provider = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), provider);

    // The client's frame on the demo circuit: not available without the demo race.
    const double updateMs = -1.0;
    const double renderMs = -1.0;

    double tickMs = -1.0;
    double ticksPerSecond = -1.0;
    int passed = 0;
    if (std::unique_ptr<BenchGame> single = MakeGame()) {
        double seconds = 0.0;
        for (int i = 0; i < ticks; ++i) {
            seconds += Tick(*single);
        }
        tickMs = seconds * 1000.0 / ticks;
        passed = single->passed;
        single->game->Stop();

        std::unique_ptr<BenchGame> first = MakeGame();
        std::unique_ptr<BenchGame> second = MakeGame();
        if (first != nullptr && second != nullptr) {
            const auto start = Clock::now();
            auto run = [ticks](BenchGame* bench) {
                for (int i = 0; i < ticks; ++i) {
                    Tick(*bench);
                }
            };
            std::thread a(run, first.get());
            std::thread b(run, second.get());
            a.join();
            b.join();
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            ticksPerSecond = 2.0 * ticks / wall;
            first->game->Stop();
            second->game->Stop();
        }
    } else {
        std::fprintf(stderr, "race_frame_bench: Maps\\Demo.KXW did not load from %s\n", KX_DATA_DIR);
    }

    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
    std::printf("%d race-driven cars, %d ticks: %d checkpoints passed in the single game\n", RACERS, ticks,
                passed);
    std::printf("update_ms=%.3f render_ms=%.3f tick_ms=%.4f ticks_per_s=%.1f\n", updateMs, renderMs, tickMs,
                ticksPerSecond);
    return 0;
}
