/*
 * Keeps a game client's link to one server, a TCP stream with an optional UDP socket beside it, or
 * else listens for server broadcasts on UDP. Poll drives it and must be called regularly: received
 * bytes collect in a buffer, DeliverFrames cuts them into messages, and Deliver passes the
 * admitted ones to the owner. SendMessage queues whole messages in sendBuffer and Flush writes as
 * much as the socket takes. Handlers run inside these calls and may close the client, so Receive
 * watches tcp and closeCount after handing out messages. The time since the last successful send
 * decides when the connection is given up.
 */
#include "net/transport/NetClient.h"

#include "core/Logger.h"
#include "game/GameNet.h"
#include "game/MPPayloads.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"
#include "net/transport/NetSocket.h"
#include "net/transport/WireMessages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A server that closed leaves 5 more seconds before the send time-out.
constexpr float CLOSED_SINCE_SEND = 25.0f;

// Each kind has its own windows in the limiter, so a flood of one sort of line does not silence
// another.
enum LineKind {
    LINE_BROADCAST,
    LINE_DROPPED,
    LINE_BAD_LENGTH,
    LINE_SEND_FULL,
};

bool MakeNonBlocking(winsock::SOCKET s) {
    winsock::u_long on = 1;
    return winsock::ioctlsocket(s, winsock::FIONBIO, &on) == 0;
}

} // namespace

NetClient::NetClient()
    : reliable(new std::uint8_t[RECEIVE_SIZE]), unreliable(new std::uint8_t[RECEIVE_SIZE]),
      sendBuffer(new std::uint8_t[SEND_SIZE]) {
    // Winsock has to be started before the first socket or name lookup. It counts the calls, so
    // every client may make its own.
    winsock::WSADATA data;
    winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data);
}

NetClient::~NetClient() {
    Close();
    // The owner may point at another client by now, and that pointer must stay.
    if (owner != nullptr && owner->client == this) {
        owner->client = nullptr;
    }
}

std::uint32_t NetClient::Resolve(const WString& host) {
    const std::string text = ToNarrow(host);
    const winsock::u_long dotted = winsock::inet_addr(text.c_str());
    if (dotted != winsock::INADDR_NONE) {
        return winsock::ntohl(dotted);
    }
    if (const winsock::hostent* entry = winsock::gethostbyname(text.c_str());
        entry != nullptr && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
        winsock::u_long address = 0;
        // The entry is a plain char pointer with no promise of alignment, so the address is copied
        // out rather than read through a cast.
        std::memcpy(&address, entry->h_addr_list[0], sizeof address);
        return winsock::ntohl(address);
    }
    return winsock::INADDR_NONE;
}

// Blocks until the server answers or the time-out passes. The old connection is closed first, so
// it is gone even when the new one fails.
bool NetClient::Connect(const WString& host, std::uint16_t port, bool useUdp) {
    if (broadcastMode) {
        NetSocket::Close(udp);
        udp = winsock::INVALID_SOCKET;
        broadcastMode = false;
    }
    Close();
    const std::uint32_t address = Resolve(host);
    if (address == winsock::INADDR_NONE) {
        return false;
    }
    // OpenUnreliable takes its destination from these two fields, so they must be set before it
    // runs.
    serverAddress = address;
    serverPort = port;
    const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    if (s == winsock::INVALID_SOCKET) {
        return false;
    }
    // Seconds become whole milliseconds, 2.5 giving 2500; a negative setting counts as 0.
    const float limit = std::max(0.0f, connectTimeout);
    winsock::SetConnectTimeout(s, static_cast<unsigned>(std::lround(limit * 1000.0f)));
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(port);
    to.sin_addr.s_addr = winsock::htonl(address);
    const int on = 1;
    // The socket turns non-blocking only after connect, which would otherwise return at once with
    // an error and be taken for a failure. TCP_NODELAY stops the stack from holding back the small
    // messages that SendMessage flushes one by one.
    if (winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to) != 0 ||
        !MakeNonBlocking(s) ||
        winsock::setsockopt(s, winsock::IPPROTO_TCP, winsock::TCP_NODELAY, reinterpret_cast<const char*>(&on),
                            sizeof on) != 0) {
        winsock::closesocket(s);
        return false;
    }
    // The member is set only when every step has succeeded, so a valid tcp always means a
    // connected, non-blocking socket.
    tcp = s;
    reliableFill = 0;
    unreliableFill = 0;
    sendFill = 0;
    sinceSend = 0.0f;
    // Close leaves this flag and sinceSend alone. A flag still set from the last connection would
    // keep Receive from reading the new one.
    remoteClosed = false;
    if (useUdp) {
        // The result is not looked at: without UDP the connection still stands on TCP alone.
        OpenUnreliable(0);
    }
    return true;
}

