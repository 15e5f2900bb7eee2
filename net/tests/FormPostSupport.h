/*
 * Lets a test drive a real post over loopback and look at both ends of it. Building the server
 * binds a port the system picks and starts a worker thread; the test copies that port into the
 * client, posts, then polls Receive until the connection ends. Replies gather in the client in
 * order of arrival while the worker fills request, so request is to be read only after that wait.
 */
#pragma once
// Test support for the form-post client: a client that records its replies and can be fed bytes as
// if read, and a one-connection TCP server on 127.0.0.1 that captures the request and answers with
// given pieces.

#include "net/session/FormPostClient.h"
#include "platform/winsock/WinSock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class RecordingPostClient : public FormPostClient {
public:
    void OnReply(const std::string& code, const std::string& data) override {
        replies.emplace_back(code, data);
    }
    std::vector<std::pair<std::string, std::string>> replies;
};

// Accepts one connection, reads the request (headers and Content-Length body), sends each piece,
// then closes.
class OneShotServer {
public:
    explicit OneShotServer(std::vector<std::string> replyPieces) : pieces(std::move(replyPieces)) {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
        listener = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
        winsock::sockaddr_in bound{};
        bound.sin_family = winsock::AF_INET;
        bound.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
        winsock::bind(listener, reinterpret_cast<winsock::sockaddr*>(&bound), sizeof bound);
        winsock::listen(listener, 4);
        int length = sizeof bound;
        winsock::getsockname(listener, reinterpret_cast<winsock::sockaddr*>(&bound), &length);
        port = winsock::ntohs(bound.sin_port);
        // Started last, as the worker uses listener at once; a client that connects before accept
        // runs waits in the listen queue.
        worker = std::thread([this] { Serve(); });
    }
    // The listener goes before the join, since a worker still waiting in accept for a client that
    // never came would keep join from returning.
    ~OneShotServer() {
        winsock::shutdown(listener, 2);
        winsock::closesocket(listener);
        worker.join();
        winsock::WSACleanup();
    }
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;

    std::uint16_t port = 0;
    std::string request; // valid once done
    std::atomic<bool> done{false};

private:
    void Serve() {
        const winsock::SOCKET s = winsock::accept(listener, nullptr, nullptr);
        if (s == winsock::INVALID_SOCKET) {
            done = true;
            return;
        }
        char chunk[4096];
        for (;;) {
            const std::size_t headerEnd = request.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::size_t at = request.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the "\r" after the
                // digits. Without that header the body counts as empty.
                const std::size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                if (request.size() >= headerEnd + 4 + body) {
                    break;
                }
            }
            const int got = winsock::recv(s, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            request.append(chunk, static_cast<std::size_t>(got));
        }
        for (const std::string& piece : pieces) {
            std::size_t sent = 0;
            while (sent < piece.size()) {
                const int n = winsock::send(s, piece.data() + sent, static_cast<int>(piece.size() - sent), 0);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            // The pause makes it likely, not certain, that the pieces reach the client as separate
            // reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        winsock::shutdown(s, 2);
        winsock::closesocket(s);
        done = true;
    }

    std::vector<std::string> pieces;
    winsock::SOCKET listener = winsock::INVALID_SOCKET;
    std::thread worker;
};

// Receives until the server closed the connection or the client gave up; false after two seconds.
inline bool ReceiveUntilClosed(FormPostClient& client) {
    // At least 1 ms a round makes 2000 rounds two seconds or more. True also covers a client that
    // gave up, so callers check replies or socket as well.
    for (int round = 0; round < 2000; ++round) {
        if (client.Receive() == 0 || client.socket == winsock::INVALID_SOCKET) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
