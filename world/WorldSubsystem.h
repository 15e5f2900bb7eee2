#pragma once
// The world subsystem's start-up, called once by the program before any world exists.

// Sets up the physics library (once; later calls do nothing).
void RegisterWorldSubsystem();