bool NetClient::OpenUnreliable(std::uint32_t id) {
    if (udp != winsock::INVALID_SOCKET) {
        NetSocket::Close(udp);
        udp = winsock::INVALID_SOCKET;
        broadcastMode = false;
    }
    winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(serverPort);
    to.sin_addr.s_addr = winsock::htonl(serverAddress);
    // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and recv
    // takes datagrams from this server's address and port alone.
    bool opened = s != winsock::INVALID_SOCKET &&
                  winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to) == 0 &&
                  MakeNonBlocking(s);
    if (opened) {
        udp = s;
        UDPConnectDatagram request{};
        request.header = {UDP_CONNECT_TARGET, kxUDPConnectName.id, sizeof request};
        request.connectionId = id;
        opened = winsock::send(udp, reinterpret_cast<const char*>(&request), sizeof request, 0) ==
                 static_cast<int>(sizeof request);
    } else if (s != winsock::INVALID_SOCKET) {
        winsock::closesocket(s);
    }
    LogPrintf(opened ? "Opening UDP connection" : "Failed opening UDP connection");
    return true;
}

void NetClient::OpenBroadcastListener(std::uint16_t port) {
    if (udp != winsock::INVALID_SOCKET) {
        NetSocket::Close(udp);
        udp = winsock::INVALID_SOCKET;
    }
    const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
    if (s == winsock::INVALID_SOCKET) {
        return;
    }
    winsock::sockaddr_in bound{};
    bound.sin_family = winsock::AF_INET;
    bound.sin_port = winsock::htons(port);
    bound.sin_addr.s_addr = winsock::INADDR_ANY;
    // A host and a finder on one machine share the port.
    const int reuse = 1;
    // The option has to come before bind, which is where sharing the port is decided.
    winsock::setsockopt(s, winsock::SOL_SOCKET, winsock::SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                        sizeof reuse);
    if (!MakeNonBlocking(s) ||
        winsock::bind(s, reinterpret_cast<const winsock::sockaddr*>(&bound), sizeof bound) != 0) {
        winsock::closesocket(s);
        return;
    }
    udp = s;
    // From here Poll serves the listener and nothing else, until Close or a new connection clears
    // the mode.
    broadcastMode = true;
}

// Target 0 is discarded silently. Other messages must pass WireAdmits for their id, size and kind
// of receiver, and target 2 is refused whatever the id. Each refusal is counted, but logged at
// most once per id and window.
void NetClient::Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size) {
    if (target == 0) {
        return;
    }
    const WireReceiver receiver =
        target == TARGET_FRONT_END ? WireReceiver::ClientOwner : WireReceiver::ClientObject;
    if (target == 2 || !WireAdmits(messageId, receiver, size)) {
        ++dropped;
        if (limiter.Allow(LINE_DROPPED, FormatW(u"%u", messageId), clock)) {
            LogPrintf("Dropping message %u of %d bytes to %u from the server: not listed", messageId,
                      static_cast<int>(size), target);
        }
        return;
    }
    if (owner != nullptr) {
        owner->Deliver(target, messageId, payload, size);
    }
}

// Hands out each complete message in the buffer. For a stream the incomplete tail moves to the
// front for the next read: with 130 bytes holding a message of 100 and the start of one of 40, 30
// bytes stay. False means the stream was closed meanwhile and the caller must stop reading.
bool NetClient::DeliverFrames(std::uint8_t* buffer, std::uint32_t& fill, bool stream) {
    std::uint32_t offset = 0;
    while (fill - offset >= sizeof(NetMessageHeader)) {
        NetMessageHeader header;
        std::memcpy(&header, buffer + offset, sizeof header);
        // A length below the header's would make the payload range run backwards, and one above
        // RECEIVE_SIZE could never be completed in the buffer.
        if (header.totalLength < sizeof header || header.totalLength > RECEIVE_SIZE) {
            if (!stream) {
                break; // the rest of this datagram goes
            }
            if (limiter.Allow(LINE_BAD_LENGTH, u"server", clock)) {
                const winsock::in_addr address{winsock::htonl(serverAddress)};
                LogPrintf("Bad message length %d from %s", static_cast<int>(header.totalLength),
                          AddressText(address));
            }
            // With a wrong length there is no telling where the next message starts, so the stream
            // cannot go on. A datagram loses only its own rest.
            Drop();
            return false;
        }
        if (fill - offset < header.totalLength) {
            break;
        }
        // A handler may close this client, which empties the buffers: the payload is copied first.
        std::vector<std::uint8_t> payload(buffer + offset + sizeof header,
                                          buffer + offset + header.totalLength);
        offset += header.totalLength;
        Deliver(header.target, header.messageId, payload.data(), static_cast<std::uint32_t>(payload.size()));
        // Close has set the fill to 0 while offset is past it, so another round would wrap the
        // subtraction in the loop condition.
        if (stream && tcp == winsock::INVALID_SOCKET) {
            return false;
        }
    }
    if (stream) {
        std::memmove(buffer, buffer + offset, fill - offset);
        fill -= offset;
    } else {
        fill = 0; // a datagram holds whole messages; what is left of it goes
    }
    return true;
}

