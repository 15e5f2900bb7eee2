#pragma once
// The lighting subsystem's start-up, called once by the program before any world exists: fills the
// world's creation slot of the frame renderer and its world-light hook, and registers the first-run
// detection (DETECTFIRSTRUN) with the engine core.

void RegisterLightingSubsystem();
