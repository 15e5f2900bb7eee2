// Benchmark of the character entity: 16 Runners walking on a ground plane, then the same 16 falling
// and lying as ragdolls, each frame their update, the collision pass and the physics step; then 100
// demo Walkers as scripted pedestrians, standing on the plane and watching one target, each frame their
// update (skeleton, fall step, sight rays). Not run by CTest. Last line: walk_ms=<ms per frame walking>
// ragdoll_ms=<ms per frame as ragdolls> ped_us=<us per pedestrian per frame>.

#include "characters/CharacterImpl.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/PedDefinition.h"
#include "characters/pedestrians/ScriptPed.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Payloads.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr float STEP = 1.0f / 60.0f;
constexpr int FIGURES = 16;
constexpr int FRAMES = 600;
constexpr int PEDESTRIANS = 100;

// Milliseconds per frame over `frames` frames of the figures' update, collision and step.
double RunFrames(std::vector<kxCharacterImpl*>& figures, PhysicsSpace& space, int frames) {
    kxUpdatePayload update{STEP};
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        for (kxCharacterImpl* figure : figures) {
            figure->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
        space.CollideAll();
        space.Step(STEP);
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / frames;
}

const RegistryName watchedName("kxBenchWatched");

// What the pedestrians watch: a box answering as targets do, its geometry named by its own id.
class Watched : public EngineObject<Watched, MessageHandler, watchedName> {
public:
    Watched() : box({5.0f, 20.0f, 5.0f}) {
        HandlerTable<Watched>::Get().FillOnce([](HandlerTable<Watched>& table) {
            table.Add(kxTargetMessageName.id, [](Watched& self, void* p, std::uint32_t, std::uint32_t) {
                auto& reply = *static_cast<kxTargetMessage*>(p);
                reply.target = self.id;
                reply.position = self.position;
                reply.value = {100.0f, 100.0f, 0.5f, 0.1f};
            });
            table.Add(kxGetGeometryName.id, [](Watched& self, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxGetGeometry*>(p)->geometry = &self.box;
            });
            table.Add(kxOrientationName.id, [](Watched& self, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxOrientation*>(p)->position = self.position;
            });
        });
        box.owner = this;
        box.SetPosition(position);
    }

    BoxGeom box;
    Vec3 position{0.0f, 20.0f, -400.0f};
};

// Microseconds per pedestrian per frame of 100 pedestrians watching one target.
double RunPedestrians(GameMLP& game, Scene& scene) {
    // Pedestrians stand on the world's static geometry (category 1).
    PlaneGeom ground(0.0f, 1.0f, 0.0f, 0.0f);
    ground.SetCategoryBits(1);
    game.Physics()->AddGeom(&ground);
    LoadPedDefinitions();
    PedDefinition* kind = FindPedDefinition(u"Walker");
    if (kind == nullptr) {
        std::printf("no Walker in %s\n", KX_DATA_DIR);
        return 0.0;
    }
    // Without a video device the body is a soft mesh, which gives no box: the demo figure's.
    if (kind->boxSize.y > 1000.0f) {
        kind->boxCentre = {0.0f, 5.0f, 0.0f};
        kind->boxSize = {2.1f, 10.0f, 1.2f};
    }
    auto* target = new Watched();
    scene.Add(target);
    std::vector<kxScriptPed*> pedestrians;
    for (int i = 0; i < PEDESTRIANS; ++i) {
        auto* pedestrian = new kxScriptPed(&game, kind);
        // Their boxes reach 1 unit into the plane, so each fall step meets it.
        const float bottom = (kind->boxCentre.y + 10.0f) * PedScale - kind->boxSize.y * PedScale / 2.0f;
        pedestrian->SetPosition(
            {static_cast<float>(i % 10) * 40.0f, -1.0f - bottom, static_cast<float>(i / 10) * 40.0f});
        scene.Add(pedestrian);
        kxPedScript script;
        script.hasMode = 1;
        script.target = target->id;
        pedestrian->HandleMessage(kxPedScriptName.id, &script, sizeof script, 0);
        pedestrian->StartFalling();
        pedestrians.push_back(pedestrian);
    }
    kxUpdatePayload update{STEP};
    const auto run = [&](int frames) {
        for (int f = 0; f < frames; ++f) {
            ++Engine.frameCounter;
            for (kxScriptPed* pedestrian : pedestrians) {
                pedestrian->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
            }
        }
    };
    run(30);
    const auto start = std::chrono::steady_clock::now();
    run(FRAMES);
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::size_t watching = 0;
    for (kxScriptPed* pedestrian : pedestrians) {
        watching += pedestrian->targetInSight ? 1 : 0;
        scene.Destroy(pedestrian);
    }
    scene.Destroy(target);
    game.Physics()->RemoveGeom(&ground);
    std::printf("%d pedestrians watching, %zu see the target\n", PEDESTRIANS, watching);
    return spent.count() / (static_cast<double>(FRAMES) * PEDESTRIANS);
}

} // namespace

int main() {
    auto* data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), data);
    double walkMs = 0.0;
    double ragdollMs = 0.0;
    double pedUs = 0.0;
    {
        kxGameContext context;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Bench.kxScript");
        GameMLP* game = context.game.get();
        PhysicsSpace& space = *game->Physics();
        space.CreateCollisionSpace();
        auto ground = std::make_unique<PlaneGeom>(0.0f, 1.0f, 0.0f, 0.0f);
        space.AddGeom(ground.get());

        std::vector<kxCharacterImpl*> figures;
        for (int i = 0; i < FIGURES; ++i) {
            CharacterSpawnData spawn;
            spawn.name = u"Runner";
            spawn.position = {static_cast<float>(i % 4) * 60.0f, 0.0f, static_cast<float>(i / 4) * 60.0f};
            auto* figure = new kxCharacterImpl(game, spawn);
            if (!figure->IsBuilt()) {
                std::printf("no Runner in %s\n", KX_DATA_DIR);
                delete figure;
                return 1;
            }
            context.scene->Add(figure);
            figure->restDrive = figure->moveDrive = {0.0f, 0.0f, 1.0f};
            figure->moving = true;
            figures.push_back(figure);
        }
        RunFrames(figures, space, 30);
        walkMs = RunFrames(figures, space, FRAMES);
        std::printf("16 figures walking: %.3f ms per frame\n", walkMs);

        for (kxCharacterImpl* figure : figures) {
            figure->knockTimer = 1e9f;
            figure->moving = false;
        }
        ragdollMs = RunFrames(figures, space, FRAMES);
        std::printf("16 figures as ragdolls: %.3f ms per frame\n", ragdollMs);
        for (kxCharacterImpl* figure : figures) {
            context.scene->Destroy(figure);
        }
        pedUs = RunPedestrians(*game, *context.scene);
        std::printf("%d scripted pedestrians: %.3f us per pedestrian per frame\n", PEDESTRIANS, pedUs);
        // The plane leaves the space before the world does.
        ground.reset();
        context.game.reset();
    }
    FileProviders.erase(FileProviders.begin());
    delete data;
    std::printf("walk_ms=%.3f ragdoll_ms=%.3f ped_us=%.3f\n", walkMs, ragdollMs, pedUs);
    return 0;
}
