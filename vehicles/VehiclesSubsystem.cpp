/*
 * Connects the vehicle code to the world and character code, which reach it through function slots
 * and class names. A single call fills the slots, registers a creator for each spawn and AI
 * command, and queues the functions that later release shared data. The lambdas adapt the slots'
 * general types to the game module that the vehicle functions need.
 */
#include "vehicles/VehiclesSubsystem.h"

#include "characters/CharacterMessages.h"
#include "core/Subsystems.h"
#include "core/objects/CreatableClasses.h"
#include "game/GameMLP.h"
#include "vehicles/ChopperHud.h"
#include "vehicles/CreateAirplane.h"
#include "vehicles/CreateChopper.h"
#include "vehicles/CreateShip.h"
#include "vehicles/TargetRay.h"
#include "vehicles/ai/CreateAI.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/TurretConfig.h"
#include "world/WorldHooks.h"

#include <new>

namespace {

// With nothrow a failed allocation gives the caller null instead of an exception; the other
// command creators below work the same way.
MessageHandler* CreateChopperCommand() {
    return new (std::nothrow) kxCreateChopper();
}

MessageHandler* CreateAirplaneCommand() {
    return new (std::nothrow) kxCreateAirplane();
}

MessageHandler* CreateShipCommand() {
    return new (std::nothrow) kxCreateShip();
}

MessageHandler* CreateAICommand() {
    return new (std::nothrow) kxCreateAI();
}

MessageHandler* CreateChopperAICommand() {
    return new (std::nothrow) kxCreateChopperAI();
}

} // namespace

void RegisterVehiclesSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    // Set before the work, so a later call returns without registering names or release steps
    // twice.
    registered = true;
    // The empty call returns the slot to assign. The five-argument overload inside does the
    // spawning, with its last argument fixed at 0.
    SpawnExplosion() = [](const Vec3& position, std::uint32_t owner, std::uint32_t source,
                          std::uint32_t kind) -> MessageHandler* {
        return SpawnExplosion(position, owner, source, kind, 0);
    };
    // The world's game of a carrier is always the game module.
    VehicleTurretHooks().ReadTurretConfig = [](WorldGame& game, Model& model,
                                               std::vector<MessageHandler*>& turrets, MessageHandler& owner,
                                               const char16_t* base) {
        // A game of another type makes the cast null; the turret list is then left as it was.
        if (auto* module = dynamic_cast<GameMLP*>(&game)) {
            ReadTurretConfig(*module, model, turrets, owner, base);
        }
    };
    VehicleTurretHooks().LinkTurrets = [](WorldGame& game, std::vector<MessageHandler*>& turrets,
                                          MessageHandler& owner) {
        if (auto* module = dynamic_cast<GameMLP*>(&game)) {
            LinkTurrets(*module, turrets, owner);
        }
    };
    RegisterCreatableClass("kxCreateChopper", CreateChopperCommand);
    RegisterCreatableClass("kxCreateAirplane", CreateAirplaneCommand);
    RegisterCreatableClass("kxCreateShip", CreateShipCommand);
    RegisterCreatableClass("kxCreateAI", CreateAICommand);
    RegisterCreatableClass("kxCreateChopperAI", CreateChopperAICommand);
    // The functions are only handed over here; nothing is released until the registered steps run.
    RegisterReleaseStep(ReleaseChopperDefinitions);
    RegisterReleaseStep(ReleaseVehicleDefinitions);
    RegisterReleaseStep(ReleaseChopperHudShared);
    // Plain new throws when memory runs out, unlike the creators above. Each ray joins the physics
    // space of the game passed in.
    TargetRayCreator() = [](GameMLP& game) -> MessageHandler* { return new kxTargetRay(game.Physics()); };
}
