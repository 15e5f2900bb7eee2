// Benchmark of the character entity: 16 Runners walking on a ground plane, then the same 16 falling
// and lying as ragdolls, each frame their update, the collision pass and the physics step. Not run by
// CTest. Last line: walk_ms=<ms per frame walking> ragdoll_ms=<ms per frame as ragdolls>.

#include "characters/CharacterImpl.h"
#include "characters/CreateCharacter.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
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

} // namespace

int main() {
    auto* data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), data);
    double walkMs = 0.0;
    double ragdollMs = 0.0;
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
        // The plane leaves the space before the world does.
        ground.reset();
        context.game.reset();
    }
    FileProviders.erase(FileProviders.begin());
    delete data;
    std::printf("walk_ms=%.3f ragdoll_ms=%.3f\n", walkMs, ragdollMs);
    return 0;
}
