// The server game: its start for the clients, the fixed-step ticks and the due time, the buffer report,
// the results for the online service and the stop at the next turn, with two games ticked on two
// threads at once.

#include "game/ServerGame.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/objects/MessageHandler.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/race/Finish.h"
#include "game/tests/GameFixture.h"
#include "platform/win32/Time.h"
#include "render/tests/FakeVideoDevice.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "world/WorldBase.h"

#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

inline const RegistryName stepProbeName("kxServerStepProbe");

// Counts the world steps it is sent.
class StepProbe : public EngineObject<StepProbe, MessageHandler, stepProbeName> {
public:
    StepProbe() {
        // The handler table belongs to the class, not to one probe. FillOnce keeps a second probe
        // from adding the handler again, and the handler is passed the probe that the message was
        // sent to.
        HandlerTable<StepProbe>::Get().FillOnce([](HandlerTable<StepProbe>& table) {
            table.Add(kxUpdateName.id, [](StepProbe& probe, void* payload, std::uint32_t, std::uint32_t) {
                ++probe.steps;
                probe.time += static_cast<kxUpdatePayload*>(payload)->dt;
            });
        });
    }
    int steps = 0;
    double time = 0.0;
};

struct SentMessage {
    std::uint32_t target;
    NameId messageId;
    std::vector<std::uint8_t> payload;
    std::uint32_t connection;
};

class RecordingSpace : public NetSpace {
public:
    RecordingSpace() { nextId = 3; }
    std::uint32_t NewId() override { return nextId++; }
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connection) override {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        // The payload is copied because the pointer belongs to the sender and need not outlive the
        // call.
        sent.push_back({target, messageId, std::vector<std::uint8_t>(bytes, bytes + size), connection});
    }
    std::vector<SentMessage> sent;
};

// A server whose connections have fixed ids and buffer fill figures; it notes routes and admissions.
class FakeServer : public NetServerLink {
public:
    struct Connection {
        std::uint32_t id;
        float fill;
    };
    explicit FakeServer(std::vector<Connection> list = {}) : connections(std::move(list)) {}

    void Tick(float dt, bool pump) override { ticks.push_back({dt, pump}); }
    NetSpace* CreateSpace(MessageHandler&) override {
        // The fake keeps the pointer only so that tests can read what was sent; it does not delete
        // the space itself.
        space = new RecordingSpace();
        return space;
    }
    std::vector<std::uint32_t> Connections() const override {
        std::vector<std::uint32_t> ids;
        for (const Connection& connection : connections) {
            ids.push_back(connection.id);
        }
        return ids;
    }
    void FlushConnection(std::uint32_t) override {}
    void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) override {
        admitted.push_back({connection, objectId, messageId});
    }
    void RouteTo(std::uint32_t connection, std::uint32_t objectId, MessageHandler& handler) override {
        routes.push_back({connection, objectId, &handler});
    }
    float BufferFill(std::uint32_t connection) const override {
        for (const Connection& entry : connections) {
            if (entry.id == connection) {
                return entry.fill;
            }
        }
        // An id that is not in the list counts as an empty buffer.
        return 0.0f;
    }
    void Close() override {}

    struct Admission {
        std::uint32_t connection;
        std::uint32_t objectId;
        NameId messageId;
    };
    struct Route {
        std::uint32_t connection;
        std::uint32_t objectId;
        MessageHandler* handler;
    };
    std::vector<Connection> connections;
    std::vector<Admission> admitted;
    std::vector<Route> routes;
    // The server game's own ticks and the world steps' pumps.
    std::vector<std::pair<float, bool>> ticks;
    RecordingSpace* space = nullptr;
};

// The results handed to the online service.
struct SentResults {
    // The hook that fills the records is called from both worker threads, so each append takes
    // this lock.
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, OnlineResultsRecord>> records;
};

