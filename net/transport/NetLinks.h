#pragma once
// The game flow's server and client links (game/GameNet.h) over a NetServer and a NetClient the link
// owns.

#include "game/GameNet.h"

#include <memory>

class NetClient;
class NetClientSpace;
class NetHostSpace;
class NetServer;
class kxGameRoot;

class TransportServerLink : public NetServerLink {
public:
    explicit TransportServerLink(std::unique_ptr<NetServer> owned);
    ~TransportServerLink() override;

    void Tick(float dt, bool pump) override;
    void Receive() override;
    void Flush() override;
    // A new host space attached to the server; target 0 of every connection now reaches the owner
    // with kxPingMessage and kxProgressMessage.
    NetSpace* CreateSpace(MessageHandler& owner) override;
    std::vector<std::uint32_t> Connections() const override;
    void FlushConnection(std::uint32_t connection) override;
    // Nothing for an unknown connection.
    void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) override;
    void RouteTo(std::uint32_t connection, std::uint32_t objectId, MessageHandler& handler) override;
    // The connection's reliable peak.
    float BufferFill(std::uint32_t connection) const override;
    void Close() override;

    NetServer& Server() { return *server; }

private:
    std::unique_ptr<NetServer> server;
};

class TransportClientLink : public NetClientLink {
public:
    explicit TransportClientLink(std::unique_ptr<NetClient> owned);
    ~TransportClientLink() override;

    void Tick(float dt) override;
    void Receive() override;
    void Flush() override;
    NetSpace* CreateSpace(MessageHandler& owner) override;
    std::uint32_t ConnectionId() const override;
    void OpenChannel(std::uint32_t connectionId) override;
    void Close() override;

    NetClient& Client() { return *client; }

private:
    std::unique_ptr<NetClient> client;
};

// Hands a lobby's or session's transport to the game root as its links: the spaces are detached and
// destroyed, the server and the client (either may be null) move into the root's links.
void HandTransportTo(kxGameRoot& root, std::unique_ptr<NetServer>& server,
                     std::unique_ptr<NetHostSpace>& hostSpace, std::unique_ptr<NetClient>& client,
                     std::unique_ptr<NetClientSpace>& clientSpace);
