/*
 * Runs the server end of the transport over WinSock: a TCP listener, one UDP socket shared by all
 * peers, and a list of connections with their own buffers. Poll accepts peers, reads
 * registrations, ages the connections and, on request, receives and flushes. Received bytes
 * collect per connection until Consume can cut out whole messages, check them and pass them to a
 * handler or the owner space. Outgoing messages are framed once, appended to the buffers and sent
 * by the flush calls. Handlers may change the list, so connections are found again by id after a
 * delivery.
 */
#include "net/transport/NetServer.h"

#include "core/LogFile.h"
#include "core/Logger.h"
#include "core/objects/MessageHandler.h"
#include "game/GameNet.h"
#include "game/MPPayloads.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetSocket.h"
#include "net/transport/WireMessages.h"

#include <algorithm>
#include <cstring>

namespace {

// Seconds a connection may go without an admitted message. Refused messages do not reset the
// count, so a peer that sends nothing else still times out.
constexpr float TIMEOUT = 30.0f;
constexpr float UNRELIABLE_GIVE_UP = 5.0f;
// Applied to the peak once per Poll: a peak of 1000 bytes reads about 900 after one call and about
// 810 after two, unless a flush raises it again.
constexpr float PEAK_DECAY = 0.9f;
// WinSock's recvfrom reports an error for a datagram longer than the buffer, so longer ones are
// ignored rather than read in part.
constexpr int UDP_READ_SIZE = 1024;

// Kinds of the lines a peer can cause at will.
enum NetServerLineKind {
    // Each kind is passed to Allow with a key, usually the peer's address, before its line is
    // written.
    LINE_TCP_BLOCKED,
    LINE_UDP_BLOCKED,
    LINE_CONNECTED,
    LINE_CLOSED,
    LINE_DISCONNECTED,
    LINE_TIMEOUT,
    NET_SERVER_LINE_BAD_LENGTH,
    LINE_FLUSH,
    LINE_WRONG_SIZE,
    LINE_NO_ROOM,
    LINE_TERMINATE,
};

template <typename... Args>
void ServerLog(LogFile* log, const char* format, const Args&... args) {
    if (log != nullptr) {
        log->Printf(format, args...);
    }
}

// Accept, recv and recvfrom are called without first asking whether anything waits. On a blocking
// socket they would stall the thread that polls.
bool NetServerMakeNonBlocking(winsock::SOCKET s) {
    winsock::u_long on = 1;
    return winsock::ioctlsocket(s, winsock::FIONBIO, &on) == 0;
}

// Turns off Nagle's algorithm, so small frames leave at once instead of waiting for earlier data
// to be acknowledged.
bool SetNoDelay(winsock::SOCKET s) {
    const int on = 1;
    return winsock::setsockopt(s, winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                               reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

// Builds the header and payload as one contiguous block. The length in the header counts the
// header too, so 8 payload bytes give sizeof header + 8. A null payload with a nonzero size leaves
// that many zero bytes.
std::vector<std::uint8_t> FrameBlock(std::uint32_t target, NameId messageId, const void* payload,
                                     std::uint32_t size) {
    std::vector<std::uint8_t> block(sizeof(NetMessageHeader) + size);
    const NetMessageHeader header{target, messageId, static_cast<std::uint32_t>(block.size())};
    std::memcpy(block.data(), &header, sizeof header);
    if (size != 0 && payload != nullptr) {
        std::memcpy(block.data() + sizeof header, payload, size);
    }
    return block;
}

} // namespace

WString AddressText(const winsock::in_addr& address) {
    // In host order the first octet is the top byte: 0x7F000001 becomes 127.0.0.1.
    const std::uint32_t host = winsock::ntohl(address.s_addr);
    return FormatW(u"%d.%d.%d.%d", static_cast<int>(host >> 24), static_cast<int>((host >> 16) & 0xFF),
                   static_cast<int>((host >> 8) & 0xFF), static_cast<int>(host & 0xFF));
}

// ---- NetConnection

NetConnection::NetConnection()
    : receive(new std::uint8_t[RECEIVE_SIZE]), reliable(new std::uint8_t[RELIABLE_SIZE]),
      unreliable(new std::uint8_t[UNRELIABLE_SIZE]) {}

// Creates the entry when the target has none. A new entry has an empty allowed list, so asking for
// one does not admit any message.
RoutingEntry& NetConnection::GetEntry(std::uint32_t target) {
    return routing[target];
}

// The limit only ever grows, and bytes already received are carried over. The cap matters because
// ReceiveOne and Consume use local arrays of LARGE_RECEIVE_SIZE, which a higher limit would
// overrun.
void NetConnection::AllowFrames(std::uint32_t limit) {
    limit = std::min(limit, LARGE_RECEIVE_SIZE);
    if (limit <= receiveLimit) {
        return;
    }
    auto larger = std::make_unique<std::uint8_t[]>(limit);
    std::memcpy(larger.get(), receive.get(), receiveFill);
    receive = std::move(larger);
    receiveLimit = limit;
}

int NetConnection::TcpPort() const {
    return winsock::ntohs(peerTcp.sin_port);
}

int NetConnection::UdpPort() const {
    return winsock::ntohs(peerUdp.sin_port);
}

bool NetConnection::Append(bool toReliable, const std::uint8_t* block, std::uint32_t size) {
    std::uint8_t* buffer = toReliable ? reliable.get() : unreliable.get();
    std::uint32_t& fill = toReliable ? reliableFill : unreliableFill;
    const std::uint32_t capacity = toReliable ? RELIABLE_SIZE : UNRELIABLE_SIZE;
    // Takes the block whole or not at all, so the buffer never holds part of a frame at its end.
    // Subtracting from the capacity avoids an overflow in fill + size: with 100 bytes of capacity
    // and 90 used, 10 fit and 11 are refused.
    if (size > capacity - fill) {
        return false;
    }
    std::memcpy(buffer + fill, block, size);
    fill += size;
    return true;
}

void NetConnection::FlushReliable() {
    if (reliableFill != 0 && tcp != winsock::INVALID_SOCKET) {
        const int sent = winsock::send(tcp, reinterpret_cast<const char*>(reliable.get()),
                                       static_cast<int>(reliableFill), 0);
        // The bytes stay queued after an error, which includes a socket that would block, and the
        // next flush tries them again.
        if (sent == winsock::SOCKET_ERROR) {
            if (server == nullptr || server->Allow(LINE_FLUSH, address)) {
                ServerLog(server != nullptr ? server->log : nullptr,
                          "Cannot flush TCP buffer for connection %d", static_cast<int>(id));
            }
        } else if (static_cast<std::uint32_t>(sent) >= reliableFill) {
            reliableFill = 0;
        } else {
            // The socket took only part. With 1000 bytes queued and 600 sent, the last 400 move to
            // the front and keep their order in the stream.
            std::memmove(reliable.get(), reliable.get() + sent, reliableFill - sent);
            reliableFill -= static_cast<std::uint32_t>(sent);
        }
    }
    // Taken after the send, so it measures the backlog the socket left behind, not how much was
    // queued.
    reliablePeak = std::max(reliablePeak, reliableFill);
}

// Sends the queued frames as one datagram when a UDP channel is open, otherwise moves them one by
// one into the TCP stream.
void NetConnection::FlushUnreliable() {
    if (unreliableFill == 0) {
        return;
    }
    if (udp == winsock::INVALID_SOCKET) {
        // Without a UDP channel the messages go behind the reliable bytes, whole; what finds no room
        // is dropped.
        if (tcp == winsock::INVALID_SOCKET) {
            unreliableFill = 0;
            return;
        }
        std::uint32_t offset = 0;
        while (unreliableFill - offset >= sizeof(NetMessageHeader)) {
            NetMessageHeader header;
            std::memcpy(&header, unreliable.get() + offset, sizeof header);
            // A length that cannot be right ends the walk, since the start of the next frame is
            // then unknown; the rest is discarded below.
            if (header.totalLength < sizeof header || header.totalLength > unreliableFill - offset) {
                break;
            }
            // On a full buffer one flush is tried to make room. If the second attempt fails as
            // well, only this message is lost and the loop goes on with the next.
            if (!Append(true, unreliable.get() + offset, header.totalLength)) {
                FlushReliable();
                Append(true, unreliable.get() + offset, header.totalLength);
            }
            offset += header.totalLength;
        }
        unreliableFill = 0;
        unflushed = 0.0f;
        FlushReliable();
        return;
    }
    // The socket is the server's own, shared by all connections, so the peer's address has to go
    // with each send.
    const int sent = winsock::sendto(udp, reinterpret_cast<const char*>(unreliable.get()),
                                     static_cast<int>(unreliableFill), 0,
                                     reinterpret_cast<const winsock::sockaddr*>(&peerUdp), sizeof peerUdp);
    if (sent == winsock::SOCKET_ERROR) {
        // Poll counts unflushed up, and a successful send sets it back to 0. Past the limit the
        // UDP channel is given up but the queued frames stay, so the next flush carries them over
        // TCP.
        if (unflushed > UNRELIABLE_GIVE_UP) {
            ServerLog(server != nullptr ? server->log : nullptr,
                      "Cannot flush UDP buffer for connection %d for over 5 seconds", static_cast<int>(id));
            CloseUnreliable();
        }
        return;
    }
    if (static_cast<std::uint32_t>(sent) >= unreliableFill) {
        unreliableFill = 0;
    } else {
        std::memmove(unreliable.get(), unreliable.get() + sent, unreliableFill - sent);
        unreliableFill -= static_cast<std::uint32_t>(sent);
    }
    unflushed = 0.0f;
}

// Forgets the channel without closing the socket: the handle belongs to the server and still
// serves the other connections. NetServer::Close closes it.
void NetConnection::CloseUnreliable() {
    if (udp == winsock::INVALID_SOCKET) {
        return;
    }
    ServerLog(server != nullptr ? server->log : nullptr, "%s at UDP port %d disconnected", address,
              UdpPort());
    LogPrintf("%s at UDP port %d disconnected", address, UdpPort());
    udp = winsock::INVALID_SOCKET;
}

// Ends the link but keeps the record in the list, so callers that loop over connections or hold a
// reference to this one can carry on. A second call returns at once because tcp is already
// invalid.
void NetConnection::Disconnect() {
    if (tcp == winsock::INVALID_SOCKET) {
        return;
    }
    // The last messages go out while the socket is still open. The reliable buffer is sent first,
    // which also makes room for unreliable frames that have to travel over TCP.
    FlushReliable();
    FlushUnreliable();
    if (server == nullptr || server->Allow(LINE_DISCONNECTED, address)) {
        ServerLog(server != nullptr ? server->log : nullptr, "%s at TCP port %d disconnected", address,
                  TcpPort());
        LogPrintf("%s at TCP port %d disconnected", address, TcpPort());
    }
    NetSocket::Close(tcp);
    tcp = winsock::INVALID_SOCKET;
    CloseUnreliable();
    // Without routing entries, messages that remain in the receive buffer are refused by Consume.
    routing.clear();
    // Leaves the removal of the record to the idle check in Poll.
    idle = REMOVE_IDLE;
}

// Marks the connection for removal by its idle time and touches neither sockets nor the list. That
// lets Frame call it in the middle of its loop.
void NetConnection::SoftTerminate(bool logLine) {
    idle = REMOVE_IDLE;
    if (!logLine) {
        return;
    }
    ServerLog(server != nullptr ? server->log : nullptr, "Soft terminating connection %s at TCP %d, UDP %d",
              address, TcpPort(), UdpPort());
}

// ---- NetServer

NetServer::NetServer() {
    // WinSock has to be started before any other socket call. Startups are counted per process, so
    // several servers may each make one.
    winsock::WSADATA data;
    winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data);
}

NetServer::~NetServer() {
    Close();
    // The space's pointer is cleared only if it still names this server, as the space may have
    // been attached to another one.
    if (owner != nullptr && owner->server == this) {
        owner->server = nullptr;
    }
}

// Asks the socket itself, so a listener opened with port 0 reports the number the system chose.
// The result is 0 when there is no listener.
std::uint16_t NetServer::ListenPort() const {
    if (listener == winsock::INVALID_SOCKET) {
        return 0;
    }
    winsock::sockaddr_in address{};
    int length = sizeof address;
    if (winsock::getsockname(listener, reinterpret_cast<winsock::sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return winsock::ntohs(address.sin_port);
}

// Takes a dotted address only; names are not resolved. The result tells whether the TCP listener
// was made, whatever became of UDP.
bool NetServer::Listen(const WString& address, std::uint16_t port, bool allowUdp) {
    ServerLog(log, "Creating TCP listener");
    const std::string text = ToNarrow(address);
    const winsock::u_long parsed = winsock::inet_addr(text.c_str());
    const bool valid = parsed != winsock::INADDR_NONE || text == "255.255.255.255";
    winsock::sockaddr_in bound{};
    bound.sin_family = winsock::AF_INET;
    bound.sin_port = winsock::htons(port);
    bound.sin_addr.s_addr = parsed;
    winsock::SOCKET s = valid ? winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP)
                              : winsock::INVALID_SOCKET;
    // The steps run in order and stop at the first failure; the socket, if there was one, is then
    // closed.
    bool made = s != winsock::INVALID_SOCKET && NetServerMakeNonBlocking(s) &&
                winsock::bind(s, reinterpret_cast<const winsock::sockaddr*>(&bound), sizeof bound) == 0 &&
                winsock::listen(s, winsock::SOMAXCONN) == 0 && SetNoDelay(s);
    if (!made) {
        if (s != winsock::INVALID_SOCKET) {
            winsock::closesocket(s);
        }
        LogPrintf("Failed creating TCP socket");
        ServerLog(log, "Failed creating TCP socket");
        return false;
    }
    // Has to be set before the UDP part, because ListenPort reads the number from it.
    listener = s;
    ServerLog(log, "Creatied TCP listener");
    if (!allowUdp) {
        return true;
    }
    // The same port number as the listener's, also when the system chose it.
    winsock::sockaddr_in udpAddress{};
    udpAddress.sin_family = winsock::AF_INET;
    udpAddress.sin_port = winsock::htons(ListenPort());
    // The UDP socket listens on all local addresses, even when the TCP listener was bound to one.
    udpAddress.sin_addr.s_addr = winsock::INADDR_ANY;
    s = winsock::socket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
    made = s != winsock::INVALID_SOCKET && NetServerMakeNonBlocking(s) &&
           winsock::bind(s, reinterpret_cast<const winsock::sockaddr*>(&udpAddress), sizeof udpAddress) == 0;
    // Losing UDP is not an error for the caller. No connection gets a UDP channel then, and
    // FlushUnreliable sends everything over TCP.
    if (!made) {
        if (s != winsock::INVALID_SOCKET) {
            winsock::closesocket(s);
        }
        LogPrintf("Failed creating UDP socket. Server running in TCP compatibility mode");
        ServerLog(log, "Failed creating UDP socket. Server running in TCP compatibility mode");
        return true;
    }
    udp = s;
    ServerLog(log, "Creatied UDP listener");
    return true;
}

void NetServer::Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size,
                        std::uint32_t flags) {
    if (owner != nullptr) {
        owner->Deliver(target, messageId, payload, size, flags);
    }
}

// Takes at most one waiting peer per call; others stay in the system's queue for the next Poll.
void NetServer::AcceptOne() {
    if (listener == winsock::INVALID_SOCKET) {
        return;
    }
    winsock::sockaddr_in peer{};
    int length = sizeof peer;
    const winsock::SOCKET s = winsock::accept(listener, reinterpret_cast<winsock::sockaddr*>(&peer), &length);
    if (s == winsock::INVALID_SOCKET) {
        return;
    }
    const WString address = AddressText(peer.sin_addr);
    const int peerPort = winsock::ntohs(peer.sin_port);
    // The owner decides by writing to accept in this record while Deliver runs. It starts at 0, so
    // a peer is refused when nobody answers.
    FilterConnectionRecord filter;
    filter.address = address;
    filter.accept = 0;
    Deliver(0, kxFilterConnectionName.id, &filter, sizeof filter, 0);
    // The owner is tested again because NewId is called on it below, and a handler could have
    // detached the space.
    if (filter.accept == 0 || owner == nullptr) {
        if (Allow(LINE_TCP_BLOCKED, address)) {
            ServerLog(log, "Blocking incoming connection from %s at TCP port %d", address, peerPort);
        }
        NetSocket::Close(s);
        return;
    }
    NetConnection& connection = connections.emplace_back();
    connection.server = this;
    connection.tcp = s;
    connection.peerTcp = peer;
    // Ids come from the space's counter, which starts at 3. That keeps 0 free to mean every
    // connection in Frame.
    connection.id = owner->NewId();
    connection.address = address;
    connection.idle = 0.0f;
    NetServerMakeNonBlocking(s);
    SetNoDelay(s);
    // Copied before the event goes out, because the handler may change the list. The record is
    // complete by then, so the handler can already admit messages or send to the new peer.
    const std::uint32_t id = connection.id;
    if (Allow(LINE_CONNECTED, address)) {
        ServerLog(log, "%s connected at TCP port %d", address, peerPort);
    }
    // The event carries no data; the single byte only gives it a valid payload pointer.
    std::uint8_t unused = 0;
    Deliver(0, kxConnectMessageName.id, &unused, sizeof unused, id);
}

void NetServer::ReadDatagram() {
    if (udp == winsock::INVALID_SOCKET) {
        return;
    }
    std::uint8_t bytes[UDP_READ_SIZE];
    winsock::sockaddr_in from{};
    int fromLength = sizeof from;
    const int got = winsock::recvfrom(udp, reinterpret_cast<char*>(bytes), sizeof bytes, 0,
                                      reinterpret_cast<winsock::sockaddr*>(&from), &fromLength);
    if (got > 0) {
        ConsumeDatagram(bytes, static_cast<std::uint32_t>(got), from);
    }
}

void NetServer::ConsumeDatagram(const std::uint8_t* bytes, std::uint32_t count,
                                const winsock::sockaddr_in& from) {
    // Only a registration request is read; anything else (the host's own announcements too) drops.
    UDPConnectDatagram request;
    if (!ReadUDPConnect(bytes, count, request) || request.header.messageId != kxUDPConnectName.id) {
        return;
    }
    const WString address = AddressText(from.sin_addr);
    const int fromPort = winsock::ntohs(from.sin_port);
    for (NetConnection& connection : connections) {
        // The datagram must come from the same IP address as the TCP peer and name a live
        // connection without a UDP channel. The port is not compared, since the client's UDP
        // socket has a port of its own.
        if (connection.id == request.connectionId && connection.udp == winsock::INVALID_SOCKET &&
            connection.tcp != winsock::INVALID_SOCKET && EqualsNoCase(connection.address, address)) {
            ServerLog(log, "%s connected at UDP port %d", address, fromPort);
            connection.udp = udp;
            connection.peerUdp = from;
            // Queued so that the next unreliable flush has something to send to the client over
            // the new channel.
            BogusMessage bogus{};
            const std::vector<std::uint8_t> block =
                FrameBlock(TARGET_FRONT_END, kxBogusMessageName.id, &bogus, sizeof bogus);
            connection.Append(false, block.data(), static_cast<std::uint32_t>(block.size()));
            return;
        }
    }
    if (Allow(LINE_UDP_BLOCKED, address)) {
        ServerLog(log, "Blocking incoming connection from %s at UDP port %d", address, fromPort);
    }
}

// Accepting, reading one datagram and ageing happen on every call; doIO adds the message traffic.
// Callers that pass false run ReceiveAll and FlushAll themselves.
void NetServer::Poll(float seconds, bool doIO) {
    clock += seconds;
    AcceptOne();
    ReadDatagram();
    for (std::size_t index = 0; index < connections.size();) {
        NetConnection& connection = connections[index];
        connection.idle += seconds;
        // At idle 29.9 a step of 0.2 gives 30.1 and the connection is removed; exactly 30 still
        // stays.
        if (connection.idle <= TIMEOUT) {
            if (connection.udp != winsock::INVALID_SOCKET) {
                connection.unflushed += seconds;
            }
            connection.reliablePeak = static_cast<std::uint32_t>(connection.reliablePeak * PEAK_DECAY);
            ++index;
            continue;
        }
        if (Allow(LINE_TIMEOUT, connection.address)) {
            ServerLog(log, "Disconnecting %s at TCP port %d, UDP port %d. Reason: Timeout reached",
                      connection.address, connection.TcpPort(), connection.UdpPort());
        }
        // The list has shrunk: the same index is looked at again.
        Terminate(static_cast<int>(index));
    }
    if (doIO) {
        // Receiving comes first, so that replies queued by the handlers leave in the same call.
        ReceiveAll();
        FlushAll();
    }
}

void NetServer::ReceiveAll() {
    // The ids are copied because handlers may add or remove connections during the loop. A removed
    // one is skipped by ReceiveOne, and a new one waits for the next pass.
    std::vector<std::uint32_t> ids;
    ids.reserve(connections.size());
    for (const NetConnection& connection : connections) {
        ids.push_back(connection.id);
    }
    for (const std::uint32_t id : ids) {
        ReceiveOne(id);
    }
}

void NetServer::ReceiveOne(std::uint32_t connectionId) {
    const int index = FindConnectionIndex(connectionId);
    if (index < 0 || connections[index].tcp == winsock::INVALID_SOCKET) {
        return;
    }
    NetConnection& connection = connections[index];
    // With no room left, recv would be asked for 0 bytes, and its result of 0 would be taken below
    // for a close by the peer.
    if (connection.receiveFill >= connection.receiveLimit) {
        return;
    }
    std::uint8_t bytes[NetConnection::LARGE_RECEIVE_SIZE];
    const int got = winsock::recv(connection.tcp, reinterpret_cast<char*>(bytes),
                                  static_cast<int>(connection.receiveLimit - connection.receiveFill), 0);
    // Usually this just means that nothing is waiting. A connection that is really broken brings
    // no more messages and ends by the idle timeout.
    if (got == winsock::SOCKET_ERROR) {
        return;
    }
    // A result of 0 means the peer closed its side in an orderly way. The record stays for Poll,
    // whose Terminate tells the owner.
    if (got == 0) {
        if (Allow(LINE_CLOSED, connection.address)) {
            ServerLog(log, "%s at TCP port %d closed remotely", connection.address, connection.TcpPort());
        }
        connection.Disconnect();
        return;
    }
    Consume(connectionId, bytes, static_cast<std::uint32_t>(got));
}

// Adds the bytes to the connection's buffer and delivers each message that is now whole. An
// incomplete one stays at the front for the next call.
void NetServer::Consume(std::uint32_t connectionId, const std::uint8_t* bytes, std::uint32_t count) {
    int index = FindConnectionIndex(connectionId);
    if (index < 0) {
        return;
    }
    {
        NetConnection& connection = connections[index];
        count = std::min(count, connection.receiveLimit - connection.receiveFill);
        std::memcpy(connection.receive.get() + connection.receiveFill, bytes, count);
        connection.receiveFill += count;
    }
    // Each message is copied here and taken out of the buffer before its handler runs, so the
    // payload stays valid even if the handler moves, ends or enlarges the connection.
    std::uint8_t message[NetConnection::LARGE_RECEIVE_SIZE];
    for (;;) {
        // A handler may move or end the connection: its record is looked up again for every message.
        index = FindConnectionIndex(connectionId);
        if (index < 0) {
            return;
        }
        NetConnection& connection = connections[index];
        if (connection.receiveFill < sizeof(NetMessageHeader)) {
            return;
        }
        NetMessageHeader header;
        std::memcpy(&header, connection.receive.get(), sizeof header);
        // The length counts the header: a smaller value would make the size below wrap around, and
        // one above the limit could never become whole. Either way the next message's start is
        // lost, so the connection ends.
        if (header.totalLength < sizeof header || header.totalLength > connection.receiveLimit) {
            if (Allow(NET_SERVER_LINE_BAD_LENGTH, connection.address)) {
                ServerLog(log, "Bad message length %d from %s", static_cast<int>(header.totalLength),
                          connection.address);
                LogPrintf("Bad message length %d from %s", static_cast<int>(header.totalLength),
                          connection.address);
            }
            connection.receiveFill = 0;
            connection.Disconnect();
            return;
        }
        if (connection.receiveFill < header.totalLength) {
            return;
        }
        const std::uint32_t size = header.totalLength - sizeof header;
        std::memcpy(message, connection.receive.get() + sizeof header, size);
        // With 50 bytes buffered and a first message of 20, the other 30 move to the front and the
        // loop looks at them next.
        std::memmove(connection.receive.get(), connection.receive.get() + header.totalLength,
                     connection.receiveFill - header.totalLength);
        connection.receiveFill -= header.totalLength;

        const auto entry = connection.routing.find(header.target);
        // A message passes only if its target has a routing entry that lists it; a target without
        // an entry admits nothing. Messages left over after a handler disconnected the peer fail
        // here too, as the routing is then empty.
        const bool allowed = entry != connection.routing.end() &&
                             std::find(entry->second.allowed.begin(), entry->second.allowed.end(),
                                       header.messageId) != entry->second.allowed.end();
        if (!allowed) {
            ++dropped;
            continue;
        }
        // Routing says who may receive the message; this check covers its payload size, so it has
        // to come before any handler reads the payload.
        if (!WireAdmits(header.messageId, WireReceiver::ServerObject, size)) {
            ++dropped;
            // The key is the message id, not the address, so the same wrong message from many
            // peers counts as one subject.
            if (Allow(LINE_WRONG_SIZE, FormatW(u"%u", header.messageId))) {
                LogPrintf("Dropping message %u of %d bytes from %s: not its size", header.messageId,
                          static_cast<int>(size), connection.address);
            }
            continue;
        }
        connection.idle = 0.0f;
        // A handler set by RouteTo gets the message directly. Without one, the owner space picks
        // the receiver by target. Both are told the connection id.
        MessageHandler* handler = entry->second.handler;
        if (handler != nullptr) {
            handler->HandleMessage(header.messageId, message, size, connectionId);
        } else {
            Deliver(header.target, header.messageId, message, size, connectionId);
        }
    }
}

void NetServer::FlushAll() {
    // Reliable bytes go first; for a connection without UDP the second call then has more room to
    // move its frames into the same buffer.
    for (std::size_t index = 0; index < connections.size(); ++index) {
        connections[index].FlushReliable();
        connections[index].FlushUnreliable();
    }
}

// Builds the block once and appends it to the named connection, or to all of them with id 0.
// Nothing is sent here unless a buffer is full.
void NetServer::Frame(bool toReliable, std::uint32_t target, NameId messageId, const void* payload,
                      std::uint32_t size, std::uint32_t connectionId) {
    const std::uint32_t capacity = toReliable ? NetConnection::RELIABLE_SIZE : NetConnection::UNRELIABLE_SIZE;
    // Limits the block that is built for an oversized message. At full capacity the header still
    // pushes it over, so Append refuses it.
    if (size > capacity) {
        size = capacity; // never fits; framed only to be refused below
    }
    const std::vector<std::uint8_t> block = FrameBlock(target, messageId, payload, size);
    const std::uint32_t blockSize = static_cast<std::uint32_t>(block.size());
    for (NetConnection& connection : connections) {
        if (connectionId != 0 && connection.id != connectionId) {
            continue;
        }
        // A full buffer is flushed once and the block tried again. If it still does not fit, an
        // unreliable message is dropped, while a reliable one condemns the connection, since the
        // peer would otherwise miss a message without knowing.
        if (!connection.Append(toReliable, block.data(), blockSize)) {
            if (toReliable) {
                connection.FlushReliable();
            } else {
                connection.FlushUnreliable();
            }
            if (!connection.Append(toReliable, block.data(), blockSize) && toReliable) {
                const bool line = Allow(LINE_NO_ROOM, connection.address);
                // One answer from Allow serves both this line and the one in SoftTerminate, so
                // they appear together or not at all.
                if (line) {
                    ServerLog(log, "Not enough room for %d bytes packet in TCP buffer for connection %d",
                              static_cast<int>(blockSize), static_cast<int>(connection.id));
                }
                connection.SoftTerminate(line);
            }
        }
        if (connectionId != 0) {
            return;
        }
    }
}

void NetServer::Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                     std::uint32_t connectionId) {
    Frame(true, target, messageId, payload, size, connectionId);
}

