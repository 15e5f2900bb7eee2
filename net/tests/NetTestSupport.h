#pragma once
// Test support for the transport: a handler that records what reaches it, raw peers on loopback that
// write any bytes, and a server fixture on 127.0.0.1 with a port the system chose.

#include "core/objects/MessageHandler.h"
#include "game/GameNet.h"
#include "game/MPPayloads.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetHostSpace.h"
#include "net/transport/NetServer.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

// Records every message; admits or refuses connections offered with kxFilterConnection.
class RecordingHandler : public MessageHandler {
public:
    struct Received {
        NameId messageId;
        std::vector<std::uint8_t> payload;
        std::uint32_t flags;
    };

    WString GetClassName() const override { return u"RecordingHandler"; }
    NameId GetClassID() const override { return HashName("RecordingHandler"); }
    bool IsA(NameId classId) const override { return classId == GetClassID(); }
    bool HasHandler(NameId) const override { return true; }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        if (messageId == kxFilterConnectionName.id) {
            static_cast<FilterConnectionRecord*>(payload)->accept = accept ? 1 : 0;
            filtered.push_back(static_cast<FilterConnectionRecord*>(payload)->address);
            return 1;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        received.push_back({messageId, std::vector<std::uint8_t>(bytes, bytes + size), flags});
        if (onMessage) {
            onMessage(received.back());
        }
        return 1;
    }

    std::size_t Count(NameId messageId) const {
        std::size_t count = 0;
        for (const Received& r : received) {
            count += r.messageId == messageId ? 1 : 0;
        }
        return count;
    }

    bool accept = true;
    std::vector<WString> filtered;
    std::vector<Received> received;
    std::function<void(const Received&)> onMessage;
};

// A framed message as the wire carries it.
// A total length other than AS_FRAMED goes into the header in place of the true one.
inline constexpr std::uint32_t AS_FRAMED = 0xFFFFFFFFu;
inline std::string Frame(std::uint32_t target, NameId messageId, const void* payload, std::uint32_t size,
                         std::uint32_t totalLength = AS_FRAMED) {
    NetMessageHeader header{target, messageId, totalLength != AS_FRAMED ? totalLength : 12 + size};
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(static_cast<const char*>(payload), size);
    return bytes;
}
inline std::string FramePing(std::uint32_t target, std::uint8_t value = 7) {
    return Frame(target, kxPingMessageName.id, &value, 1);
}

// A blocking TCP or UDP socket of the test.
class RawPeer {
public:
    RawPeer() {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
    }
    ~RawPeer() {
        Close();
        winsock::WSACleanup();
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool ConnectTcp(std::uint16_t port) {
        s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
        winsock::sockaddr_in to = Loopback(port);
        return winsock::connect(s, reinterpret_cast<winsock::sockaddr*>(&to), sizeof to) == 0;
    }
    // A UDP socket bound to the address (127.0.0.1 or another loopback address).
    bool OpenUdp(const char* address = "127.0.0.1") {
        s = winsock::socket(winsock::AF_INET, winsock::SOCK_DGRAM, 0);
        winsock::sockaddr_in bound{};
        bound.sin_family = winsock::AF_INET;
        bound.sin_addr.s_addr = winsock::inet_addr(address);
        return winsock::bind(s, reinterpret_cast<winsock::sockaddr*>(&bound), sizeof bound) == 0;
    }
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int sent = winsock::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (sent <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool SendTo(const std::string& bytes, std::uint16_t port) {
        winsock::sockaddr_in to = Loopback(port);
        return winsock::sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0,
                               reinterpret_cast<winsock::sockaddr*>(&to),
                               sizeof to) == static_cast<int>(bytes.size());
    }
    // What arrives within the wait: bytes, or empty; `closed` tells a read of 0.
    std::string Read(int milliseconds, bool* closed = nullptr) {
        winsock::fd_set ready;
        winsock::FD_ZERO(&ready);
        winsock::FD_SET(s, &ready);
        winsock::timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
        if (winsock::select(0, &ready, nullptr, nullptr, &wait) != 1) {
            return {};
        }
        char buffer[65536];
        const int got = winsock::recv(s, buffer, sizeof buffer, 0);
        if (closed != nullptr) {
            *closed = got == 0 || got == winsock::SOCKET_ERROR;
        }
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    void Close() {
        if (s != winsock::INVALID_SOCKET) {
            winsock::closesocket(s);
            s = winsock::INVALID_SOCKET;
        }
    }
    static winsock::sockaddr_in Loopback(std::uint16_t port) {
        winsock::sockaddr_in address{};
        address.sin_family = winsock::AF_INET;
        address.sin_port = winsock::htons(port);
        address.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
        return address;
    }

    winsock::SOCKET s = winsock::INVALID_SOCKET;
};

// A listening server whose space's owner records everything.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { StartServer(true); }

    void StartServer(bool udp) {
        space.ownerHandler = &owner;
        space.AttachServer(&server);
        ASSERT_TRUE(server.Listen(u"0.0.0.0", 0, udp));
        port = server.ListenPort();
        ASSERT_NE(port, 0);
    }

    // Polls (with `seconds` each time) until the condition holds, at most about a second of real time.
    bool PollUntil(const std::function<bool()>& condition, float seconds = 0.01f, bool doIO = true) {
        for (int i = 0; i < 1000; ++i) {
            server.Poll(seconds, doIO);
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // A raw peer connected and accepted; returns its connection id (0 on failure).
    std::uint32_t Accept(RawPeer& peer) {
        const std::size_t before = server.connections.size();
        if (!peer.ConnectTcp(port) || !PollUntil([&] { return server.connections.size() > before; })) {
            return 0;
        }
        return server.connections.back().id;
    }
    void Admit(std::uint32_t connection, std::uint32_t target, NameId messageId) {
        server.GetConnection(connection).GetEntry(target).allowed.push_back(messageId);
    }

    RecordingHandler owner;
    NetServer server;
    NetHostSpace space; // made after the server, so it detaches from it first
    std::uint16_t port = 0;
};