class ServerGameTest : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        WriteMission(u"Scripts\\Server.kxScript", COPY_WORLD);
    }
    void TearDown() override {
        // The hook captures a local of the test body by reference. That local is gone by now, so
        // the hook must not be called again.
        OnlineResultsHook() = nullptr;
        // Games a failed test left behind.
        for (kxServerGame* live : ServerGames()) {
            // Only games made by this fixture are deleted. A stopped game keeps its key in the map
            // but is no longer in ServerGames, so it is not deleted a second time.
            if (servers.count(live) != 0) {
                delete live;
            }
        }
        GameFixture::TearDown();
    }

    // A loaded game with two slots driving 0x20001 and 0x20002, logging to "<name>.log".
    kxServerGame* MakeGame(const char* name, std::vector<FakeServer::Connection> connections = {}) {
        auto link = std::make_unique<FakeServer>(std::move(connections));
        // The plain pointer is taken before the link moves into the game. From then on the game
        // owns the server, and the pointer is good only as long as the game lives.
        FakeServer* server = link.get();
        auto* game = new kxServerGame(std::move(link));
        servers[game] = server;
        game->gameId = WidenString(name);
        game->replayName = WidenString(name) + u"-replay";
        game->log = std::make_unique<LogFile>(WidenString(name) + u".log", false);
        // Slot and online player are matched by their position: index 1 of the game First drives
        // 0x20002 and has the number 41 and the text First-player-1. The result checks rely on
        // this pairing.
        for (std::uint32_t i = 0; i < 2; ++i) {
            PlayerSlot& slot = game->slots.emplace_back();
            slot.entityId = 0x20001 + i;
            OnlinePlayerRecord player;
            player.texts[0] = Format("%s-player-%d", game->gameId, static_cast<int>(i));
            player.number = 40 + i;
            game->onlinePlayers.push_back(player);
        }
        // The base class overload with arguments loads the mission. The StartGame without
        // arguments, which routes the clients and tells them to start, is left to each test so
        // that its effects can be seen alone.
        EXPECT_TRUE(game->kxGameContext::StartGame(u"Scripts\\Server.kxScript", true, true, true));
        EXPECT_NE(game->game, nullptr);
        return game;
    }
    // The lines of the game's log, without their time prefix.
    std::vector<std::string> LogLines(const char* name) const {
        std::vector<std::string> lines;
        std::istringstream in(folder.Read(std::string(name) + ".log"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Cut at the first separator only, so a later one inside the text survives. A line
            // without a separator is kept whole.
            const std::size_t text = line.find(" - ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
        }
        return lines;
    }
    static std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& part) {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Calls the handler directly instead of going through the network, so the effects, such as
    // running dropping to 0, can be checked as soon as this returns.
    static void SendResults(kxServerGame& game, std::vector<RaceResultRecord> records) {
        RaceResults results;
        results.finishId = 0x10005;
        results.finished = 1;
        results.results = std::move(records);
        game.HandleMessage(kxRaceResultsName.id, &results, sizeof results, 0);
    }

    std::map<kxServerGame*, FakeServer*> servers;
};

TEST_F(ServerGameTest, StartRoutesEveryClientToTheGameAndTellsThemToStart) {
    kxServerGame* game = MakeGame("Start", {{3, 0.0f}, {7, 0.0f}});
    FakeServer& server = *servers[game];
    EXPECT_TRUE(game->IsA(kxServerGameName.id));
    EXPECT_TRUE(game->IsA(kxGameRootName.id));
    EXPECT_TRUE(game->IsA(kxGameContextName.id));
    EXPECT_EQ(game->scene, server.space);
    std::vector<kxServerGame*> live = ServerGames();
    EXPECT_NE(std::find(live.begin(), live.end(), game), live.end());

    // Whatever loading the mission sent is dropped, so that the single message counted below must
    // come from StartGame.
    server.space->sent.clear();
    game->StartGame();
    ASSERT_EQ(server.routes.size(), 2u);
    ASSERT_EQ(server.admitted.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(server.routes[i].connection, server.connections[i].id);
        EXPECT_EQ(server.routes[i].objectId, TARGET_CONTEXT);
        EXPECT_EQ(server.routes[i].handler, game);
        EXPECT_EQ(server.admitted[i].connection, server.connections[i].id);
        EXPECT_EQ(server.admitted[i].objectId, TARGET_CONTEXT);
        EXPECT_EQ(server.admitted[i].messageId, kxPingMessageName.id);
    }
    // One broadcast to all connections, not one message for each client, although the routes and
    // admissions above are made per connection.
    ASSERT_EQ(server.space->sent.size(), 1u);
    const SentMessage& start = server.space->sent[0];
    EXPECT_EQ(start.target, TARGET_FRONT_END);
    EXPECT_EQ(start.messageId, kxProgressMessageName.id);
    EXPECT_EQ(start.payload, std::vector<std::uint8_t>{255});
    EXPECT_EQ(start.connection, ALL_CONNECTIONS);
    // The first tick is due at once.
    EXPECT_EQ(game->dueTime, game->clock.last);

    game->HandleMessage(kxDisconnectMessageName.id, nullptr, 0, 7);
    game->Stop();
    // From here on the game is only compared as a pointer and not dereferenced, as Stop has ended
    // it.
    live = ServerGames();
    EXPECT_EQ(std::find(live.begin(), live.end(), game), live.end());
    const std::vector<std::string> lines = LogLines("Start");
    for (const char* expected : {"Registering new frontend with clients", "Tell clients to start game",
                                 "Received disconnect from player 7", "Stopping game"}) {
        EXPECT_EQ(Matching(lines, expected).size(), 1u) << expected;
    }
}

TEST_F(ServerGameTest, TheBufferReportComesEveryFiveSecondsOfGameTimeOneLinePerConnection) {
    kxServerGame* game = MakeGame("Buffer", {{3, 16384.0f}, {7, 32768.0f}});
    game->StartGame();
    const auto seconds = [&](double s) { return static_cast<std::int64_t>(s * game->clock.frequency); };
    // Ticks of 2.6 s each: the report follows the second, then waits another five seconds.
    const std::vector<std::size_t> linesAfter = {0, 2, 2, 4};
    // The game time after each tick is 2.6, 5.2, 7.8 and 10.4 s. The reports fall on 5.2 and 10.4,
    // and two connections give two lines each, hence 0, 2, 2 and 4 lines in total.
    for (std::size_t tick = 0; tick < linesAfter.size(); ++tick) {
        // Moving the last clock reading back makes the next Tick measure 2.6 s without any
        // waiting.
        game->clock.last -= seconds(2.6);
        game->Tick();
        // The next tick is due when the time the world ran ahead has passed: within one step.
        const std::int64_t wait = game->dueTime - game->clock.last;
        EXPECT_EQ(wait,
                  static_cast<std::int64_t>(-game->game->world->stepAccumulator * game->clock.frequency));
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, seconds(WorldBase::STEP) + 1);
        // The log is closed so that its lines can be read from disk, then opened again with true
        // to append. MakeGame passes false; doing so here would lose the earlier lines and break
        // the running totals.
        game->log->Close();
        EXPECT_EQ(Matching(LogLines("Buffer"), "TCP buffer").size(), linesAfter[tick]) << tick;
        game->log = std::make_unique<LogFile>(u"Buffer.log", true);
    }
    const std::vector<std::string> report = Matching(LogLines("Buffer"), "TCP buffer");
    ASSERT_EQ(report.size(), 4u);
    // The line names the connection by its position in the list, 0 and 1, and not by its id, 3 and
    // 7.
    EXPECT_EQ(report[0], "Connection 0 uses 0.50% of its TCP buffer");
    EXPECT_EQ(report[1], "Connection 1 uses 1.00% of its TCP buffer");
    // The tick's own server tick has its step and no pump; the world's steps pump.
    const FakeServer& server = *servers[game];
    ASSERT_FALSE(server.ticks.empty());
    EXPECT_NEAR(server.ticks[0].first, 2.6f, 0.01f);
    EXPECT_FALSE(server.ticks[0].second);
    EXPECT_TRUE(server.ticks[1].second);
    game->Stop();
}

