#pragma once
// Raw loopback sockets for the server tests: connect, send bytes as given, read the replies.

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace httpkit_test {

class RawClient {
public:
    // A failed connect does not throw; it is only kept for Connected(), which lets a test expect a
    // refusal.
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Without Nagle's delay, a small second send need not wait for the first to be
        // acknowledged.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed peer into an error return; the default SIGPIPE would end the test process.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }

    // Half-close: the server sees the end of input while its replies can still be read here.
    void EndSending() { ::shutdown(fd_, SHUT_WR); }

    // Everything until the server closes, or until `limitMs` passes.
    std::string ReadAll(int limitMs = 5000) {
        std::string all;
        ReadUntil([](const std::string&) { return false; }, all, limitMs);
        return all;
    }

    // Reads until `done(all)` holds, the server closes or `limitMs` passes; true when the server closed.
    template <typename Done>
    bool ReadUntil(Done done, std::string& all, int limitMs = 5000) {
        // One deadline covers the whole call, so a peer that trickles bytes cannot extend it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        char buffer[65536];
        while (!done(all)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) {
                return false;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
            // A receive error, such as a reset, counts as closed just as the orderly end (0) does.
            if (n <= 0) {
                return true;
            }
            all.append(buffer, std::size_t(n));
        }
        return false;
    }

    void Close() {
        // The -1 mark makes a second Close do nothing, as when the destructor follows an explicit
        // one.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Waits (in steps of a millisecond, at most two seconds) until `condition` holds.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        // The clock is looked at only after the condition failed, so the condition gets one more
        // try after the last sleep.
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace httpkit_test
