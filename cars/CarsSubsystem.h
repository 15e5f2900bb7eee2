#pragma once
// Registers the cars with the engine core at start-up. app/ calls it once, after the game subsystem.

void RegisterCarsSubsystem();
