/*
 * Runs a multiplayer lobby from hosting or joining to the start of the race. A host has both a
 * server and a client of its own, connected over localhost, and relays what each player sends to
 * everybody; the others have only a client. Frame drives it: it takes in master-server replies,
 * counts down the time-out, polls the links, announces the host and finally starts a race once the
 * description's start flag is set. In the handlers, flags is the sender's connection id on the
 * host and 0 for what arrives through a client.
 */
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "net/lobby/LobbyFunctions.h"
#include "net/lobby/LobbyPage.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetLinks.h"
#include "net/transport/NetServer.h"
#include "platform/win32/CodePage.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"

#include <algorithm>
#include <cstring>
#include <random>

const RegistryName kxMPLobbyConnectionName("kxMPLobbyConnection");

namespace {

constexpr winsock::SOCKET NO_SOCKET = winsock::INVALID_SOCKET;

// Turns a member function into a plain function of the handler table's signature, chosen at
// compile time, so the table needs no object of its own.
template <void (kxMPLobbyConnection::*Operation)(void*, std::uint32_t, std::uint32_t)>
void Bound(kxMPLobbyConnection& connection, void* payload, std::uint32_t size, std::uint32_t flags) {
    (connection.*Operation)(payload, size, flags);
}

// The announcer is kept as a plain integer; this views it as the socket it holds, and the
// assertion makes sure that a socket fits.
winsock::SOCKET& AsSocket(std::uintptr_t& value) {
    static_assert(sizeof(winsock::SOCKET) <= sizeof(std::uintptr_t));
    return reinterpret_cast<winsock::SOCKET&>(value);
}

// Shown too: a race may have hidden the menus.
void ShowMenu(const WString& name) {
    if (MainMenu != nullptr) {
        SwitchMenu(name, MainMenu->Stack);
        MainMenu->Visible = 1;
    }
}

} // namespace

// The entry keeps the info as raw bytes, so they are copied into a struct rather than read through
// a cast.
LobbyHostInfo MPHostEntry::Info() const {
    LobbyHostInfo out;
    std::memcpy(&out, info.data(), sizeof out);
    return out;
}

kxMPLobbyConnection::kxMPLobbyConnection(LobbyPage& owner) : page(owner) {
    // Set explicitly, since 0 is not the value that means no socket and CloseAnnouncer would try
    // to close it.
    AsSocket(announcer) = NO_SOCKET;
    raceWatch.owner = this;
    // The table is shared by all connections of this class and filled once. The connection filter
    // is not in it: HandleMessage answers that one itself.
    HandlerTable<kxMPLobbyConnection>::Get().FillOnce([](HandlerTable<kxMPLobbyConnection>& table) {
        using T = kxMPLobbyConnection;
        table.Add(kxGameMenuUpdateName.id, &DispatchMenuMessage<T, kxGameMenuUpdate, &T::OnMenuUpdate>);
        table.Add(kxServerMessageName.id, &Bound<&T::OnServerMessage>);
        table.Add(kxConnectMessageName.id, &Bound<&T::OnConnect>);
        table.Add(kxDisconnectMessageName.id, &Bound<&T::OnDisconnect>);
        table.Add(kxLoginName.id, &Bound<&T::OnLogin>);
        table.Add(kxPlayerMessageName.id, &Bound<&T::OnPlayer>);
        table.Add(kxHostMessageName.id, &Bound<&T::OnHost>);
        table.Add(kxChatMessageName.id, &Bound<&T::OnChat>);
        table.Add(kxPingMessageName.id, &Bound<&T::OnPing>);
    });
    // The master server's address is read at construction, so a later change of these variables
    // does not reach this object by itself.
    host = ConsoleVariables.GetString(u"MasterServer", u"localhost");
    port = static_cast<std::uint32_t>(ToInt(ConsoleVariables.GetString(u"MasterServerPort", u"80")));
    gameId = LOBBY_GAME_ID;
}

kxMPLobbyConnection::~kxMPLobbyConnection() {
    // The engine's listener list holds a plain pointer to raceWatch, a part of this object, so it
    // has to come out before the object goes.
    WatchRace(false);
    ResetTransport();
    CloseAnnouncer();
}

std::uint32_t kxMPLobbyConnection::HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                                 std::uint32_t flags) {
    if (messageId == kxFilterConnectionName.id && size == sizeof(FilterConnectionRecord)) {
        const bool room = server != nullptr && server->connections.size() < LOBBY_MAX_PLAYERS;
        // The answer is written into the sender's payload. Without a server, or with
        // LOBBY_MAX_PLAYERS already connected, the newcomer is turned away.
        static_cast<FilterConnectionRecord*>(payload)->accept = room ? 1 : 0;
        return 1;
    }
    return EngineObject::HandleMessage(messageId, payload, size, flags);
}

