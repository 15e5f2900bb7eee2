#include "net/NetSubsystem.h"

#include "core/objects/HostSpace.h"
#include "net/session/MPSession.h"
#include "net/session/ScoreClient.h"
#include "net/transport/NetHostSpace.h"

void RegisterNetSubsystem() {
    RegisterHostSpaceFactory([]() -> Scene* { return new NetHostSpace; });
    RegisterMPSessionFactory();
    RegisterScoreClient();
}
