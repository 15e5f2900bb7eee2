#pragma once
// Start-up of the network layer: the engine core's host spaces become NetHostSpaces, net/ makes the
// career's multiplayer sessions, the score lists get their master-server client and the first-run
// detection's listen probe is a transport server.

#include "core/EngineString.h"

#include <cstdint>

void RegisterNetSubsystem();

// The first-run probe: a transport server listening on the address and port (and UDP with the flag),
// closed and destroyed at once; false when it could not listen.
bool ProbeListen(const WString& address, std::uint16_t port, bool udp);
