#pragma once
// The world subsystem's start-up, called once by the program before any world exists.
// Also registers the world viewer module (PUSHMLP WorldViewer <world path>).

// Sets up the physics library (once; later calls do nothing).
void RegisterWorldSubsystem();