void NetServer::SendUnreliable(std::uint32_t target, NameId messageId, const void* payload,
                               std::uint32_t size, std::uint32_t connectionId) {
    Frame(false, target, messageId, payload, size, connectionId);
}

// Disconnects at once but does not notify the owner here; the record is left to Poll. False means
// the id is unknown.
bool NetServer::Kick(std::uint32_t connectionId) {
    const int index = FindConnectionIndex(connectionId);
    if (index < 0) {
        return false;
    }
    ServerLog(log, "Terminating connection (Kick) on frontend-request");
    connections[index].Disconnect();
    return true;
}

// Notifies the owner, disconnects and erases the record. Later connections move down by one index,
// so a caller in a loop must not step forward afterwards.
void NetServer::Terminate(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= connections.size()) {
        return;
    }
    if (Allow(LINE_TERMINATE, connections[index].address)) {
        ServerLog(log, "Terminating connection (Terminate) on frontend-request");
    }
    const std::uint32_t id = connections[index].id;
    std::uint8_t unused = 0;
    // The event goes out while the connection still works. The owner can look it up or queue a
    // last message, which Disconnect then flushes.
    Deliver(0, kxDisconnectMessageName.id, &unused, sizeof unused, id);
    // The owner may have changed the list meanwhile.
    index = FindConnectionIndex(id);
    if (index < 0) {
        return;
    }
    connections[index].Disconnect();
    connections.erase(connections.begin() + index);
}

