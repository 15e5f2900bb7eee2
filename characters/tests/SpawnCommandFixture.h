#pragma once
// Test support for the mission commands that drive and change what other commands made: a game module
// without devices over the car fixture's flat world, with the game, cars and characters registered (so
// the commands' creation hooks are filled), the demo Runner's data, the code-made Walker kind for
// pedestrians, and trigger stand-ins: a spawner answering kxGetTriggerTarget with the ids it is given
// and a target counting its firings.

#include "cars/CarsSubsystem.h"
#include "cars/tests/CarWorldFixture.h"
#include "characters/CharacterImpl.h"
#include "characters/CharactersSubsystem.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/PedDefinition.h"
#include "characters/pedestrians/ScriptPed.h"
#include "characters/tests/PedFixture.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/triggers/Trigger.h"
#include "game/GameSubsystem.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

inline const RegistryName testSpawnerName("kxTestSpawner");
inline const RegistryName testCounterName("kxTestCounter");

// Answers kxGetTriggerTarget with `ids`, as a creating command does.
class TestSpawner : public EngineObject<TestSpawner, kxTrigger, testSpawnerName> {
public:
    explicit TestSpawner(std::vector<std::uint32_t> answer = {}) : ids(std::move(answer)) {
        HandlerTable<TestSpawner>::Get().FillOnce([](HandlerTable<TestSpawner>& table) {
            table.Add(kxGetTriggerTargetName.id,
                      [](TestSpawner& self, void* payload, std::uint32_t, std::uint32_t) {
                          auto& ask = *static_cast<kxGetTriggerTarget*>(payload);
                          ask.ids.insert(ask.ids.end(), self.ids.begin(), self.ids.end());
                      });
        });
    }
    std::vector<std::uint32_t> ids;
};

// Counts the kxTriggerMessage it gets.
class TestCounter : public EngineObject<TestCounter, kxTrigger, testCounterName> {
public:
    TestCounter() {
        HandlerTable<TestCounter>::Get().FillOnce([](HandlerTable<TestCounter>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](TestCounter& self, void*, std::uint32_t, std::uint32_t) { ++self.fired; });
        });
    }
    int fired = 0;
};

class SpawnCommandFixture : public CarWorldFixture {
protected:
    void SetUp() override {
        CarWorldFixture::SetUp();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterCharactersSubsystem();
        data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
        FileProviders.insert(FileProviders.begin(), data);
        savedKinds = std::move(PedDefinitionList());
        walker = pedtest::MakeWalker();
        PedDefinitionList().SetSize(1);
        PedDefinitionList().data[0] = walker.get();
        scene = game->scene;
    }
    void TearDown() override {
        CarWorldFixture::TearDown();
        context.game.reset();
        PedDefinitionList() = std::move(savedKinds);
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
        delete data;
    }

    // A command of the game in its scene; the scene owns it.
    template <typename T>
    T* AddCommand(T* command) {
        command->header.owner = game;
        scene->Add(command);
        return command;
    }
    TestSpawner* AddSpawner(std::vector<std::uint32_t> ids) {
        return AddCommand(new TestSpawner(std::move(ids)));
    }
    TestCounter* AddCounter() { return AddCommand(new TestCounter()); }
    static void Fire(MessageHandler& command, std::uint32_t sender = 0) {
        command.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }
    static std::vector<std::uint32_t> Targets(MessageHandler& command) {
        kxGetTriggerTarget ask;
        command.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
        return ask.ids;
    }

    // A Runner in the game's scene.
    kxCharacterImpl* SpawnCharacter(const Vec3& at = {}) {
        CharacterSpawnData spawn;
        spawn.name = u"Runner";
        spawn.position = at;
        auto* character = new kxCharacterImpl(game, spawn);
        EXPECT_TRUE(character->IsBuilt());
        scene->Add(character);
        return character;
    }
    // A scripted Walker in the game's scene.
    kxScriptPed* SpawnPed(const Vec3& at = {}) {
        auto* pedestrian = new kxScriptPed(game, walker.get());
        pedestrian->SetPosition(at);
        scene->Add(pedestrian);
        return pedestrian;
    }

    FolderProvider* data = nullptr;
    DynArray<PedDefinition*> savedKinds;
    std::unique_ptr<PedDefinition> walker;
    Scene* scene = nullptr;
};
