#pragma once
// Test support: a scripted loopback peer (one listening socket, one accepted connection) that plays the
// service's side byte for byte, a wait loop that runs a connection's frame updates, and a file reader.

#include "platform/winsock/WinSock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace voxtest {

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `step` until `done` holds or `ms` have passed; true when `done` held.
inline bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LoopbackPeer {
public:
    LoopbackPeer() {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
        listener = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
        winsock::sockaddr_in at{};
        at.sin_family = winsock::AF_INET;
        at.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
        winsock::bind(listener, reinterpret_cast<winsock::sockaddr*>(&at), sizeof at);
        winsock::listen(listener, 4);
        int length = sizeof at;
        winsock::getsockname(listener, reinterpret_cast<winsock::sockaddr*>(&at), &length);
        port = winsock::ntohs(at.sin_port);
    }
    ~LoopbackPeer() {
        CloseClient();
        winsock::closesocket(listener);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // Takes the connection the client made (its connect has returned, so it waits in the backlog).
    bool Accept() {
        peer = winsock::accept(listener, nullptr, nullptr);
        if (peer == winsock::INVALID_SOCKET) {
            return false;
        }
        winsock::u_long nonBlocking = 1;
        winsock::ioctlsocket(peer, winsock::FIONBIO, &nonBlocking);
        return true;
    }
    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = winsock::send(peer, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // Appends what has arrived to `received`.
    void Read() {
        char buffer[65536];
        int n;
        while ((n = winsock::recv(peer, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void CloseClient() {
        if (peer != winsock::INVALID_SOCKET) {
            winsock::closesocket(peer);
            peer = winsock::INVALID_SOCKET;
        }
    }

    std::uint16_t port = 0;
    std::string received;
    winsock::SOCKET listener = winsock::INVALID_SOCKET;
    winsock::SOCKET peer = winsock::INVALID_SOCKET;
};

} // namespace voxtest
