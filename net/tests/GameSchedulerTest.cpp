// The worker's game list: insertion order, the stop of a game whose flag is clear, a head not yet due
// holding the others, an idle worker's load, statistics while games are added, and the shutdown.

#include "net/server/GameScheduler.h"

#include "core/tests/LogCapture.h"
#include "game/ServerGame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

class QuietSpace : public NetSpace {
public:
    std::uint32_t NewId() override { return nextId++; }
    void Send(std::uint32_t, NameId, const void*, std::uint32_t, std::uint32_t) override {}
};

// A server link with a fixed number of connections and no sockets.
class CountedLink : public NetServerLink {
public:
    explicit CountedLink(std::uint32_t count) : count(count) {}
    void Tick(float, bool) override {}
    NetSpace* CreateSpace(MessageHandler&) override { return new QuietSpace(); }
    std::vector<std::uint32_t> Connections() const override {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t i = 0; i < count; ++i) {
            ids.push_back(i + 1);
        }
        return ids;
    }
    void FlushConnection(std::uint32_t) override {}
    void AdmitMessage(std::uint32_t, std::uint32_t, NameId) override {}
    void Close() override {}
    std::uint32_t count;
};

// What the counting games report, shared with the test.
struct Journal {
    std::mutex lock;
    std::vector<int> ticks; // game numbers in tick order
    std::atomic<int> destroyed{0};

    std::vector<int> Ticks() {
        std::lock_guard<std::mutex> guard(lock);
        return ticks;
    }
};

// A server game that counts its ticks; it clears its running flag after `tickLimit` ticks and, with a
// delay, is next due that many seconds after each tick.
class CountingGame : public kxServerGame {
public:
    CountingGame(Journal& journal, int number, int tickLimit = 1 << 30, double delay = 0.0,
                 std::uint32_t slotCount = 2, std::uint32_t connections = 3)
        : kxServerGame(std::make_unique<CountedLink>(connections)), journal(journal), number(number),
          tickLimit(tickLimit), delay(delay) {
        slots.resize(slotCount);
    }
    ~CountingGame() override { journal.destroyed.fetch_add(1); }

    void Tick() override {
        clock.Start();
        {
            std::lock_guard<std::mutex> guard(journal.lock);
            journal.ticks.push_back(number);
        }
        if (++ticks >= tickLimit) {
            running = 0;
        }
        dueTime = clock.last + static_cast<std::int64_t>(delay * clock.frequency);
        PublishCounts();
    }

    Journal& journal;
    int number;
    int ticks = 0;
    int tickLimit;
    double delay;
};

// Waits (polling every millisecond, at most two seconds) until the condition holds.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int Count(const std::vector<WString>& lines, const char* text) {
    int count = 0;
    for (const WString& line : lines) {
        count += line.find(WidenString(text)) != WString::npos ? 1 : 0;
    }
    return count;
}

TEST(GameSchedulerTest, GamesStepInInsertionOrder) {
    Journal journal;
    GameScheduler scheduler;
    for (int number = 1; number <= 3; ++number) {
        scheduler.AddGame(new CountingGame(journal, number));
    }
    ASSERT_TRUE(scheduler.StartWorker());
    ASSERT_TRUE(WaitFor([&] { return journal.Ticks().size() >= 9; }));
    scheduler.Shutdown();
    const std::vector<int> ticks = journal.Ticks();
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i], static_cast<int>(i % 3) + 1) << "tick " << i;
    }
}

TEST(GameSchedulerTest, AGameWhoseFlagIsClearIsStoppedAtTheHeadAndNeverTickedAgain) {
    Journal journal;
    LogCapture capture;
    GameScheduler scheduler;
    auto* ending = new CountingGame(journal, 1, 3);
    scheduler.AddGame(ending);
    scheduler.AddGame(new CountingGame(journal, 2));
    ASSERT_TRUE(scheduler.StartWorker());
    ASSERT_TRUE(WaitFor([&] { return journal.destroyed.load() == 1; }));
    const std::size_t at = journal.Ticks().size();
    ASSERT_TRUE(WaitFor([&] { return journal.Ticks().size() >= at + 5; }));
    std::uint32_t games = 0;
    std::uint32_t players = 0;
    std::uint32_t connections = 0;
    scheduler.Stats(games, players, connections);
    EXPECT_EQ(games, 1u);
    scheduler.Shutdown();
    std::vector<int> ticks = journal.Ticks();
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 1), 3);
    EXPECT_EQ(Count(capture.lines, "Stopping game"), 2);
}