TEST_F(ServerGameTest, WithoutTheOnlineServiceTheResultsAreLoggedAndTheGameStillEnds) {
    kxServerGame* game = MakeGame("Offline");
    game->StartGame();
    SendResults(*game, {{0x20001, 0, u"1:00.00"}});
    // Results end the game's run even with nobody to send them to, but the game itself stays until
    // Stop is called.
    EXPECT_EQ(game->running, 0);
    game->Stop();
    const std::vector<std::string> lines = LogLines("Offline");
    EXPECT_EQ(Matching(lines, "Sending results").size(), 1u);
    EXPECT_EQ(Matching(lines, "No online service: the results of game Offline are not sent").size(), 1u);
}

// A server game's finish, even where the process has a video device, keeps out of FinishList and the
// menu functions (the main thread's), and its end on a worker thread leaves the menus alone.
TEST_F(ServerGameTest, AServerGamesFinishKeepsOutOfTheMainThreadsListsAndMenus) {
    kxServerGame* game = MakeGame("Finish");
    fake::Device device;
    Engine.video = &device;
    CreateMainMenuOnFile(u"Menu\\Main.kxMenu");
    ASSERT_NE(MainMenu, nullptr);
    // Set to a known 0 so that a write by the finish on the worker thread would show up in the
    // check after the join.
    HighscoresContinue().value = 0;
    const std::vector<kxFinish*> listed = FinishList();
    auto* finish = new kxFinish();
    // The owner is set before the finish joins the scene and gets its messages, so that it can
    // already tell which game it belongs to.
    finish->header.owner = game->game.get();
    game->GetScene()->Add(finish);
    finish->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    finish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    EXPECT_EQ(FinishList(), listed);
    EXPECT_NE(FindMenuFunc(kxFinishName.id), finish);
    std::thread worker([&] {
        std::uint8_t unused = 0;
        finish->HandleMessage(kxEnterHighScoresName.id, &unused, sizeof unused, 0);
        game->Stop();
    });
    // The join comes before the checks, so the lists and the menu value are read only once the
    // worker has finished with them.
    worker.join();
    EXPECT_EQ(FinishList(), listed);
    EXPECT_EQ(HighscoresContinue().value, 0u);
    FreeMenus();
    // The device is a local of this test, so the global pointer must be cleared before it goes out
    // of scope. The menus are freed first, while the device is still set.
    Engine.video = nullptr;
}

