#include "game/GameSubsystem.h"

#include "game/GameRoot.h"

void RegisterGameSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterGameFlowService();
}
