#pragma once
// The game transport's server side: a TCP listener and a UDP socket, one NetConnection per client with
// its receive buffer, reliable (TCP) and unreliable (UDP) send buffers, time-outs and the routing table
// that decides which object may receive which message from that client. No thread of its own: one
// thread at a time polls a server and uses its records.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "net/transport/LineLimiter.h"
#include "platform/winsock/WinSock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class LogFile;
class MessageHandler;
class NetHostSpace;
class NetServer;

// Who may send what to one object of the server's space over one connection.
struct RoutingEntry {
    MessageHandler* handler = nullptr; // none: the object of that id in the owner space (0: its owner)
    std::vector<NameId> allowed;
};

class NetConnection {
public:
    static constexpr std::uint32_t RECEIVE_SIZE = 1024;
    // The most a connection may be allowed to receive in one frame.
    static constexpr std::uint32_t LARGE_RECEIVE_SIZE = 8192;
    static constexpr std::uint32_t RELIABLE_SIZE = 65536;
    static constexpr std::uint32_t UNRELIABLE_SIZE = 4096;
    static constexpr float REMOVE_IDLE = 10000000.0f;

    NetConnection();
    NetConnection(NetConnection&&) = default;
    NetConnection& operator=(NetConnection&&) = default;

    // The routing entry of the target, made empty when absent.
    RoutingEntry& GetEntry(std::uint32_t target);
    // Frames of up to `limit` bytes (at most LARGE_RECEIVE_SIZE) are taken from now on.
    void AllowFrames(std::uint32_t limit);
    // One send of the whole reliable buffer; what is not sent stays in front.
    void FlushReliable();
    // The unreliable buffer as one datagram, or behind the reliable bytes over TCP without UDP.
    void FlushUnreliable();
    void CloseUnreliable();
    // Flushes, closes the TCP socket, clears the routing table and marks the record for removal.
    void Disconnect();
    // Marks the record for removal at the next poll, with its log line unless told otherwise.
    void SoftTerminate(bool logLine = true);

    NetServer* server = nullptr;
    winsock::SOCKET tcp = winsock::INVALID_SOCKET;
    winsock::SOCKET udp = winsock::INVALID_SOCKET; // the server's UDP socket once registered
    winsock::sockaddr_in peerTcp{};
    winsock::sockaddr_in peerUdp{};
    float unflushed = 0.0f;
    std::uint32_t id = 0;
    WString address; // "%d.%d.%d.%d"
    std::map<std::uint32_t, RoutingEntry> routing;
    float idle = 0.0f;
    std::uint32_t receiveFill = 0;
    std::uint32_t receiveLimit = RECEIVE_SIZE;
    std::unique_ptr<std::uint8_t[]> receive;
    std::uint32_t reliableFill = 0;
    std::unique_ptr<std::uint8_t[]> reliable;
    std::uint32_t unreliableFill = 0;
    std::unique_ptr<std::uint8_t[]> unreliable;
    std::uint32_t reliablePeak = 0;

    int TcpPort() const;
    int UdpPort() const;

private:
    friend class NetServer;
    // Appends the framed block; false when it does not fit.
    bool Append(bool toReliable, const std::uint8_t* block, std::uint32_t size);
};

class NetServer {
public:
    NetServer();
    virtual ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // The TCP listener on the dotted address and port, and with allowUdp the UDP socket on the same port
    // number. False only when the TCP listener cannot be made.
    bool Listen(const WString& address, std::uint16_t port, bool allowUdp);
    // Accepts at most one connection, reads at most one UDP datagram, ages the connections and ends the
    // timed-out ones; with doIO also ReceiveAll and FlushAll.
    void Poll(float seconds, bool doIO);
    virtual void ReceiveAll();
    virtual void FlushAll();
    void Send(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
              std::uint32_t connectionId);
    void SendUnreliable(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                        std::uint32_t connectionId);
    bool Kick(std::uint32_t connectionId);
    void Terminate(int index);
    bool MoveConnection(std::uint32_t connectionId, NetServer& other);
    int FindConnectionIndex(std::uint32_t connectionId) const;
    // The record, or the server's shared default record (invalid sockets) when there is none.
    NetConnection& GetConnection(std::uint32_t connectionId);
    void Close();

    // The port the listener is bound to (0 without one).
    std::uint16_t ListenPort() const;
    // What one read of the connection brought: appended to its receive buffer (as far as it takes it),
    // then every whole message is delivered or dropped.
    void Consume(std::uint32_t connectionId, const std::uint8_t* bytes, std::uint32_t count);
    // A datagram read from the UDP socket.
    void ConsumeDatagram(const std::uint8_t* bytes, std::uint32_t count, const winsock::sockaddr_in& from);
    // Messages consumed without delivery: no routing entry, not allowed, or of a wrong size.
    std::uint64_t DroppedMessages() const { return dropped; }

    winsock::SOCKET listener = winsock::INVALID_SOCKET;
    winsock::SOCKET udp = winsock::INVALID_SOCKET;
    std::vector<NetConnection> connections;
    NetHostSpace* owner = nullptr;
    LogFile* log = nullptr;

private:
    friend class NetConnection;
    void Frame(bool reliable, std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
               std::uint32_t connectionId);
    void AcceptOne();
    void ReadDatagram();
    // One read of the connection, then Consume.
    void ReceiveOne(std::uint32_t connectionId);
    void Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size,
                 std::uint32_t flags);
    // A line a peer may cause at will: at most one per address and kind per 10 s of poll time.
    bool Allow(int kind, const WString& address) { return limiter.Allow(kind, address, clock); }

    NetConnection defaultConnection;
    LineLimiter limiter;
    double clock = 0.0; // poll seconds
    std::uint64_t dropped = 0;
};

// The dotted text of an address (network order).
WString AddressText(const winsock::in_addr& address);
