#include "characters/CharactersSubsystem.h"

#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "core/objects/CreatableClasses.h"

#include <new>

namespace {

MessageHandler* CreateCharacterCommand() {
    return new (std::nothrow) kxCreateCharacter();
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
    RegisterCreatableClass("kxCreatePed", CreatePedCommand);
}
