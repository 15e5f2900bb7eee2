#pragma once
// The dedicated server module: no window, no drawing. It reads its settings once, starts the worker
// threads with their schedulers, caches the worlds and mission scripts, listens for players on its
// lobby server and logs in to the online service. Each game the service orders waits here until its
// players have joined and loaded; then their connections move to the game's own server and the server
// game goes to a worker's scheduler. Main thread, but for the schedulers' workers.

#include "core/EngineString.h"
#include "core/LogFile.h"
#include "core/MLP.h"
#include "core/Thread.h"
#include "core/files/FileCacheProvider.h"
#include "core/objects/EngineObject.h"
#include "game/MPPayloads.h"
#include "net/server/GameScheduler.h"
#include "net/server/GameServerLink.h"
#include "net/server/ServerOrders.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"
#include "world/game/MapCache.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class ConsoleCommand;
class kxServerGame;

extern const RegistryName kxServerMLPName;

struct PendingPlayer {
    static constexpr std::uint32_t NO_CONNECTION = 0xFFFFFFFFu;
    // The service gave the user no place: a join for it is refused.
    static constexpr std::uint32_t NO_PLACEMENT = 0xFFFFFFFFu;

    std::uint32_t connectionId = NO_CONNECTION;
    WString name;
    WString id; // the session id: a credential, logged masked
    WString ip;
    std::uint32_t placement = 0;
    WString carName;
    std::uint8_t carSetup[CAR_SETUP_SIZE] = {};
    float progress = 0.0f;
    float sinceReport = 0.0f;
    std::uint8_t active = 0;
};

class kxServerMLP;

struct PendingGame {
    std::uint32_t connectionIndex = 0;
    WString roomId;
    WString gameId;
    WString scriptPath;
    float maxLengthOfGameInSeconds = 0.0f;
    float maxSecondsToWaitAfterFirstFinished = 0.0f;
    std::vector<PendingPlayer> players;
    float progressTimer = 0.0f;
    float loadingTime = 0.0f;
    std::unique_ptr<NetServer> server;
    kxServerMLP* owner = nullptr;
    std::unique_ptr<LogFile> log;
    // The order's users, for the server game's results.
    std::vector<VoxCreateGameUser> users;
};

class kxServerMLP : public MLP, public EngineObject<kxServerMLP, MessageHandler, kxServerMLPName> {
public:
    static constexpr int BUILD = 9;
    static constexpr float STATS_INTERVAL = 10.0f;
    static constexpr float PROGRESS_INTERVAL = 0.5f;
    static constexpr float SILENT_PLAYER = 30.0f;
    static constexpr float CLIENT_LOADING_LIMIT = 120.0f;
    static constexpr float LINE_INTERVAL = 10.0f;
    static constexpr std::size_t ORDER_TEXT_LIMIT = 63;
    // The REPLAY load test: this many loader threads, each loading one game.
    static constexpr int REPLAY_GAMES = 10;
    static constexpr float REPLAY_PRIORITY = 0.5f;
    // With AllowLobbyGames: how long a join waits for the create of its game, the frames a lobby
    // connection may send, and the service link of a lobby game (none).
    static constexpr float LOBBY_JOIN_WAIT = 5.0f;
    static constexpr std::uint32_t LOBBY_FRAME_SIZE = 8192;
    static constexpr std::uint32_t NO_SERVICE_LINK = 0xFFFFFFFFu;

    // Start-up: settings, workers, caches, the lobby server, the service login, the car definitions.
    kxServerMLP();
    // Stops the schedulers and their games, closes the lobby server, logs out of the service.
    ~kxServerMLP() override;

    void Update(float seconds) override;
    void OnPop() override;

