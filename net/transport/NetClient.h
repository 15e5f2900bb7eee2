#pragma once
// The game transport's client side: one TCP connection and one UDP channel to a server, or a UDP
// listener for local-network announcements. Messages to the server go through a send buffer that
// keeps what a send could not take; messages from the server reach the attached space only when the
// wire list (net/transport/WireMessages.h) admits them. One thread at a time uses a client.

#include "core/EngineString.h"
#include "core/NameId.h"
#include "net/transport/LineLimiter.h"
#include "platform/winsock/WinSock.h"

#include <cstdint>
#include <memory>

class NetClientSpace;

class NetClient {
public:
    static constexpr std::uint32_t RECEIVE_SIZE = 1048576;
    static constexpr std::uint32_t SEND_SIZE = 65536;
    static constexpr float CONNECT_TIMEOUT = 5.0f;
    static constexpr float SEND_TIMEOUT = 30.0f;

    NetClient();
    ~NetClient();
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    // Resolves the host and connects, waiting at most connectTimeout; with useUdp also opens the UDP
    // channel with connection id 0. False when the host does not resolve or the connect fails.
    bool Connect(const WString& host, std::uint16_t port, bool useUdp);
    // A UDP socket connected to the server's port that sends kxUDPConnect with the id. Always true.
    bool OpenUnreliable(std::uint32_t connectionId);
    // A non-blocking UDP socket bound to the any-address and the port, for announcements.
    void OpenBroadcastListener(std::uint16_t port);
    void Poll(float seconds, bool doIO);
    // TCP, then UDP, until both would block; delivers every whole admitted message.
    void Receive();
    // Sends what the send buffer holds, as far as the socket takes it.
    void Flush();
    // Frames the message into the send buffer and flushes; a message that does not fit is dropped.
    void SendMessage(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size);
    void Close();
    // What a read brought: stream bytes (kept until their message is whole), a datagram of the UDP
    // channel, an announcement datagram from the sender.
    void ConsumeStream(const std::uint8_t* bytes, std::uint32_t count);
    void ConsumeDatagram(const std::uint8_t* bytes, std::uint32_t count);
    void ConsumeBroadcast(const std::uint8_t* bytes, std::uint32_t count, const winsock::sockaddr_in& from);
    // A dotted address, else the first address of the name; INADDR_NONE (host order) when neither.
    static std::uint32_t Resolve(const WString& host);

    bool Connected() const { return tcp != winsock::INVALID_SOCKET; }
    // Messages from the server that the wire list refused.
    std::uint64_t DroppedMessages() const { return dropped; }

    winsock::SOCKET tcp = winsock::INVALID_SOCKET;
    winsock::SOCKET udp = winsock::INVALID_SOCKET;
    std::uint32_t reliableFill = 0;
    std::unique_ptr<std::uint8_t[]> reliable;
    std::uint32_t unreliableFill = 0;
    std::unique_ptr<std::uint8_t[]> unreliable;
    std::uint32_t serverAddress = 0; // host order
    std::uint16_t serverPort = 0;
    float sinceSend = 0.0f;
    bool broadcastMode = false;
    NetClientSpace* owner = nullptr;
    std::uint32_t connectionId = 0;
    float connectTimeout = CONNECT_TIMEOUT;

private:
    // Delivers the whole messages at the front of the buffer and moves the rest forward; false after a
    // bad length, which has closed the connection.
    bool DeliverFrames(std::uint8_t* buffer, std::uint32_t& fill, bool stream);
    void Deliver(std::uint32_t target, NameId messageId, void* payload, std::uint32_t size);
    // Closes both sockets and tells the owner.
    void Drop();
    void PollBroadcast();

    std::uint32_t sendFill = 0;
    std::unique_ptr<std::uint8_t[]> sendBuffer;
    bool remoteClosed = false;
    std::uint32_t closeCount = 0; // Close calls, so a delivery loop sees that a handler closed the client
    LineLimiter limiter;
    double clock = 0.0;
    std::uint64_t dropped = 0;
};
