#include "net/transport/WireMessages.h"

#include "cars/CarData.h"
#include "cars/commands/CreateCar.h"
#include "characters/pedestrians/CreatePed.h"
#include "characters/traffic/SpawnTraffic.h"
#include "game/MPPayloads.h"
#include "game/race/Finish.h"
#include "game/race/RushPlayer.h"
#include "net/lobby/LobbyWire.h"
#include "triggers/KeyTrigger.h"
#include "triggers/MultiplayerTriggers.h"
#include "triggers/ScriptSync.h"
#include "world/WorldMessages.h"

#include <vector>

namespace {

struct NamedRule {
    const char* name;
    WireReceiver receiver;
    bool exact;
    std::uint32_t size;
};

constexpr WireReceiver OBJECT = WireReceiver::ClientObject;
constexpr WireReceiver OWNER = WireReceiver::ClientOwner;
constexpr WireReceiver SERVER = WireReceiver::ServerObject;

// Ids are computed from the names on first use, so the list needs none of the registry's statics.
const std::vector<WireRule>& Rules() {
    static const std::vector<WireRule> rules = [] {
        const NamedRule named[] = {
            // Host to the objects of a client's game.
            {"kxCarData", OBJECT, true, sizeof(kxCarData)},
            {"kxServerCarInput", OBJECT, true, SERVER_CAR_INPUT_SIZE},
            {"kxCreateCarMessage", OBJECT, true, sizeof(kxCreateCarMessage)},
            {"kxRushCreatePlayer1", OBJECT, true, sizeof(kxRushCreatePlayer1)},
            {"kxRushCreatePlayer2", OBJECT, true, sizeof(kxRushCreatePlayer2)},
            {"kxTriggerAddCheckpoint", OBJECT, true, sizeof(std::uint32_t)},
            {"kxTriggerDelCheckpoint", OBJECT, true, sizeof(std::uint32_t)},
            {"kxFinishMessage", OBJECT, true, sizeof(FinishEvent)},
            {"kxKeyTriggerFire", OBJECT, true, sizeof(kxKeyTriggerFire)},
            {"kxMPCreateCarMessage", OBJECT, true, sizeof(kxMPCreateCarMessage)},
            {"kxMPActionMessage", OBJECT, true, sizeof(kxMPActionMessage)},
            {"kxRemoteAddCarMessage", OBJECT, true, sizeof(kxRemoteAddCarMessage)},
            {"kxDelCarMessage", OBJECT, true, sizeof(kxDelCarMessage)},
            {"kxCreatePedMessage", OBJECT, true, sizeof(kxCreatePedMessage)},
            {"kxTriggerMessage", OBJECT, true, sizeof(std::uint32_t)},
            // Host to a client's game context.
            {"kxDisconnectMessage", OWNER, false, 1}, // the lobby relays it with the connection id
            {"kxConfirmMessage", OWNER, true, sizeof(std::uint32_t)},
            {"kxProgressMessage", OWNER, true, 1},
            {"kxPingMessage", OWNER, true, 1},
            {"kxAddPlayerMessage", OWNER, true, sizeof(AddPlayerMessage)},
            {"kxBogusMessage", OWNER, true, sizeof(BogusMessage)},
            // Clients to the server's objects and its owner.
            {"kxCarInput", SERVER, true, CAR_INPUT_SIZE},
            {"kxPingMessage", SERVER, true, 1},
            {"kxProgressMessage", SERVER, true, 1},
            {"kxSyncMessage", SERVER, true, sizeof(kxSyncMessage)},
            {"kxEnterHighScores", SERVER, true, 1},
            // The multiplayer session: host to a client's session, clients to the host's.
            {"kxMPLogin", OWNER, true, sizeof(std::uint32_t)},
            {"kxMPLogout", OWNER, true, 1},
            {"kxMPGameMessage", OWNER, true, sizeof(MPGameMessage)},
            {"kxChatMessage", OWNER, false, 0},
            {"kxMPStart", OWNER, true, sizeof(std::uint32_t)},
            {"kxMPPushLink", OWNER, true, sizeof(MPPushLinkMessage)},
            {"kxMPPopLink", OWNER, true, 1},
            {"kxMPPlayerMessage", SERVER, true, sizeof(MPPlayerMessage)},
            {"kxMPReady", SERVER, true, 1},
            {"kxChatMessage", SERVER, false, 0},
            // Any size: the dedicated server kicks a join of the wrong size.
            {"kxJoinGameMessage", SERVER, false, 0},
            // A lobby host's game for a dedicated server that takes lobby games.
            {"kxCreateGameMessage", SERVER, true, sizeof(LobbyCreateGameMessage)},
            // The lobby page: host to a client's lobby, clients to the host's.
            {"kxLogin", OWNER, true, sizeof(std::uint32_t)},
            {"kxConnectMessage", OWNER, true, sizeof(std::uint32_t)},
            {"kxHostMessage", OWNER, true, sizeof(LobbyHostMessage)},
            {"kxPlayerMessage", OWNER, true, sizeof(LobbyPlayerMessage)},
            {"kxPlayerMessage", SERVER, true, sizeof(LobbyPlayerMessage)},
        };
        std::vector<WireRule> list;
        for (const NamedRule& rule : named) {
            list.push_back({HashName(rule.name), rule.receiver, rule.exact, rule.size});
        }
        return list;
    }();
    return rules;
}

} // namespace

bool WireAdmits(NameId messageId, WireReceiver receiver, std::uint32_t size) {
    for (const WireRule& rule : Rules()) {
        if (rule.messageId == messageId && rule.receiver == receiver) {
            return rule.exact ? size == rule.size : size >= rule.size;
        }
    }
    return false;
}
