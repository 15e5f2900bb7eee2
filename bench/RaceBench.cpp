// Race drivers at work: 32 kinematic test cars, each with a race driver, lap a course of four
// checkpoints on a 2,000-node grid net (40 x 50 nodes, 200 apart, linked both ways). Measures the time
// of one driver update and of one replan across the grid; the last line gives the figures.
// Usage: race_bench [frames]

#include "core/UpdatePayload.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Checkpoint.h"
#include "game/tests/TestCar.h"
#include "world/WorldMessages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int COLUMNS = 40;
constexpr int ROWS = 50;
constexpr float SPACING = 200.0f;
constexpr int RACERS = 32;
constexpr float FRAME = 1.0f / 60.0f;
constexpr float BOUNDS[6] = {};
// A car this near its next checkpoint has passed it.
constexpr float PASS_DISTANCE = 150.0f;

using Clock = std::chrono::steady_clock;

kxCarNet::Node& NodeAt(kxCarNet& net, int column, int row) {
    return net.nodes[static_cast<std::size_t>(row * COLUMNS + column)];
}

void FillGrid(kxCarNet& net) {
    net.nodes.resize(static_cast<std::size_t>(COLUMNS * ROWS));
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            kxCarNet::Node& node = NodeAt(net, column, row);
            node.position = {column * SPACING, 0.0f, -row * SPACING};
            node.active = true;
            const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& step : steps) {
                const int c = column + step[0];
                const int r = row + step[1];
                if (c >= 0 && c < COLUMNS && r >= 0 && r < ROWS) {
                    node.links.push_back(&NodeAt(net, c, r));
                }
            }
        }
    }
}

struct Racer {
    TestCar* car = nullptr;
    kxRaceDriver* driver = nullptr;
    std::size_t next = 0; // index of the next checkpoint of the course
    int passed = 0;
};

void Deliver(kxRaceDriver& driver, NameId message, std::uint32_t checkpoint) {
    std::uint32_t id = checkpoint;
    driver.HandleMessage(message, &id, sizeof id, 0);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3600;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: race_bench [frames]\n");
        return 2;
    }
    kxGameContext context;
    context.scene = new PlainHostSpace();
    context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Bench.kxScript");
    Scene* scene = context.scene;
    kxCarNet net(BOUNDS);
    FillGrid(net);

    // The course: round the grid near its edges.
    const int corners[4][2] = {{2, 2}, {COLUMNS - 3, 2}, {COLUMNS - 3, ROWS - 3}, {2, ROWS - 3}};
    std::vector<kxCheckpoint*> course;
    for (const auto& corner : corners) {
        auto* checkpoint = new kxCheckpoint();
        scene->Add(checkpoint);
        kxCarNet::Node& node = NodeAt(net, corner[0], corner[1]);
        checkpoint->position = node.position;
        checkpoint->nearNodes = {&node};
        course.push_back(checkpoint);
    }

    std::vector<Racer> racers;
    for (int i = 0; i < RACERS; ++i) {
        Racer racer;
        racer.car = new TestCar();
        racer.car->aiSkill = static_cast<float>(i % 4) / 3.0f;
        // A grid of starting places along the bottom edge, facing down the rows (negative z).
        racer.car->position = {(1 + i % 8) * SPACING * 0.5f, 0.0f, -(i / 8) * SPACING * 0.5f};
        scene->Add(racer.car);
        racer.car->pendingCheckpoints = {course[0]->id};
        racer.driver = new kxRaceDriver(context.game.get());
        kxPlayer* player = racer.driver->GetPlayer();
        player->entities = {racer.car->id};
        player->current = racer.car->id;
        racer.driver->Possess(&net, 0);
        racers.push_back(racer);
    }

    double driverSeconds = 0.0;
    long long driverUpdates = 0;
    kxUpdatePayload update{FRAME};
    for (int frame = 0; frame < frames; ++frame) {
        const auto start = Clock::now();
        for (Racer& racer : racers) {
            racer.driver->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
        driverSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        driverUpdates += RACERS;
        for (Racer& racer : racers) {
            racer.car->Step(FRAME);
            const kxCheckpoint* next = course[racer.next];
            if (Vec3::Length(Vec3Sub(racer.car->position, next->position)) < PASS_DISTANCE) {
                // As the car tells its driver when its checkpoint list changes.
                const kxCheckpoint* after = course[(racer.next + 1) % course.size()];
                racer.car->pendingCheckpoints = {after->id};
                Deliver(*racer.driver, kxDelTargetName.id, next->id);
                Deliver(*racer.driver, kxAddTargetName.id, after->id);
                racer.next = (racer.next + 1) % course.size();
                ++racer.passed;
            }
        }
    }

    // Replans across the grid: from the start corner's nodes to the far checkpoint.
    const int replans = 200;
    kxRaceDriver& planner = *racers[0].driver;
    const auto start = Clock::now();
    std::size_t planned = 0;
    for (int i = 0; i < replans; ++i) {
        planner.path = {&NodeAt(net, i % 4, i % 5)};
        planner.index = 0;
        planner.Replan(course[2]->id);
        planned += planner.path.size();
    }
    const double replanUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / replans;

    int passed = 0;
    for (const Racer& racer : racers) {
        passed += racer.passed;
    }
    std::printf("%d racers, %d frames: %d checkpoints passed, %zu nodes planned\n", RACERS, frames, passed,
                planned);
    std::printf("driver_us=%.2f replan_us=%.2f finish_us=%.2f\n", driverSeconds * 1e6 / driverUpdates,
                replanUs, -1.0);
    return 0;
}
