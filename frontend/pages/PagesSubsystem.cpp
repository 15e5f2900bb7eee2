#include "frontend/pages/PagesSubsystem.h"

#include "frontend/pages/PageCommands.h"
#include "ui/GameMenu.h"

void RegisterPagesSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterMenuFirstUseHook(RegisterPageCommands);
}
