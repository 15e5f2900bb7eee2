#pragma once
// Start-up of the network layer: the engine core's host spaces become NetHostSpaces, net/ makes the
// career's multiplayer sessions and the score lists get their master-server client.

void RegisterNetSubsystem();
