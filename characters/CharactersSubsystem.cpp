#include "characters/CharactersSubsystem.h"

void RegisterCharactersSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
}
