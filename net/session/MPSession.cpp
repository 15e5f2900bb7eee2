/*
 * Runs the lobby before a race, as host or as guest, and talks to the master server over web
 * requests. Host opens a server and connects a client of its own to it, Join connects a client to
 * a listed game, and HandOver passes the transport on to the game. Tick drives it all: it sends
 * the game and player records when their timers run out, polls both ends and announces a hosted
 * game on the local network. Incoming messages go through the handler table to the front end,
 * while XML replies fill servers, own and the update fields.
 */
#include "net/session/MPSession.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetLinks.h"
#include "net/transport/NetServer.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cstring>
#include <random>

const RegistryName kxRacingVoxName("kxRacingVox");

namespace {

// Wraps a member function chosen at compile time in a plain function, which is what the handler
// table stores; each handler gets its own instance.
template <void (MPSession::*Operation)(void*, std::uint32_t, std::uint32_t)>
void Bound(MPSession& session, void* payload, std::uint32_t size, std::uint32_t connection) {
    (session.*Operation)(payload, size, connection);
}

// A ServerID for a hosted game until the master server gives one.
std::uint32_t RandomServerId() {
    std::random_device device;
    // Starting with the reserved value makes the loop draw at least once, and it draws again
    // should the device return that very value.
    std::uint32_t id = MP_NO_SERVER_ID;
    while (id == MP_NO_SERVER_ID) {
        id = device();
    }
    return id;
}

std::uint32_t ReadU32At(const std::uint8_t* bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Copied bytewise, since the offset into a raw byte array need not be aligned for a 32-bit
    // read.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

WString Attribute(const XmlElementFrame& frame, const char16_t* name, const WString& fallback) {
    return GetXmlAttribute(frame, name, fallback);
}

std::uint32_t NumberAttribute(const XmlElementFrame& frame, const char16_t* name, std::uint32_t fallback) {
    const WString text = GetXmlAttribute(frame, name, WString());
    // An absent or empty attribute gives the fallback. The cast undoes the signed printing used in
    // requests: an id sent as -16 reads back as 0xFFFFFFF0.
    return text.empty() ? fallback : static_cast<std::uint32_t>(ToInt(text, 0));
}

} // namespace

MPSession::MPSession(MPSessionFrontEnd& frontEndRef) : frontEnd(frontEndRef) {
    // The table is shared by all sessions, so only the first one fills it. The connection filter
    // is not in it, because HandleMessage answers that one itself.
    HandlerTable<MPSession>::Get().FillOnce([](HandlerTable<MPSession>& table) {
        using T = MPSession;
        table.Add(kxServerMessageName.id, &Bound<&T::OnServerMessage>);
        table.Add(kxConnectMessageName.id, &Bound<&T::OnConnect>);
        table.Add(kxDisconnectMessageName.id, &Bound<&T::OnDisconnect>);
        table.Add(kxMPLoginName.id, &Bound<&T::OnMPLogin>);
        table.Add(kxMPLogoutName.id, &Bound<&T::OnMPLogout>);
        table.Add(kxPingMessageName.id, &Bound<&T::OnPing>);
        table.Add(kxMPPlayerMessageName.id, &Bound<&T::OnMPPlayerMessage>);
        table.Add(kxMPGameMessageName.id, &Bound<&T::OnMPGameMessage>);
        table.Add(kxChatMessageName.id, &Bound<&T::OnChat>);
        table.Add(kxMPStartName.id, &Bound<&T::OnMPStart>);
        table.Add(kxMPPushLinkName.id, &Bound<&T::OnMPPushLink>);
        table.Add(kxMPPopLinkName.id, &Bound<&T::OnMPPopLink>);
        table.Add(kxMPReadyName.id, &Bound<&T::OnMPReady>);
    });
    const WString masterHost = ConsoleVariables.GetString(u"MasterServer", u"localhost");
    const int masterPort = ToInt(ConsoleVariables.GetString(u"MasterServerPort", u"80"), 0);
    // The host has to be set before the first Request, which names only a page and its query.
    SetHost(FormatW(u"http://%s:%d", masterHost, masterPort));
    Request(u"/MRX_AutoUpdate.php", u"?Version=" + PercentEncode(Engine.versionText) + u"&Language=" +
                                        PercentEncode(Engine.languageName));
}

MPSession::~MPSession() {
    Teardown();
}

std::uint32_t MPSession::HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                       std::uint32_t flags) {
    // The answer is written into the sender's record, so the size must match exactly; a record of
    // another size goes on to the base class.
    if (messageId == kxFilterConnectionName.id && size == sizeof(FilterConnectionRecord)) {
        const std::uint32_t cap = std::min<std::uint32_t>(game.maxPlayers, MAX_PLAYERS);
        const bool room =
            game.playerCount < cap && server != nullptr && server->connections.size() < MAX_PLAYERS;
        static_cast<FilterConnectionRecord*>(payload)->accept = room ? 1 : 0;
        return 1;
    }
    return EngineObject::HandleMessage(messageId, payload, size, flags);
}