    virtual void OnFilterConnection(void* payload, std::uint32_t size);
    virtual void OnConnect(std::uint32_t connection);
    virtual void OnDisconnect(std::uint32_t connection);
    virtual void OnJoinGame(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnCreateGame(void* payload, std::uint32_t size);
    // A lobby host's kxCreateGameMessage (AllowLobbyGames): a waiting game of the host's players, the
    // sender joined as the first.
    virtual void OnLobbyCreateGame(void* payload, std::uint32_t size, std::uint32_t connection);
    virtual void OnProgress(void* payload, std::uint32_t size, std::uint32_t connection);
    // Moves the players to the game's own server, loads the server game and schedules it; the record
    // is released either way.
    void StartGame(std::unique_ptr<PendingGame> pending);

    // The lobby's listening port (0 when it is not listening).
    std::uint16_t ListenPort() const;

    std::unique_ptr<NetServer> lobby;
    std::unique_ptr<NetHostSpace> lobbySpace;
    std::uint32_t initialFootprint = 0;
    std::vector<std::unique_ptr<PendingGame>> waitingGames;
    std::vector<std::unique_ptr<GameScheduler>> schedulers;
    std::unique_ptr<MapCacheHolder> maps;
    std::uint8_t ipFilter = 1;
    std::uint8_t allowLobbyGames = 0;
    std::vector<std::unique_ptr<GameServerLink>> serviceLinks;
    bool online = false;

private:
    // A join that found no game yet, while lobby games are allowed.
    struct HeldJoin {
        std::uint32_t connection = 0;
        JoinGameMessage join{};
        float waited = 0.0f;
    };
    // The waiting game and player place the join names; false when there is none.
    bool FindJoinPlace(const JoinGameMessage& join, const WString& address, PendingGame*& game,
                       std::size_t& index);
    // The player of that place joins on the connection: confirmed, told of every player, allowed its
    // progress reports.
    void AdmitPlayer(PendingGame& game, std::size_t index, std::uint32_t connection, const WString& carName,
                     const std::uint8_t (&carSetup)[CAR_SETUP_SIZE]);
    // Held joins whose game has come are admitted, those held for 5 s kicked.
    void StepHeldJoins(float seconds);
    // Logs the game to its own log and the module's, and lists it as waiting.
    void InsertGame(std::unique_ptr<PendingGame> pending);
    bool IsCachedScript(const WString& path) const;
    // Log lines a peer can cause at will: at most one per address and kind every 10 s, with the count
    // of the lines held back.
    bool AllowPeerLine(int kind, const WString& address, std::uint32_t& heldBack);
    void WriteStats();
    // The text of the order that names a file is refused: a separator, "..", a control character or
    // more than 63 characters.
    static bool IsSafeOrderText(const WString& text);
    // REPLAY: ten loader threads, each a server game on a new server with the replay restarted.
    void RunReplays(const WString& fileName);
    // One loader thread and the game it made (never scheduled; freed with the module).
    struct ReplayLoad {
        kxServerMLP* owner = nullptr;
        WString fileName;
        kxServerGame* game = nullptr;
        std::unique_ptr<Event> done;
    };
    static int ReplayLoaderMain(Thread** self, void* argument);
    void LoadReplayGame(ReplayLoad& load);
    // Waits for every loader and deletes the games they made.
    void EndReplayLoads();

    std::unique_ptr<LogFile> ipLog;
    std::vector<std::unique_ptr<FileCacheProvider>> scripts;
    std::vector<ConsoleCommand*> commands;
    float statsTimer = 0.0f;
    std::uint32_t startedGames = 0;
    double peerClock = 0.0;
    struct PeerLine {
        double at = -1.0e9;
        std::uint32_t heldBack = 0;
    };
    std::map<std::pair<int, WString>, PeerLine> peerLines;
    std::vector<std::unique_ptr<ReplayLoad>> replayLoads;
    std::vector<HeldJoin> heldJoins;
    std::atomic<int> activeReplayGames{0};
};

// The running module, or null.
kxServerMLP* CurrentServerMLP();

// Registers the module factory "kxServerMLP" with PUSHMLP. Once.
void RegisterServerModule();
