/*
 * Connects the character code to the rest of the program through one registration call. It enters
 * three commands in the creatable-class registry by name and fills two hooks, one for driver
 * figures in cars and one for traffic drivers made by triggers. The creators defined here return
 * null when allocation fails, so their callers must expect that. Repeated registration calls do
 * nothing.
 */
#include "characters/CharactersSubsystem.h"

#include "cars/CarHooks.h"
#include "characters/AnimatedDriver.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "characters/traffic/SpawnTraffic.h"
#include "characters/traffic/TrafficDriver.h"
#include "core/objects/CreatableClasses.h"
#include "game/GameCar.h"
#include "game/GameMLP.h"
#include "game/drivers/Player.h"
#include "triggers/TriggerHooks.h"

#include <new>

namespace {

MessageHandler* CreateCharacterCommand() {
    return new (std::nothrow) kxCreateCharacter();
}

MessageHandler* CreateSpawnTraffic() {
    return new (std::nothrow) kxSpawnTraffic();
}

MessageHandler* CreatePedCommand() {
    return new (std::nothrow) kxCreatePed();
}

// The traffic driver of a mission command's car.
MessageHandler* CreateTriggerTrafficDriver(TriggerOwner& owner, MessageHandler& car, kxCarNet& net,
                                           kxCarNet::Node* from, kxCarNet::Node* to, std::uint32_t seed,
                                           std::uint32_t sceneId) {
    // An owner that is not a game, or a game without a scene, gets null before anything is
    // allocated.
    auto* game = dynamic_cast<GameMLP*>(&owner);
    if (game == nullptr || game->scene == nullptr) {
        return nullptr;
    }
    auto* driver = new (std::nothrow) kxTrafficDriver(game);
    if (driver == nullptr) {
        return nullptr;
    }
    if (kxPlayer* player = driver->GetPlayer()) {
        if (auto* gameCar = dynamic_cast<GameCar*>(&car)) {
            gameCar->owningPlayer = player;
        }
        player->entities.push_back(car.id);
        // The car is listed first, so front() has an element. A player that already held entity 7
        // stays on 7 when car 9 is added.
        player->current = player->entities.front();
    }
    driver->Possess(&net, from, to, seed, sceneId);
    return driver;
}

} // namespace

void RegisterCharactersSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterCreatableClass("kxCreateCharacter", CreateCharacterCommand);
    RegisterCreatableClass("kxSpawnTraffic", CreateSpawnTraffic);
    CarCreationHooks().CreateDriverFigure = CreateDriverFigure;
    RegisterCreatableClass("kxCreatePed", CreatePedCommand);
    TriggerCreationHooks().CreateTrafficDriver = CreateTriggerTrafficDriver;
}