// ---- Hosting and joining

bool MPSession::Host(bool liveGame) {
    // Whatever was hosted or joined before is dropped first, so a failed Host leaves neither a
    // server nor a client.
    DestroyServer();
    DestroyClient();
    // Only a live game is reported to the master server; UpdateServer returns at once for others.
    live = liveGame ? 1 : 0;
    server = std::make_unique<NetServer>();
    hostSpace = std::make_unique<NetHostSpace>();
    hostSpace->AttachServer(server.get());
    // The space and its handler are in place before the port opens.
    hostSpace->ownerHandler = this;
    if (!server->Listen(u"0.0.0.0", static_cast<std::uint16_t>(own.port), own.allowUdp != 0)) {
        DestroyServer();
        return false;
    }
    if (own.port == 0) {
        // With port 0 the system picks one. It is stored because the client below and the
        // announcements use own.port, and a later Host will ask for the same port again.
        own.port = server->ListenPort();
    }
    client = std::make_unique<NetClient>();
    // The host joins its own server like any guest, so its player record takes the same path as
    // everyone else's.
    if (!client->Connect(own.ip, static_cast<std::uint16_t>(own.port), own.allowUdp != 0)) {
        DestroyClient();
        DestroyServer();
        return false;
    }
    clientSpace = std::make_unique<NetClientSpace>();
    clientSpace->AttachClient(client.get());
    clientSpace->ownerHandler = this;
    // An id that is already set, from the master server or an earlier Host, is kept.
    if (own.serverId == MP_NO_SERVER_ID) {
        own.serverId = RandomServerId();
    }
    // Makes the next Tick announce the game at once.
    announceTimer = 0.0f;
    // SendPlayerRecord ignores a timer that is not above 0, so it is started first; the 100
    // seconds then run it out immediately, as long as PLAYER_INTERVAL is no longer than that.
    playerTimer = PLAYER_INTERVAL;
    SendPlayerRecord(100.0f);
    return true;
}

bool MPSession::Join(std::uint32_t serverId) {
    DestroyServer();
    DestroyClient();
    // Several entries may carry the same id, as OnListServersReply adds without looking for
    // duplicates. They are tried in order until one connects.
    for (const MPServerInfo& entry : servers) {
        if (entry.serverId != serverId) {
            continue;
        }
        client = std::make_unique<NetClient>();
        if (client->Connect(entry.ip, static_cast<std::uint16_t>(entry.port), entry.allowUdp != 0)) {
            break;
        }
        // Sets client back to null, which is how the check after the loop knows that no entry
        // connected.
        DestroyClient();
    }
    if (client == nullptr) {
        return false;
    }
    clientSpace = std::make_unique<NetClientSpace>();
    clientSpace->AttachClient(client.get());
    clientSpace->ownerHandler = this;
    playerTimer = PLAYER_INTERVAL;
    SendPlayerRecord(100.0f);
    return true;
}

