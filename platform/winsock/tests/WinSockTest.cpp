/*
 * Runs the socket layer against the real system, mostly over loopback, with one thread playing
 * both ends. The plain tests start and stop the layer themselves, since some of them check the
 * start count or its effects. The fixture tests get one start before their body and one cleanup
 * after it. Their sockets are recorded as Open or Accept makes them and closed at the end, so a
 * test that closes one early must also call Forget. Listening ports come from a bind to port 0 and
 * are read back, so no fixed port has to be free.
 */
#include "platform/winsock/WinSock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

// Inside the namespace its names win over the C library's fd_set, timeval and u_long.
namespace winsock {
namespace {

class WinSockTest : public ::testing::Test {
protected:
    // A failed start is fatal here, so the test body is not run; TearDown still is.
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    // Sockets are closed while the layer is still started. A handle the test closed itself must be
    // off the list by now, or it would be closed twice, and its value may then belong to a newer
    // socket.
    void TearDown() override {
        for (SOCKET s : opened) {
            closesocket(s);
        }
        WSACleanup();
    }

    // Protocol 0 lets the system pick the usual one for the type. The check is an EXPECT because
    // ASSERT returns without a value and cannot be used in a function that returns one.
    SOCKET Open(int type) {
        const SOCKET s = socket(AF_INET, type, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        opened.push_back(s);
        return s;
    }
    // Takes the handle off the list without closing it. Erasing invalidates the iterator, so the
    // loop is left at once; a handle not on the list changes nothing.
    void Forget(SOCKET s) {
        for (auto it = opened.begin(); it != opened.end(); ++it) {
            if (*it == s) {
                opened.erase(it);
                return;
            }
        }
    }
    // Takes the port in host order. Port 0 in a bind asks the system for a free one.
    static sockaddr_in Loopback(u_short port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    // A listener on 127.0.0.1 and a free port; returns its port.
    static u_short Listen(SOCKET s, int backlog = SOMAXCONN) {
        sockaddr_in address = Loopback(0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(s, backlog), 0);
        // The system's choice is known only after the bind, so the port is read back from the
        // socket.
        return LocalPort(s);
    }
    static u_short LocalPort(SOCKET s) {
        sockaddr_in address{};
        // Goes in as the room in the address record and comes back as the length used, so it must
        // be set before the call.
        int length = sizeof(address);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return ntohs(address.sin_port);
    }
    // Hands back the bare result, since several callers expect a refusal, a time-out or a connect
    // still under way.
    static int Connect(SOCKET s, u_short port) {
        sockaddr_in address = Loopback(port);
        return connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    static void Blocking(SOCKET s, bool blocking) {
        // FIONBIO takes the opposite sense: 1 turns blocking off.
        u_long value = blocking ? 0 : 1;
        EXPECT_EQ(ioctlsocket(s, FIONBIO, &value), 0);
    }
    // Accepts the next connection, waiting for it at most a second.
    SOCKET Accept(SOCKET listener) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval wait{1, 0};
        // With one socket in the set, a waiting connection gives 1 and a time-out gives 0.
        EXPECT_EQ(select(0, &ready, nullptr, nullptr, &wait), 1);
        const SOCKET s = accept(listener, nullptr, nullptr);
        EXPECT_NE(s, INVALID_SOCKET);
        opened.push_back(s);
        return s;
    }

    std::vector<SOCKET> opened;
};

using Clock = std::chrono::steady_clock;
// The steady clock does not jump when the system time is set, so the time-out bounds hold.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Several errno values share a code: a broken pipe reads as a reset, lack of memory as lack of
// buffers, and a connect in progress as would-block. EBADF gives WSAENOTSOCK, not WSAEBADF, and 0
// stays 0.
TEST(WinSock, ErrnoValuesMapToTheirCodes) {
    const struct {
        int error;
        int code;
    } table[] = {
        {EAGAIN, WSAEWOULDBLOCK},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {EADDRINUSE, WSAEADDRINUSE},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ENOBUFS, WSAENOBUFS},
        {ENOMEM, WSAENOBUFS},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ENOTSOCK, WSAENOTSOCK},
        {EBADF, WSAENOTSOCK},
        {EMSGSIZE, WSAEMSGSIZE},
        {ENETUNREACH, WSAENETUNREACH},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOTCONN, WSAENOTCONN},
        {EACCES, WSAEACCES},
        {EINVAL, WSAEINVAL},
        {0, 0},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ErrorFromErrno(row.error), row.code) << "errno " << row.error;
    }
    // The table compares constants by name and would pass with wrong numbers, so the numbers
    // themselves are pinned here.
    EXPECT_EQ(WSAEWOULDBLOCK, 10035);
    EXPECT_EQ(WSAEADDRINUSE, 10048);
    EXPECT_EQ(WSAECONNRESET, 10054);
    EXPECT_EQ(WSAENOBUFS, 10055);
    EXPECT_EQ(WSAETIMEDOUT, 10060);
    EXPECT_EQ(WSAECONNREFUSED, 10061);
}

