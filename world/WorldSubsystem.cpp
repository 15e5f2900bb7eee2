/*
 * Brings the world subsystem up by initialising the physics library.
 */
#include "world/WorldSubsystem.h"

#include "world/physics/PhysicsLibrary.h"

void RegisterWorldSubsystem() {
    InitPhysicsLibrary();
}
