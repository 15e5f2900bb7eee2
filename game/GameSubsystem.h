#pragma once
// Registers the game flow with the engine core at start-up: the game flow's service, the game module's
// classes and hooks. app/ calls it once, after the lighting subsystem.

void RegisterGameSubsystem();
