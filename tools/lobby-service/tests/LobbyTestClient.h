#pragma once
// A raw frame client of the lobby service for the tests and the benchmark: frames out, the reply
// stream split into its top-level elements.

#include "platform/winsock/WinSock.h"
#include "tools/lobby-service/LobbyFrame.h"

#include <chrono>
#include <deque>
#include <expat.h>
#include <poll.h>
#include <string>
#include <vector>

// The system's call, for the one option the socket layer does not take; its header's macros would hide
// that layer's names.
extern "C" int setsockopt(int fd, int level, int name, const void* value, unsigned length) noexcept;

namespace lobbytest {

// The value of "VAR NAME value" in a settings file.
inline std::string VarOf(const std::string& text, const std::string& name) {
    const std::string head = "VAR " + name + " ";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(at + head.size(), end - at - head.size());
}

inline constexpr int SYSTEM_SOL_SOCKET = 1;
inline constexpr int SYSTEM_SO_RCVBUF = 8;

class RawClient {
public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { Close(); }

    // `receiveBuffer` > 0 sets the socket's receive buffer (a reader that is slow to take its replies).
    bool Connect(std::uint16_t port, int receiveBuffer = 0);
    void Close();
    bool SendRaw(const std::string& bytes);
    bool Send(const std::string& xmlMessage) { return SendRaw(lobby::MakeFrame(xmlMessage)); }
    // Reads what has arrived within `ms`; false once the service has closed the connection.
    bool Pump(int ms);
    // The next message of that name, skipping others; false after `ms` or when the service closed.
    bool WaitFor(const std::string& name, lobby::Element* out = nullptr, int ms = 5000);
    // True once the service closed the connection, within `ms`.
    bool WaitClosed(int ms = 5000);
    // Messages read and not yet taken.
    std::deque<lobby::Element> messages;
    bool closed = false;
    winsock::SOCKET socket = winsock::INVALID_SOCKET;

private:
    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL OnEnd(void* data, const XML_Char* name);
    XML_Parser parser_ = nullptr;
    std::vector<lobby::Element> open_;
};

inline bool RawClient::Connect(std::uint16_t port, int receiveBuffer) {
    winsock::WSADATA data;
    winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
    socket = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    if (socket == winsock::INVALID_SOCKET) {
        return false;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(static_cast<int>(socket), SYSTEM_SOL_SOCKET, SYSTEM_SO_RCVBUF, &receiveBuffer,
                     sizeof receiveBuffer);
    }
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(port);
    to.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
    if (winsock::connect(socket, reinterpret_cast<winsock::sockaddr*>(&to), sizeof to) != 0) {
        return false;
    }
    int noDelay = 1;
    winsock::setsockopt(socket, winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                        reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    parser_ = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, OnStart, OnEnd);
    XML_Parse(parser_, "<Root>", 6, XML_FALSE);
    return true;
}

inline void RawClient::Close() {
    if (socket != winsock::INVALID_SOCKET) {
        winsock::closesocket(socket);
        socket = winsock::INVALID_SOCKET;
        winsock::WSACleanup();
    }
    if (parser_ != nullptr) {
        XML_ParserFree(parser_);
        parser_ = nullptr;
    }
}

inline bool RawClient::SendRaw(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const int n = winsock::send(socket, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool RawClient::Pump(int ms) {
    if (closed) {
        return false;
    }
    pollfd fd{static_cast<int>(socket), POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) {
        return true;
    }
    char buffer[65536];
    const int n = winsock::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    if (XML_Parse(parser_, buffer, n, XML_FALSE) != XML_STATUS_OK) {
        closed = true; // a reply stream that is no XML fails the test that reads it
        return false;
    }
    return true;
}

inline bool RawClient::WaitFor(const std::string& name, lobby::Element* out, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (!messages.empty()) {
            lobby::Element message = std::move(messages.front());
            messages.pop_front();
            if (message.name == name) {
                if (out != nullptr) {
                    *out = std::move(message);
                }
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= end || !Pump(20)) {
            return false;
        }
    }
}

inline bool RawClient::WaitClosed(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!closed && std::chrono::steady_clock::now() < end) {
        Pump(20);
    }
    return closed;
}

inline void XMLCALL RawClient::OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<RawClient*>(data);
    lobby::Element element;
    element.name = name;
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        element.attributes.emplace_back(attributes[i], attributes[i + 1]);
    }
    self->open_.push_back(std::move(element));
}

inline void XMLCALL RawClient::OnEnd(void* data, const XML_Char*) {
    auto* self = static_cast<RawClient*>(data);
    lobby::Element element = std::move(self->open_.back());
    self->open_.pop_back();
    if (self->open_.size() == 1) {
        self->messages.push_back(std::move(element)); // a child of the local Root
    } else if (self->open_.size() > 1) {
        self->open_.back().children.push_back(std::move(element));
    }
}

} // namespace lobbytest
