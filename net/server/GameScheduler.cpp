/*
 * Runs server games on one worker thread, taking them in turn from a linked list. The worker pops
 * the head when it is due, ticks it without holding the lock and appends it at the tail again; a
 * game whose running flag is clear is stopped instead. The lock guards the list and the current
 * pointer, so the main thread can add and count games meanwhile. Shutdown ends the worker first
 * and only then stops what is still listed.
 */
#include "net/server/GameScheduler.h"

#include "core/Logger.h"
#include "game/ServerGame.h"

GameScheduler::GameScheduler() {
    lock.Init();
}

GameScheduler::~GameScheduler() {
    Shutdown();
}

bool GameScheduler::StartWorker() {
    if (workerRunning) {
        return true;
    }
    stopping = false;
    workerDone = std::make_unique<Event>(false);
    Thread* thread = nullptr;
    if (!StartThread(thread, &GameScheduler::WorkerMain, this, WORKER_PRIORITY)) {
        workerDone.reset();
        return false;
    }
    workerRunning = true;
    Thread::Release(thread);
    return true;
}

int GameScheduler::WorkerMain(Thread** self, void* argument) {
    auto* scheduler = static_cast<GameScheduler*>(argument);
    scheduler->Run();
    Thread::Release(*self);
    // Setting the event is the last use of the scheduler: Shutdown waits for it, and the object
    // may be gone right after.
    scheduler->workerDone->Set();
    return 0;
}

void GameScheduler::Append(kxServerGame* game) {
    game->next = nullptr;
    game->previous = tail;
    if (tail != nullptr) {
        tail->next = game;
    } else {
        head = game;
    }
    tail = game;
}

void GameScheduler::AddGame(kxServerGame* game) {
    // The game is started before it is listed, since the worker may pop it as soon as the lock is
    // released.
    game->StartGame();
    game->GameLog("Inserting game into the scheduler");
    {
        CriticalSectionLock guard(lock);
        Append(game);
    }
    game->GameLog("Inserted game into the scheduler");
}

void GameScheduler::Stats(std::uint32_t& games, std::uint32_t& players, std::uint32_t& connections) {
    CriticalSectionLock guard(lock);
    const auto count = [&](const kxServerGame* game) {
        ++games;
        players += game->publishedSlots.load(std::memory_order_relaxed);
        connections += game->publishedConnections.load(std::memory_order_relaxed);
    };
    for (const kxServerGame* game = head; game != nullptr; game = game->next) {
        count(game);
    }
    // The game being ticked is off the list, so it is counted separately.
    if (current != nullptr) {
        count(current);
    }
}

kxServerGame* GameScheduler::PopDueHead(HiResTimer& counter) {
    CriticalSectionLock guard(lock);
    kxServerGame* game = head;
    if (game == nullptr) {
        return nullptr;
    }
    // A head not yet due holds the games behind it as well.
    counter.Start();
    if (game->dueTime > counter.last) {
        return nullptr;
    }
    head = game->next;
    if (head != nullptr) {
        head->previous = nullptr;
    } else {
        tail = nullptr;
    }
    game->next = nullptr;
    game->previous = nullptr;
    current = game;
    return game;
}

void GameScheduler::Run() {
    HiResTimer counter;
    while (!stopping.load()) {
        kxServerGame* game = PopDueHead(counter);
        if (game == nullptr) {
            SleepSeconds(IDLE_SLEEP);
            continue;
        }
        if (game->running != 0) {
            game->Tick();
            // Clearing current and appending happen under one lock, so Stats can neither miss the
            // game nor count it twice.
            CriticalSectionLock guard(lock);
            current = nullptr;
            Append(game);
        } else {
            {
                CriticalSectionLock guard(lock);
                current = nullptr;
            }
            game->Stop();
        }
    }
}

void GameScheduler::Shutdown() {
    stopping = true;
    if (workerRunning) {
        workerDone->Wait();
        workerRunning = false;
    }
    kxServerGame* game = nullptr;
    {
        CriticalSectionLock guard(lock);
        game = head;
        head = nullptr;
        tail = nullptr;
    }
    while (game != nullptr) {
        // The successor is read before Stop, because the game is not touched after that call.
        kxServerGame* following = game->next;
        game->next = nullptr;
        game->previous = nullptr;
        game->Stop();
        game = following;
    }
}