void NetClient::Receive() {
    // The room check matters because a recv of 0 bytes returns 0, which would look like the server
    // closing. A full buffer always holds a complete message, since longer ones are refused.
    while (tcp != winsock::INVALID_SOCKET && !remoteClosed && reliableFill < RECEIVE_SIZE) {
        const int got = winsock::recv(tcp, reinterpret_cast<char*>(reliable.get()) + reliableFill,
                                      static_cast<int>(RECEIVE_SIZE - reliableFill), 0);
        // Having nothing more to read is the usual way out for a non-blocking socket; a real
        // failure also just ends the loop, and the send time-out deals with the connection.
        if (got == winsock::SOCKET_ERROR) {
            break;
        }
        if (got == 0) {
            // The server closed: the send time-out ends the connection 5 seconds later.
            remoteClosed = true;
            // The maximum keeps a timer that is already further on: at 28 seconds it stays 28.
            sinceSend = std::max(sinceSend, CLOSED_SINCE_SEND);
            break;
        }
        reliableFill += static_cast<std::uint32_t>(got);
        if (!DeliverFrames(reliable.get(), reliableFill, true)) {
            return;
        }
    }
    // Testing udp alone would not do: a handler may close and connect again, leaving a valid
    // socket that belongs to a new connection.
    const std::uint32_t closes = closeCount;
    while (udp != winsock::INVALID_SOCKET && !broadcastMode) {
        const int got =
            winsock::recv(udp, reinterpret_cast<char*>(unreliable.get()), static_cast<int>(RECEIVE_SIZE), 0);
        if (got == winsock::SOCKET_ERROR) {
            const int error = winsock::WSAGetLastError();
            if (error == winsock::WSAECONNRESET || error == winsock::WSAEMSGSIZE) {
                continue; // a refused or cut datagram: the next one
            }
            break;
        }
        // An empty datagram gives 0 here, which delivers nothing and, unlike on the stream, does
        // not mean a close.
        unreliableFill = static_cast<std::uint32_t>(got);
        DeliverFrames(unreliable.get(), unreliableFill, false);
        if (closeCount != closes) {
            return;
        }
    }
}

// Feeds bytes through the same path as Receive, without a read from the socket. What does not fit
// in the rest of the buffer is cut off.
void NetClient::ConsumeStream(const std::uint8_t* bytes, std::uint32_t count) {
    count = std::min(count, RECEIVE_SIZE - reliableFill);
    std::memcpy(reliable.get() + reliableFill, bytes, count);
    reliableFill += count;
    DeliverFrames(reliable.get(), reliableFill, true);
}

void NetClient::ConsumeDatagram(const std::uint8_t* bytes, std::uint32_t count) {
    count = std::min(count, RECEIVE_SIZE);
    std::memcpy(unreliable.get(), bytes, count);
    unreliableFill = count;
    DeliverFrames(unreliable.get(), unreliableFill, false);
}

void NetClient::Flush() {
    if (sendFill == 0 || tcp == winsock::INVALID_SOCKET) {
        return;
    }
    const int sent =
        winsock::send(tcp, reinterpret_cast<const char*>(sendBuffer.get()), static_cast<int>(sendFill), 0);
    if (sent == winsock::SOCKET_ERROR || sent == 0) {
        // The bytes stay queued, and a later Flush tries them again.
        return;
    }
    // The socket may take only a part: of 300 bytes with 200 sent, the last 100 move to the front
    // and go first next time.
    std::memmove(sendBuffer.get(), sendBuffer.get() + sent, sendFill - sent);
    sendFill -= static_cast<std::uint32_t>(sent);
    // Sends can still succeed after the server has closed its side; they must not put off the
    // time-out that Receive has brought forward.
    if (!remoteClosed) {
        sinceSend = 0.0f;
    }
}

