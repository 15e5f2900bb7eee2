#pragma once
// MPSession: the multiplayer set-up outside a race. It hosts a game (its own NetServer, joined by its
// own client over loop-back), joins one from the server list or listens for local-network
// announcements, sends the own player record and the host's game description on their timers,
// announces a hosted game on the local network once a second, talks to the master server through the
// web-request base and hands its links to the game root at race start. The transport's messages reach
// the session's thirteen handlers, which pass them to the career's front end. Main thread.

#include "core/objects/EngineObject.h"
#include "core/web/WebRequestClient.h"
#include "game/MPSessionLink.h"
#include "platform/winsock/WinSock.h"

#include <cstdint>
#include <memory>

class NetClient;
class NetClientSpace;
class NetHostSpace;
class NetServer;

extern const RegistryName kxRacingVoxName;

class MPSession : public WebRequestClient,
                  public EngineObject<MPSession, MessageHandler, kxRacingVoxName>,
                  public MPSessionLink {
public:
    static constexpr float PLAYER_INTERVAL = 1.0f;
    static constexpr float CHANGE_DELAY = 0.1f;
    static constexpr float PING_IDLE = 20.0f;
    static constexpr float ANNOUNCE_INTERVAL = 1.0f;
    static constexpr std::uint32_t MAX_PLAYERS = MP_GAME_PLAYERS;

    // Sets the master server's web host and asks it whether an update is required.
    explicit MPSession(MPSessionFrontEnd& frontEnd);
    ~MPSession() override;
    MPSession(const MPSession&) = delete;
    MPSession& operator=(const MPSession&) = delete;

    // MPSessionLink
    bool Host(bool liveGame) override;
    bool Join(std::uint32_t serverId) override;
    void ListenLocal() override;
    void ListServers() override;
    void UpdateServer() override;
    void Teardown() override;
    bool IsHosting() const override { return server != nullptr; }
    bool IsClient() const override { return client != nullptr; }
    bool Kick(std::uint32_t connection) override;
    int FindConnectionIndex(std::uint32_t connection) const override;
    void SendToClients(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                       std::uint32_t connection) override;
    void SendToServer(std::uint32_t target, NameId messageId, const void* payload,
                      std::uint32_t size) override;
    void SetOwnConnectionId(std::uint32_t connectionId) override;
    void HandOver(kxGameRoot& root) override;
    void Tick(float seconds) override;

    // The two timers.
    void SendPlayerRecord(float seconds);
    void SendGameDescription(float seconds);

    // The frame listener's update is the session's tick.
    void OnFrame(float dt) override { Tick(dt); }

    // The reply dispatcher and its pop.
    void OnStartElement(const char* name, const char** attributes) override;
    void OnEndElement(const char* name) override;

    // The thirteen handlers, in slot order; connection is the sender's (0 from the server).
    virtual void OnServerMessage(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnConnect(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnDisconnect(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPLogin(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPLogout(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnPing(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPPlayerMessage(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPGameMessage(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnChat(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPStart(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPPushLink(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPPopLink(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnMPReady(void* payload, std::uint32_t size, std::uint32_t connection);

    // kxFilterConnection (admission) before the table; everything else through it.
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override;

    // The local-network announcements: the UDP port they go to and listeners bind.
    std::uint16_t broadcastPort = MP_DEFAULT_PORT;

    NetServer* Server() const { return server.get(); }
    NetClient* Client() const { return client.get(); }

    // Reply handlers.
    void OnListServersReply(const XmlElementFrame& frame);
    void OnCreateServerReply(const XmlElementFrame& frame);
    void OnAutoUpdateReply(const XmlElementFrame& frame);

private:
    void DestroyServer();
    void DestroyClient();
    // A new client with its space (the session as owner); the old one destroyed first.
    void MakeClientSpace();
    void Announce(float seconds);
    void CloseAnnouncer();

    MPSessionFrontEnd& frontEnd;
    std::unique_ptr<NetServer> server;
    std::unique_ptr<NetHostSpace> hostSpace;
    std::unique_ptr<NetClient> client;
    std::unique_ptr<NetClientSpace> clientSpace;
    winsock::SOCKET announcer = winsock::INVALID_SOCKET;
    float announceTimer = 0.0f;
};

// Registers the session as what MPSessionFactory makes.
void RegisterMPSessionFactory();