TEST(GameSchedulerTest, AHeadNotYetDueHoldsTheGamesBehindIt) {
    Journal journal;
    GameScheduler scheduler;
    // The first game is next due an hour after its first tick.
    scheduler.AddGame(new CountingGame(journal, 1, 1 << 30, 3600.0));
    scheduler.AddGame(new CountingGame(journal, 2));
    ASSERT_TRUE(scheduler.StartWorker());
    ASSERT_TRUE(WaitFor([&] { return journal.Ticks().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    scheduler.Shutdown();
    EXPECT_EQ(journal.Ticks(), (std::vector<int>{1, 2}));
}

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::set<int> ThreadIds() {
    std::set<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(std::stoi(entry.path().filename().string()));
    }
    return ids;
}

// The CPU clock of one thread of this process, by its kernel id.
clockid_t ThreadClock(int tid) {
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
}

// The worker's own CPU time, as a share of the wall time: under 5 % of a core, or where a bare 1-ms
// sleep loop beside it already costs more (a slow kernel timer), within twice what that loop costs.
TEST(GameSchedulerTest, AnEmptySchedulerUsesUnderFivePercentOfACore) {
    const std::set<int> before = ThreadIds();
    GameScheduler scheduler;
    ASSERT_TRUE(scheduler.StartWorker());
    int worker = 0;
    for (const int id : ThreadIds()) {
        worker = before.count(id) == 0 ? id : worker;
    }
    ASSERT_NE(worker, 0);
    std::atomic<bool> quit{false};
    std::atomic<double> bareCpu{0.0};
    const double workerBefore = Seconds(ThreadClock(worker));
    const auto begin = std::chrono::steady_clock::now();
    std::thread sleeper([&] {
        const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
        while (!quit.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bareCpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double workerCpu = Seconds(ThreadClock(worker)) - workerBefore;
    quit = true;
    sleeper.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    scheduler.Shutdown();
    const double bare = bareCpu.load() / wall;
    EXPECT_GT(workerCpu, 0.0);
    EXPECT_LT(workerCpu / wall, std::max(0.05, 2.0 * bare)) << "a bare sleep loop: " << bare;
}

TEST(GameSchedulerTest, StatsWhileGamesAreAddedOnAnotherThread) {
    Journal journal;
    GameScheduler scheduler;
    ASSERT_TRUE(scheduler.StartWorker());
    constexpr std::uint32_t GAMES = 40;
    std::atomic<bool> adding{true};
    std::thread counter([&] {
        std::uint32_t last = 0;
        while (adding.load()) {
            std::uint32_t games = 0;
            std::uint32_t players = 0;
            std::uint32_t connections = 0;
            scheduler.Stats(games, players, connections);
            EXPECT_GE(games, last);
            EXPECT_LE(games, GAMES);
            EXPECT_EQ(players, games * 2);
            EXPECT_EQ(connections, games * 3);
            last = games;
        }
    });
    for (std::uint32_t i = 0; i < GAMES; ++i) {
        scheduler.AddGame(new CountingGame(journal, static_cast<int>(i)));
    }
    adding = false;
    counter.join();
    std::uint32_t games = 0;
    std::uint32_t players = 0;
    std::uint32_t connections = 0;
    scheduler.Stats(games, players, connections);
    EXPECT_EQ(games, GAMES);
    EXPECT_EQ(players, GAMES * 2);
    EXPECT_EQ(connections, GAMES * 3);
    scheduler.Shutdown();
}

TEST(GameSchedulerTest, ShutdownEndsTheWorkerAndStopsEveryGame) {
    Journal journal;
    LogCapture capture;
    {
        GameScheduler scheduler;
        ASSERT_TRUE(scheduler.StartWorker());
        for (int number = 1; number <= 3; ++number) {
            scheduler.AddGame(new CountingGame(journal, number));
        }
        ASSERT_TRUE(WaitFor([&] { return journal.Ticks().size() >= 3; }));
        scheduler.Shutdown();
        EXPECT_EQ(journal.destroyed.load(), 3);
        const std::size_t ticked = journal.Ticks().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(journal.Ticks().size(), ticked);
        // A game added after the shutdown is stopped with the scheduler.
        scheduler.AddGame(new CountingGame(journal, 4));
    }
    EXPECT_EQ(journal.destroyed.load(), 4);
    EXPECT_EQ(Count(capture.lines, "Stopping game"), 4);
    EXPECT_EQ(Count(capture.lines, "Inserted game into the scheduler"), 4);
}

} // namespace
