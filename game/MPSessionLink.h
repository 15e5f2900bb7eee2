#pragma once
// The multiplayer set-up session as the career front end drives it: the server list, the own server,
// the game description and the own player record, with hosting, joining, finding and the hand-over of
// its links to the game root at race start. net/ implements the session and fills the factory slot;
// the career implements MPSessionFrontEnd, which receives the session's thirteen messages and fills the
// two records the timers send. Main thread.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "game/MPPayloads.h"

#include <cstdint>
#include <memory>
#include <vector>

class kxGameRoot;

inline constexpr std::uint32_t MP_DEFAULT_PORT = 5600;
inline constexpr std::uint32_t MP_NO_SERVER_ID = 0xFFFFFFFFu;

// One server of the list, or the own one.
struct MPServerInfo {
    // GameID from the console variable MPGameID (0 when unset), no ServerID, the default host name as
    // Name, "----", 0 of 6 players, localhost:5600 with UDP, not local.
    MPServerInfo();

    std::uint32_t gameId = 0;
    std::uint32_t serverId = MP_NO_SERVER_ID;
    WString name;
    WString track = u"----";
    std::uint32_t minPlayers = 0;
    std::uint32_t maxPlayers = 6;
    std::uint32_t curPlayers = 0;
    WString ip = u"localhost";
    std::uint32_t port = MP_DEFAULT_PORT;
    std::uint8_t allowUdp = 1;
    std::uint8_t local = 0; // learnt from a local-network announcement
};

// The host name a new server and description take: language text 1100015 on first use, then what
// the host typed last.
WString& DefaultHostName();

// A description of 2 laps, 0 of 6 players, no track and the default host name.
MPGameMessage DefaultGameDescription();

class MPSessionLink {
public:
    virtual ~MPSessionLink() = default;

    // Hosts a game on own.port (live: announced on the master server) and joins it over loop-back.
    // False leaves the session idle.
    virtual bool Host(bool live) = 0;
    // Connects to the first reachable server-list entry with that id. False leaves the session idle.
    virtual bool Join(std::uint32_t serverId) = 0;
    // Empties the server list and listens for local-network announcements.
    virtual void ListenLocal() = 0;
    // Empties the server list and asks the master server for it.
    virtual void ListServers() = 0;
    // Tells the master server about the own server, while live.
    virtual void UpdateServer() = 0;
    // Closes and destroys server, client and both spaces; the description back to its default.
    virtual void Teardown() = 0;
    virtual bool IsHosting() const = 0;
    virtual bool IsClient() const = 0;
    // Host: tells the connection it is kicked (kxMPLogout) and ends it, with a log line. False for an
    // unknown connection or when not hosting.
    virtual bool Kick(std::uint32_t connection) = 0;
    // The connection's index on the host, -1 when none.
    virtual int FindConnectionIndex(std::uint32_t connection) const = 0;
    // Host: to the target on one connection, or every one with connection 0.
    virtual void SendToClients(std::uint32_t target, NameId messageId, const void* payload,
                               std::uint32_t size, std::uint32_t connection) = 0;
    // Client: to the target on the server.
    virtual void SendToServer(std::uint32_t target, NameId messageId, const void* payload,
                              std::uint32_t size) = 0;
    // The id kxMPLogin gave: into the client and the own record.
    virtual void SetOwnConnectionId(std::uint32_t connectionId) = 0;
    // Race start: server and client into the root's links; the session polls neither from now on.
    virtual void HandOver(kxGameRoot& root) = 0;
    // Per frame: the timers, the polls, the pings, the announcement, the master-server replies.
    virtual void Tick(float seconds) = 0;

    std::vector<MPServerInfo> servers;
    MPServerInfo own;
    MPGameMessage game = DefaultGameDescription(); // the host's copy is authoritative
    MPPlayerMessage player{};
    std::vector<WString> chatLines;
    std::uint8_t live = 0;
    float playerTimer = 0.0f; // seconds until the own record is sent; stopped while not positive
    float gameTimer = 0.0f;   // seconds until the description is broadcast; the same
    std::uint8_t updateRequired = 0;
    WString updateURL;
};

// What the career implements. Each handler gets the received payload with its true size (the checks
// are the front end's) and the sender's connection id (0 from the server).
class MPSessionFrontEnd {
public:
    virtual ~MPSessionFrontEnd() = default;

    virtual void OnServerMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                                 std::uint32_t connection) = 0;
    virtual void OnConnect(MPSessionLink& link, const void* payload, std::uint32_t size,
                           std::uint32_t connection) = 0;
    virtual void OnDisconnect(MPSessionLink& link, const void* payload, std::uint32_t size,
                              std::uint32_t connection) = 0;
    virtual void OnMPLogin(MPSessionLink& link, const void* payload, std::uint32_t size,
                           std::uint32_t connection) = 0;
    virtual void OnMPLogout(MPSessionLink& link, const void* payload, std::uint32_t size,
                            std::uint32_t connection) = 0;
    virtual void OnPing(MPSessionLink& link, const void* payload, std::uint32_t size,
                        std::uint32_t connection) = 0;
    virtual void OnMPPlayerMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                                   std::uint32_t connection) = 0;
    virtual void OnMPGameMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                                 std::uint32_t connection) = 0;
    virtual void OnChat(MPSessionLink& link, const void* payload, std::uint32_t size,
                        std::uint32_t connection) = 0;
    virtual void OnMPStart(MPSessionLink& link, const void* payload, std::uint32_t size,
                           std::uint32_t connection) = 0;
    virtual void OnMPPushLink(MPSessionLink& link, const void* payload, std::uint32_t size,
                              std::uint32_t connection) = 0;
    virtual void OnMPPopLink(MPSessionLink& link, const void* payload, std::uint32_t size,
                             std::uint32_t connection) = 0;
    virtual void OnMPReady(MPSessionLink& link, const void* payload, std::uint32_t size,
                           std::uint32_t connection) = 0;

    // Before the own record is sent: name, car and car setup from the profile.
    virtual void FillPlayerRecord(MPSessionLink& link, MPPlayerMessage& record) = 0;
    // Before the description is broadcast: race setting, title, flags from the profile.
    virtual void FillGameDescription(MPSessionLink& link, MPGameMessage& game) = 0;
};

// Makes a session for the front end (which outlives it); null while net/ has not filled the slot.
using MPSessionMaker = std::unique_ptr<MPSessionLink> (*)(MPSessionFrontEnd& frontEnd);
MPSessionMaker& MPSessionFactory();