void MPSession::ListenLocal() {
    servers.clear();
    DestroyClient();
    client = std::make_unique<NetClient>();
    clientSpace = std::make_unique<NetClientSpace>();
    clientSpace->AttachClient(client.get());
    clientSpace->ownerHandler = this;
    // This client connects to nobody; it only listens for announcements while Tick polls it.
    // OnServerMessage lists the games found only while server is null, and Join later replaces
    // this client.
    client->OpenBroadcastListener(broadcastPort);
}

// Brings the game description back to its defaults, but keeps own and the server list. It can be
// called again, or when nothing is open.
void MPSession::Teardown() {
    DestroyServer();
    DestroyClient();
    CloseAnnouncer();
    game = DefaultGameDescription();
}

// Each step checks for null, so Host can use it to clear up a half-built server.
void MPSession::DestroyServer() {
    if (server != nullptr) {
        server->Close();
    }
    if (hostSpace != nullptr) {
        // The space holds a plain pointer to the server, so it is detached and destroyed before
        // the server goes.
        hostSpace->AttachServer(nullptr);
    }
    hostSpace.reset();
    server.reset();
    CloseAnnouncer();
}

// Same order as for the server: close, detach the space, destroy the space, then the client.
void MPSession::DestroyClient() {
    if (client != nullptr) {
        client->Close();
    }
    if (clientSpace != nullptr) {
        clientSpace->AttachClient(nullptr);
    }
    clientSpace.reset();
    client.reset();
}

bool MPSession::Kick(std::uint32_t connection) {
    // False when not hosting or when the connection is unknown, and then nothing is sent.
    if (server == nullptr || server->FindConnectionIndex(connection) < 0) {
        return false;
    }
    LogPrintf("Kicking player %d", static_cast<int>(connection));
    const std::uint8_t unused = 0;
    // The logout has to be sent before the kick, while there is still a connection to send it on.
    server->Send(TARGET_FRONT_END, kxMPLogoutName.id, &unused, sizeof unused, connection);
    return server->Kick(connection);
}

int MPSession::FindConnectionIndex(std::uint32_t connection) const {
    return server != nullptr ? server->FindConnectionIndex(connection) : -1;
}

void MPSession::SendToClients(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                              std::uint32_t connection) {
    // Without a hosted game the message is silently dropped, so callers need not ask first.
    if (hostSpace != nullptr) {
        hostSpace->Send(target, messageId, payload, size, connection);
    }
}

void MPSession::SendToServer(std::uint32_t target, NameId messageId, const void* payload,
                             std::uint32_t size) {
    // Does nothing when there is no client. The 0 stands in the place where the host side names a
    // connection.
    if (clientSpace != nullptr) {
        clientSpace->Send(target, messageId, payload, size, 0);
    }
}

// The id is kept twice: in the client, and in the player record that goes to the host.
void MPSession::SetOwnConnectionId(std::uint32_t connectionId) {
    if (client != nullptr) {
        client->connectionId = connectionId;
    }
    player.connectionId = connectionId;
}

void MPSession::HandOver(kxGameRoot& root) {
    // The announcer socket is not among the things handed over, so it is closed here; otherwise it
    // would stay open in this session.
    CloseAnnouncer();
    HandTransportTo(root, server, hostSpace, client, clientSpace);
}

// ---- Timers and the tick

void MPSession::SendPlayerRecord(float seconds) {
    // A timer at or below 0 means stopped. If it runs out without a client, it is not started
    // again and stays stopped until Host or Join sets it.
    if (playerTimer <= 0.0f) {
        return;
    }
    playerTimer -= seconds;
    if (playerTimer > 0.0f || client == nullptr || clientSpace == nullptr) {
        return;
    }
    // Filled right before sending, so the record holds the front end's current values.
    frontEnd.FillPlayerRecord(*this, player);
    clientSpace->Send(TARGET_CONTEXT, kxMPPlayerMessageName.id, &player, sizeof player, 0);
    playerTimer = PLAYER_INTERVAL;
}

