// The dedicated server's capacity: the process pinned to two cores, the server module in process with
// two worker threads, and orders of the demo Race ("Scripts\Demo\Race.kxScript" of the build's data
// folder) for three players each. The players' clients are real NetClients on a thread of their own:
// each connects to the lobby, joins, reports its load done, and once its game has started sends its
// car's kxCarInput 75 times a second and a ping every second. Games are ordered ten at a time, and
// each round is measured over 10 s, until a game ticks fewer than 74 times a second. Then as many
// games of the same Race are ticked bare: the Tick alone on two threads, each tick given one world
// step, without clients, sockets or scheduler. The last line: games_at_75hz (the games of the last
// round that all kept the least rate, 74 ticks a second), clients_per_game, ticks_per_s (the ticks a second
// of all the games of the last round measured, the one that ended the ramp), bare_ticks_per_s (as many games
// ticked bare, at least ten), ratio (ticks_per_s over bare_ticks_per_s) and kb_per_game (the process's
// working set grown per game in the last round, the clients' side included). Not run by CTest.
// Usage: server_bench [max_games [least_ticks_per_s]]: a lower least rate (74 by default) carries the
// ramp on past rounds whose games fall a little behind, to find where the two cores run out.

#include "cars/Car.h"
#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/CharactersSubsystem.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/tests/TempFolder.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/GameSubsystem.h"
#include "game/MPPayloads.h"
#include "game/ServerGame.h"
#include "net/NetSubsystem.h"
#include "net/server/ServerMLP.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetLinks.h"
#include "platform/win32/Process.h"
#include "platform/win32/Time.h"
#include "render/tests/DemoContent.h"
#include "triggers/PlayMusic.h"
#include "triggers/TriggersSubsystem.h"
#include "vehicles/VehiclesSubsystem.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/WorldSubsystem.h"
#include "world/game/MapCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int PLAYERS = 3;
constexpr int BATCH = 10;
constexpr double ROUND_SECONDS = 10.0;
constexpr double LEAST_TICKS_PER_SECOND = 74.0;
constexpr double INPUT_RATE = 75.0;
constexpr double START_WAIT_SECONDS = 120.0;
constexpr const char16_t* SCRIPT = u"Scripts\\Demo\\Race.kxScript";
constexpr const char16_t* CAR = u"Demo";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::uint32_t WorkingSetKB() {
    win32::PROCESS_MEMORY_COUNTERS counters{};
    if (!win32::GetProcessMemoryInfo(win32::GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return static_cast<std::uint32_t>(counters.WorkingSetSize / 1024);
}

const RegistryName benchPlayerName("kxBenchPlayer");

// One player's client and what it has been told.
class BenchPlayer : public EngineObject<BenchPlayer, MessageHandler, benchPlayerName> {
public:
    BenchPlayer(int gameIndex, int playerIndex) : game(gameIndex), index(playerIndex) {
        HandlerTable<BenchPlayer>::Get().FillOnce([](HandlerTable<BenchPlayer>& table) {
            table.Add(kxConfirmMessageName.id,
                      [](BenchPlayer& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (size >= 4) {
                              std::uint32_t id = 0;
                              std::memcpy(&id, payload, 4);
                              self.connectionId = id;
                              self.confirmed = true;
                          }
                      });
            table.Add(kxProgressMessageName.id,
                      [](BenchPlayer& self, void* payload, std::uint32_t size, std::uint32_t) {
                          // Waiting games send at most 0.9 x 255; 255 is the start.
                          if (size == 1 && *static_cast<const std::uint8_t*>(payload) == 255) {
                              self.started = true;
                          }
                      });
            table.Add(kxPingMessageName.id,
                      [](BenchPlayer& self, void*, std::uint32_t, std::uint32_t) { ++self.pings; });
        });
    }

    std::string Session() const { return "bench-" + std::to_string(game) + "-" + std::to_string(index); }

    int game;
    int index;
    NetClient client;
    NetClientSpace space;
    std::atomic<std::uint32_t> connectionId{0};
    bool confirmed = false;
    bool reported = false;
    bool started = false;
    int pings = 0;
    // The scene id of the player's car, once the main thread has read it from the started game.
    std::atomic<std::uint32_t> carId{0};
    std::atomic<bool> joined{false};
    std::atomic<bool> failed{false};
};

WString RoomOf(int game) {
    return WidenString(("R" + std::to_string(game)).c_str());
}

WString GameIdOf(int game) {
    return WidenString(("Bench" + std::to_string(game)).c_str());
}

// The clients' thread: connects new players, then runs every client 75 times a second.
class ClientThread {
public:
    explicit ClientThread(std::uint16_t serverPort) : port(serverPort), thread([this] { Run(); }) {}
    ~ClientThread() {
        stop = true;
        thread.join();
        for (const std::unique_ptr<BenchPlayer>& player : players) {
            player->client.Close();
        }
    }
    void Add(std::unique_ptr<BenchPlayer> player) {
        std::lock_guard<std::mutex> hold(lock);
        added.push_back(std::move(player));
    }
    // The players joined so far, for the main thread's car look-up (their records stay put).
    std::vector<BenchPlayer*> Players() {
        std::lock_guard<std::mutex> hold(lock);
        return known;
    }

private:
    void Connect(BenchPlayer& player) {
        player.space.ownerHandler = &player;
        player.space.AttachClient(&player.client);
        if (!player.client.Connect(u"127.0.0.1", port, true)) {
            player.failed = true;
            return;
        }
        JoinGameMessage join{};
        WriteWireText(join.roomId, RoomOf(player.game));
        WriteWireText(join.sessionId, WidenString(player.Session().c_str()));
        WriteWireText(join.carName, CAR);
        const ControlBlock defaults;
        std::memcpy(join.carSetup, &defaults, sizeof defaults);
        player.client.SendMessage(0, kxJoinGameMessageName.id, &join, sizeof join);
        player.joined = true;
    }
    void Run() {
        const double period = 1.0 / INPUT_RATE;
        auto next = Clock::now();
        auto last = next;
        double pingTimer = 0.0;
        while (!stop) {
            {
                std::lock_guard<std::mutex> hold(lock);
                for (std::unique_ptr<BenchPlayer>& player : added) {
                    known.push_back(player.get());
                    players.push_back(std::move(player));
                }
                added.clear();
            }
            for (const std::unique_ptr<BenchPlayer>& player : players) {
                if (!player->joined && !player->failed) {
                    Connect(*player);
                }
            }
            const auto now = Clock::now();
            const float dt = static_cast<float>(Seconds(now - last));
            last = now;
            pingTimer += dt;
            const bool ping = pingTimer >= 1.0;
            if (ping) {
                pingTimer = 0.0;
            }
            for (const std::unique_ptr<BenchPlayer>& player : players) {
                BenchPlayer& p = *player;
                if (p.failed || !p.client.Connected()) {
                    continue;
                }
                p.client.Poll(dt, true);
                if (p.confirmed && !p.reported) {
                    p.client.OpenUnreliable(p.connectionId);
                    const std::uint8_t loaded = 255;
                    p.client.SendMessage(0, kxProgressMessageName.id, &loaded, sizeof loaded);
                    p.reported = true;
                }
                if (!p.started) {
                    continue;
                }
                if (const std::uint32_t car = p.carId.load(); car != 0) {
                    kxCarInput input;
                    input.SetThrottle(0.6f);
                    input.SetSteer(p.index == 1 ? 0.2f : -0.1f);
                    p.client.SendMessage(car, kxCarInputName.id, input.bytes, CAR_INPUT_SIZE);
                }
                if (ping) {
                    const std::uint8_t unused = 1;
                    p.client.SendMessage(0, kxPingMessageName.id, &unused, sizeof unused);
                }
            }
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
            if (next < Clock::now()) {
                next = Clock::now();
            }
            std::this_thread::sleep_until(next);
        }
    }

    std::uint16_t port;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::unique_ptr<BenchPlayer>> added;
    std::vector<BenchPlayer*> known;
    std::vector<std::unique_ptr<BenchPlayer>> players;
    std::thread thread;
};

void Order(kxServerMLP& module, int game) {
    kxVOXCreateGame order;
    order.connectionIndex = 0;
    // Long enough that no game ends while the bench runs.
    order.maxLengthOfGameInSeconds = 36000.0f;
    order.maxSecondsToWaitAfterFirstFinished = 36000.0f;
    order.gameId = GameIdOf(game);
    order.roomId = RoomOf(game);
    order.city = u"Demo";
    order.track = u"Race";
    for (int i = 0; i < PLAYERS; ++i) {
        const std::string session = "bench-" + std::to_string(game) + "-" + std::to_string(i);
        order.users.push_back({WidenString(("Player" + std::to_string(i)).c_str()),
                               WidenString(session.c_str()), u"127.0.0.1", i});
    }
    module.HandleMessage(kxVOXCreateGameName.id, &order, sizeof order, 0);
}

// Runs the module's frames for `seconds`, or until `done` holds.
template <typename Done>
bool Frames(kxServerMLP& module, double seconds, Done done) {
    const auto start = Clock::now();
    auto last = start;
    while (Seconds(Clock::now() - start) < seconds) {
        const auto now = Clock::now();
        module.Update(static_cast<float>(Seconds(now - last)));
        last = now;
        if (done()) {
            return true;
        }
    }
    return false;
}

kxServerGame* FindGame(const WString& gameId) {
    for (kxServerGame* game : ServerGames()) {
        if (game->gameId == gameId) {
            return game;
        }
    }
    return nullptr;
}

struct Figures {
    int games = 0;
    double ticksPerSecond = 0.0;
    std::uint32_t kbPerGame = 0;
};

// Orders games ten at a time until a round has a game below 74 ticks a second.
Figures Ramp(int maxGames, double leastRate) {
    Figures figures;
    kxServerMLP module;
    ClientThread clients(module.ListenPort());
    const std::uint32_t baseKB = WorkingSetKB();
    std::vector<int> games;
    for (int round = 0; static_cast<int>(games.size()) + BATCH <= maxGames; ++round) {
        const int first = static_cast<int>(games.size());
        for (int game = first; game < first + BATCH; ++game) {
            Order(module, game);
            games.push_back(game);
            for (int i = 0; i < PLAYERS; ++i) {
                clients.Add(std::make_unique<BenchPlayer>(game, i));
            }
        }
        // The round's games start once their players have joined and loaded.
        // Then each client learns its car's id from the started game, which made the cars as it loaded.
        auto startedAt = Clock::time_point::max();
        const bool allStarted = Frames(module, START_WAIT_SECONDS, [&] {
            if (!module.waitingGames.empty()) {
                return false;
            }
            startedAt = std::min(startedAt, Clock::now());
            bool allCars = true;
            for (BenchPlayer* player : clients.Players()) {
                if (player->game >= first && player->carId.load() == 0) {
                    if (kxServerGame* game = FindGame(GameIdOf(player->game))) {
                        for (const PlayerSlot& slot : game->slots) {
                            if (slot.remoteId == player->connectionId.load() && slot.entityId != 0) {
                                player->carId = slot.entityId;
                            }
                        }
                    }
                    allCars = allCars && player->carId.load() != 0;
                }
            }
            return allCars || Seconds(Clock::now() - startedAt) > 5.0;
        });
        int withCars = 0;
        for (BenchPlayer* player : clients.Players()) {
            withCars += player->game >= first && player->carId.load() != 0 ? 1 : 0;
        }
        if (!allStarted) {
            std::fprintf(stderr, "server_bench: round %d did not start within %.0f s\n", round,
                         START_WAIT_SECONDS);
            break;
        }
        std::vector<std::pair<kxServerGame*, std::uint64_t>> before;
        for (int game : games) {
            kxServerGame* found = FindGame(GameIdOf(game));
            before.emplace_back(found, found != nullptr ? found->publishedTicks.load() : 0);
        }
        const auto start = Clock::now();
        Frames(module, ROUND_SECONDS, [] { return false; });
        const double elapsed = Seconds(Clock::now() - start);
        double least = 1.0e9;
        double total = 0.0;
        int missing = 0;
        for (const auto& [game, ticks] : before) {
            if (game == nullptr || FindGame(game->gameId) != game) {
                ++missing;
                least = 0.0;
                continue;
            }
            const double rate = static_cast<double>(game->publishedTicks.load() - ticks) / elapsed;
            least = std::min(least, rate);
            total += rate;
        }
        std::printf("round %d: %d games, %d of %d cars addressed, %d games gone, slowest %.1f ticks/s, "
                    "%.0f ticks/s in all, working set %u KB\n",
                    round, static_cast<int>(games.size()), withCars, BATCH * PLAYERS, missing, least, total,
                    WorkingSetKB());
        std::fflush(stdout);
        figures.ticksPerSecond = total;
        figures.kbPerGame =
            (WorkingSetKB() - std::min(WorkingSetKB(), baseKB)) / static_cast<std::uint32_t>(games.size());
        if (least < leastRate) {
            break;
        }
        figures.games = static_cast<int>(games.size());
    }
    return figures;
}

// The same games without clients, transport or scheduler: Tick on two threads, one world step each.
double BareTicksPerSecond(int count) {
    MapCacheHolder maps;
    maps.Get().CacheMatching(u"Maps\\*.KXW", false);
    std::vector<kxServerGame*> games;
    for (int i = 0; i < count; ++i) {
        auto* game = new kxServerGame(std::make_unique<TransportServerLink>(std::make_unique<NetServer>()));
        game->sharedMaps = &maps;
        for (int k = 0; k < PLAYERS; ++k) {
            PlayerSlot& slot = game->slots.emplace_back();
            // Connections that do not exist: the cars get remote drivers, as in the served games.
            slot.remoteId = static_cast<std::uint32_t>(k + 1);
            slot.number = static_cast<std::uint32_t>(k);
            slot.name = WidenString(("Player" + std::to_string(k)).c_str());
            slot.car = CAR;
            slot.SetControl(ControlBlock());
            slot.SetActive(true);
        }
        game->kxGameContext::StartGame(SCRIPT, true, true, true);
        if (game->game == nullptr) {
            std::fprintf(stderr, "server_bench: the bare game did not load\n");
            delete game;
            break;
        }
        game->StartGame();
        games.push_back(game);
    }
    if (games.empty()) {
        return 0.0;
    }
    std::atomic<std::uint64_t> ticks{0};
    std::atomic<bool> stop{false};
    auto run = [&](std::size_t from) {
        std::uint64_t own = 0;
        while (!stop) {
            for (std::size_t i = from; i < games.size(); i += 2) {
                kxServerGame& game = *games[i];
                win32::LARGE_INTEGER now{};
                win32::QueryPerformanceCounter(&now);
                game.clock.last =
                    now.QuadPart - static_cast<std::int64_t>(WorldBase::STEP * game.clock.frequency);
                game.Tick();
                ++own;
            }
        }
        ticks += own;
    };
    const auto start = Clock::now();
    std::thread a(run, 0);
    std::thread b(run, 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(ROUND_SECONDS));
    stop = true;
    a.join();
    b.join();
    const double elapsed = Seconds(Clock::now() - start);
    for (kxServerGame* game : games) {
        delete game;
    }
    return static_cast<double>(ticks.load()) / elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const int maxGames = argc > 1 ? std::atoi(argv[1]) : 300;
    const double leastRate = argc > 2 ? std::atof(argv[2]) : LEAST_TICKS_PER_SECOND;
    if (maxGames < BATCH || leastRate <= 0.0) {
        std::fprintf(stderr, "usage: server_bench [max_games >= %d [least_ticks_per_s > 0]]\n", BATCH);
        return 2;
    }
    if (!win32::SetProcessAffinityMask(win32::GetCurrentProcess(), 0x3)) {
        std::fprintf(stderr, "server_bench: could not pin the process to two cores\n");
    }
    TempFolder logs;
    ConsoleVariables.Set(u"WritePath", logs.Prefix());
    DemoContent content;
    RegisterTriggersSubsystem();
    RegisterWorldSubsystem();
    RegisterGameSubsystem();
    RegisterCarsSubsystem();
    RegisterCharactersSubsystem();
    RegisterVehiclesSubsystem();
    RegisterNetSubsystem();
    for (const auto& [name, value] : {std::pair<const char16_t*, const char16_t*>{u"ThreadCount", u"2"},
                                      {u"IPFilter", u"0"},
                                      {u"ListenPort", u"0"},
                                      {u"AllowUDP", u"1"},
                                      {u"VOX_COUNT", u"0"},
                                      {u"LogPath", u"Logs\\"},
                                      {u"SLEEPTIME", u"0"}}) {
        ConsoleVariables.Set(name, value);
    }

    // The demo scripts' start fires an end game to put the local player's menu on the in-game menu,
    // and an end game closes the game's server: served as built, each Race ends at once, deserted.
    // Games load on this thread; here the end game only fires its targets, as while a replay rebuilds.
    ReplayRestarting = 1;
    const Figures figures = Ramp(maxGames, leastRate);
    const double bare = BareTicksPerSecond(std::max(figures.games, BATCH));
    ReleaseCarDefinitions();
    std::printf("games_at_75hz=%d clients_per_game=%d ticks_per_s=%.0f bare_ticks_per_s=%.0f ratio=%.3f "
                "kb_per_game=%u\n",
                figures.games, PLAYERS, figures.ticksPerSecond, bare,
                bare > 0.0 ? figures.ticksPerSecond / bare : 0.0, figures.kbPerGame);
    return 0;
}
