#include "characters/CharactersSubsystem.h"

#include "characters/CreateCharacter.h"
#include "core/objects/CreatableClasses.h"

#include <new>

namespace {

MessageHandler* CreateCharacterCommand() {
    return new (std::nothrow) kxCreateCharacter();
}

} // namespace

void RegisterCharactersSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterCreatableClass("kxCreateCharacter", CreateCharacterCommand);
}
