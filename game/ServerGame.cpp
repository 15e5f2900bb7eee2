/*
 * Runs one game of the dedicated server from its registration to its deletion. The constructor
 * puts the game into a locked list, StartGame opens the clients' routes and makes the first tick
 * due, and Tick then advances the network, the scene and the world and works out dueTime for the
 * next turn. A race results message ends the run: it becomes a record for the online hook, and
 * clearing `running` tells the owner to stop the game. Other threads read the atomic counts, so
 * they need not touch the slots or the server.
 */
#include "game/ServerGame.h"

#include "core/CriticalSection.h"
#include "core/Logger.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/race/Finish.h"
#include "world/WorldBase.h"

#include <algorithm>

const RegistryName kxServerGameName("kxServerGame");

namespace {

struct ServerGameList {
    ServerGameList() { lock.Init(); }
    CriticalSection lock;
    std::vector<kxServerGame*> games;
};

// A function-local static is built once, on first use, even with several threads calling, so the
// lock is initialised before the first guard takes it.
ServerGameList& Games() {
    static ServerGameList list;
    return list;
}

WString ClockText(const win32::SYSTEMTIME& time) {
    return Format("%02d:%02d:%02d", static_cast<int>(time.wHour), static_cast<int>(time.wMinute),
                  static_cast<int>(time.wSecond));
}

} // namespace

// Returned by reference so that the online client can assign its sender; until then the function
// is empty and tests false.
OnlineResultsSender& OnlineResultsHook() {
    static OnlineResultsSender sender;
    return sender;
}

// Copies the pointers under the lock, so the caller can walk them without holding it. The copy
// does not keep a game alive.
std::vector<kxServerGame*> ServerGames() {
    ServerGameList& list = Games();
    CriticalSectionLock guard(list.lock);
    return list.games;
}

kxServerGame::kxServerGame(std::unique_ptr<NetServerLink> serverLink) {
    clock.Start();
    HandlerTable<kxServerGame>::Get().FillOnce([](HandlerTable<kxServerGame>& table) {
        table.Add(kxDisconnectMessageName.id,
                  [](kxServerGame& game, void* payload, std::uint32_t size, std::uint32_t connection) {
                      game.OnDisconnect(payload, size, connection);
                  });
        table.Add(kxRaceResultsName.id,
                  [](kxServerGame& game, void* payload, std::uint32_t size, std::uint32_t) {
                      // A payload too short for the record is dropped, because the cast below
                      // would read past its end.
                      if (payload != nullptr && size >= sizeof(RaceResults)) {
                          game.SendResults(*static_cast<RaceResults*>(payload));
                      }
                  });
    });
    SetLinks(std::move(serverLink), nullptr);
    bufferLogTimer = 0.0f;
    // Joining comes last, so ServerGames() cannot hand out a game whose links are not yet set.
    ServerGameList& list = Games();
    CriticalSectionLock guard(list.lock);
    list.games.push_back(this);
}

kxServerGame::~kxServerGame() {
    ServerGameList& list = Games();
    // The guard ends with this body, so the members and the base are destroyed without the list's
    // lock held.
    CriticalSectionLock guard(list.lock);
    list.games.erase(std::remove(list.games.begin(), list.games.end(), this), list.games.end());
}

void kxServerGame::WriteGameLog(const WString& line) {
    if (log != nullptr && log->IsOpen()) {
        log->WriteLine(line);
    } else {
        // The line is already formatted and may contain a percent sign, as the buffer report does,
        // so it goes in as an argument and not as the format.
        LogPrintf("%s", line);
    }
}

void kxServerGame::StartGame() {
    win32::GetLocalTime(&startTime);
    GameLog("Registering new frontend with clients");
    if (server != nullptr) {
        for (const std::uint32_t connection : server->Connections()) {
            server->RouteTo(connection, TARGET_CONTEXT, *this);
            server->AdmitMessage(connection, TARGET_CONTEXT, kxPingMessageName.id);
        }
    }
    GameLog("Tell clients to start game");
    if (serverSpace != nullptr) {
        const std::uint8_t started = 255;
        serverSpace->Send(TARGET_FRONT_END, kxProgressMessageName.id, &started, sizeof started,
                          ALL_CONNECTIONS);
    }
    // Restarts the clock so that the first tick does not count the time since construction, when
    // the clients were still loading.
    clock.Start();
    dueTime = clock.last;
    PublishCounts();
}

