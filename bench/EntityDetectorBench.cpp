// Benchmark of the volume triggers' entity detectors: 50 detectors each watching the same 40 entities
// (spheres and boxes, some inside, some moving through) in one physics space, updated frame by frame.
// Not run by CTest. The last line is the time per watched pair per update.
// Usage: entity_detector_bench [frames]

#include "core/UpdatePayload.h"
#include "core/objects/EngineObject.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "triggers/EntityDetector.h"
#include "triggers/TriggersSubsystem.h"
#include "world/WorldMessages.h"
#include "world/WorldSubsystem.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Builds one physics space holding entities and a single counting volume, then times a loop that
// places the entities and sends an update message straight to each detector. Detectors receive the
// entities' ids rather than pointers, and the entities answer geometry requests through their
// handler table. Enter and leave messages add up in the volume, whose total is printed beside the
// timing. Positions come from a formula on the frame number, with no physics step, so the same
// frame count repeats the same motion.
constexpr int DETECTORS = 50;
constexpr int ENTITIES = 40;

const RegistryName benchEntityName("kxBenchGeomEntity");
const RegistryName benchVolumeName("kxBenchVolume");

class BenchScene : public Scene {
public:
    BenchScene() { nextId = 1; }
    std::uint32_t NewId() override { return nextId++; }
};

// An entity with a sphere or a box, answering kxGetGeometry.
class BenchEntity : public EngineObject<BenchEntity, MessageHandler, benchEntityName> {
public:
    BenchEntity(PhysicsSpace& space, bool box) {
        // The table belongs to the class and is filled once; handlers reach the instance through
        // `self`, so they capture nothing.
        HandlerTable<BenchEntity>::Get().FillOnce([](HandlerTable<BenchEntity>& table) {
            table.Add(kxGetGeometryName.id,
                      [](BenchEntity& self, void* payload, std::uint32_t, std::uint32_t) {
                          // Hands out a borrowed pointer: the entity keeps ownership of its
                          // geometry.
                          static_cast<kxGetGeometry*>(payload)->geometry = self.geometry.get();
                      });
        });
        if (box) {
            geometry = std::make_unique<BoxGeom>(Vec3{2.0f, 1.0f, 4.0f});
        } else {
            geometry = std::make_unique<SphereGeom>(1.5f);
        }
        geometry->owner = this;
        geometry->AddToSpace(&space);
    }
    std::unique_ptr<PhysicsGeom> geometry;
};

// Counts the volume messages.
class BenchVolume : public EngineObject<BenchVolume, MessageHandler, benchVolumeName> {
public:
    BenchVolume() {
        HandlerTable<BenchVolume>::Get().FillOnce([](HandlerTable<BenchVolume>& table) {
            table.Add(kxVolumeEnterName.id,
                      [](BenchVolume& self, void*, std::uint32_t, std::uint32_t) { ++self.messages; });
            table.Add(kxVolumeLeaveName.id,
                      [](BenchVolume& self, void*, std::uint32_t, std::uint32_t) { ++self.messages; });
        });
    }
    long messages = 0;
};

} // namespace

int main(int argc, char** argv) {
    RegisterWorldSubsystem();
    RegisterTriggersSubsystem();
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    PhysicsSpace space;
    space.CreateCollisionSpace();
    space.SetGravity(VEC3_ZERO);
    {
        // The inner block destroys the scene before `space`, which is declared outside it.
        BenchScene scene;
        auto* volume = new BenchVolume();
        scene.Add(volume);
        std::vector<BenchEntity*> entities;
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < ENTITIES; ++i) {
            // Odd indices get boxes, even ones spheres: 20 of each.
            auto* entity = new BenchEntity(space, i % 2 == 1);
            scene.Add(entity);
            entities.push_back(entity);
            ids.push_back(entity->id);
        }
        std::vector<kxEntityDetector*> detectors;
        for (int d = 0; d < DETECTORS; ++d) {
            // Ten columns by five rows, 40 apart: d = 23 stands at column 3, row 2, so (120, 0,
            // 80).
            const Vec3 at{static_cast<float>(d % 10) * 40.0f, 0.0f, static_cast<float>(d / 10) * 40.0f};
            auto* detector = new kxEntityDetector(&space, 0, at, 15.0f, 1, ids);
            detector->volume = volume->id;
            scene.Add(detector);
            detectors.push_back(detector);
        }
        kxUpdatePayload update;
        update.dt = 1.0f / 60.0f;
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            // The entities sweep across the field of detectors.
            for (int i = 0; i < ENTITIES; ++i) {
                // Entities share one path, one unit of t apart: at frame 20, entity 0 is where
                // entity 1 was at frame 0.
                const float t = static_cast<float>(frame) * 0.05f + static_cast<float>(i);
                // x runs within -20..380 and z within -20..180, which is the detector grid (0..360
                // by 0..160) plus 20 on each side.
                entities[static_cast<std::size_t>(i)]->geometry->SetPosition(
                    Vec3{180.0f + 200.0f * std::sin(t * 0.7f), 0.0f, 80.0f + 100.0f * std::cos(t * 0.3f)});
            }
            // Runs after all the moves, so every detector sees the same positions within a frame.
            for (kxEntityDetector* detector : detectors) {
                detector->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        }
        // The measured time includes moving the entities, not only the detectors' updates.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The cast comes first so the product is formed in double and cannot overflow int; 200
        // frames give 400,000 pairs, so 0.4 s would print as 1 us.
        const double pairs = static_cast<double>(DETECTORS) * ENTITIES * frames;
        std::printf("%d detectors x %d entities, %d frames: %ld volume messages\n", DETECTORS, ENTITIES,
                    frames, volume->messages);
        std::printf("%.3f us per watched pair per update\n", seconds * 1e6 / pairs);
    }
    return 0;
}
