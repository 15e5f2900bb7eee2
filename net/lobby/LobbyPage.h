#pragma once
// The multiplayer lobby page: its state (MPLobbyState: the player's name and car setups, the game
// description the host distributes, the players and the tracks with their races), its connection
// (kxMPLobbyConnection: the transport while hosting, joined or listening, the host list, the chat
// lines and the master-server client) and the page object that holds both. The page's menu functions
// reach the current page; a test may hold several and make each current in turn. Main thread.

#include "core/Engine.h"
#include "core/Thread.h"
#include "core/game/PlayerSlot.h"
#include "frontend/pages/MenuFunction.h"
#include "net/lobby/LobbyWire.h"
#include "net/session/FormPostClient.h"
#include "render/VideoResource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NetClient;
class NetClientSpace;
class NetHostSpace;
class NetServer;
class kxGameRoot;
struct LobbyPage;

extern const RegistryName kxMPLobbyConnectionName;

struct MPCarSetup {
    WString carName;
    ControlBlock block{false};

    std::uint32_t SkinIndex() const;
    void SetSkinIndex(std::uint32_t index);
};

struct MPRace {
    WString script;
    WString name;
    std::uint8_t flag = 0;
};

struct MPTrack {
    WString name;
    WString image;
    std::vector<MPRace> races;
};

struct MPPlayerRecord {
    LobbyPlayerMessage record{};
    HiResTimer pingClock;
    float pingTimer = 0.0f;
    float ping = 0.0f;
};

// The start trigger's name key of a race script, read without firing anything; 0 when the script
// does not read or has no start trigger.
std::int32_t ReadRaceNameKey(const WString& scriptPath);

class MPLobbyState {
public:
    explicit MPLobbyState(LobbyPage& page);
    ~MPLobbyState();
    MPLobbyState(const MPLobbyState&) = delete;
    MPLobbyState& operator=(const MPLobbyState&) = delete;

    // The setup of the current car; a name no setup has snaps to the first. Needs a setup.
    MPCarSetup& CurrentCarSetup();
    // The current track, or null without tracks.
    const MPTrack* CurrentTrack() const;
    // The current race's script; empty without one.
    WString CurrentRaceScript() const;
    const MPRace* CurrentRace() const;
    // After the car, its setup or the restriction changed.
    void ApplyCarChoice();
    void ComputeCarStats();
    // The current track's image, loaded when the track changed.
    Texture* TrackImage();
    MPPlayerRecord* FindPlayer(std::uint32_t connectionId);

    LobbyPage& page;
    WString gameName;
    WString playerName;
    std::vector<MPCarSetup> carSetups;
    WString currentCar;
    std::uint8_t ready = 0;
    std::uint8_t inGarage = 0;
    LobbyHostMessage description{};
    std::vector<MPPlayerRecord> players;
    std::vector<MPTrack> tracks;
    Texture* trackImage = nullptr;
    std::int32_t trackImageIndex = -1;
};

// One found host.
struct MPHostEntry {
    std::uint32_t gameId = 0;
    std::uint32_t hostId = 0;
    WString address;
    std::uint32_t port = 0;
    WString gameName;
    std::array<std::uint8_t, ANNOUNCEMENT_GAME_BYTES> info{};
    float remaining = 10.0f;

    LobbyHostInfo Info() const;
};

