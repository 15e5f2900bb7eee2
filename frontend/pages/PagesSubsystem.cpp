#include "frontend/pages/PagesSubsystem.h"

#include "frontend/pages/PageCommands.h"
#include "frontend/pages/options/OptionsRegistration.h"
#include "ui/GameMenu.h"

void RegisterPagesSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOptionsFunctions();
    RegisterMenuFirstUseHook(RegisterPageCommands);
}