bool kxMPLobbyConnection::Joined() const {
    return client != nullptr && !client->broadcastMode && client->Connected();
}

bool kxMPLobbyConnection::Listening() const {
    return client != nullptr && client->broadcastMode;
}

// ---- Hosting, joining, listening, leaving

void kxMPLobbyConnection::RaceWatch::OnFrame(float dt) {
    // Shown menus run the frame through the lobby's items.
    if (MainMenu == nullptr || MainMenu->Visible == 0) {
        // Only one of the two paths runs Frame; with both, the time-out and the ping timers would
        // run at double speed.
        owner->Frame(dt);
    }
}

void kxMPLobbyConnection::WatchRace(bool on) {
    std::vector<FrameListener*>& listeners = Engine.frameListeners;
    // Removed first in either case, so switching on twice still leaves a single entry.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), &raceWatch), listeners.end());
    if (on) {
        listeners.push_back(&raceWatch);
    }
}

// The space holds only a plain pointer to the client, so it must be detached before the client is
// deleted, as ResetTransport does.
void kxMPLobbyConnection::MakeClient() {
    client = std::make_unique<NetClient>();
    clientSpace = std::make_unique<NetClientSpace>();
    clientSpace->AttachClient(client.get());
    clientSpace->ownerHandler = this;
}

// Sets up the host's client first, then the server, and at last connects one to the other, so the
// host becomes a player by the same messages as everybody else. The result is that of the local
// connection.
bool kxMPLobbyConnection::Host() {
    MakeClient();
    server = std::make_unique<NetServer>();
    hostSpace = std::make_unique<NetHostSpace>();
    hostSpace->AttachServer(server.get());
    hostSpace->ownerHandler = this;
    // With the port taken, the space is detached before the server it points to is deleted, and
    // the return comes before any lobby state is changed.
    if (!server->Listen(u"0.0.0.0", gamePort, false)) {
        LogPrintf("Could not host a game at port %d", static_cast<int>(gamePort));
        hostSpace->AttachServer(nullptr);
        hostSpace.reset();
        server.reset();
        return false;
    }
    page.state->ready = 1;
    // A timer at 0 makes the next frame announce at once, and createNext makes the create the
    // first request sent to the master server.
    announceTimer = 0.0f;
    createNext = true;
    std::random_device device;
    // The top bit is cleared so that the id stays non-negative where it is handled as a signed
    // int.
    hostId = device() & 0x7FFFFFFFu;
    return client->Connect(u"localhost", gamePort, false);
}

bool kxMPLobbyConnection::Join(const WString& address, std::uint16_t joinPort) {
    MakeClient();
    page.state->ready = 0;
    return client->Connect(address, joinPort, false);
}

// The client only listens for announcements here. Frame knows it by its broadcast mode and does
// not let it time out.
bool kxMPLobbyConnection::FindHosts(std::uint16_t listenPort) {
    MakeClient();
    client->OpenBroadcastListener(listenPort);
    return true;
}

void kxMPLobbyConnection::Leave() {
    // The host's entry is withdrawn first, since the test needs the server that ResetTransport
    // deletes and the flag that is cleared below.
    if (joinedThroughMaster != 0 && server != nullptr) {
        DestroyHost();
    }
    joinedThroughMaster = 0;
    ResetTransport();
    page.NewState();
    chatLines.clear();
}

// Brings the transport back to nothing and may be called in any state, as each part is tested
// first. Each space is detached before its link is closed and deleted, because it holds a plain
// pointer to it. The time-out gets its first allowance again, ready for the next attempt.
void kxMPLobbyConnection::ResetTransport() {
    timeout = FIRST_TIMEOUT;
    hosts.clear();
    CloseAnnouncer();
    if (clientSpace != nullptr) {
        clientSpace->AttachClient(nullptr);
        clientSpace.reset();
    }
    if (client != nullptr) {
        client->Close();
        client.reset();
    }
    if (hostSpace != nullptr) {
        hostSpace->AttachServer(nullptr);
        hostSpace.reset();
    }
    if (server != nullptr) {
        server->Close();
        server.reset();
    }
    // The links handed over at a race start are closed; the root deletes them with its game.
    if (linksHanded) {
        // Cleared along with the race watch, so a second reset does not close the root's links
        // again.
        linksHanded = false;
        WatchRace(false);
        if (kxGameRoot* root = page.root != nullptr ? page.root : CurrentGameRoot()) {
            if (root->client != nullptr) {
                root->client->Close();
            }
            if (root->server != nullptr) {
                root->server->Close();
            }
        }
    }
}

