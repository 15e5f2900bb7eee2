/*
 * Connects the pages to the program's start-up steps, once: the loaders and hooks are only stored
 * here and run later, when their console command, the first menu, the device's setup or its
 * release calls for them, in that order of registration.
 */
#include "frontend/pages/PagesSubsystem.h"

#include "core/Subsystems.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/garage/GarageScene.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/options/OptionsRegistration.h"
#include "frontend/pages/results/HighScoreFunctions.h"
#include "ui/GameMenu.h"

void RegisterPagesSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOptionsFunctions();
    SetPageLoader(u"LOADRACINGHUDFUNCTIONS", LoadRacingHudFunctions);
    SetPageLoader(u"LOADHIGHSCOREFUNCTIONS", LoadHighScoreFunctions);
    RegisterMenuFirstUseHook(RegisterPageCommands);
    // The garage scene lives while the video device does.
    RegisterDeviceSetupStep(RegisterGarageScene);
    RegisterReleaseStep(ReleaseGarageScene);
}
