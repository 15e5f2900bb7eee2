#include "render/RenderSubsystem.h"

#include "core/Subsystems.h"
#include "render/AnimatedTexture.h"

void RegisterRenderSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterMissionStartStep(AnimatedTexture::ResetAll);
}
