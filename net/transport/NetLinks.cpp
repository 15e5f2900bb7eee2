/*
 * Adapts the transport's server and client to the link interfaces the game flow works with. Most
 * calls forward to the owned endpoint; the server link also edits the routing entries that decide
 * which messages a connection may send and who handles them. Connections are named by id and
 * looked up on each call, because their place in the server's list can change.
 */
#include "net/transport/NetLinks.h"

#include "game/GameRoot.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"

#include <algorithm>

namespace {

// Keeps the list free of duplicates, so admitting the same message repeatedly does not make it
// grow.
void Allow(RoutingEntry& entry, NameId messageId) {
    if (std::find(entry.allowed.begin(), entry.allowed.end(), messageId) == entry.allowed.end()) {
        entry.allowed.push_back(messageId);
    }
}

} // namespace

TransportServerLink::TransportServerLink(std::unique_ptr<NetServer> owned) : server(std::move(owned)) {}

// Defined here, where NetServer is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
TransportServerLink::~TransportServerLink() = default;

void TransportServerLink::Tick(float dt, bool pump) {
    server->Poll(dt, pump);
}

void TransportServerLink::Receive() {
    server->ReceiveAll();
}

void TransportServerLink::Flush() {
    server->FlushAll();
}

// The new space is handed out as a raw pointer; neither the link nor the server takes ownership of
// it.
NetSpace* TransportServerLink::CreateSpace(MessageHandler& owner) {
    auto* space = new NetHostSpace;
    space->ownerHandler = &owner;
    space->AttachServer(server.get());
    // Only connections already in the list are opened up here. One accepted later needs its own
    // AdmitMessage and RouteTo calls.
    for (NetConnection& connection : server->connections) {
        RoutingEntry& entry = connection.GetEntry(TARGET_CONTEXT);
        entry.handler = &owner;
        Allow(entry, kxPingMessageName.id);
        Allow(entry, kxProgressMessageName.id);
    }
    return space;
}

std::vector<std::uint32_t> TransportServerLink::Connections() const {
    std::vector<std::uint32_t> ids;
    for (const NetConnection& connection : server->connections) {
        ids.push_back(connection.id);
    }
    return ids;
}

void TransportServerLink::FlushConnection(std::uint32_t connection) {
    const int index = server->FindConnectionIndex(connection);
    if (index >= 0) {
        server->connections[index].FlushUnreliable();
    }
}

void TransportServerLink::AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) {
    // GetConnection answers an unknown id with a shared default record, so without this check the
    // permission would be written there.
    if (server->FindConnectionIndex(connection) >= 0) {
        Allow(server->GetConnection(connection).GetEntry(objectId), messageId);
    }
}

void TransportServerLink::RouteTo(std::uint32_t connection, std::uint32_t objectId, MessageHandler& handler) {
    if (server->FindConnectionIndex(connection) >= 0) {
        server->GetConnection(connection).GetEntry(objectId).handler = &handler;
    }
}

// The peak is the largest count of reliable bytes left unsent after a flush, and it fades with
// every Poll. An unknown connection reads as 0.
float TransportServerLink::BufferFill(std::uint32_t connection) const {
    const int index = server->FindConnectionIndex(connection);
    return index >= 0 ? static_cast<float>(server->connections[index].reliablePeak) : 0.0f;
}

void TransportServerLink::Close() {
    server->Close();
}

TransportClientLink::TransportClientLink(std::unique_ptr<NetClient> owned) : client(std::move(owned)) {}

TransportClientLink::~TransportClientLink() = default;

void TransportClientLink::Tick(float dt) {
    client->Poll(dt, true);
}

void TransportClientLink::Receive() {
    client->Receive();
}

void TransportClientLink::Flush() {
    client->Flush();
}

NetSpace* TransportClientLink::CreateSpace(MessageHandler& owner) {
    auto* space = new NetClientSpace;
    space->ownerHandler = &owner;
    space->AttachClient(client.get());
    return space;
}

std::uint32_t TransportClientLink::ConnectionId() const {
    return client->connectionId;
}

// The id is what the server's ConsumeDatagram looks for when it pairs the UDP sender with its TCP
// connection.
void TransportClientLink::OpenChannel(std::uint32_t connectionId) {
    client->connectionId = connectionId;
    client->OpenUnreliable(connectionId);
}

void TransportClientLink::Close() {
    client->Close();
}

void HandTransportTo(kxGameRoot& root, std::unique_ptr<NetServer>& server,
                     std::unique_ptr<NetHostSpace>& hostSpace, std::unique_ptr<NetClient>& client,
                     std::unique_ptr<NetClientSpace>& clientSpace) {
    // The spaces go first, while the endpoints are still held here. From then until CreateSpace
    // attaches a new space the server has no owner, and AcceptOne turns every new peer away.
    if (hostSpace != nullptr) {
        hostSpace->AttachServer(nullptr);
        hostSpace.reset();
    }
    if (clientSpace != nullptr) {
        clientSpace->AttachClient(nullptr);
        clientSpace.reset();
    }
    // A missing endpoint leaves its link null, and SetLinks receives it that way.
    std::unique_ptr<NetServerLink> serverLink;
    std::unique_ptr<NetClientLink> clientLink;
    if (server != nullptr) {
        serverLink = std::make_unique<TransportServerLink>(std::move(server));
    }
    if (client != nullptr) {
        clientLink = std::make_unique<TransportClientLink>(std::move(client));
    }
    root.SetLinks(std::move(serverLink), std::move(clientLink));
}
