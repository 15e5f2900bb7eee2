#include "render/RenderSubsystem.h"

#include "core/Subsystems.h"
#include "render/AnimatedTexture.h"
#include "render/UnitModels.h"

void RegisterRenderSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterMissionStartStep(AnimatedTexture::ResetAll);
    // Before the menu system's fonts at start-up; released after them, before the video device.
    RegisterDeviceSetupStep(LoadUnitModels);
    RegisterReleaseStep(FreeUnitModels);
}
