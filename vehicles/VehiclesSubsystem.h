#pragma once
// The vehicles subsystem's start-up, called once by the program after the characters: it fills the
// world's explosion and turret hooks and the characters' target-ray hook, registers the chopper spawn
// command and the release of the chopper types and the chopper HUD's shared fonts.

void RegisterVehiclesSubsystem();
