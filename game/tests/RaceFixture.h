#pragma once
// Test support for races: a game module on a plain host space (no world file, no video device) in a
// temp folder, with a race net of linked nodes, race cars (test cars that keep their pending
// checkpoints as the car does), checkpoints, a finish, probes that stand for entities and note what
// fires them, and the game log echoed to the logger.

#include "core/LogFile.h"
#include "core/UpdatePayload.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/tests/FolderFixture.h"
#include "core/triggers/Trigger.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "game/ScriptGame.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"
#include "game/tests/TestCar.h"
#include "triggers/TriggersSubsystem.h"
#include "world/WorldMessages.h"
#include "world/roads/CarNet.h"

#include <algorithm>
#include <memory>
#include <vector>

inline const RegistryName raceProbeName("kxTestRaceProbe");
inline const RegistryName resultsContextName("kxTestResultsContext");

// A game context that keeps a copy of every kxRaceResults it is sent.
class ResultsContext : public EngineObject<ResultsContext, kxGameContext, resultsContextName> {
public:
    ResultsContext() {
        HandlerTable<ResultsContext>::Get().FillOnce([](HandlerTable<ResultsContext>& table) {
            table.Add(kxRaceResultsName.id,
                      [](ResultsContext& self, void* payload, std::uint32_t, std::uint32_t) {
                          self.results.push_back(*static_cast<RaceResults*>(payload));
                      });
        });
    }
    std::vector<RaceResults> results;
};

// A car that counts and lists its checkpoints and tells its driver, as the car entity does.
class RaceCar : public EngineObject<RaceCar, TestCar, fakeCarName> {
public:
    RaceCar() {
        HandlerTable<RaceCar>::Get().FillOnce([](HandlerTable<RaceCar>& table) {
            table.Add(kxAddCheckpointName.id,
                      [](RaceCar& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (auto* add = PayloadAs<kxAddCheckpoint>(payload, size)) {
                              self.pendingCheckpoints.push_back(add->checkpoint);
                              self.TellDriver(kxAddTargetName.id, add->checkpoint);
                          }
                      });
            table.Add(kxDelCheckpointName.id,
                      [](RaceCar& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (auto* del = PayloadAs<kxDelCheckpoint>(payload, size)) {
                              self.checkpointsPassed += 1;
                              auto found = std::find(self.pendingCheckpoints.begin(),
                                                     self.pendingCheckpoints.end(), del->checkpoint);
                              if (found != self.pendingCheckpoints.end()) {
                                  self.pendingCheckpoints.erase(found);
                              }
                              self.TellDriver(kxDelTargetName.id, del->checkpoint);
                          }
                      });
        });
    }
    void TellDriver(NameId message, std::uint32_t checkpoint) {
        if (MessageHandler* driver = GetOwner()) {
            driver->HandleMessage(message, &checkpoint, sizeof checkpoint, 0);
        }
    }
};

// Stands for its ids (kxGetTriggerTarget) and notes the values it is fired with.
class RaceProbe : public EngineObject<RaceProbe, MessageHandler, raceProbeName> {
public:
    RaceProbe() {
        HandlerTable<RaceProbe>::Get().FillOnce([](HandlerTable<RaceProbe>& table) {
            table.Add(kxGetTriggerTargetName.id,
                      [](RaceProbe& self, void* payload, std::uint32_t, std::uint32_t) {
                          auto& ask = *static_cast<kxGetTriggerTarget*>(payload);
                          ask.ids.insert(ask.ids.end(), self.ids.begin(), self.ids.end());
                      });
            table.Add(kxTriggerMessageName.id,
                      [](RaceProbe& self, void* payload, std::uint32_t, std::uint32_t) {
                          self.fired.push_back(*static_cast<std::uint32_t*>(payload));
                      });
            table.Add(kxTriggerAlternateMessageName.id,
                      [](RaceProbe& self, void* payload, std::uint32_t, std::uint32_t) {
                          self.alternates.push_back(*static_cast<std::uint32_t*>(payload));
                      });
        });
    }
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> fired;
    std::vector<std::uint32_t> alternates;
};

// One game of a race on a context; the caller may give the context network links before Start.
struct RaceGame {
    void Start() {
        if (context.server != nullptr || context.client != nullptr) {
            context.Connect();
        } else {
            context.scene = new PlainHostSpace();
        }
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        scene = context.scene;
    }
    // A net of nodes at the positions, each linked to the next (the last to the first when closed).
    void UseNet(const std::vector<Vec3>& positions, bool closed) {
        const float bounds[6] = {-100000, -100000, -100000, 100000, 100000, 100000};
        net = std::make_unique<kxCarNet>(bounds);
        net->nodes.resize(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            net->nodes[i].position = positions[i];
            net->nodes[i].active = true;
        }
        for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
            net->nodes[i].links.push_back(&net->nodes[i + 1]);
        }
        if (closed && positions.size() > 1) {
            net->nodes.back().links.push_back(&net->nodes.front());
        }
        game->carNets.race = net.get();
    }
    // Adds the object under the id, or a new one for 0.
    template <typename T>
    T* Add(T* object, std::uint32_t sceneId = 0) {
        if (sceneId != 0) {
            scene->AddWithId(object, sceneId);
        } else {
            scene->Add(object);
        }
        return object;
    }
    RaceCar* AddCar(const Vec3& at, bool computer, std::uint32_t sceneId = 0) {
        auto* car = Add(new RaceCar(), sceneId);
        car->position = at;
        car->computerDriven = computer ? 1 : 0;
        return car;
    }
    kxCheckpoint* AddCheckpoint(const Vec3& at, float radius, std::uint32_t sceneId = 0) {
        auto* checkpoint = new kxCheckpoint();
        checkpoint->header.owner = game;
        checkpoint->position = at;
        checkpoint->radius = radius;
        return Add(checkpoint, sceneId);
    }
    kxFinish* AddFinish(std::uint32_t sceneId = 0) {
        auto* finish = new kxFinish();
        finish->header.owner = game;
        return Add(finish, sceneId);
    }
    RaceProbe* AddProbe(std::vector<std::uint32_t> ids = {}, std::uint32_t sceneId = 0) {
        auto* probe = Add(new RaceProbe(), sceneId);
        probe->ids = std::move(ids);
        return probe;
    }
    // The entity the local player drives.
    void SetLocal(std::uint32_t entityId) { game->scriptGame->CurrentPlayer()->current = entityId; }
    // The game log, every line also given to the logger.
    void EchoLog() {
        context.log = std::make_unique<LogFile>(u"Game.log", false);
        context.log->autoTime = false;
        context.log->echo = true;
    }
    static void Update(MessageHandler& object, float dt) {
        kxUpdatePayload update{dt};
        object.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    static void Fire(MessageHandler& object, std::uint32_t value) {
        object.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }

    ResultsContext context;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    std::unique_ptr<kxCarNet> net;
};

class RaceFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        RegisterGameSubsystem();
        race.Start();
    }
    void TearDown() override {
        FinishList().clear();
        HighscoresContinue() = {};
        FolderFixture::TearDown();
    }

    RaceGame race;
};
