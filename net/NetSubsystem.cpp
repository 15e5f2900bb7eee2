/*
 * Plugs the network layer into hooks that other parts of the engine call, so they reach it through
 * factories and a function pointer. ProbeListen opens a temporary server just to learn whether an
 * address and port can be listened on.
 */
#include "net/NetSubsystem.h"

#include "core/objects/HostSpace.h"
#include "lighting/PerfTest.h"
#include "net/lobby/LobbyPage.h"
#include "net/session/MPSession.h"
#include "net/session/ScoreClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"

bool ProbeListen(const WString& address, std::uint16_t port, bool udp) {
    NetServer server;
    const bool listening = server.Listen(address, port, udp);
    server.Close();
    return listening;
}

void RegisterNetSubsystem() {
    RegisterHostSpaceFactory([]() -> Scene* { return new NetHostSpace; });
    RegisterMPSessionFactory();
    RegisterScoreClient();
    RegisterLobbyPageCommand();
    FirstRunListenProbe() = &ProbeListen;
}
