// Benchmark of the physics layer: boxes falling onto a large grid mesh through the collision pass and
// the step, and many small spaces on one shared mesh stepped by several threads. Not run by CTest.
// Usage: physics_bench [spaces threads]

#include "bench/BenchGrid.h"
#include "core/objects/MessageHandler.h"
#include "world/WorldSubsystem.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// 75 steps make one second of simulated time; the step counts below rest on this.
constexpr float STEP = 1.0f / 75.0f;

const RegistryName boxOwnerName("kxBenchBoxOwner");

// Answers its boxes' contacts as a vehicle would: a soft contact that settles.
class BoxOwner : public MessageHandler {
public:
    // The handler table belongs to the class, not to the object, so FillOnce keeps a second
    // BoxOwner from adding the handler again. The handler uses no owner state and answers by
    // writing into the contact it is handed, which lets one owner serve spaces on several threads.
    BoxOwner() {
        HandlerTable<BoxOwner>::Get().FillOnce([](HandlerTable<BoxOwner>& table) {
            table.Add(kxContactName.id, [](BoxOwner&, void* payload, std::uint32_t, std::uint32_t) {
                auto& contact = *static_cast<kxContact*>(payload);
                contact.softErp = 0.2f;
                contact.softCfm = 0.01f;
            });
        });
    }
    WString GetClassName() const override { return boxOwnerName.name; }
    NameId GetClassID() const override { return boxOwnerName.id; }
    // Matches this class's own id alone; the base class is not asked.
    bool IsA(NameId classId) const override { return classId == boxOwnerName.id; }
    bool HasHandler(NameId messageId) const override {
        return HasHandlerIn<BoxOwner, MessageHandler>(*this, messageId);
    }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        return HandleMessageIn<BoxOwner, MessageHandler>(*this, messageId, payload, size, flags);
    }
};

// One space with the shared grid and `count` boxes (20 x 10 x 40) just above it.
struct BoxWorld {
    // The collision space must exist before the mesh and boxes are added, and FinishLoading comes
    // once all are in. The grid data and the owner are shared through plain pointers, so both must
    // outlive the world.
    BoxWorld(TriMeshData* grid, int count, BoxOwner* owner) : mesh(grid) {
        space.CreateCollisionSpace();
        space.SetGravity({0.0f, -196.2f, 0.0f});
        mesh.AddToSpace(&space);
        const int perRow = 25;
        for (int i = 0; i < count; ++i) {
            // These are half sizes: 10, 5, 20 make the 20 x 10 x 40 box. The inertia below must
            // use the same numbers.
            auto geom = std::make_unique<BoxGeom>(Vec3{10.0f, 5.0f, 20.0f});
            geom->owner = owner;
            geom->flags |= GeomActive;
            auto body = std::make_unique<PhysicsBody>(space);
            body->flags |= BodyGuarded;
            body->SetBoxInertia({10.0f, 5.0f, 20.0f});
            body->SetGeom(geom.get());
            // Rows of 25, spaced wider than the boxes so that none touch at the start. Box 30
            // lands at x -420, z -810. With its centre at 10, a box has its underside at y 5.
            body->SetPosition({(i % perRow) * 60.0f - 720.0f, 10.0f, (i / perRow) * 90.0f - 900.0f});
            body->Enable();
            geom->AddToSpace(&space);
            // Moving the unique_ptr leaves the object where it is, so the pointers already given
            // to the body and the space stay good.
            geoms.push_back(std::move(geom));
            bodies.push_back(std::move(body));
        }
        space.FinishLoading();
    }
    // Bodies hold plain pointers to their geoms, so they go first. The mesh and then the space
    // follow as members, in reverse order of declaration.
    ~BoxWorld() {
        bodies.clear();
        geoms.clear();
    }
    void Step() {
        // Collision runs first so that the step works with contacts found at the current
        // positions.
        space.CollideAll();
        space.Step(STEP);
    }
    // Every body was enabled at construction, so one that is disabled now has been put to rest
    // since.
    int Resting() const {
        int resting = 0;
        for (const auto& body : bodies) {
            resting += body->IsEnabled() ? 0 : 1;
        }
        return resting;
    }

    PhysicsSpace space;
    TriMeshGeom mesh;
    std::vector<std::unique_ptr<BoxGeom>> geoms;
    std::vector<std::unique_ptr<PhysicsBody>> bodies;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Both spans run on the same world, the second going on where the first ended. 75 steps in 0.15 s
// print as 2 ms per step.
void FallingBoxes(TriMeshData* grid, BoxOwner* owner, int count) {
    BoxWorld world(grid, count, owner);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 75; ++i) {
        world.Step();
    }
    const double falling = Seconds(start) * 1000.0 / 75.0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) {
        world.Step();
    }
    const double resting = Seconds(start) * 1000.0 / 150.0;
    std::printf("%4d boxes: %.3f ms per step falling (1 s), %.3f ms per step after (2 s), %d of %d at rest\n",
                count, falling, resting, world.Resting(), count);
}

void ManySpaces(TriMeshData* grid, BoxOwner* owner, int spaceCount, int threadCount) {
    std::vector<std::unique_ptr<BoxWorld>> worlds;
    for (int i = 0; i < spaceCount; ++i) {
        worlds.push_back(std::make_unique<BoxWorld>(grid, 10, owner));
    }
    constexpr int STEPS = 225; // 3 s of play each
    // Hands out each index once, so no space is ever stepped by two threads. Each thread stops at
    // its first index past the end: 100 spaces and 2 threads leave the counter at 102.
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            // Each thread takes whole spaces, one at a time, as a server's worker takes games.
            for (int w = next++; w < spaceCount; w = next++) {
                for (int i = 0; i < STEPS; ++i) {
                    worlds[w]->Step();
                }
            }
        });
    }
    // The threads use this function's locals by reference, so they must be joined before it
    // returns, and before the clock is read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = Seconds(start);
    // 100 spaces make 22,500 space-steps; done in 0.5 s, that prints 45000.
    std::printf("%d spaces of 10 boxes, %d threads: %.0f space-steps/s\n", spaceCount, threadCount,
                spaceCount * STEPS / seconds);
}

} // namespace

int main(int argc, char** argv) {
    RegisterWorldSubsystem();
    // The arguments count only as a pair; with just one given, both defaults apply.
    const int spaces = argc > 2 ? std::atoi(argv[1]) : 100;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    TriMeshData* grid = MakeGrid();
    BoxOwner owner;
    std::printf("grid: %zu triangles\n", grid->triangles.size() / 3);
    for (int count : {10, 100, 500}) {
        FallingBoxes(grid, &owner, count);
    }
    ManySpaces(grid, &owner, spaces, 1);
    // The same load as the single-thread run above, so the two lines show the scaling. A thread
    // count of zero, which atoi also returns for text that is no number, becomes 1.
    ManySpaces(grid, &owner, spaces, threads > 0 ? threads : 1);
    // Comes last, when every world using the grid has been destroyed inside the calls above.
    grid->Release();
    return 0;
}
