// Benchmark of the traffic: one player car standing at the centre of a 32768-triangle grid with a
// 16 x 16 traffic net over it, and the traffic spawner keeping 64 traffic cars driving on the net with
// their drivers, at 60 frames a second, without video or audio. The player car's vis node lists every
// traffic node and no traffic car is seen, so cars are also removed and placed again. The demo cars come
// from the build's data folder; without it no car has a traffic weight and nothing drives. Not run by
// CTest. The last line: traffic_ms (the spawner and the drivers per frame) and frame_ms (the whole
// frame: spawner, drivers, car updates, collision and the physics step).

#include "bench/BenchGrid.h"
#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/traffic/SpawnTraffic.h"
#include "characters/traffic/TrafficDriver.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Scene.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "platform/win32/CodePage.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr float STEP = 1.0f / 60.0f;
constexpr int NET_SIDE = 16;
constexpr float NET_SPACING = 300.0f;
constexpr std::uint32_t WORLD_CATEGORY = 0x1;
constexpr int WARM_UP_FRAMES = 120;
constexpr int MEASURED_FRAMES = 600;
constexpr std::uint32_t TRAFFIC_COUNT = 64;
constexpr float NET_BOUNDS[6] = {-3000.0f, -100.0f, -3000.0f, 3000.0f, 100.0f, 3000.0f};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Nodes on a square lattice, each linked to its four neighbours.
std::unique_ptr<kxCarNet> MakeNet() {
    auto net = std::make_unique<kxCarNet>(NET_BOUNDS);
    net->nodes.resize(NET_SIDE * NET_SIDE);
    const float half = (NET_SIDE - 1) * NET_SPACING * 0.5f;
    for (int z = 0; z < NET_SIDE; ++z) {
        for (int x = 0; x < NET_SIDE; ++x) {
            net->nodes[z * NET_SIDE + x].position = {x * NET_SPACING - half, 0.0f, z * NET_SPACING - half};
        }
    }
    for (int z = 0; z < NET_SIDE; ++z) {
        for (int x = 0; x < NET_SIDE; ++x) {
            kxCarNet::Node& node = net->nodes[z * NET_SIDE + x];
            const int neighbours[4][2] = {{x - 1, z}, {x + 1, z}, {x, z - 1}, {x, z + 1}};
            for (const auto& [nx, nz] : neighbours) {
                if (nx >= 0 && nx < NET_SIDE && nz >= 0 && nz < NET_SIDE) {
                    node.links.push_back(&net->nodes[nz * NET_SIDE + nx]);
                }
            }
        }
    }
    return net;
}

} // namespace

int main() {
    FolderProvider* data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), data);
    LoadCarDefinitions();
    std::printf("%u car definitions\n", CarDefinitions().count);

    TriMeshData* grid = MakeGrid();
    auto net = MakeNet();
    double trafficSeconds = 0.0;
    double frameSeconds = 0.0;
    std::size_t activeSum = 0;
    {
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
        game->carNets.traffic = net.get();

        VisNode playerNode;
        for (kxCarNet::Node& node : net->nodes) {
            playerNode.trafficNodes.push_back(&node);
        }
        playerNode.GetOrAddRecord(0);
        ControlBlock block;
        kxCar* player = nullptr;
        if (CarDefinitions().count > 0) {
            player = new kxCar(game, CarDefinitions().data[0], &block);
            player->SpawnAt({NET_SPACING * 0.5f, 2.0f, NET_SPACING * 0.5f}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
            player->visNode = &playerNode;
            PlayerSlot slot;
            slot.entityId = player->id;
            context.slots = {slot};
        }

        auto* spawner = new kxSpawnTraffic();
        spawner->header.owner = game;
        spawner->count = TRAFFIC_COUNT;
        game->scene->Add(spawner);
        spawner->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        std::uint32_t sender = 0;
        spawner->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);

        kxUpdatePayload update{STEP};
        std::vector<kxCar*> cars;
        for (int frame = 0; frame < WARM_UP_FRAMES + MEASURED_FRAMES; ++frame) {
            const bool measured = frame >= WARM_UP_FRAMES;
            const Clock::time_point start = Clock::now();
            spawner->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            cars.clear();
            for (const kxSpawnTraffic::TrafficCarEntry& entry : spawner->active) {
                cars.push_back(entry.car);
                if (MessageHandler* driver = entry.car->GetOwner()) {
                    driver->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
                }
            }
            const Clock::time_point driven = Clock::now();
            if (player != nullptr) {
                player->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
            for (kxCar* car : cars) {
                car->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
            space.CollideAll();
            space.Step(STEP);
            game->scene->FlushDestroyed();
            const Clock::time_point stepped = Clock::now();
            if (measured) {
                trafficSeconds += Seconds(driven - start);
                frameSeconds += Seconds(stepped - start);
                activeSum += spawner->active.size();
            }
        }
        ground.reset();
        context.game.reset();
    }
    grid->Release();
    ReleaseCarDefinitions();
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
    delete data;
    std::printf("%d frames measured after %d; %.1f traffic cars on average\n", MEASURED_FRAMES,
                WARM_UP_FRAMES, static_cast<double>(activeSum) / MEASURED_FRAMES);
    std::printf("traffic_ms=%.3f frame_ms=%.3f\n", trafficSeconds * 1e3 / MEASURED_FRAMES,
                frameSeconds * 1e3 / MEASURED_FRAMES);
    return 0;
}
