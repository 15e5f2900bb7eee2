#include "ui/UiSubsystem.h"

#include "core/Subsystems.h"
#include "ui/FontTable.h"

void RegisterUiSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterDeviceSetupStep(LoadFonts);
    RegisterReleaseStep(FreeFonts);
}
