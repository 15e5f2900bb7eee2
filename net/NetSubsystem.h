#pragma once
// Start-up of the network layer: the engine core's host spaces become NetHostSpaces.

void RegisterNetSubsystem();