void kxServerGame::PublishCounts() {
    // Relaxed order is enough: each count stands alone and no other data is read on the strength
    // of it.
    publishedSlots.store(static_cast<std::uint32_t>(slots.size()), std::memory_order_relaxed);
    publishedConnections.store(server != nullptr ? static_cast<std::uint32_t>(server->Connections().size())
                                                 : 0u,
                               std::memory_order_relaxed);
}

void kxServerGame::Tick() {
    const float dt = clock.Elapsed();
    if (server != nullptr) {
        server->Tick(dt, false);
    }
    if (Scene* own = GetScene(); own != nullptr) {
        own->FlushDestroyed();
    }
    // Stays 0 without a world, which leaves the game due again at clock.last.
    float debt = 0.0f;
    if (game != nullptr && game->world != nullptr) {
        game->RunFrameClocks(dt);
        game->world->StepFixedServer(dt);
        // Read after the step, when it holds what stepping left over: -0.005 s at a frequency of
        // 10,000,000 puts dueTime 50,000 counts after clock.last.
        debt = game->world->stepAccumulator;
    }
    // The world has run -debt ahead of this tick's stamp: the next step is due when that time has
    // passed, so a late tick is followed by a shorter wait and ticks keep one step apart.
    dueTime = clock.last + static_cast<std::int64_t>(-debt * clock.frequency);
    bufferLogTimer += dt;
    if (bufferLogTimer > BUFFER_REPORT_INTERVAL) {
        bufferLogTimer = 0.0f;
        if (server != nullptr) {
            const std::vector<std::uint32_t> connections = server->Connections();
            for (std::size_t index = 0; index < connections.size(); ++index) {
                // The number logged is the position in the connection list, not the connection id
                // that OnDisconnect logs.
                GameLog("Connection %d uses %.2f%% of its TCP buffer", static_cast<int>(index),
                        server->BufferFill(connections[index]) / TCP_BUFFER_SCALE);
            }
        }
    }
    publishedTicks.fetch_add(1, std::memory_order_relaxed);
    PublishCounts();
}

void kxServerGame::Stop() {
    GameLog("Stopping game");
    // The game must have been made with new, and the caller must not touch it after this call.
    delete this;
}

void kxServerGame::OnDisconnect(void*, std::uint32_t, std::uint32_t connection) {
    GameLog("Received disconnect from player %d", static_cast<int>(connection));
}

void kxServerGame::SendResults(RaceResults& results) {
    GameLog("Sending results");
    OnlineResultsRecord record;
    record.replayName = replayName;
    record.gameId = gameId;
    record.roomId = roomId;
    record.finishId = results.finishId;
    record.finished = results.finished;
    record.startTime = ClockText(startTime);
    win32::SYSTEMTIME now{};
    win32::GetLocalTime(&now);
    record.endTime = ClockText(now);
    for (const RaceResultRecord& result : results.results) {
        const auto slot = std::find_if(slots.begin(), slots.end(),
                                       [&](const PlayerSlot& entry) { return entry.entityId == result.id; });
        if (slot == slots.end()) {
            GameLog("Entity %d was not located in playerlist", static_cast<int>(result.id));
            for (const PlayerSlot& entry : slots) {
                GameLog("PlayerEntity = %d", static_cast<int>(entry.entityId));
            }
            // Only this result is left out; the other players are still reported.
            continue;
        }
        // Slots and online identities share their index: a result matching slots[2] takes
        // onlinePlayers[2].
        const auto index = static_cast<std::size_t>(slot - slots.begin());
        OnlinePlayerResult player;
        // A slot the online service sent no identity for reports an empty one.
        if (index < onlinePlayers.size()) {
            player.player = onlinePlayers[index];
        }
        player.place = result.place;
        player.timeText = result.timeText;
        record.players.push_back(std::move(player));
    }
    if (const OnlineResultsSender& sender = OnlineResultsHook(); sender) {
        sender(onlineConnection, record);
    } else {
        GameLog("No online service: the results of game %s are not sent", gameId);
    }
    // Cleared whether or not a sender was set, so a game without an online service ends too.
    running = 0;
}