// ---- Sending

void kxMPLobbyConnection::SendTo(std::uint32_t connectionId, NameId messageId, const void* payload,
                                 std::uint32_t size) {
    // Only a host has this space, so for a client the call does nothing.
    if (hostSpace != nullptr) {
        hostSpace->Send(TARGET_FRONT_END, messageId, payload, size, connectionId);
    }
}

void kxMPLobbyConnection::SendPlayerData() {
    if (client == nullptr || clientSpace == nullptr) {
        return;
    }
    MPLobbyState& state = *page.state;
    LobbyPlayerMessage message{};
    // The id comes from the login, so this must not be sent before OnLogin has stored it.
    message.connectionId = client->connectionId;
    WriteWireText(message.playerName, state.playerName);
    if (state.carSetups.empty()) {
        WriteWireText(message.carName, u"Random");
    } else {
        const MPCarSetup& setup = state.CurrentCarSetup();
        WriteWireText(message.carName, state.currentCar);
        std::memcpy(message.carSetup, &setup.block, CAR_SETUP_SIZE);
    }
    // Being in the garage overrides ready: a player there is not reported as ready even with the
    // flag set.
    message.state = state.inGarage != 0 ? PLAYER_IN_GARAGE : state.ready;
    clientSpace->Send(TARGET_CONTEXT, kxPlayerMessageName.id, &message, sizeof message, 0);
}

void kxMPLobbyConnection::SendHostData(std::uint32_t connectionId) {
    if (hostSpace == nullptr) {
        return;
    }
    MPLobbyState& state = *page.state;
    // The page's own description is filled and sent, with its other fields such as start as they
    // stand. The host therefore acts on the same record that its players receive.
    LobbyHostMessage& description = state.description;
    WriteWireText(description.gameName, state.gameName);
    if (!state.carSetups.empty()) {
        const MPCarSetup& setup = state.CurrentCarSetup();
        WriteWireText(description.carName, state.currentCar);
        std::memcpy(description.carSetup, &setup.block, CAR_SETUP_SIZE);
    } else {
        WriteWireText(description.carName, u"Random");
    }
    // Names the dedicated server that StartRace connects to when the race is live; the variables
    // are read on every send, so changes take effect with the next one.
    const std::uint32_t address = NetClient::Resolve(ConsoleVariables.GetString(u"ConnectIP", u"localhost"));
    description.serverAddress = winsock::htonl(address);
    description.serverPort =
        static_cast<std::uint32_t>(ToInt(ConsoleVariables.GetString(u"ConnectPort", u"1055"), 0));
    description.serverGameId =
        static_cast<std::uint32_t>(ToInt(ConsoleVariables.GetString(u"GameID", u"0"), 0));
    SendTo(connectionId, kxHostMessageName.id, &description, sizeof description);
}

// ---- The frame

void kxMPLobbyConnection::OnMenuUpdate(kxGameMenuUpdate& payload) {
    Frame(payload.DeltaTime);
}

// The order matters: replies first, then the time-out, then the links, and StartRace last, so that
// a start which arrives while polling is acted on in the same frame.
void kxMPLobbyConnection::Frame(float dt) {
    Receive();
    if (client != nullptr && !client->broadcastMode) {
        // OnLogin and OnPing refill this allowance. A handler that wants to end the session makes
        // it negative and leaves the teardown to the next frame.
        timeout -= dt;
        if (timeout <= 0.0f) {
            Leave();
            ShowMenu(u"MP.kxMenu");
            // Leave has deleted the client and the server, so the rest of the frame is skipped.
            return;
        }
    }
    if (client != nullptr) {
        client->Poll(dt, true);
    }
    if (joinedThroughMaster == 0) {
        // An entry lasts HOST_LIFETIME from its last refresh, so a host that falls silent drops
        // off the list. After joining through the master server the list is left as it is.
        for (MPHostEntry& entry : hosts) {
            entry.remaining -= dt;
        }
        hosts.erase(std::remove_if(hosts.begin(), hosts.end(),
                                   [](const MPHostEntry& e) { return e.remaining < 0.0f; }),
                    hosts.end());
    }
    if (server != nullptr) {
        server->Poll(dt, true);
        const std::uint8_t unused = 0;
        for (MPPlayerRecord& player : page.state->players) {
            player.pingTimer += dt;
            // Each player has its own timer and is pinged a little over a second apart. The clock
            // starts just before the send and is read in OnPing when the answer comes back.
            if (player.pingTimer > 1.0f) {
                player.pingClock.Start();
                SendTo(player.record.connectionId, kxPingMessageName.id, &unused, sizeof unused);
                player.pingTimer = 0.0f;
            }
        }
        Announce(dt);
    }
    // A client whose game server went away after the race goes back to the lobby.
    if (linksHanded && server == nullptr) {
        kxGameRoot* root = page.Root();
        // The cast gives null for no link or for one of another kind; then there is no connection
        // to judge and the lobby stays as it is.
        auto* link = root != nullptr ? dynamic_cast<TransportClientLink*>(root->client.get()) : nullptr;
        if (link != nullptr && !link->Client().Connected()) {
            Leave();
            ShowMenu(u"MP.kxMenu");
            return;
        }
    }
    // Runs every frame but returns at once unless the start flag is set.
    StartRace();
}

