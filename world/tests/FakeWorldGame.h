#pragma once
// Test support: a game for worlds, on a scene of its own, that records the network and replay calls
// the world makes. Owns its world; the scene goes first when it is destroyed, then the world.

#include "core/MLP.h"
#include "core/tests/TestScene.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/game/MapCache.h"

#include <memory>
#include <string>
#include <vector>

class FakeWorldGame : public WorldGame {
public:
    explicit FakeWorldGame(WString worldFile = u"Maps\\World.KXW", MapCacheHolder* sharedCaches = nullptr)
        : worldFileName(std::move(worldFile)), caches(sharedCaches != nullptr ? sharedCaches : &ownCaches) {}

    Scene* ContextScene() override { return &contextScene; }
    void NetReceive() override { calls.push_back("receive"); }
    void NetSend() override { calls.push_back("send"); }
    void PollConnection() override { calls.push_back("poll"); }
    void StepReplay(float) override { calls.push_back("replay"); }
    void AddReplayTime(float) override { calls.push_back("record"); }
    kxCamera* MainCamera() override { return camera; }
    MessageHandler* CameraTarget() override { return cameraTarget; }
    const WString& WorldFileName() override { return worldFileName; }
    MLP& CommandMap() override { return module; }
    MapCacheHolder& MapCaches() override { return *caches; }

    // Makes the world (Init at once) and runs the eight load steps to their end.
    template <typename WorldT>
    WorldT& Load() {
        auto made = std::make_unique<WorldT>(*this);
        WorldT& result = *made;
        world = std::move(made);
        world->Init();
        using Step = float (WorldBase::*)(std::int32_t&);
        constexpr Step steps[] = {&WorldBase::OpenWorldFile,      &WorldBase::LoadCollision,
                                  &WorldBase::LoadRoadGraph,      &WorldBase::LoadStreamSets,
                                  &WorldBase::LoadMaterials,      &WorldBase::LoadWorldMeshes,
                                  &WorldBase::LoadPlacedEntities, &WorldBase::LoadMarkersAndLights};
        for (Step step : steps) {
            std::int32_t subStep = 0;
            for (int call = 0; call < 100 && (world.get()->*step)(subStep) < 1.0f; ++call) {
            }
        }
        return result;
    }

    WString worldFileName;
    kxCamera* camera = nullptr;
    MessageHandler* cameraTarget = nullptr;
    std::vector<std::string> calls;
    MLP module;
    MapCacheHolder ownCaches;
    MapCacheHolder* caches;
    std::unique_ptr<WorldBase> world;
    TestScene contextScene;
};