void MPSession::SendGameDescription(float seconds) {
    // Works once for each time gameTimer is set above 0: unlike the player timer, it is not
    // restarted after the send.
    if (gameTimer <= 0.0f) {
        return;
    }
    gameTimer -= seconds;
    if (gameTimer > 0.0f || hostSpace == nullptr) {
        return;
    }
    frontEnd.FillGameDescription(*this, game);
    // Written after the front end has filled the description, so the session's own name wins.
    WriteWireText(game.hostName, own.name);
    // UpdateServer reports from own, so the limits and the player count must be copied before it
    // is called.
    own.minPlayers = game.minPlayers;
    own.maxPlayers = game.maxPlayers;
    own.curPlayers = game.playerCount;
    hostSpace->Send(TARGET_FRONT_END, kxMPGameMessageName.id, &game, sizeof game, ALL_CONNECTIONS);
    UpdateServer();
}

void MPSession::Tick(float seconds) {
    // The records are handed to the transport ahead of this tick's polls.
    SendGameDescription(seconds);
    SendPlayerRecord(seconds);
    if (server != nullptr) {
        server->Poll(seconds, true);
        const std::uint8_t unused = 0;
        for (const NetConnection& connection : server->connections) {
            // A connection quiet for longer than PING_IDLE gets a ping; the single payload byte
            // carries no meaning.
            if (connection.idle > PING_IDLE) {
                server->Send(TARGET_FRONT_END, kxPingMessageName.id, &unused, sizeof unused, connection.id);
            }
        }
        Announce(seconds);
    }
    if (client != nullptr) {
        client->Poll(seconds, true);
    }
    // Runs with or without a game, since the update check and the server list need no transport.
    WebRequestClient::OnFrame(seconds);
}

// ---- Local-network announcements

void MPSession::Announce(float seconds) {
    announceTimer -= seconds;
    if (announceTimer > 0.0f) {
        return;
    }
    // Reset before the socket is opened, so a failure is tried again after a full interval and not
    // every frame.
    announceTimer = ANNOUNCE_INTERVAL;
    // Opened with the first announcement and kept until CloseAnnouncer.
    if (announcer == winsock::INVALID_SOCKET) {
        announcer = winsock::socket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
        if (announcer == winsock::INVALID_SOCKET) {
            return;
        }
        const int on = 1;
        // Without this option Winsock refuses to send to a broadcast address.
        winsock::setsockopt(announcer, winsock::SOL_SOCKET, winsock::SO_BROADCAST,
                            reinterpret_cast<const char*>(&on), sizeof on);
    }
    // Read for each announcement, so a changed variable takes effect with the next one.
    const WString address = ConsoleVariables.GetString(u"MPBroadcastAddress", u"255.255.255.255");
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(broadcastPort);
    to.sin_addr.s_addr = winsock::inet_addr(win32::ToUtf8(address).c_str());
    AnnouncementDatagram datagram{};
    datagram.gameId = own.gameId;
    datagram.serverId = own.serverId;
    datagram.port = own.port;
    WriteWireText(datagram.serverText, own.name);
    // The game description travels as raw bytes, which OnServerMessage picks apart by field
    // offset. Sender and receiver therefore need the same MPGameMessage layout.
    std::memcpy(datagram.game, &game, sizeof datagram.game);
    // The result is not checked; a datagram that gets lost is followed by another one interval
    // later.
    winsock::sendto(announcer, reinterpret_cast<const char*>(&datagram), sizeof datagram, 0,
                    reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to);
}

void MPSession::CloseAnnouncer() {
    if (announcer != winsock::INVALID_SOCKET) {
        winsock::closesocket(announcer);
        announcer = winsock::INVALID_SOCKET;
    }
}

// ---- The thirteen handlers