void NetClient::SendMessage(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size) {
    if (tcp == winsock::INVALID_SOCKET) {
        return;
    }
    // The sum is made in 64 bits, because a size near the 32-bit limit would wrap to a small total
    // and pass the room checks.
    const std::uint64_t total = sizeof(NetMessageHeader) + static_cast<std::uint64_t>(size);
    if (total > SEND_SIZE - sendFill) {
        Flush();
    }
    // A message that still does not fit after the flush is dropped whole, so the stream never
    // carries half a message.
    if (total > SEND_SIZE - sendFill) {
        if (limiter.Allow(LINE_SEND_FULL, u"send", clock)) {
            LogPrintf("Not enough room for %d bytes packet in the send buffer", static_cast<int>(total));
        }
        return;
    }
    const NetMessageHeader header{target, messageId, static_cast<std::uint32_t>(total)};
    std::memcpy(sendBuffer.get() + sendFill, &header, sizeof header);
    if (size != 0 && payload != nullptr) {
        std::memcpy(sendBuffer.get() + sendFill + sizeof header, payload, size);
    }
    sendFill += static_cast<std::uint32_t>(total);
    Flush();
}

// Takes at most one datagram per Poll. It can borrow the unreliable buffer because Receive does
// not run in broadcast mode.
void NetClient::PollBroadcast() {
    winsock::sockaddr_in from{};
    int fromLength = sizeof from;
    const int got =
        winsock::recvfrom(udp, reinterpret_cast<char*>(unreliable.get()), static_cast<int>(RECEIVE_SIZE), 0,
                          reinterpret_cast<winsock::sockaddr*>(&from), &fromLength);
    if (got <= 0) {
        return;
    }
    ConsumeBroadcast(unreliable.get(), static_cast<std::uint32_t>(got), from);
}

void NetClient::ConsumeBroadcast(const std::uint8_t* bytes, std::uint32_t count,
                                 const winsock::sockaddr_in& from) {
    const WString sender = AddressText(from.sin_addr);
    if (limiter.Allow(LINE_BROADCAST, sender, clock)) {
        LogPrintf("Receiving broadcast message");
    }
    ServerMessageRecord record;
    if (!ReadAnnouncement(bytes, count, sender, record)) {
        return;
    }
    if (owner != nullptr) {
        // This goes straight to the owner, past the check in Deliver: the record was built here
        // from the announcement and is not a message off the wire.
        owner->Deliver(TARGET_FRONT_END, kxServerMessageName.id, &record, sizeof record);
    }
}

void NetClient::Drop() {
    // Closing comes before the notice, so a handler that connects again at once does not have its
    // new connection torn down here.
    Close();
    std::uint8_t unused = 0;
    if (owner != nullptr) {
        owner->Deliver(TARGET_FRONT_END, kxDisconnectMessageName.id, &unused, sizeof unused);
    }
}

void NetClient::Poll(float seconds, bool doIO) {
    // The limiter's windows are measured on this clock, which moves only by the seconds passed in.
    clock += seconds;
    if (broadcastMode) {
        // The mode can be on without a socket, when opening a listener again has failed.
        if (udp != winsock::INVALID_SOCKET) {
            PollBroadcast();
        }
        return;
    }
    if (doIO) {
        Receive();
        Flush();
    }
    // Receive may have ended the connection just now. The timer runs even when doIO is false, and
    // only a successful send resets it, so a client that sends nothing is dropped however much it
    // receives.
    if (tcp != winsock::INVALID_SOCKET) {
        sinceSend += seconds;
        if (sinceSend >= SEND_TIMEOUT) {
            Drop();
        }
    }
}

void NetClient::Close() {
    // Counted even when nothing was open. Closing twice does no harm, but bytes still waiting in
    // sendBuffer are thrown away, and the owner hears nothing unless Drop made the call.
    ++closeCount;
    if (tcp != winsock::INVALID_SOCKET) {
        NetSocket::Close(tcp);
        tcp = winsock::INVALID_SOCKET;
    }
    if (udp != winsock::INVALID_SOCKET) {
        NetSocket::Close(udp);
        udp = winsock::INVALID_SOCKET;
    }
    broadcastMode = false;
    sendFill = 0;
    reliableFill = 0;
    unreliableFill = 0;
}