// ---- Local-network announcements

void kxMPLobbyConnection::Announce(float dt) {
    announceTimer -= dt;
    if (announceTimer > 0.0f) {
        return;
    }
    announceTimer = ANNOUNCE_INTERVAL;
    // Built once, so the master server and the local network get the same description.
    const ServerMessageRecord answer = HostAnswer();
    // A live host keeps its entry and record on the master server fresh as well: one request at a time
    // (a post replaces a waiting one), the create and the record in turn.
    if (joinedThroughMaster != 0 && RequestSent()) {
        if (createNext) {
            CreateHost();
        } else {
            PostHostRecord(answer);
        }
        createNext = !createNext;
    }
    // The socket is opened at the first announcement and kept. If that fails, the next interval
    // tries again.
    winsock::SOCKET& socket = AsSocket(announcer);
    if (socket == NO_SOCKET) {
        socket = winsock::socket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
        if (socket == NO_SOCKET) {
            return;
        }
        const int on = 1;
        // Without this option Winsock refuses to send to a broadcast address such as the default
        // 255.255.255.255.
        winsock::setsockopt(socket, winsock::SOL_SOCKET, winsock::SO_BROADCAST,
                            reinterpret_cast<const char*>(&on), sizeof on);
    }
    AnnouncementDatagram datagram{};
    datagram.gameId = answer.gameId;
    datagram.serverId = answer.serverId;
    datagram.port = answer.port;
    WriteWireText(datagram.serverText, answer.serverText);
    std::memcpy(datagram.game, answer.game.data(), sizeof datagram.game);
    const WString address = ConsoleVariables.GetString(u"MPBroadcastAddress", u"255.255.255.255");
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(announcePort);
    to.sin_addr.s_addr = winsock::inet_addr(win32::ToUtf8(address).c_str());
    winsock::sendto(socket, reinterpret_cast<const char*>(&datagram), sizeof datagram, 0,
                    reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
}

// Marks the socket as none after closing, so repeated calls close it once and Announce can open a
// new one.
void kxMPLobbyConnection::CloseAnnouncer() {
    winsock::SOCKET& socket = AsSocket(announcer);
    if (socket != NO_SOCKET) {
        winsock::closesocket(socket);
        socket = NO_SOCKET;
    }
}

// The record travels as raw bytes, escaped to survive as a form field. It is zeroed first, so
// unused text space holds no leftovers.
void kxMPLobbyConnection::PostHostRecord(const ServerMessageRecord& answer) {
    LobbyHostRecord posted{};
    WriteWireText(posted.gameName, answer.serverText);
    std::memcpy(&posted.info, answer.game.data(), sizeof posted.info);
    Post(u"/Game_UpdateHost.php", "Data=" + EscapeBytes(&posted, sizeof posted));
}

// Describes this host for both the local network and the master server. The info is zeroed first,
// so without a chosen track or race its name is empty.
ServerMessageRecord kxMPLobbyConnection::HostAnswer() const {
    const MPLobbyState& state = *page.state;
    ServerMessageRecord record;
    float pingSum = 0.0f;
    for (const MPPlayerRecord& player : state.players) {
        pingSum += player.ping;
    }
    // An empty lobby reports 0 instead of dividing by zero.
    const float averagePing =
        state.players.empty() ? 0.0f : pingSum / static_cast<float>(state.players.size());
    record.gameId = gameId;
    record.serverId = hostId;
    record.port = gamePort;
    record.serverText = state.gameName;
    LobbyHostInfo info{};
    if (const MPTrack* track = state.CurrentTrack()) {
        WriteWireText(info.trackName, track->name);
    }
    if (const MPRace* race = state.CurrentRace()) {
        WriteWireText(info.raceName, race->name);
    }
    info.playerCount = static_cast<std::int32_t>(state.players.size());
    info.maxPlayers = static_cast<std::int32_t>(LOBBY_MAX_PLAYERS);
    // Pings are held in seconds and sent as whole milliseconds: 0.25 and 0.75 average to 0.5 and
    // go out as 500.
    info.averagePing = static_cast<std::uint32_t>(averagePing * 1000.0f);
    std::memcpy(record.game.data(), &info, sizeof info);
    return record;
}

// ---- The lobby messages

void kxMPLobbyConnection::OnServerMessage(void* payload, std::uint32_t size, std::uint32_t) {
    if (size != sizeof(ServerMessageRecord)) {
        return;
    }
    auto& record = *static_cast<ServerMessageRecord*>(payload);
    // The same message serves both sides. A host overwrites the payload with its own answer, for
    // the sender to read back; a client that is looking for games takes it as an announcement.
    if (server != nullptr) {
        record = HostAnswer();
        if (joinedThroughMaster != 0) {
            CreateHost();
            PostHostRecord(record);
        }
        return;
    }
    if (joinedThroughMaster != 0) {
        return;
    }
    // A host is known by game, host id, port and address together. Repeated announcements then
    // refresh one entry instead of adding a new one each time.
    auto entry = std::find_if(hosts.begin(), hosts.end(), [&](const MPHostEntry& e) {
        return e.gameId == record.gameId && e.hostId == record.serverId && e.port == record.port &&
               EqualsNoCase(e.address, record.address);
    });
    if (entry == hosts.end()) {
        entry = hosts.emplace(hosts.end());
    }
    entry->gameId = record.gameId;
    entry->hostId = record.serverId;
    entry->address = record.address;
    entry->port = record.port;
    entry->gameName = record.serverText;
    entry->info = record.game;
    entry->remaining = HOST_LIFETIME;
}

void kxMPLobbyConnection::OnConnect(void* payload, std::uint32_t size, std::uint32_t flags) {
    MPLobbyState& state = *page.state;
    if (server != nullptr) {
        if (flags == 0) {
            return; // the relayed copy through the host's own client
        }
        // Replaces the list of messages this connection may have routed to the context target with
        // the three that a lobby player sends.
        RoutingEntry& entry = server->GetConnection(flags).GetEntry(TARGET_CONTEXT);
        entry.allowed = {kxPlayerMessageName.id, kxChatMessageName.id, kxPingMessageName.id};
        // The login goes first, as it tells the newcomer its own id, which its player data must
        // carry.
        SendTo(flags, kxLoginName.id, &flags, sizeof flags);
        SendHostData(flags);
        // The newcomer learns the players before it, with their records, in the host's order.
        for (const MPPlayerRecord& player : state.players) {
            const std::uint32_t id = player.record.connectionId;
            SendTo(flags, kxConnectMessageName.id, &id, sizeof id);
            SendTo(flags, kxPlayerMessageName.id, &player.record, sizeof player.record);
        }
        // Added only after the replay above, so the newcomer is not told about itself there. The
        // loop below then reports it to everybody, itself included, and all lists keep the same
        // order.
        MPPlayerRecord& added = state.players.emplace_back();
        added.record.connectionId = flags;
        added.pingClock.Start();
        for (const MPPlayerRecord& player : state.players) {
            SendTo(player.record.connectionId, kxConnectMessageName.id, &flags, sizeof flags);
        }
        return;
    }
    // The host's relay names the connection; a record without an id stays 0.
    std::uint32_t id = 0;
    ReadU32Message(payload, size, id);
    MPPlayerRecord& added = state.players.emplace_back();
    added.record.connectionId = id;
    added.pingClock.Start();
}

void kxMPLobbyConnection::OnDisconnect(void* payload, std::uint32_t size, std::uint32_t flags) {
    MPLobbyState& state = *page.state;
    // On the host the connection id comes in flags; a client takes it from the payload when the
    // host relays someone's departure.
    std::uint32_t id = flags;
    if (server == nullptr && !ReadU32Message(payload, size, id)) {
        // The transport's own report: this client's connection is gone.
        timeout = -1.0f;
        return;
    }
    // The relayed copy through the host's own client: the player was already removed when the
    // server reported it.
    if (server != nullptr && flags == 0) {
        return;
    }
    const auto found = std::find_if(state.players.begin(), state.players.end(),
                                    [&](const MPPlayerRecord& p) { return p.record.connectionId == id; });
    if (found != state.players.end()) {
        state.players.erase(found);
    }
    // The host passes the id on, so the clients take the same player off their lists.
    if (server != nullptr) {
        SendTo(ALL_CONNECTIONS, kxDisconnectMessageName.id, &id, sizeof id);
    }
    // This side's own connection is gone. The negative time-out lets the next frame leave, rather
    // than taking the players and client apart while this handler still uses them.
    if (client != nullptr && id == client->connectionId) {
        timeout = -1.0f;
    }
}

void kxMPLobbyConnection::OnLogin(void* payload, std::uint32_t size, std::uint32_t) {
    std::uint32_t id = 0;
    if (client == nullptr || !ReadU32Message(payload, size, id)) {
        return;
    }
    // Stored before the reply, since SendPlayerData writes it into the message.
    client->connectionId = id;
    SendPlayerData();
    timeout = ALIVE_TIMEOUT;
}

void kxMPLobbyConnection::OnPlayer(void* payload, std::uint32_t size, std::uint32_t flags) {
    LobbyPlayerMessage message{};
    if (!ReadLobbyPlayerMessage(payload, size, message)) {
        return;
    }
    // The host's own client gets the relayed copy too; the record was already updated when the
    // original arrived.
    if (server != nullptr && flags == 0) {
        return;
    }
    // The host goes by the connection the message came over, not by the id written in it, so a
    // player can change only its own record. Clients have to rely on the id, which the host has
    // set.
    const std::uint32_t id = server != nullptr ? flags : message.connectionId;
    MPPlayerRecord* player = page.state->FindPlayer(id);
    if (player == nullptr) {
        LogPrintf("Ignoring playerdata from %d", static_cast<int>(id));
        return;
    }
    player->record = message;
    player->record.connectionId = id;
    // Sent to everybody, the sender included, so each list shows what the host recorded.
    if (server != nullptr) {
        SendTo(ALL_CONNECTIONS, kxPlayerMessageName.id, &player->record, sizeof player->record);
    }
}

void kxMPLobbyConnection::OnHost(void* payload, std::uint32_t size, std::uint32_t) {
    MPLobbyState& state = *page.state;
    // The host keeps the description it wrote itself and ignores its own relayed copy.
    if (server != nullptr || !ReadLobbyHostMessage(payload, size, state.description)) {
        return;
    }
    const LobbyHostMessage& description = state.description;
    // Any restriction imposes the host's car; the value 2 imposes its setup as well.
    if (description.carRestriction != 0) {
        state.currentCar = ReadWireText(description.carName);
        if (description.carRestriction == 2 && !state.carSetups.empty()) {
            std::memcpy(&state.CurrentCarSetup().block, description.carSetup, CAR_SETUP_SIZE);
        }
        state.ApplyCarChoice();
    }
    // A new description that does not start the race withdraws the player's ready, so it has to be
    // given again for the changed settings. Clearing the flag first means the message is sent just
    // once.
    if (description.start == 0 && state.ready != 0) {
        state.ready = 0;
        SendPlayerData();
    }
}

void kxMPLobbyConnection::OnChat(void* payload, std::uint32_t size, std::uint32_t flags) {
    WString text;
    if (!ReadChatMessage(payload, size, text)) {
        return;
    }
    // A line from the host is complete and is only shown. One from a connection gets the player's
    // name put before it and goes to everybody, so the host also sees its own lines through its
    // client.
    if (flags == 0) {
        chatLines.push_back(text.substr(0, CHAT_MAX_UNITS));
        return;
    }
    const MPPlayerRecord* player = page.state->FindPlayer(flags);
    WString line = (player != nullptr ? ReadWireText(player->record.playerName) : WString()) + u": " + text;
    // Cut after the name is added, so name and text together stay within CHAT_MAX_UNITS.
    line.resize(std::min(line.size(), CHAT_MAX_UNITS));
    // The size is in bytes at two per unit, without a terminator: 10 units are sent as 20 bytes.
    SendTo(ALL_CONNECTIONS, kxChatMessageName.id, line.data(), static_cast<std::uint32_t>(line.size() * 2));
}

void kxMPLobbyConnection::OnPing(void*, std::uint32_t, std::uint32_t flags) {
    // A client sends the ping straight back; on the host the echo ends the measurement for that
    // player.
    if (flags == 0) {
        if (clientSpace != nullptr) {
            const std::uint8_t unused = 0;
            clientSpace->Send(TARGET_CONTEXT, kxPingMessageName.id, &unused, sizeof unused, 0);
        }
    } else if (MPPlayerRecord* player = page.state->FindPlayer(flags)) {
        player->ping = player->pingClock.Elapsed();
    }
    // Either direction counts as a sign of life and refills the time-out that Frame runs down.
    timeout = ALIVE_TIMEOUT;
}

// ---- The master server

void kxMPLobbyConnection::OnReply(const std::string& code, const std::string& data) {
    // The base class handles the reply first, then the lobby reads what it says.
    FormPostClient::OnReply(code, data);
    OnMasterReply(code, data);
}

void kxMPLobbyConnection::RequestHostAddress(std::uint32_t hostId) {
    Post(u"/Game_GetHostAddress.php",
         win32::ToUtf8(FormatW(u"GameID=%d&HostID=%d", static_cast<int>(gameId), static_cast<int>(hostId))));
}

void kxMPLobbyConnection::OnMasterReply(const std::string& code, const std::string& data) {
    // One reply of this kind carries one host. Its entry gets no address; RequestHostAddress asks
    // for that by host id, and the other reply handled here joins it.
    if (EqualsNoCase(win32::FromUtf8(code), u"GH_OK")) {
        std::uint32_t hostId = 0;
        LobbyHostRecord record{};
        if (!ReadHostListSegment(data, hostId, record)) {
            LogPrintf("Ignoring a host list entry of %d bytes", static_cast<int>(data.size()));
            return;
        }
        MPHostEntry& entry = hosts.emplace_back();
        entry.hostId = hostId;
        entry.gameName = ReadWireText(record.gameName);
        std::memcpy(entry.info.data(), &record.info, sizeof record.info);
        entry.remaining = HOST_LIFETIME;
    } else if (EqualsNoCase(win32::FromUtf8(code), u"HA_OK")) {
        const WString address = win32::FromUtf8(data);
        // Leave comes before the flag is set, because it clears the flag itself, along with any
        // older session.
        Leave();
        joinedThroughMaster = 1;
        if (Join(address, LOBBY_GAME_PORT)) {
            ShowGameRoom(nullptr);
        }
    }
}

// ---- The race start

void kxMPLobbyConnection::StartRace() {
    // Takes the lobby into the race in one of two ways: a live race drops the lobby's links for a
    // new one to the dedicated server, any other hands the lobby's own server and client over to
    // the game root. Both then hide the menus, rebuild the player slots and start the script.
    MPLobbyState& state = *page.state;
    if (state.description.start == 0) {
        return;
    }
    // A client waits a tenth of a second, which gives the host, which does not wait, a head start.
    if (server == nullptr) {
        SleepSeconds(0.1f);
    }
    // Cleared before anything can fail, so a start that does not work out is not repeated every
    // frame.
    state.description.start = 0;
    kxGameRoot* root = page.Root();
    if (root == nullptr) {
        LogPrintf("The race cannot start: the game is not built");
        return;
    }
    const WString script = state.CurrentRaceScript();
    if (state.description.live != 0) {
        std::vector<WString> addresses;
        // The players' addresses are known only to the lobby's server, so they are collected
        // before ResetTransport deletes it.
        if (server != nullptr) {
            for (std::size_t i = 0; i < state.players.size(); ++i) {
                WString address = server->GetConnection(state.players[i].record.connectionId).address;
                // The first player is taken to be the host, whose client connects over localhost;
                // the address seen for it says nothing to other machines, so LocalIP can replace
                // it.
                if (i == 0) {
                    const WString local = ConsoleVariables.GetString(u"LocalIP", WString());
                    if (!local.empty()) {
                        address = local;
                    }
                    LogPrintf("Your IP address is specified as %s", address);
                    LogPrintf("In case of problems, please verify the validity of your IP");
                    LogPrintf("Type \"Var LocalIP <IP>\" to specify your IP, and try again");
                }
                addresses.push_back(address);
            }
        }
        // Kept in locals, since the reset below deletes both the server and the client they are
        // read from.
        const bool hosting = server != nullptr;
        // The create names each player by its connection id on the host.
        const std::uint32_t ownId = client != nullptr ? client->connectionId : 0;
        ResetTransport();
        const WString serverText = IpToText(state.description.serverAddress);
        auto dedicated = std::make_unique<NetClient>();
        if (!dedicated->Connect(serverText, static_cast<std::uint16_t>(state.description.serverPort), true)) {
            LogPrintf("Dedicated server could not be found at destination %s", serverText);
            LogPrintf(
                "Type \"Var ConnectIP <IP>\" to specify the correct location of the dedicated server, and "
                "try again");
            return;
        }
        // The root now owns the link. linksHanded makes a later ResetTransport close it, and lets
        // Frame notice when the connection is lost.
        root->SetLinks(nullptr, std::make_unique<TransportClientLink>(std::move(dedicated)));
        linksHanded = true;
        WatchRace(true);
        if (root->clientSpace != nullptr) {
            if (hosting) {
                auto create = std::make_unique<LobbyCreateGameMessage>();
                // Zeroed so that text and entries left unfilled go out as zeros.
                std::memset(create.get(), 0, sizeof *create);
                create->gameId = state.description.serverGameId;
                WriteWireText(create->scriptPath, script);
                // At most eight players are entered. The list has not changed since the addresses
                // were collected, so both use the same index.
                for (std::size_t i = 0; i < state.players.size() && i < 8; ++i) {
                    const LobbyPlayerMessage& player = state.players[i].record;
                    LobbyCreateEntry& entry = create->players[i];
                    entry.connectionId = player.connectionId;
                    WriteWireText(entry.address, addresses[i]);
                    std::memcpy(entry.playerName, player.playerName, sizeof entry.playerName);
                    std::memcpy(entry.carName, player.carName, sizeof entry.carName);
                    std::memcpy(entry.carSetup, player.carSetup, CAR_SETUP_SIZE);
                }
                root->clientSpace->Send(TARGET_CONTEXT, kxCreateGameMessageName.id, create.get(),
                                        sizeof *create, 0);
            } else {
                JoinGameMessage join{};
                WriteWireText(join.roomId, FormatW(u"%u", state.description.serverGameId));
                // This is the connection id that the host wrote into the create's entry for this
                // player, so the two can be matched.
                WriteWireText(join.sessionId, FormatW(u"%u", ownId));
                if (!state.carSetups.empty()) {
                    WriteWireText(join.carName, state.currentCar);
                    std::memcpy(join.carSetup, &state.CurrentCarSetup().block, CAR_SETUP_SIZE);
                }
                root->clientSpace->Send(TARGET_CONTEXT, kxJoinGameMessageName.id, &join, sizeof join, 0);
            }
        }
    } else {
        CloseAnnouncer();
        // The existing connections live on under the root, so nobody has to connect again.
        HandTransportTo(*root, server, hostSpace, client, clientSpace);
        linksHanded = true;
        // With the menus hidden no menu update reaches the lobby, so the race watch keeps Frame
        // running.
        WatchRace(true);
    }
    root->menuEnabled = 0;
    if (MainMenu != nullptr) {
        MainMenu->Close();
        // Current but hidden: the race takes the input; Escape shows it.
        SwitchMenu(u"MP_inGame.kxMenu", MainMenu->Stack);
        MainMenu->Visible = 0;
    }
    // The name and chat fields may still be active from the lobby and would go on taking typed
    // text during the race.
    DeactivateMenuItem(&PlayerNameField(), MainMenu != nullptr ? &MainMenu->Stack : nullptr);
    DeactivateMenuItem(&ChatField(), MainMenu != nullptr ? &MainMenu->Stack : nullptr);
    // Rebuilt from the lobby's list in its order, so the slot number is the player's place in it
    // and the first player has number 0.
    root->slots.clear();
    for (std::size_t i = 0; i < state.players.size(); ++i) {
        const LobbyPlayerMessage& player = state.players[i].record;
        PlayerSlot& slot = root->slots.emplace_back();
        slot.remoteId = player.connectionId;
        slot.name = ReadWireText(player.playerName);
        slot.car = ReadWireText(player.carName);
        if (slot.car.empty()) {
            slot.car = u"Random";
        }
        slot.number = static_cast<std::uint32_t>(i);
        slot.ai = 0;
        ControlBlock block(false);
        // Copies only the setup's CAR_SETUP_SIZE bytes over a newly made block.
        std::memcpy(&block, player.carSetup, CAR_SETUP_SIZE);
        slot.SetControl(block);
    }
    if (root->game != nullptr) {
        root->game->worldPath = u"Invalid";
    }
    // Without a script no game is started, though the slots are filled and the menus hidden
    // already.
    if (!script.empty()) {
        root->StartGame(script, true, true, true);
    }
}