void MPSession::OnServerMessage(void* payload, std::uint32_t size, std::uint32_t connection) {
    // A host does not collect other games. The exact size is required before the payload is read
    // as a record.
    if (size == sizeof(ServerMessageRecord) && server == nullptr) {
        const auto& record = *static_cast<const ServerMessageRecord*>(payload);
        if (record.gameId == own.gameId) {
            // Looked up by serverId, so repeated announcements refresh one entry instead of adding
            // more.
            auto entry = std::find_if(servers.begin(), servers.end(),
                                      [&](const MPServerInfo& s) { return s.serverId == record.serverId; });
            if (entry == servers.end()) {
                servers.emplace_back();
                // Adding an element can move the vector's storage, so the iterator is taken again.
                entry = servers.end() - 1;
                entry->serverId = record.serverId;
            }
            entry->gameId = record.gameId;
            entry->name = record.serverText;
            // Only these three numbers are needed, so they are read from the embedded description
            // by offset; the entry's track is not set here.
            entry->minPlayers = ReadU32At(record.game.data(), offsetof(MPGameMessage, minPlayers));
            entry->maxPlayers = ReadU32At(record.game.data(), offsetof(MPGameMessage, maxPlayers));
            entry->curPlayers = ReadU32At(record.game.data(), offsetof(MPGameMessage, playerCount));
            entry->ip = record.address;
            entry->port = record.port;
            entry->allowUdp = 1;
            entry->local = 1;
        }
    }
    // The front end hears of every announcement, including those not listed above.
    frontEnd.OnServerMessage(*this, payload, size, connection);
}

void MPSession::OnConnect(void* payload, std::uint32_t size, std::uint32_t connection) {
    if (server != nullptr) {
        RoutingEntry& entry = server->GetConnection(connection).GetEntry(TARGET_CONTEXT);
        // On the host, this is the whole list of messages a new connection may send to this
        // session. A new message from guests must be added here as well as to the handler table.
        entry.allowed = {kxMPPlayerMessageName.id, kxMPReadyName.id, kxChatMessageName.id,
                         kxPingMessageName.id};
    }
    frontEnd.OnConnect(*this, payload, size, connection);
}

// From here to OnMPReady the session keeps no state of its own and passes payload and size on
// unchecked, so the front end has to test the size before it reads a record.
void MPSession::OnDisconnect(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnDisconnect(*this, payload, size, connection);
}
void MPSession::OnMPLogin(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPLogin(*this, payload, size, connection);
}
void MPSession::OnMPLogout(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPLogout(*this, payload, size, connection);
}
void MPSession::OnPing(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnPing(*this, payload, size, connection);
}
void MPSession::OnMPPlayerMessage(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPPlayerMessage(*this, payload, size, connection);
}
void MPSession::OnMPGameMessage(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPGameMessage(*this, payload, size, connection);
}
void MPSession::OnChat(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnChat(*this, payload, size, connection);
}
void MPSession::OnMPStart(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPStart(*this, payload, size, connection);
}
void MPSession::OnMPPushLink(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPPushLink(*this, payload, size, connection);
}
void MPSession::OnMPPopLink(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPPopLink(*this, payload, size, connection);
}
void MPSession::OnMPReady(void* payload, std::uint32_t size, std::uint32_t connection) {
    frontEnd.OnMPReady(*this, payload, size, connection);
}

// ---- The master server

void MPSession::ListServers() {
    // Emptied first because the reply handler only appends. Entries from local announcements go
    // too.
    servers.clear();
    Request(u"/MRX_ListServers.php", FormatW(u"?GameID=%d", static_cast<int>(own.gameId)));
}

void MPSession::UpdateServer() {
    if (live == 0) {
        return;
    }
    Request(u"/MRX_UpdateServer.php",
            FormatW(u"?ServerID=%d&Name=%s&Track=%s&MinPlayers=%d&MaxPlayers=%d&CurPlayers=%d",
                    static_cast<int>(own.serverId), PercentEncode(own.name), PercentEncode(own.track),
                    static_cast<int>(own.minPlayers), static_cast<int>(own.maxPlayers),
                    static_cast<int>(own.curPlayers)));
}

