#pragma once
// VoxServerConnection: the dedicated server's link to the lobby service (net/server's GameServerLink).
// It logs in as a game server, takes or refuses games, turns each StartGame order into kxVOXCreateGame
// for the server module, and sends the results of the server's races, which worker threads queue
// (QueueOnlineResults) and its frame step sends. No lobby state, no keep-alive. Main thread.

#include "game/ServerGame.h"
#include "net/server/GameServerLink.h"
#include "net/server/ServerOrders.h"
#include "online/connection/VoxConnection.h"
#include "online/connection/VoxState.h"

#include <cstdint>

class MessageHandler;

class VoxServerConnection : public VoxConnection, public GameServerLink {
public:
    // "VOX%d" with index + 1; orders go to `owner`.
    VoxServerConnection(std::uint32_t connectionIndex, MessageHandler& owner);

    bool Connect(const WString& host, std::uint16_t port) override {
        return VoxConnection::Connect(host, port);
    }
    // Login with IsServer, the user name and the password, both encrypted with the service keys
    // (VOX_USERKEY, VOX_PASSKEY); without the keys nothing is sent, "No service keys" logged.
    void Login(const WString& userName, const WString& password) override;
    void EnableGameServer(bool enable) override;
    void Logout() override;
    // Receive, then the queued results of this connection's index.
    void Step(float seconds) override;
    // The frame listener walk steps the link too, so a link outside the server module still reads.
    void OnFrame(float dt) override { Step(dt); }

    // One SaveGameResults document.
    void SaveGameResults(const VoxGameResult& result);
    // The order's message, its Room, its Users and the closing step.
    void OnStartGame(const XmlElementFrame& frame);
    void OnLogin(const XmlElementFrame& frame);

    void OnStartElement(const char* name, const char** attributes) override;
    void OnEndElement(const char* name) override;
    void OnDisconnected(bool lost) override { (void)lost; }

    std::uint32_t index;
    MessageHandler* owner;
};

// The one order payload, refilled for each order.
kxVOXCreateGame& VoxCreateGameOrder();
// The report of a server game as SaveGameResults takes it: Name the user name, Position place + 1
// (0 unplaced), Time the time text, success when the race finished.
VoxGameResult ToVoxGameResult(const OnlineResultsRecord& record);
// Queues the record for the connection of that index (any thread); sent in order by its Step.
void QueueOnlineResults(std::uint32_t connection, const OnlineResultsRecord& record);
