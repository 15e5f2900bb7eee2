#include "cars/CarsSubsystem.h"

#include "cars/Car.h"
#include "cars/commands/ChopperBoss.h"
#include "cars/commands/CreateCar.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Logger.h"
#include "core/Subsystems.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "game/GameCar.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/race/RushPlayer.h"
#include "triggers/ScriptParameter.h"
#include "triggers/TriggerHooks.h"
#include "world/physics/PhysicsGeom.h"

#include <algorithm>

namespace {

MessageHandler* CreateCarCommand() {
    return new kxCreateCar();
}

std::vector<WString> CarDefinitionNames() {
    LoadCarDefinitions();
    std::vector<WString> names;
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        names.push_back(definitions.data[i]->Name);
    }
    return names;
}

// A car of the mission commands: in a network game a name that no definition has picks the
// definition by the car's id, so that every machine builds the same car.
MessageHandler* CreateTriggerCar(TriggerOwner& owner, const WString& definitionName, const Vec3& position,
                                 const Quat& rotation, const Vec3& velocity, std::uint32_t sceneId) {
    auto* game = dynamic_cast<GameMLP*>(&owner);
    Scene* scene = game != nullptr ? game->ContextScene() : nullptr;
    if (scene == nullptr) {
        return nullptr;
    }
    LoadCarDefinitions();
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    if (definitions.count == 0) {
        LogError("No car definitions, no car is made for %s", definitionName);
        return nullptr;
    }
    const std::uint32_t carId = sceneId != 0 ? sceneId : scene->NewId();
    std::int32_t index = FindCarIndexByName(definitionName, false);
    if (index < 0) {
        const bool networked = game->context != nullptr && !game->context->IsLocal();
        index = networked ? PickUsableCarIndex(carId) : FindCarIndexByName(definitionName, true);
    }
    if (index < 0 || static_cast<std::uint32_t>(index) >= definitions.count) {
        return nullptr;
    }
    if (!IsUsableCarDefinition(*definitions.data[index])) {
        LogError("Car %s has no usable box, wheels or mass: no car is made", definitions.data[index]->Name);
        return nullptr;
    }
    ControlBlock controls;
    controls.Reset();
    auto* car = new kxCar(game, definitions.data[index], &controls);
    car->SpawnAt(position, rotation, velocity, carId);
    if (car->owner == nullptr) {
        delete car;
        return nullptr;
    }
    return car;
}

MessageHandler* CreateTriggerBoss(TriggerOwner& owner, const Vec3& position, const Quat& rotation,
                                  const std::vector<std::uint32_t>& subjects, std::uint32_t sceneId) {
    auto* game = dynamic_cast<GameMLP*>(&owner);
    Scene* scene = game != nullptr ? game->ContextScene() : nullptr;
    if (scene == nullptr) {
        return nullptr;
    }
    auto* boss = new kxChopperBoss();
    boss->Spawn(position, rotation, subjects, sceneId);
    if (sceneId != 0) {
        scene->AddWithId(boss, sceneId);
    } else {
        scene->Add(boss);
    }
    // Its box joins the game's collision space, so that the weapons' projectiles meet it; the boss takes
    // it out when it goes.
    if (game->physicsSpace != nullptr && boss->box != nullptr && boss->box->space == nullptr) {
        boss->box->AddToSpace(game->physicsSpace);
    }
    return boss;
}

// A Rush player parameter's flags and car name on a car spawn command.
void SetRushCreator(MessageHandler& createCar, const std::uint8_t flags[3], const WString& carName) {
    if (auto* creator = dynamic_cast<GameCarCreator*>(&createCar)) {
        std::copy(flags, flags + 3, creator->RushFlags);
        creator->CarType = carName;
    }
}

} // namespace

void RegisterCarsSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // The Rush set-up reaches a car's network owner through these.
    RushCarOwners().GetOwnerId = [](GameCar& car) {
        auto* entity = dynamic_cast<kxCar*>(&car);
        return entity != nullptr ? entity->ownerNetId : 0u;
    };
    RushCarOwners().SetOwnerId = [](GameCar& car, std::uint32_t ownerId) {
        if (auto* entity = dynamic_cast<kxCar*>(&car)) {
            entity->ownerNetId = ownerId;
        }
    };
    RegisterCreatableClass("kxCreateCar", CreateCarCommand);
    CarDefinitionLookup& lookup = CarDefinitionHooks();
    lookup.FindCarIndexById = FindCarIndexById;
    lookup.Names = CarDefinitionNames;
    TriggerHooks& hooks = TriggerCreationHooks();
    hooks.CreateCar = CreateTriggerCar;
    hooks.CreateBoss = CreateTriggerBoss;
    RushCreatorHook() = SetRushCreator;
    // The definitions the games loaded go when the program ends (the game is gone by then).
    RegisterReleaseStep(ReleaseCarDefinitions);
}