// What one worker saw of its game.
struct WorkerRun {
    // The two lists run in parallel: entry i holds the clock reading of tick i and the due time
    // which that tick set for the next one.
    std::vector<std::int64_t> stamps;
    std::vector<std::int64_t> due;
    int turnsAfterResults = 0;
    int ticksAfterResults = 0;
    double frequency = 0.0;
    bool stopped = false;
    // The world steps run and the game time the ticks covered.
    int steps = 0;
    double elapsed = 0.0;
};

// The scheduler's part for one game: a tick whenever it is due, the results after two seconds (as the
// finish sends them inside a tick), and at the first turn that finds the game no longer running, Stop.
void Schedule(kxServerGame* game, const StepProbe& probe, std::vector<RaceResultRecord> results,
              WorkerRun& run) {
    run.frequency = game->clock.frequency;
    game->StartGame();
    const std::int64_t start = game->clock.last;
    const auto end = start + static_cast<std::int64_t>(2.0 * run.frequency);
    bool sent = false;
    for (;;) {
        win32::LARGE_INTEGER now{};
        // Sleeps at least once, then polls the same counter the game's clock uses until the due
        // time is reached. A tick can therefore come late but never early.
        do {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            win32::QueryPerformanceCounter(&now);
        } while (now.QuadPart < game->dueTime);
        // Counted before the running check, so the turn that only stops the game is included. That
        // is why one turn but no tick is expected after the results.
        if (sent) {
            ++run.turnsAfterResults;
        }
        if (game->running == 0) {
            // Both figures are taken before Stop, because the probe goes with the game. The
            // elapsed time ends at the last tick, not at this turn, since no world steps ran after
            // it.
            run.steps = probe.steps;
            run.elapsed = static_cast<double>(run.stamps.back() - start) / run.frequency;
            game->Stop();
            run.stopped = true;
            return;
        }
        game->Tick();
        if (sent) {
            ++run.ticksAfterResults;
        }
        run.stamps.push_back(game->clock.last);
        run.due.push_back(game->dueTime);
        // The results go out once, after the first tick whose clock reading is two seconds or more
        // past the start.
        if (!sent && game->clock.last >= end) {
            RaceResults payload;
            payload.finishId = 0x10005;
            payload.finished = 1;
            payload.results = results;
            game->HandleMessage(kxRaceResultsName.id, &payload, sizeof payload, 0);
            sent = true;
        }
    }
}