TEST(WinSock, StartupLiftsTheDescriptorLimit) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    // A soft limit already below the hard one needs no lowering. Only the soft limit is changed,
    // because an unprivileged process could not raise a lowered hard limit again.
    if (limit.rlim_cur == limit.rlim_max && limit.rlim_cur > 256) {
        limit.rlim_cur = 256; // lowered for the test, so that start-up has something to lift
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    WSADATA again;
    // A second start must also succeed with the limit already lifted; the two cleanups at the end
    // balance both starts.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &again), 0);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    EXPECT_EQ(limit.rlim_max, before.rlim_max);
    WSACleanup();
    WSACleanup();
}

// The count runs: 3.0 is refused and not counted, 2.2 makes it 1, 1.1 makes it 2, and the first
// cleanup leaves 1, so a socket can still be made. The second leaves 0, after which both socket
// and WSACleanup fail. This needs a count of 0 on entry, so every other test must balance its
// starts.
TEST(WinSock, VersionsAndCounting) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinSock, DottedAndNames) {
    // Expected addresses go through htonl, so they hold on either byte order.
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001u));
    EXPECT_EQ(inet_addr("10.1.2.3"), htonl(0x0A010203u));
    EXPECT_EQ(inet_addr("game.example"), INADDR_NONE);
    // The last part, 400, does not fit in a byte.
    EXPECT_EQ(inet_addr("1.2.3.400"), INADDR_NONE);
    EXPECT_EQ(inet_addr(""), INADDR_NONE);
    // Only a single blank means INADDR_ANY; an empty text or two blanks are errors.
    EXPECT_EQ(inet_addr(" "), INADDR_ANY);
    EXPECT_EQ(inet_addr("  "), INADDR_NONE);
    // This expected value is that of a little-endian machine; the round trip below holds on any.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohl(htonl(0x01020304u)), 0x01020304u);

    // The conversions above work without a started layer; the name lookups below need one.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    hostent* host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    u_long address = 0;
    // The list holds char pointers, so the four bytes are copied out rather than read through a
    // cast.
    std::memcpy(&address, host->h_addr_list[0], 4);
    // Only the top byte is compared, so any address of the loopback network passes.
    EXPECT_EQ(ntohl(address) >> 24, 127u);
    // The invalid top-level domain is reserved and never resolves. The record behind host must not
    // be used after this call.
    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    WSACleanup();
}

