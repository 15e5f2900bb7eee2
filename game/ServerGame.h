#pragma once
// kxServerGame: one game that the dedicated server runs for the online service, a game root with a
// network server and no local player, display or loading screen. The server loads it through game
// start, starts it for its clients, ticks it in whole world steps of 1/75 s and stops it once the
// results have gone to the online service. Each game is ticked by one worker thread at a time; its
// messages go to the context's log.

#include "core/EngineString.h"
#include "core/Thread.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "platform/win32/Time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct RaceResults;

extern const RegistryName kxServerGameName;

// The online identity of one player, in slot order; the online service fills it.
struct OnlinePlayerRecord {
    WString texts[3];
    std::uint32_t number = 0;
};

struct OnlinePlayerResult {
    OnlinePlayerRecord player;
    std::int32_t place = -1;
    WString timeText;
};

// What a server game reports to the online service at the end of its race.
struct OnlineResultsRecord {
    WString replayName;
    WString gameId;
    WString roomId;
    std::uint32_t finishId = 0;
    std::uint8_t finished = 0;
    WString startTime; // "%02d:%02d:%02d", local time
    WString endTime;
    std::vector<OnlinePlayerResult> players;
};

// Hands a results record to the online service connection with that index, which sends it. The online
// client sets it at start-up; empty: the record is logged as unsent. Called on worker threads.
using OnlineResultsSender = std::function<void(std::uint32_t connection, const OnlineResultsRecord& record)>;
OnlineResultsSender& OnlineResultsHook();

class kxServerGame : public EngineObject<kxServerGame, kxGameRoot, kxServerGameName> {
public:
    static constexpr float BUFFER_REPORT_INTERVAL = 5.0f;
    static constexpr float TCP_BUFFER_SCALE = 32768.0f;

    // Takes the server link (its space becomes the game's scene); joins the list of server games.
    explicit kxServerGame(std::unique_ptr<NetServerLink> serverLink);
    // Leaves the list of server games, then the root's destruction (game module, server, log).
    ~kxServerGame() override;

    using kxGameRoot::StartGame;
    // Once every client has loaded: the start time, the clients' front-end routing, the start message
    // to every client and the first tick due at once.
    void StartGame();
    // One tick on a worker thread: the server's tick, the queued deletions, the world's fixed steps,
    // the next due time and, every five seconds, the buffer report; then the published counts.
    virtual void Tick();
    // Logs "Stopping game" and deletes the game.
    void Stop();

    void OnDisconnect(void* payload, std::uint32_t size, std::uint32_t connection) override;
    // kxRaceResults: the online results record to the online connection; the game then stops at its
    // next turn.
    virtual void SendResults(RaceResults& results);

    // Writes to the context's log, or to the global log without one.
    template <typename... Args>
    void GameLog(const char* format, const Args&... args) {
        WriteGameLog(Format(format, args...));
    }

    HiResTimer clock;
    // Performance-counter stamp at which the next tick is due.
    std::int64_t dueTime = 0;
    WString gameId;
    WString roomId;
    win32::SYSTEMTIME startTime{};
    std::vector<OnlinePlayerRecord> onlinePlayers;
    float bufferLogTimer = 0.0f;
    std::uint32_t onlineConnection = 0;
    // The dedicated server's scheduler list.
    kxServerGame* previous = nullptr;
    kxServerGame* next = nullptr;
    // The slot and connection counts as of the last tick, for other threads' statistics.
    std::atomic<std::uint32_t> publishedSlots{0};
    std::atomic<std::uint32_t> publishedConnections{0};
    // Ticks run so far, for other threads' measurements.
    std::atomic<std::uint64_t> publishedTicks{0};

protected:
    // Stores the slot and connection counts for other threads.
    void PublishCounts();

private:
    void WriteGameLog(const WString& line);
};

// Every live server game, in order of construction. The list is locked; the games themselves are not.
std::vector<kxServerGame*> ServerGames();