namespace {
// The first three replies have handlers. The last three are known names for which nothing has to
// be done.
const XmlMessage<MPSession> REPLIES[] = {
    {u"OnListServers", u"OnListServers", &MPSession::OnListServersReply},
    {u"OnCreateServer", u"OnCreateServer", &MPSession::OnCreateServerReply},
    {u"OnAutoUpdate", u"OnAutoUpdate", &MPSession::OnAutoUpdateReply},
    {u"OnDestroyServer", u"OnDestroyServer", nullptr},
    {u"OnUpdateServer", u"OnUpdateServer", nullptr},
    {u"OnPing", u"OnPing", nullptr},
};
} // namespace

void MPSession::OnStartElement(const char* name, const char** attributes) {
    if (DispatchStart(*this, MessageTable<MPSession>(REPLIES), name, attributes)) {
        return;
    }
    const WString element = win32::FromUtf8(name != nullptr ? name : "");
    // "Root" is just the wrapper around the replies, so it is not logged as unknown.
    if (!EqualsNoCase(element, u"Root")) {
        LogPrintf("Received unknown Vox message: %s", element);
    }
}

void MPSession::OnEndElement(const char* name) {
    // The empty table means that no reply needs work when its element ends.
    DispatchEnd(*this, MessageTable<MPSession>(), name);
}

void MPSession::OnListServersReply(const XmlElementFrame& frame) {
    if (!EqualsNoCase(frame.elementName, u"Server")) {
        return; // the reply itself, and OnStartGame elements
    }
    MPServerInfo entry;
    // Each field's default serves as its own fallback, so a missing attribute leaves the entry as
    // it was constructed.
    entry.serverId = NumberAttribute(frame, u"ID", entry.serverId);
    entry.name = Attribute(frame, u"Name", entry.name);
    entry.track = Attribute(frame, u"Track", entry.track);
    entry.minPlayers = NumberAttribute(frame, u"MinPlayers", entry.minPlayers);
    entry.maxPlayers = NumberAttribute(frame, u"MaxPlayers", entry.maxPlayers);
    entry.curPlayers = NumberAttribute(frame, u"CurPlayers", entry.curPlayers);
    entry.ip = Attribute(frame, u"IP", entry.ip);
    entry.port = NumberAttribute(frame, u"Port", entry.port);
    entry.allowUdp = NumberAttribute(frame, u"AllowUDP", entry.allowUdp) != 0 ? 1 : 0;
    // Appended without a search for the same id, unlike in OnServerMessage.
    servers.push_back(std::move(entry));
}

void MPSession::OnCreateServerReply(const XmlElementFrame& frame) {
    if (!EqualsNoCase(frame.elementName, u"OnCreateServer")) {
        return;
    }
    // A missing Success counts as 0. On failure the current id stays, such as the random one drawn
    // in Host.
    if (NumberAttribute(frame, u"Success", 0) == 1) {
        own.serverId = NumberAttribute(frame, u"ServerID", own.serverId);
    }
}

void MPSession::OnAutoUpdateReply(const XmlElementFrame& frame) {
    if (!EqualsNoCase(frame.elementName, u"OnAutoUpdate")) {
        return;
    }
    // Every reply sets the flag anew, but the address is taken only when an update is required;
    // otherwise the earlier one remains.
    updateRequired = NumberAttribute(frame, u"RequireUpdate", 0) != 0 ? 1 : 0;
    if (updateRequired != 0) {
        updateURL = Attribute(frame, u"UpdateURL", updateURL);
    }
}

// ---- The factory

namespace {
std::unique_ptr<MPSessionLink> MakeSession(MPSessionFrontEnd& frontEnd) {
    return std::make_unique<MPSession>(frontEnd);
}
} // namespace

void RegisterMPSessionFactory() {
    // Stores the maker in a shared slot, so other code can create a session through MPSessionLink
    // without knowing this class. It has to run before the first session is asked for.
    MPSessionFactory() = &MakeSession;
}