TEST_F(WinSockTest, StreamTraffic) {
    const SOCKET listener = Open(SOCK_STREAM);
    const u_short port = Listen(listener);
    const SOCKET client = Open(SOCK_STREAM);
    // The blocking connect returns before accept is called, because the system completes the
    // connection in the listener's queue.
    ASSERT_EQ(Connect(client, port), 0);
    const SOCKET server = Accept(listener);
    const int on = 1;
    EXPECT_EQ(setsockopt(server, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)),
              0);
    // An unknown level and option must be refused with a code, not silently accepted.
    EXPECT_EQ(setsockopt(server, 99, 99, reinterpret_cast<const char*>(&on), sizeof(on)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    EXPECT_EQ(send(client, "hello", 5, 0), 5);
    // Zeroed so that the five bytes received are followed by a terminator for the string
    // comparison.
    char buffer[16] = {};
    EXPECT_EQ(recv(server, buffer, sizeof(buffer), 0), 5);
    EXPECT_STREQ(buffer, "hello");
    // Would-block on an empty non-blocking socket.
    Blocking(server, false);
    EXPECT_EQ(recv(server, buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // A peer that shuts down reads as 0 bytes.
    EXPECT_EQ(shutdown(client, SD_BOTH), 0);
    // The server socket is now non-blocking, so the test waits for the shutdown to arrive; the end
    // of a stream counts as readable.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(server, &ready);
    timeval wait{1, 0};
    EXPECT_EQ(select(0, &ready, nullptr, nullptr, &wait), 1);
    EXPECT_EQ(recv(server, buffer, sizeof(buffer), 0), 0);
}

TEST_F(WinSockTest, NonBlockingAcceptAndConnectWouldBlock) {
    const SOCKET listener = Open(SOCK_STREAM);
    const u_short port = Listen(listener);
    Blocking(listener, false);
    EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    const SOCKET client = Open(SOCK_STREAM);
    Blocking(client, false);
    // A loopback connect may finish at once or still be under way, so success and would-block are
    // both accepted.
    const int result = Connect(client, port);
    if (result == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(client, &writable);
    timeval wait{1, 0};
    // Writable means the connect has succeeded; a failed one would be reported in the except set,
    // which is not passed here.
    EXPECT_EQ(select(0, nullptr, &writable, nullptr, &wait), 1);
    EXPECT_TRUE(FD_ISSET(client, &writable));
}

TEST_F(WinSockTest, SendToAClosedPeerResetsWithoutASignal) {
    const SOCKET listener = Open(SOCK_STREAM);
    const u_short port = Listen(listener);
    const SOCKET client = Open(SOCK_STREAM);
    ASSERT_EQ(Connect(client, port), 0);
    const SOCKET server = Accept(listener);
    closesocket(server);
    Forget(server);
    int result = 0;
    // The first send can succeed, since the bytes only enter the local buffer and the reset comes
    // back later. One byte each millisecond, at most 200 times, gives it time to arrive. An
    // unsuppressed SIGPIPE would end the whole test program.
    for (int i = 0; i < 200 && result != SOCKET_ERROR; ++i) {
        result = send(client, "x", 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST_F(WinSockTest, ListenAgainAfterACloseButNotBesideAListener) {
    const SOCKET first = Open(SOCK_STREAM);
    const u_short port = Listen(first);
    // A connection leaves the port in use on the accepted side after the close.
    const SOCKET client = Open(SOCK_STREAM);
    ASSERT_EQ(Connect(client, port), 0);
    const SOCKET server = Accept(first);
    closesocket(server);
    Forget(server);

    const SOCKET second = Open(SOCK_STREAM);
    sockaddr_in address = Loopback(port);
    // The clash may show at the bind or only at the listen. The short circuit keeps the error of
    // whichever call failed.
    const bool bound = bind(second, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    EXPECT_FALSE(bound && listen(second, SOMAXCONN) == 0);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

    closesocket(first);
    Forget(first);
    // Same port again, now without a listener but with the old connection still on it; this works
    // only if the layer reuses the address.
    const SOCKET third = Open(SOCK_STREAM);
    EXPECT_EQ(bind(third, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(third, SOMAXCONN), 0);
}

TEST_F(WinSockTest, ConnectRefused) {
    // Binding, reading the port and closing without listening yields a port where nothing answers.
    const SOCKET probe = Open(SOCK_STREAM);
    sockaddr_in address = Loopback(0);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const u_short port = LocalPort(probe);
    closesocket(probe);
    Forget(probe);
    const SOCKET client = Open(SOCK_STREAM);
    EXPECT_EQ(Connect(client, port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST_F(WinSockTest, BlockingConnectGivesUpAtItsTimeout) {
    // A listener whose queue is full drops the next connection request.
    const SOCKET listener = Open(SOCK_STREAM);
    const u_short port = Listen(listener, 0);
    for (int i = 0; i < 2; ++i) {
        const SOCKET filler = Open(SOCK_STREAM);
        // Non-blocking, so that filling the queue does not itself wait; the connect results do not
        // matter.
        Blocking(filler, false);
        Connect(filler, port);
    }
    // Gives the fillers time to take their places before the measured connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const SOCKET client = Open(SOCK_STREAM);
    ASSERT_EQ(SetConnectTimeout(client, 300), 0);
    const auto start = Clock::now();
    EXPECT_EQ(Connect(client, port), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    const double seconds = SecondsSince(start);
    // Bounds around the 300 ms set above: the lower one catches giving up early, the upper one a
    // time-out that was ignored.
    EXPECT_GE(seconds, 0.25);
    EXPECT_LT(seconds, 0.5);
}

TEST_F(WinSockTest, UnreachableAddressFailsWithinItsTimeout) {
    const SOCKET client = Open(SOCK_STREAM);
    ASSERT_EQ(SetConnectTimeout(client, 300), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5600);
    // From a block reserved for documentation, where normally no host answers.
    address.sin_addr.s_addr = inet_addr("198.51.100.1");
    const auto start = Clock::now();
    const int result = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const double seconds = SecondsSince(start);
    // Checked before the skip, so even a connect that succeeds must return in time.
    EXPECT_LT(seconds, 0.5);
    if (result == 0) {
        GTEST_SKIP() << "this machine's network accepts connections to 198.51.100.1";
    }
    const int error = WSAGetLastError();
    // A network without a route reports that at once; one that drops the request runs into the
    // time-out.
    EXPECT_TRUE(error == WSAETIMEDOUT || error == WSAENETUNREACH || error == WSAEHOSTUNREACH) << error;
}

TEST_F(WinSockTest, Datagrams) {
    const SOCKET receiver = Open(SOCK_DGRAM);
    sockaddr_in address = Loopback(0);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const u_short port = LocalPort(receiver);
    Blocking(receiver, false);
    // Eight bytes hold the 4-byte datagram whole and cut the 10-byte one.
    char buffer[8];
    EXPECT_EQ(recvfrom(receiver, buffer, sizeof(buffer), 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    const SOCKET sender = Open(SOCK_DGRAM);
    const int on = 1;
    EXPECT_EQ(setsockopt(sender, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on)),
              0);
    sockaddr_in to = Loopback(port);
    EXPECT_EQ(sendto(sender, "1234", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 4);
    EXPECT_EQ(sendto(sender, "0123456789", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 10);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(receiver, &ready);
    timeval wait{1, 0};
    ASSERT_EQ(select(0, &ready, nullptr, nullptr, &wait), 1);
    sockaddr_in from{};
    int fromLength = sizeof(from);
    // Gives 4 although 14 bytes were sent in all: each receive takes one datagram.
    EXPECT_EQ(recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
              4);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // The sender was never bound; its first sendto gave it a port, which must match the one the
    // receiver sees.
    EXPECT_EQ(ntohs(from.sin_port), LocalPort(sender));
    // A datagram longer than the buffer is cut and reported.
    EXPECT_EQ(recvfrom(receiver, buffer, sizeof(buffer), 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    // The error still leaves the first eight bytes in the buffer. The length is given because
    // there is no terminator.
    EXPECT_EQ(std::string(buffer, 8), "01234567");
}

TEST_F(WinSockTest, SelectTimesOutAndChecksItsSets) {
    const SOCKET s = Open(SOCK_DGRAM);
    sockaddr_in address = Loopback(0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    // Adding the same socket again must not count it twice.
    FD_SET(s, &ready);
    EXPECT_EQ(ready.fd_count, 1u);
    timeval wait{0, 50000};
    const auto start = Clock::now();
    EXPECT_EQ(select(0, &ready, nullptr, nullptr, &wait), 0);
    // Slightly under the 50 ms asked for, to leave room for timer rounding.
    EXPECT_GE(SecondsSince(start), 0.045);
    // The time-out emptied the set, so a caller that waits again must fill it first.
    EXPECT_FALSE(FD_ISSET(s, &ready));
    // Without any set the call is an error, not a plain sleep as with the BSD select.
    EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &wait), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    FD_SET(s, &ready);
    FD_CLR(s, &ready);
    EXPECT_EQ(ready.fd_count, 0u);
}

} // namespace
} // namespace winsock