TEST_F(ServerGameTest, TwoGamesTickOnTwoThreadsAndReportTheirResultsToTheOnlineService) {
    SentResults sent;
    OnlineResultsHook() = [&sent](std::uint32_t connection, const OnlineResultsRecord& record) {
        std::lock_guard<std::mutex> guard(sent.lock);
        sent.records.emplace_back(connection, record);
    };
    kxServerGame* first = MakeGame("First");
    kxServerGame* second = MakeGame("Second");
    // The connection numbers tell the two records apart later: the threads may finish in either
    // order, so the records are sorted by them before the checks.
    first->onlineConnection = 1;
    second->onlineConnection = 2;
    auto* firstProbe = new StepProbe();
    auto* secondProbe = new StepProbe();
    first->GetScene()->Add(firstProbe);
    second->GetScene()->Add(secondProbe);
    ASSERT_EQ(ServerGames().size(), 2u);

    WorkerRun firstRun;
    WorkerRun secondRun;
    // The probes go with their games: the workers read them before the stop.
    std::thread a([&] {
        // The winner is the second slot, so the order of the reported players must come from the
        // results and not from the slots.
        Schedule(first, *firstProbe, {{0x20002, 0, u"1:02.50"}, {0x20001, 1, u"1:03.00"}}, firstRun);
    });
    std::thread b([&] {
        // Entity 999 drives no slot. It must be logged and left out while the valid result is
        // still reported.
        Schedule(second, *secondProbe, {{0x20001, 0, u"0:58.10"}, {999, -1, u"0:00.00"}}, secondRun);
    });
    a.join();
    b.join();

    EXPECT_TRUE(ServerGames().empty());
    for (const WorkerRun* run : {&firstRun, &secondRun}) {
        EXPECT_TRUE(run->stopped);
        // One turn after the results, and no tick in it.
        EXPECT_EQ(run->turnsAfterResults, 1);
        EXPECT_EQ(run->ticksAfterResults, 0);
        ASSERT_GE(run->stamps.size(), 10u);
        const auto step = static_cast<std::int64_t>(WorldBase::STEP * run->frequency);
        for (std::size_t i = 0; i + 1 < run->stamps.size(); ++i) {
            // Each tick came when it was due, and was due at most one step after the one before.
            EXPECT_GE(run->stamps[i + 1], run->due[i]) << i;
            EXPECT_GE(run->due[i], run->stamps[i]) << i;
            // The extra tick allows for the rounding when the step is turned into whole clock
            // ticks.
            EXPECT_LE(run->due[i] - run->stamps[i], step + 1) << i;
        }
        // Whole steps of 1/75 s cover the game time, at most one step ahead of it.
        EXPECT_GE(run->steps * WorldBase::STEP, run->elapsed - 1e-3);
        EXPECT_LT(run->steps * WorldBase::STEP, run->elapsed + WorldBase::STEP + 1e-3);
    }

    ASSERT_EQ(sent.records.size(), 2u);
    std::sort(sent.records.begin(), sent.records.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    const OnlineResultsRecord& one = sent.records[0].second;
    EXPECT_EQ(sent.records[0].first, 1u);
    EXPECT_EQ(one.gameId, u"First");
    EXPECT_EQ(one.replayName, u"First-replay");
    EXPECT_EQ(one.finishId, 0x10005u);
    EXPECT_EQ(one.finished, 1);
    EXPECT_EQ(one.startTime.size(), 8u);
    EXPECT_EQ(one.endTime.size(), 8u);
    ASSERT_EQ(one.players.size(), 2u);
    // The winner 0x20002 is slot 1, so its place comes with the text and number of online player
    // 1.
    EXPECT_EQ(one.players[0].player.texts[0], u"First-player-1");
    EXPECT_EQ(one.players[0].player.number, 41u);
    EXPECT_EQ(one.players[0].place, 0);
    EXPECT_EQ(one.players[0].timeText, u"1:02.50");
    EXPECT_EQ(one.players[1].player.texts[0], u"First-player-0");
    EXPECT_EQ(one.players[1].place, 1);
    const OnlineResultsRecord& two = sent.records[1].second;
    EXPECT_EQ(two.gameId, u"Second");
    ASSERT_EQ(two.players.size(), 1u);
    EXPECT_EQ(two.players[0].player.texts[0], u"Second-player-0");

    const std::vector<std::string> firstLines = LogLines("First");
    const std::vector<std::string> secondLines = LogLines("Second");
    EXPECT_TRUE(Matching(firstLines, "not located").empty());
    EXPECT_EQ(Matching(secondLines, "Entity 999 was not located in playerlist").size(), 1u);
    // The log gives the entity ids in decimal: 131073 is 0x20001 and 131074 is 0x20002, the two
    // slots of the game.
    EXPECT_EQ(Matching(secondLines, "PlayerEntity = ").size(), 2u);
    EXPECT_EQ(Matching(secondLines, "PlayerEntity = 131073").size(), 1u);
    EXPECT_EQ(Matching(secondLines, "PlayerEntity = 131074").size(), 1u);
    for (const auto* lines : {&firstLines, &secondLines}) {
        // Two seconds: no buffer report yet.
        EXPECT_TRUE(Matching(*lines, "TCP buffer").empty());
        EXPECT_EQ(Matching(*lines, "Sending results").size(), 1u);
        EXPECT_EQ(Matching(*lines, "Stopping game").size(), 1u);
    }
}

} // namespace