// Moves the whole record with its id and any bytes not yet handled or sent. The result tells
// whether the id was known here, so a move to the same server changes nothing and still returns
// true.
bool NetServer::MoveConnection(std::uint32_t connectionId, NetServer& other) {
    const int index = FindConnectionIndex(connectionId);
    if (index < 0 || &other == this) {
        return index >= 0;
    }
    NetConnection& moved = other.connections.emplace_back(std::move(connections[index]));
    // Later log lines and Allow calls of the connection go through this pointer and must reach the
    // new server.
    moved.server = &other;
    connections.erase(connections.begin() + index);
    return true;
}

int NetServer::FindConnectionIndex(std::uint32_t connectionId) const {
    for (std::size_t index = 0; index < connections.size(); ++index) {
        if (connections[index].id == connectionId) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// An unknown id yields the shared default record, which is not in the list, so polls and flushes
// pass it by. Callers that change the result should check FindConnectionIndex first.
NetConnection& NetServer::GetConnection(std::uint32_t connectionId) {
    const int index = FindConnectionIndex(connectionId);
    return index >= 0 ? connections[index] : defaultConnection;
}

// Flushes and closes each connection without sending the owner a disconnect message. The
// connections go before the UDP socket because their last flush may still use it. Calling it again
// does nothing, as the handles are reset.
void NetServer::Close() {
    for (NetConnection& connection : connections) {
        connection.Disconnect();
    }
    connections.clear();
    if (listener != winsock::INVALID_SOCKET) {
        NetSocket::Close(listener);
        listener = winsock::INVALID_SOCKET;
    }
    if (udp != winsock::INVALID_SOCKET) {
        NetSocket::Close(udp);
        udp = winsock::INVALID_SOCKET;
    }
}
