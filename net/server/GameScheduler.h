#pragma once
// One worker thread's games: a locked list of server games in insertion order that the worker serves in
// turn, ticking the head once its due time has come and putting it back at the tail. Games are added and
// counted on the main thread; between AddGame and its stop a game is touched only by the worker.

#include "core/CriticalSection.h"
#include "core/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class kxServerGame;

class GameScheduler {
public:
    static constexpr float WORKER_PRIORITY = 0.5f;
    static constexpr float IDLE_SLEEP = 0.001f;

    GameScheduler();
    // Shutdown.
    ~GameScheduler();
    GameScheduler(const GameScheduler&) = delete;
    GameScheduler& operator=(const GameScheduler&) = delete;

    // A worker thread running Run; false (logged) when the thread could not be started.
    bool StartWorker();
    // Starts the game for its clients and appends it at the tail; the scheduler owns it from then on.
    void AddGame(kxServerGame* game);
    // Adds the listed games, their slots and their servers' connections, as each game last published them.
    void Stats(std::uint32_t& games, std::uint32_t& players, std::uint32_t& connections);
    // The worker's loop, until Shutdown: the head ticked when due, stopped once its running flag is clear.
    void Run();
    // Ends the worker (waiting for its current tick), then stops every listed game. Main thread.
    void Shutdown();

private:
    static int WorkerMain(Thread** self, void* argument);
    void Append(kxServerGame* game);
    // The head, unlinked, when it is due by the counter read now; else null.
    kxServerGame* PopDueHead(HiResTimer& counter);

    CriticalSection lock;
    kxServerGame* head = nullptr;
    kxServerGame* tail = nullptr;
    // The game the worker has taken off the list for its tick, still counted.
    kxServerGame* current = nullptr;
    std::atomic<bool> stopping{false};
    bool workerRunning = false;
    std::unique_ptr<Event> workerDone;
};