class kxMPLobbyConnection : public EngineObject<kxMPLobbyConnection, MessageHandler, kxMPLobbyConnectionName>,
                            public FormPostClient {
public:
    static constexpr float FIRST_TIMEOUT = 5.0f;
    static constexpr float ALIVE_TIMEOUT = 30.0f;
    static constexpr float HOST_LIFETIME = 10.0f;
    static constexpr float ANNOUNCE_INTERVAL = 2.0f;

    explicit kxMPLobbyConnection(LobbyPage& page);
    ~kxMPLobbyConnection() override;

    bool Host();
    bool Join(const WString& address, std::uint16_t port);
    bool FindHosts(std::uint16_t port);
    void Leave();
    void ResetTransport();
    void SendPlayerData();
    // To one connection, or every one with 0; only while hosting.
    void SendHostData(std::uint32_t connectionId);
    bool Hosting() const { return server != nullptr; }
    bool Joined() const;
    bool Listening() const;

    // The menu frame: master replies, time-out, poll, ageing, host poll and pings, announcements,
    // race start.
    void OnMenuUpdate(kxGameMenuUpdate& payload);
    void Frame(float dt);

    void OnServerMessage(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnConnect(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnDisconnect(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnLogin(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnPlayer(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnHost(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnChat(void* payload, std::uint32_t size, std::uint32_t flags);
    void OnPing(void* payload, std::uint32_t size, std::uint32_t flags);

    // kxFilterConnection (admission) before the table.
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override;

    void OnReply(const std::string& code, const std::string& data) override;
    void OnMasterReply(const std::string& code, const std::string& data);
    // The host's answer to a kxServerMessage: the record it announces.
    ServerMessageRecord HostAnswer() const;
    // A live host's record to the master server ("/Game_UpdateHost.php").
    void PostHostRecord(const ServerMessageRecord& answer);
    // The live list's request for a host's address.
    void RequestHostAddress(std::uint32_t hostId);
    // The race start of the frame's end.
    void StartRace();

    LobbyPage& page;
    std::unique_ptr<NetServer> server;
    std::unique_ptr<NetHostSpace> hostSpace;
    std::unique_ptr<NetClient> client;
    std::unique_ptr<NetClientSpace> clientSpace;
    std::vector<MPHostEntry> hosts;
    std::vector<WString> chatLines;
    float timeout = FIRST_TIMEOUT;
    std::uint8_t joinedThroughMaster = 0;
    // The id this lobby announces while hosting.
    std::uint32_t hostId = 0;
    std::uint16_t gamePort = LOBBY_GAME_PORT;
    std::uint16_t announcePort = LOBBY_GAME_PORT;
    float announceTimer = 0.0f;
    // A live host's announcement posts its create next, else its record.
    bool createNext = true;
    // The links this lobby handed to the game root at its last race start.
    bool linksHanded = false;

    // While a race runs without the menus shown, the engine's frames keep the lobby's frame going (the
    // race's server going away is noticed there).
    struct RaceWatch : FrameListener {
        kxMPLobbyConnection* owner = nullptr;
        void OnFrame(float dt) override;
    };
    RaceWatch raceWatch;

private:
    void MakeClient();
    void WatchRace(bool on);
    void Announce(float dt);
    void CloseAnnouncer();
    void SendTo(std::uint32_t connectionId, NameId messageId, const void* payload, std::uint32_t size);
    std::uintptr_t announcer = ~std::uintptr_t(0);
};

// The page: the lobby state and connection, the game root it starts races on (the program's when
// null) and the car statistics.
struct LobbyPage {
    LobbyPage();
    ~LobbyPage();
    // A fresh lobby state in place of the old one.
    void NewState();
    // The game root races start on: the given one, else the program's (made when there is none).
    kxGameRoot* Root();

    std::unique_ptr<MPLobbyState> state;
    std::unique_ptr<kxMPLobbyConnection> connection;
    kxGameRoot* root = nullptr;
    float time100 = 0.0f;
    float time160 = 0.0f;
    float time250 = 0.0f;
    float topSpeed = 0.0f;
};

// The page the functions act on; null before the loader ran.
LobbyPage*& CurrentLobbyPage();

// The loader: the page's functions registered, the program's page made current, CONNECT added.
void LoadLobbyPage();
// CONNECT's work: "host" or "host:port"; true when the join succeeded (the game room is then shown).
bool ConnectCommand(const WString& argument);
// Switches the stack (the main menu's when null) to the game room.
void ShowGameRoom(MenuStack* stack);
// Registers LOADMPFUNCTIONS with the engine.
void RegisterLobbyPageCommand();
