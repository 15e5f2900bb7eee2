#include "characters/CharactersSubsystem.h"

#include "cars/CarHooks.h"
#include "characters/AnimatedDriver.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "characters/traffic/SpawnTraffic.h"
#include "core/objects/CreatableClasses.h"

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
}
