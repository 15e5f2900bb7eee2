/*
 * Runs the dedicated server's front desk: it accepts connections, gathers the players of each
 * ordered game and hands the game to a worker once its clients have loaded. An order from the
 * service link or a lobby host becomes a PendingGame in waitingGames; joins fill its places and
 * progress reports advance it. Update drives all this on the main thread, and StartGame moves the
 * connections to a server of the game's own before a GameScheduler takes the game over. The
 * constructor brings up workers, caches, listener and service links in that order, and the
 * destructor stops the workers before it frees what they use.
 */
#include "net/server/ServerMLP.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Secrets.h"
#include "core/VarTree.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/FileCacheProvider.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "game/GameNet.h"
#include "game/ServerGame.h"
#include "game/race/Replay.h"
#include "net/lobby/LobbyWire.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetLinks.h"
#include "net/transport/NetServer.h"
#include "platform/win32/Process.h"
#include "world/game/MapCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

const RegistryName kxServerMLPName("kxServerMLP");
const RegistryName kxVOXCreateGameName("kxVOXCreateGame");

// The hook is empty until someone assigns a factory. The module's constructor reads it while
// making its links, so a factory set later has no effect on that module.
GameServerLinkFactory& GameServerLinkHook() {
    static GameServerLinkFactory factory;
    return factory;
}

