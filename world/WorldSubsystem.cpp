#include "world/WorldSubsystem.h"

#include "world/game/WorldViewer.h"
#include "world/physics/PhysicsLibrary.h"

void RegisterWorldSubsystem() {
    InitPhysicsLibrary();
    RegisterWorldViewer();
}