namespace {

kxServerMLP* current = nullptr;

// The kind is part of the key in peerLines, so the two sorts of kick line are held back
// independently for one address.
enum PeerLineKind {
    LINE_KICK_SIZE,
    LINE_KICK_UNKNOWN
};

std::uint32_t WorkingSetKB() {
    win32::PROCESS_MEMORY_COUNTERS counters{};
    if (!win32::GetProcessMemoryInfo(win32::GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return static_cast<std::uint32_t>(counters.WorkingSetSize / 1024);
}

// The variable is read as a float and cut toward zero, so a setting of 2.9 counts as 2.
int VarInt(const char16_t* name, float defaultValue) {
    return static_cast<int>(ConsoleVariables.Get(name).GetFloat(defaultValue));
}

WString VarText(const WString& name) {
    return ConsoleVariables.GetString(name, u"");
}

// The first four characters of a session id, then "****".
WString MaskedId(const WString& id) {
    return id.substr(0, 4) + u"****";
}

// A peer's car block: each float word that is not finite takes the default block's word.
bool MendCarBlock(std::uint8_t (&block)[CAR_SETUP_SIZE]) {
    static const ControlBlock defaults;
    const auto* fallback = reinterpret_cast<const std::uint8_t*>(&defaults);
    bool mended = false;
    // The block is 428 bytes, so this walks 107 words. The default block has the same layout,
    // which lets a bad word be replaced from the same offset.
    for (std::size_t word = 0; word < CAR_SETUP_SIZE / 4; ++word) {
        const std::size_t offset = word * 4;
        // The two counters and the gear byte with its padding are not floats.
        if (offset == offsetof(ControlBlock, value79) || offset == offsetof(ControlBlock, value90) ||
            offset == offsetof(ControlBlock, manualGear)) {
            continue;
        }
        float value = 0.0f;
        std::memcpy(&value, block + offset, sizeof value);
        if (!std::isfinite(value)) {
            std::memcpy(block + offset, fallback + offset, sizeof value);
            mended = true;
        }
    }
    return mended;
}

// The kick line, with the count of the same lines held back for that address before it.
void KickLine(const char* line, std::uint32_t connection, std::uint32_t heldBack) {
    if (heldBack == 0) {
        LogPrintf(line, static_cast<int>(connection));
    } else {
        LogPrintf("%s (%d more held back)", Format(line, static_cast<int>(connection)),
                  static_cast<int>(heldBack));
    }
}

class ServerModuleFactory : public MLPFactory {
public:
    ServerModuleFactory() : MLPFactory(u"kxServerMLP", true) {}
    MLP* Create(const WString&) override { return new kxServerMLP(); }
};

} // namespace

kxServerMLP* CurrentServerMLP() {
    return current;
}

void RegisterServerModule() {
    // The factory is static because the registry is given its address, which must stay valid after
    // this function returns.
    static ServerModuleFactory factory;
    static bool registered = false;
    if (!registered) {
        registered = true;
        RegisterMLPFactory(&factory);
    }
}

kxServerMLP::kxServerMLP() {
    // The table belongs to the class and is filled once, so each handler gets its module as an
    // argument and captures nothing.
    HandlerTable<kxServerMLP>::Get().FillOnce([](HandlerTable<kxServerMLP>& table) {
        using T = kxServerMLP;
        table.Add(kxFilterConnectionName.id, [](T& module, void* payload, std::uint32_t size, std::uint32_t) {
            module.OnFilterConnection(payload, size);
        });
        table.Add(kxConnectMessageName.id, [](T& module, void*, std::uint32_t, std::uint32_t connection) {
            module.OnConnect(connection);
        });
        table.Add(kxDisconnectMessageName.id, [](T& module, void*, std::uint32_t, std::uint32_t connection) {
            module.OnDisconnect(connection);
        });
        table.Add(kxJoinGameMessageName.id,
                  [](T& module, void* payload, std::uint32_t size, std::uint32_t connection) {
                      module.OnJoinGame(payload, size, connection);
                  });
        table.Add(kxVOXCreateGameName.id, [](T& module, void* payload, std::uint32_t size, std::uint32_t) {
            module.OnCreateGame(payload, size);
        });
        table.Add(kxCreateGameMessageName.id,
                  [](T& module, void* payload, std::uint32_t size, std::uint32_t connection) {
                      module.OnLobbyCreateGame(payload, size, connection);
                  });
        table.Add(kxProgressMessageName.id,
                  [](T& module, void* payload, std::uint32_t size, std::uint32_t connection) {
                      module.OnProgress(payload, size, connection);
                  });
    });
    name = u"kxServerMLP";
    current = this;
    MarkVariableSecret(u"VOX_PASSWORD");

    LogPrintf("Build %d", BUILD);
    LogPrintf("");

    // At least one scheduler must exist, because StartGame picks one by a remainder over their
    // count.
    const int threadCount = std::max(1, VarInt(u"ThreadCount", 2.0f));
    ipFilter = VarInt(u"IPFilter", 1.0f) != 0 ? 1 : 0;
    allowLobbyGames = VarInt(u"AllowLobbyGames", 0.0f) != 0 ? 1 : 0;
    LogPrintf("Creating %d worker threads", threadCount);
    for (int i = 0; i < threadCount; ++i) {
        auto scheduler = std::make_unique<GameScheduler>();
        scheduler->StartWorker();
        schedulers.push_back(std::move(scheduler));
    }

    LogPrintf("");
    LogPrintf("Scanning for maps...");
    maps = std::make_unique<MapCacheHolder>();
    maps->Get().CacheMatching(u"Maps\\*.KXW", true);
    LogPrintf("");

    LogPrintf("Scanning for scripts...");
    // Orders name scripts one folder down ("Scripts\City\Track.kxScript"), lobby games two
    // ("Scripts\MP\Track1\City1.kxScript"): the folders to that depth are cached as well.
    std::vector<WString> patterns = {u"Scripts\\*.kxScript"};
    std::vector<std::pair<WString, int>> folders = {{u"Scripts", 0}};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        // The entry is copied, not referenced: emplace_back below may move the vector's storage
        // while the loop still uses folder and depth.
        const auto [folder, depth] = folders[next];
        std::vector<WString> entries;
        ::FindFiles(entries, folder + u"\\*", true, true);
        for (const WString& entry : entries) {
            const WString suffix = u".kxScript";
            const bool isScript = entry.size() >= suffix.size() &&
                                  EqualsNoCase(entry.substr(entry.size() - suffix.size()), suffix);
            // An entry without a dot in its path is taken as a folder. "Scripts\MP" at depth 0
            // gets a pattern and is walked at depth 1; "Scripts\MP\Track1", found there, gets a
            // pattern but is not walked further.
            if (!isScript && entry.find(u'.') == WString::npos) {
                patterns.push_back(entry + u"\\*.kxScript");
                if (depth < 1) {
                    folders.emplace_back(entry, depth + 1);
                }
            }
        }
    }
    std::uint32_t scriptBytes = 0;
    for (const WString& pattern : patterns) {
        auto cache = std::make_unique<FileCacheProvider>(pattern);
        if (cache->files.empty()) {
            continue;
        }
        scriptBytes += static_cast<std::uint32_t>(cache->data.count);
        scripts.push_back(std::move(cache));
    }
    // The provider list holds plain pointers to caches that scripts owns, so the destructor must
    // take them out before it frees them. Each goes in at the front, which leaves the last cache
    // first.
    for (const std::unique_ptr<FileCacheProvider>& cache : scripts) {
        FileProviders.insert(FileProviders.begin(), cache.get());
    }
    LogPrintf("%d bytes of script data cached", static_cast<int>(scriptBytes));
    LogPrintf("");

    LogPrintf("Starting server...");
    lobby = std::make_unique<NetServer>();
    ipLog = std::make_unique<LogFile>(u"Ip.log", true);
    ipLog->WriteLine(u"Opening log");
    lobby->log = ipLog.get();
    lobbySpace = std::make_unique<NetHostSpace>();
    // Messages of the lobby's connections come to this module through the space, so the handler is
    // set before the server is attached and starts listening.
    lobbySpace->ownerHandler = this;
    lobbySpace->AttachServer(lobby.get());

    const int port = VarInt(u"ListenPort", 1055.0f);
    const bool allowUdp = VarInt(u"AllowUDP", 1.0f) != 0;
    LogPrintf("Listening port = TCP %d", port);
    if (allowUdp) {
        LogPrintf("Listening port = UDP %d", port);
    } else {
        LogPrintf("UDP listening disabled");
    }
    LogPrintf("");
    LogPrintf(ipFilter != 0 ? "Vox based IP filtering is enabled" : "Vox based IP filtering is DISABLED");

    // The range is checked before the cast, which would otherwise turn 70000 into port 4464.
    // Without a listener no service link is made, but the module itself stays up.
    if (port < 0 || port > 65535 || !lobby->Listen(u"0.0.0.0", static_cast<std::uint16_t>(port), allowUdp)) {
        LogPrintf("Dedicated server not online. Reason: Cannot open listener");
    } else {
        LogPrintf("Listen server activated");
        LogPrintf("");
        const int count = VarInt(u"VOX_COUNT", 0.0f);
        // Each link has its own host and port variables (VOX_HOSTNAME0, VOX_PORT0 for the first),
        // while all share one user name and password. A link that cannot be made or connected is
        // skipped and the next one tried.
        for (int index = 0; index < count; ++index) {
            std::unique_ptr<GameServerLink> link;
            if (const GameServerLinkFactory& factory = GameServerLinkHook(); factory) {
                link = factory(static_cast<std::uint32_t>(index), *this);
            }
            const WString host = VarText(Format("VOX_HOSTNAME%d", index));
            const int servicePort =
                static_cast<int>(ConsoleVariables.Get(Format("VOX_PORT%d", index)).GetFloat(0.0f));
            if (link == nullptr || servicePort < 0 || servicePort > 65535 ||
                !link->Connect(host, static_cast<std::uint16_t>(servicePort))) {
                LogPrintf("Dedicated server not online. Reason: Cannot connect to Vox");
                continue;
            }
            link->Login(VarText(u"VOX_USERNAME"), VarText(u"VOX_PASSWORD"));
            serviceLinks.push_back(std::move(link));
            online = true;
            LogPrintf("");
            LogPrintf("Dedicated server online");
            LogPrintf("");
        }
    }

    LoadCarDefinitions();

    // Taken after the maps, scripts and car definitions are loaded, so the footprint WriteStats
    // prints shows growth since then.
    initialFootprint = WorkingSetKB();
    LogPrintf("Initial memory footprint = %dKB", static_cast<int>(initialFootprint));

    auto* replay =
        new FunctionCommand(u"REPLAY", [this](const WString& arguments) { RunReplays(arguments); });
    // The argument is the new state, not a confirmation: "TERMINATE 0" tells every service link to
    // stop taking games and "TERMINATE 1" to take them again.
    auto* terminate = new FunctionCommand(u"TERMINATE", [this](const WString& arguments) {
        const bool enable = ToInt(arguments) != 0;
        for (const std::unique_ptr<GameServerLink>& link : serviceLinks) {
            link->EnableGameServer(enable);
        }
    });
    // Both commands capture this module, so they are remembered for the destructor, which removes
    // them from the engine before the module goes.
    for (ConsoleCommand* command :
         {static_cast<ConsoleCommand*>(replay), static_cast<ConsoleCommand*>(terminate)}) {
        Engine.AddCommand(command);
        commands.push_back(command);
    }
}

kxServerMLP::~kxServerMLP() {
    for (ConsoleCommand* command : commands) {
        // The engine is asked to remove only a command it still owns; the delete happens either
        // way, since the module made the command.
        if (command->owner == &Engine) {
            Engine.RemoveCommand(command);
        }
        delete command;
    }
    commands.clear();
    // The workers stop before anything they use goes.
    for (const std::unique_ptr<GameScheduler>& scheduler : schedulers) {
        scheduler->Shutdown();
    }
    // Replay loaders run on threads of their own and use the shared maps, so they are waited for
    // here as well.
    EndReplayLoads();
    for (const std::unique_ptr<PendingGame>& pending : waitingGames) {
        if (pending->server != nullptr) {
            pending->server->Close();
        }
    }
    waitingGames.clear();
    if (lobby != nullptr) {
        lobby->Close();
    }
    for (const std::unique_ptr<GameServerLink>& link : serviceLinks) {
        link->Logout();
    }
    serviceLinks.clear();
    // The space is detached from the server before either of the two is destroyed, so neither is
    // left pointing at the other.
    if (lobbySpace != nullptr) {
        lobbySpace->AttachServer(nullptr);
    }
    lobbySpace.reset();
    lobby.reset();
    schedulers.clear();
    for (const std::unique_ptr<FileCacheProvider>& cache : scripts) {
        FileProviders.erase(std::remove(FileProviders.begin(), FileProviders.end(), cache.get()),
                            FileProviders.end());
    }
    scripts.clear();
    // A newer module may have taken the place of this one, and its pointer must then survive.
    if (current == this) {
        current = nullptr;
    }
}

void kxServerMLP::OnPop() {
    // The module is made with new by its factory, so it frees itself here; nothing may touch it
    // after this call.
    delete this;
}

std::uint16_t kxServerMLP::ListenPort() const {
    return lobby != nullptr ? lobby->ListenPort() : 0;
}

// Limits a kind of log line to one per LINE_INTERVAL for each address, by the clock Update
// advances. Suppressed lines are counted, and the count goes out with the next allowed one: after
// three suppressed kicks the fourth reports 3. heldBack is written only when the result is true.
bool kxServerMLP::AllowPeerLine(int kind, const WString& address, std::uint32_t& heldBack) {
    PeerLine& line = peerLines[{kind, address}];
    if (peerClock - line.at < LINE_INTERVAL) {
        ++line.heldBack;
        return false;
    }
    line.at = peerClock;
    heldBack = line.heldBack;
    line.heldBack = 0;
    return true;
}

// These texts become parts of a file name, so separators, colons, control characters and ".." are
// refused. A single dot passes: "Track.1" is accepted, "City/Track" is not.
bool kxServerMLP::IsSafeOrderText(const WString& text) {
    if (text.size() > ORDER_TEXT_LIMIT || text.find(u"..") != WString::npos) {
        return false;
    }
    for (const char16_t unit : text) {
        if (unit < 0x20 || unit == 0x7F || unit == u'\\' || unit == u'/' || unit == u':') {
            return false;
        }
    }
    return true;
}

// Answers by setting accept in the caller's record; when no rule matches, the field keeps the
// value it came with.
void kxServerMLP::OnFilterConnection(void* payload, std::uint32_t size) {
    if (payload == nullptr || size < sizeof(FilterConnectionRecord)) {
        return;
    }
    auto& record = *static_cast<FilterConnectionRecord*>(payload);
    // A lobby host may come from anywhere; its players are matched by address once it has sent its game.
    if (ipFilter == 0 || allowLobbyGames != 0) {
        record.accept = 1;
        return;
    }
    for (const std::unique_ptr<PendingGame>& game : waitingGames) {
        for (const PendingPlayer& player : game->players) {
            // A place counts only while it has no connection. Accepting does not take the place;
            // AdmitPlayer does that when the join arrives.
            if (player.connectionId == PendingPlayer::NO_CONNECTION &&
                EqualsNoCase(player.ip, record.address)) {
                record.accept = 1;
                game->log->Printf("Accepting incoming connection from %s", record.address);
                return;
            }
        }
    }
}

void kxServerMLP::OnConnect(std::uint32_t connection) {
    if (lobby->FindConnectionIndex(connection) < 0) {
        return;
    }
    NetConnection& record = lobby->GetConnection(connection);
    RoutingEntry& entry = record.GetEntry(TARGET_CONTEXT);
    entry.handler = this;
    // A new connection may send nothing to this target but a join. Progress reports are added to
    // the list by AdmitPlayer, after the join has been matched.
    entry.allowed = {kxJoinGameMessageName.id};
    if (allowLobbyGames != 0) {
        entry.allowed.push_back(kxCreateGameMessageName.id);
        // A create message is 6,664 bytes long, so these connections need a larger frame limit.
        record.AllowFrames(LOBBY_FRAME_SIZE);
    }
}

void kxServerMLP::OnDisconnect(std::uint32_t connection) {
    heldJoins.erase(std::remove_if(heldJoins.begin(), heldJoins.end(),
                                   [&](const HeldJoin& held) { return held.connection == connection; }),
                    heldJoins.end());
    for (const std::unique_ptr<PendingGame>& game : waitingGames) {
        for (std::size_t index = 0; index < game->players.size(); ++index) {
            PendingPlayer& player = game->players[index];
            if (player.connectionId == connection) {
                game->log->Printf("Player %d disconnected unexpectedly", static_cast<int>(index));
                // Only the connection is cleared. The place stays in the game, open for the same
                // player to join again, and keeps its last progress.
                player.connectionId = PendingPlayer::NO_CONNECTION;
                return;
            }
        }
    }
}

void kxServerMLP::OnJoinGame(void* payload, std::uint32_t size, std::uint32_t connection) {
    // A copy, because the address is still used for the kick line and the place search further
    // down.
    const WString address = lobby->GetConnection(connection).address;
    std::uint32_t heldBack = 0;
    JoinGameMessage join{};
    if (payload == nullptr || !ReadJoinGameMessage(payload, size, join)) {
        if (AllowPeerLine(LINE_KICK_SIZE, address, heldBack)) {
            KickLine("Kicking user %d. Reason: Packet size not matching", connection, heldBack);
        }
        lobby->Kick(connection);
        return;
    }
    PendingGame* found = nullptr;
    std::size_t index = 0;
    if (!FindJoinPlace(join, address, found, index)) {
        // The create of a lobby game may come after its players' joins.
        if (allowLobbyGames != 0 && lobby->FindConnectionIndex(connection) >= 0) {
            heldJoins.push_back({connection, join, 0.0f});
            return;
        }
        if (AllowPeerLine(LINE_KICK_UNKNOWN, address, heldBack)) {
            KickLine("Kicking user %d. Reason: could not find game for user", connection, heldBack);
        }
        lobby->Kick(connection);
        return;
    }
    AdmitPlayer(*found, index, connection, ReadWireText(join.carName), join.carSetup);
}

// Looks for an open place whose room id and session id match the join, and with IP filtering on
// also the address. Text is compared without regard to case. found and index are set only when the
// result is true.
bool kxServerMLP::FindJoinPlace(const JoinGameMessage& join, const WString& address, PendingGame*& found,
                                std::size_t& index) {
    const WString roomId = ReadWireText(join.roomId);
    const WString sessionId = ReadWireText(join.sessionId);
    for (const std::unique_ptr<PendingGame>& game : waitingGames) {
        if (!EqualsNoCase(game->roomId, roomId)) {
            continue;
        }
        for (std::size_t i = 0; i < game->players.size(); ++i) {
            const PendingPlayer& player = game->players[i];
            if (player.connectionId == PendingPlayer::NO_CONNECTION && EqualsNoCase(player.id, sessionId) &&
                (ipFilter == 0 || EqualsNoCase(player.ip, address))) {
                // A player without a place is refused before anything is stored.
                if (player.placement == PendingPlayer::NO_PLACEMENT) {
                    return false;
                }
                found = game.get();
                index = i;
                return true;
            }
        }
    }
    return false;
}

// Ties a connection to its place, confirms the join and opens the way for progress reports. Both
// an ordinary join and a held one end here, as does the lobby host, who sends no join; the caller
// must have found the place to be free.
void kxServerMLP::AdmitPlayer(PendingGame& game, std::size_t index, std::uint32_t connection,
                              const WString& carName, const std::uint8_t (&carSetup)[CAR_SETUP_SIZE]) {
    PendingPlayer& player = game.players[index];
    player.connectionId = connection;
    player.carName = carName;
    std::memcpy(player.carSetup, carSetup, CAR_SETUP_SIZE);
    const int number = static_cast<int>(index);
    game.log->Printf("Received Join message from player %d", number);
    game.log->Printf("Player %d RemoteID = %d", number, static_cast<int>(connection));
    game.log->Printf("Player %d Car = %s", number, player.carName);
    // The numbers are mended before the setup is used, since StartGame later copies this block
    // into the player's slot as it stands.
    if (MendCarBlock(player.carSetup)) {
        game.log->Printf("Player %d sent a car setup with invalid numbers; defaults used there", number);
    }

    game.log->Printf("Confirming join from player %d", number);
    const std::uint32_t confirmed = connection;
    // The confirmation carries the connection's own id, which tells the client how the server
    // knows it.
    lobbySpace->Send(TARGET_FRONT_END, kxConfirmMessageName.id, &confirmed, sizeof confirmed, connection);
    game.log->Printf("Notifying %d players of the arrival of player %d",
                     static_cast<int>(game.players.size()), number);
    // One message for each place, the new player's own included, goes to the connection that has
    // just joined.
    for (const PendingPlayer& other : game.players) {
        AddPlayerMessage message{};
        WriteWireText(message.name, other.name);
        message.placement = other.placement;
        message.reserved = 0;
        lobbySpace->Send(TARGET_FRONT_END, kxAddPlayerMessageName.id, &message, sizeof message, connection);
    }
    // The entry is touched only while the lobby still lists the connection after the sends above.
    if (lobby->FindConnectionIndex(connection) >= 0) {
        lobby->GetConnection(connection).GetEntry(TARGET_CONTEXT).allowed.push_back(kxProgressMessageName.id);
    }
    game.log->Printf("Finalized join from player %d", number);
}

void kxServerMLP::StepHeldJoins(float seconds) {
    // The index moves on only when an entry stays; after an erase the next entry has slid into the
    // same position.
    for (std::size_t i = 0; i < heldJoins.size();) {
        HeldJoin& held = heldJoins[i];
        held.waited += seconds;
        const WString address = lobby->GetConnection(held.connection).address;
        PendingGame* found = nullptr;
        std::size_t index = 0;
        if (lobby->FindConnectionIndex(held.connection) < 0) {
            heldJoins.erase(heldJoins.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (FindJoinPlace(held.join, address, found, index)) {
            // A full copy is needed because the erase ends the life of the entry that held refers
            // to, and AdmitPlayer still needs its car and setup.
            const HeldJoin admitted = held;
            heldJoins.erase(heldJoins.begin() + static_cast<std::ptrdiff_t>(i));
            AdmitPlayer(*found, index, admitted.connection, ReadWireText(admitted.join.carName),
                        admitted.join.carSetup);
        } else if (held.waited >= LOBBY_JOIN_WAIT) {
            // The id is copied first for the same reason: once the entry is erased, held no longer
            // refers to it.
            const std::uint32_t connection = held.connection;
            heldJoins.erase(heldJoins.begin() + static_cast<std::ptrdiff_t>(i));
            std::uint32_t heldBack = 0;
            if (AllowPeerLine(LINE_KICK_UNKNOWN, address, heldBack)) {
                KickLine("Kicking user %d. Reason: could not find game for user", connection, heldBack);
            }
            lobby->Kick(connection);
        } else {
            ++i;
        }
    }
}

// Takes an order from a service link. The payload is an object with string members, not wire
// bytes, so it is read in place and its texts are copied. An order that fails a check is logged
// and dropped before anything is stored.
void kxServerMLP::OnCreateGame(void* payload, std::uint32_t size) {
    if (payload == nullptr || size < sizeof(kxVOXCreateGame)) {
        return;
    }
    const auto& order = *static_cast<const kxVOXCreateGame*>(payload);
    // City and track go into the script path and the game id into the log's name, so these three
    // are checked.
    const std::pair<const char*, const WString*> texts[] = {
        {"City", &order.city}, {"Track", &order.track}, {"GameID", &order.gameId}};
    for (const auto& [field, text] : texts) {
        if (!IsSafeOrderText(*text)) {
            LogPrintf("Refusing game order: bad %s", field);
            return;
        }
    }
    auto pending = std::make_unique<PendingGame>();
    pending->connectionIndex = order.connectionIndex;
    pending->gameId = order.gameId;
    pending->roomId = order.roomId;
    pending->maxLengthOfGameInSeconds = order.maxLengthOfGameInSeconds;
    pending->maxSecondsToWaitAfterFirstFinished = order.maxSecondsToWaitAfterFirstFinished;
    // City "City" and track "Track" give "Scripts\City\Track.kxScript".
    pending->scriptPath = Format("Scripts\\%s\\%s.kxScript", order.city, order.track);
    if (!IsCachedScript(pending->scriptPath)) {
        LogPrintf("Refusing game order: bad %s", "Script");
        return;
    }
    pending->owner = this;
    pending->users = order.users;
    // Players keep the order of the users, so a player's index equals the user's; the placement
    // comes from the slot field instead.
    for (const VoxCreateGameUser& user : order.users) {
        PendingPlayer& player = pending->players.emplace_back();
        player.name = user.userName;
        player.id = user.sessionId;
        player.ip = user.url;
        player.placement = static_cast<std::uint32_t>(user.slot);
    }
    InsertGame(std::move(pending));
}

void kxServerMLP::InsertGame(std::unique_ptr<PendingGame> pending) {
    LogPrintf("Creating game %s", pending->scriptPath);

    // Path and id are joined with nothing between them, so LogPath must end in a backslash:
    // "Logs\" and "123" give "Logs\123.log".
    const WString logName = Format("%s%s.log", VarText(u"LogPath"), pending->gameId);
    // LogPath names a folder (Server.cfg's "Logs\") that may not be there yet.
    CreateFoldersOf(WritePathFor(logName));
    pending->log = std::make_unique<LogFile>(logName, false);
    // The reference stays valid after the game moves into waitingGames below, because only the
    // owning pointers move, not the log itself.
    LogFile& log = *pending->log;
    log.Printf("Opening log - GameVer=%s", VarText(u"GameVer"));
    log.Printf("GameID = %s", pending->gameId);
    log.Printf("RoomID = %s", pending->roomId);
    log.Printf("Script = %s", pending->scriptPath);
    log.Printf("PlayerCount = %d", static_cast<int>(pending->players.size()));
    for (std::size_t i = 0; i < pending->players.size(); ++i) {
        const PendingPlayer& player = pending->players[i];
        const int number = static_cast<int>(i);
        log.Printf("Player %d Name = %s", number, player.name);
        log.Printf("Player %d ID = %s", number, MaskedId(player.id));
        log.Printf("Player %d IP = %s", number, player.ip);
        log.Printf("Player %d Placement = %d", number, static_cast<int>(player.placement));
    }
    waitingGames.push_back(std::move(pending));
    log.Printf("Game inserted in activelist");
}

void kxServerMLP::OnLobbyCreateGame(void* payload, std::uint32_t size, std::uint32_t connection) {
    // The message is over six kilobytes, so it lives on the heap and not on the stack.
    auto create = std::make_unique<LobbyCreateGameMessage>();
    if (payload == nullptr || !ReadLobbyCreateGame(payload, size, *create)) {
        LogPrintf("Refusing lobby game: %d bytes", static_cast<int>(size));
        return;
    }
    // The id as a join carries it: a room id holds 7 units.
    const WString id = FormatW(u"%u", create->gameId).substr(0, 7);
    // Game ids are compared after the cut to seven characters: 12345678 and 12345679 both become
    // "1234567", and the second is refused while the first waits.
    for (const std::unique_ptr<PendingGame>& game : waitingGames) {
        if (EqualsNoCase(game->roomId, id)) {
            LogPrintf("Refusing lobby game %s: it is waiting already", id);
            return;
        }
    }
    auto pending = std::make_unique<PendingGame>();
    pending->connectionIndex = NO_SERVICE_LINK;
    pending->gameId = id;
    pending->roomId = id;
    // No order sets limits: the race runs as a LAN race does (zero would end it at its start).
    pending->maxLengthOfGameInSeconds = kxGameContext::NO_TIME_LIMIT;
    pending->maxSecondsToWaitAfterFirstFinished = kxGameContext::NO_TIME_LIMIT;
    // Only a script of the cache: the path from the wire names nothing else.
    pending->scriptPath = ReadWireText(create->scriptPath);
    if (!IsCachedScript(pending->scriptPath)) {
        LogPrintf("Refusing lobby game %s: bad %s", id, "Script");
        return;
    }
    pending->owner = this;
    for (std::size_t i = 0; i < std::size(create->players); ++i) {
        const LobbyCreateEntry& entry = create->players[i];
        PendingPlayer player;
        player.ip = ReadWireText(entry.address);
        player.name = ReadWireText(entry.playerName);
        // The first entry with neither address nor name ends the list, so players must fill the
        // array from the front without gaps.
        if (player.ip.empty() && player.name.empty()) {
            break;
        }
        // A lobby player's join is matched by this decimal connection id, in the place where an
        // ordered game uses the session id.
        player.id = FormatW(u"%u", entry.connectionId);
        player.carName = ReadWireText(entry.carName);
        std::memcpy(player.carSetup, entry.carSetup, CAR_SETUP_SIZE);
        player.placement = static_cast<std::uint32_t>(i);
        pending->players.push_back(std::move(player));
    }
    if (pending->players.empty()) {
        LogPrintf("Refusing lobby game %s: no players", id);
        return;
    }
    // Taken before the move, which leaves the game itself where it is. InsertGame must run before
    // AdmitPlayer because it opens the log AdmitPlayer writes to.
    PendingGame& game = *pending;
    InsertGame(std::move(pending));
    // The host sends no join: it is the first player.
    const PendingPlayer& host = game.players.front();
    std::uint8_t hostSetup[CAR_SETUP_SIZE];
    // A separate copy is needed: AdmitPlayer copies the setup into this same player's array, and
    // memcpy must not work on overlapping memory.
    std::memcpy(hostSetup, host.carSetup, CAR_SETUP_SIZE);
    AdmitPlayer(game, 0, connection, host.carName, hostSetup);
    // Joins that arrived before this message are matched now; zero seconds adds nothing to their
    // waiting time.
    StepHeldJoins(0.0f);
}

bool kxServerMLP::IsCachedScript(const WString& path) const {
    // Asks only the caches filled at start, not the general provider list, so a script added to
    // the disk later is refused until the module is made again.
    return std::any_of(scripts.begin(), scripts.end(), [&](const std::unique_ptr<FileCacheProvider>& cache) {
        return cache->IsReadable(path);
    });
}

void kxServerMLP::OnProgress(void* payload, std::uint32_t size, std::uint32_t connection) {
    if (payload == nullptr || size != 1) {
        return;
    }
    const std::uint8_t value = *static_cast<const std::uint8_t*>(payload);
    for (const std::unique_ptr<PendingGame>& game : waitingGames) {
        for (std::size_t index = 0; index < game->players.size(); ++index) {
            PendingPlayer& player = game->players[index];
            if (player.connectionId == connection) {
                // The byte maps 0 to 255 onto 0 to 1, so 128 reads as 0.50. Only 255 gives exactly
                // 1, the value Update takes as fully loaded.
                player.progress = static_cast<float>(value) / 255.0f;
                player.sinceReport = 0.0f;
                game->log->Printf("Received progress state %.2f, of player %d", player.progress,
                                  static_cast<int>(index));
                return;
            }
        }
    }
}

void kxServerMLP::WriteStats() {
    std::uint32_t games = 0;
    std::uint32_t players = 0;
    std::uint32_t connections = 0;
    // Stats adds to the counters it is given, so they start at zero and gather the sums over all
    // workers.
    for (const std::unique_ptr<GameScheduler>& scheduler : schedulers) {
        scheduler->Stats(games, players, connections);
    }
    LogPrintf("Playing stats:");
    LogPrintf("GameCount = %d, PlayerCount = %d, ConnectionCount = %d", static_cast<int>(games),
              static_cast<int>(players), static_cast<int>(connections));
    std::uint32_t activePlayers = 0;
    for (const std::unique_ptr<PendingGame>& game : waitingGames) {
        for (const PendingPlayer& player : game->players) {
            activePlayers += player.active != 0 ? 1u : 0u;
        }
    }
    LogPrintf("Loading stats:");
    LogPrintf("GameCount = %d, PlayerCount = %d, ConnectionCount = %d", static_cast<int>(waitingGames.size()),
              static_cast<int>(activePlayers), static_cast<int>(lobby->connections.size()));
    // The difference is taken on signed values because the process may now use less memory than at
    // the start.
    LogPrintf("Memory footprint = %dKB",
              static_cast<int>(WorkingSetKB()) - static_cast<int>(initialFootprint));
}

// One step of the main thread: messages are handled first, then held joins are retried, then the
// service links may add games, and last each waiting game is advanced or started.
void kxServerMLP::Update(float seconds) {
    peerClock += seconds;
    statsTimer += seconds;
    if (statsTimer >= STATS_INTERVAL) {
        // Subtracting the interval, instead of zeroing the timer, carries the excess over so the
        // reports do not drift.
        statsTimer -= STATS_INTERVAL;
        WriteStats();
    }
    lobby->Poll(seconds, true);
    StepHeldJoins(seconds);
    for (const std::unique_ptr<GameServerLink>& link : serviceLinks) {
        link->Step(seconds);
    }
    for (std::size_t i = 0; i < waitingGames.size();) {
        PendingGame& game = *waitingGames[i];
        game.progressTimer += seconds;
        if (game.progressTimer > PROGRESS_INTERVAL) {
            float sum = 0.0f;
            for (const PendingPlayer& player : game.players) {
                // A player silent for SILENT_PLAYER seconds counts as loaded, so one lost client
                // does not hold the bar back.
                sum += player.sinceReport >= SILENT_PLAYER ? 1.0f : player.progress;
            }
            const float mean = game.players.empty() ? 1.0f : sum / static_cast<float>(game.players.size());
            // Client loading fills at most nine tenths of the range. With one player at 0.5 and
            // one silent, the mean is 0.75 and the byte 172; with everyone loaded it is 229.
            const auto byte = static_cast<std::uint8_t>(mean * 0.9f * 255.0f);
            int receivers = 0;
            for (const PendingPlayer& player : game.players) {
                if (player.connectionId != PendingPlayer::NO_CONNECTION) {
                    lobbySpace->Send(TARGET_FRONT_END, kxProgressMessageName.id, &byte, sizeof byte,
                                     player.connectionId);
                    ++receivers;
                }
            }
            game.log->Printf("Sent progress state %.2f, to %d of %d players",
                             static_cast<float>(byte) / 255.0f, receivers,
                             static_cast<int>(game.players.size()));
            game.progressTimer = 0.0f;
        }
        game.loadingTime += seconds;
        // A game starts when every player has loaded or fallen silent, or at the latest when
        // loadingTime passes CLIENT_LOADING_LIMIT. A game without players has nobody to wait for
        // and starts at once.
        bool ready = game.loadingTime > CLIENT_LOADING_LIMIT;
        bool allLoaded = true;
        for (PendingPlayer& player : game.players) {
            player.sinceReport += seconds;
            if (player.sinceReport < SILENT_PLAYER && player.progress != 1.0f) {
                allLoaded = false;
            }
        }
        ready = ready || allLoaded;
        if (!ready) {
            ++i;
            continue;
        }
        game.log->Printf("Starting server-loading after %.2f seconds of client-loading", game.loadingTime);
        for (std::size_t index = 0; index < game.players.size(); ++index) {
            const PendingPlayer& player = game.players[index];
            if (player.connectionId == PendingPlayer::NO_CONNECTION) {
                game.log->Printf("Client-Timer for INactive player %d = %.2f", static_cast<int>(index),
                                 player.sinceReport);
            } else {
                game.log->Printf("Client-Timer for active player %d = %.2f", static_cast<int>(index),
                                 player.sinceReport);
            }
        }
        // The game is moved out before its list entry goes, and the index stays, because the next
        // game now stands at i.
        std::unique_ptr<PendingGame> record = std::move(waitingGames[i]);
        waitingGames.erase(waitingGames.begin() + static_cast<std::ptrdiff_t>(i));
        StartGame(std::move(record));
    }
    // A short pause keeps the main loop from using a whole processor core while nothing happens.
    SleepSeconds(0.001f);
}

// Turns a waiting game into a running one: connections move to a new server, the script is loaded
// on this thread, and a worker takes the result. It blocks the main loop for the length of the
// load.
void kxServerMLP::StartGame(std::unique_ptr<PendingGame> pending) {
    PendingGame& game = *pending;
    LogFile& log = *game.log;
    game.server = std::make_unique<NetServer>();
    // The game's own log, which only its worker writes from now on: the lobby's log has no lock and
    // stays the main thread's.
    game.server->log = game.log.get();
    log.Printf("Migrating connections");
    for (std::size_t index = 0; index < game.players.size(); ++index) {
        PendingPlayer& player = game.players[index];
        const int number = static_cast<int>(index);
        // A player is active only if the connection was known, is still listed by the lobby and
        // could be moved. All others keep their place in the game but get no connection.
        if (player.connectionId != PendingPlayer::NO_CONNECTION &&
            lobby->FindConnectionIndex(player.connectionId) >= 0 &&
            lobby->MoveConnection(player.connectionId, *game.server)) {
            player.active = 1;
            continue;
        }
        player.active = 0;
        if (player.connectionId == PendingPlayer::NO_CONNECTION) {
            log.Printf("Player %d was not active. Connecting is no longer possible.", number);
        } else {
            log.Printf("FATAL ERROR: Connection for player %d could not be found while migrating.", number);
        }
    }

    log.Printf("Starting server-loading");
    // The server's ownership passes to the game through its link, so game.server is empty from
    // here on.
    auto* serverGame = new kxServerGame(std::make_unique<TransportServerLink>(std::move(game.server)));
    serverGame->onlineConnection = game.connectionIndex;
    serverGame->sharedMaps = maps.get();
    serverGame->roomId = game.roomId;
    serverGame->gameId = game.gameId;
    serverGame->maxGameTime = game.maxLengthOfGameInSeconds;
    serverGame->finishWaitTime = game.maxSecondsToWaitAfterFirstFinished;
    // Only service orders fill users; a lobby game leaves this list empty.
    for (const VoxCreateGameUser& user : game.users) {
        OnlinePlayerRecord record;
        record.texts[0] = user.userName;
        record.texts[1] = user.sessionId;
        record.texts[2] = user.url;
        record.number = static_cast<std::uint32_t>(user.slot);
        serverGame->onlinePlayers.push_back(record);
    }
    serverGame->slots.clear();
    // Each player gets a slot, active or not, so slot numbers equal the indices used in the log.
    for (std::size_t index = 0; index < game.players.size(); ++index) {
        const PendingPlayer& player = game.players[index];
        PlayerSlot& slot = serverGame->slots.emplace_back();
        slot.remoteId = player.active != 0 ? player.connectionId : PendingPlayer::NO_CONNECTION;
        slot.number = static_cast<std::uint32_t>(index);
        slot.name = player.name;
        // A player who never joined may have no car name, and "Random" stands in for it.
        slot.car = player.carName.empty() ? WString(u"Random") : player.carName;
        slot.SetActive(player.active != 0);
        ControlBlock block;
        std::memcpy(&block, player.carSetup, sizeof block);
        slot.SetControl(block);
    }

    // The qualified name calls the base class's version directly, which loads the script. The
    // game's own start for its clients follows in AddGame.
    serverGame->kxGameContext::StartGame(game.scriptPath, true, true, true);
    if (serverGame->game == nullptr) {
        log.Printf("FATAL ERROR: Loading failed.");
        // The server is closed and the game deleted while pending still owns the log the server
        // writes to.
        if (serverGame->server != nullptr) {
            serverGame->server->Close();
        }
        delete serverGame;
        return;
    }
    log.Printf("Server-loading completed");
    // The log goes to the game together with the server that points at it, so both live equally
    // long.
    serverGame->log = std::move(game.log);
    // Games go to the workers in turn: with two schedulers, the first three games land on 0, 1 and
    // 0.
    GameScheduler& scheduler = *schedulers[startedGames % schedulers.size()];
    ++startedGames;
    // From this call on the game belongs to the worker and may be ticked at once, so neither
    // serverGame nor log may be used below.
    scheduler.AddGame(serverGame);
    LogPrintf("Removing load-reference");
    pending.reset();
    LogPrintf("Removed load-reference");
}

void kxServerMLP::RunReplays(const WString& fileName) {
    for (int i = 0; i < REPLAY_GAMES; ++i) {
        auto load = std::make_unique<ReplayLoad>();
        load->owner = this;
        load->fileName = fileName;
        load->done = std::make_unique<Event>(false);
        Thread* thread = nullptr;
        // The thread gets a pointer to the load, which lives on the heap and so keeps its address
        // as replayLoads grows. If the thread does not start, the load is dropped here.
        if (!StartThread(thread, &kxServerMLP::ReplayLoaderMain, load.get(), REPLAY_PRIORITY)) {
            continue;
        }
        Thread::Release(thread);
        replayLoads.push_back(std::move(load));
    }
}

int kxServerMLP::ReplayLoaderMain(Thread** self, void* argument) {
    auto* load = static_cast<ReplayLoad*>(argument);
    load->owner->LoadReplayGame(*load);
    Thread::Release(*self);
    // The event is set last, because EndReplayLoads may free the load as soon as its wait returns.
    load->done->Set();
    return 0;
}

// Runs on a loader thread and leaves the finished game in load.game. If the replay or its game is
// missing, the local pointer frees everything on return and load.game is not set.
void kxServerMLP::LoadReplayGame(ReplayLoad& load) {
    LogPrintf("Loading game %s", load.fileName);
    auto game =
        std::make_unique<kxServerGame>(std::make_unique<TransportServerLink>(std::make_unique<NetServer>()));
    game->sharedMaps = maps.get();
    // The game owns its replay from here on.
    if (kxReplay* replay = MakeReplay(load.fileName, *game); replay != nullptr) {
        game->SetCurrentReplay(replay);
        replay->Restart();
    }
    if (game->replay == nullptr || game->game == nullptr) {
        LogPrintf("Failed starting game %s", load.fileName);
        return;
    }
    const int count = ++activeReplayGames;
    LogPrintf("ActiveGameCount = %d", count);
    // Releasing the pointer passes the game to the load; EndReplayLoads deletes it.
    load.game = game.release();
}

// Waits for every loader before deleting the first game, and must run while the maps the replay
// games share still exist.
void kxServerMLP::EndReplayLoads() {
    for (const std::unique_ptr<ReplayLoad>& load : replayLoads) {
        load->done->Wait();
    }
    for (const std::unique_ptr<ReplayLoad>& load : replayLoads) {
        delete load->game;
    }
    replayLoads.clear();
}
