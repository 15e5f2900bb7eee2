/*
 * Checks the ICMP echo code from the pure helpers up to real sockets. The checksum and the reply
 * matcher are fed fixed bytes, so those cases run anywhere. The socket cases share a fixture that
 * first tries to open an ICMP socket and skips the case where the system refuses one. Failures are
 * read from the Windows last-error value, and results are filled with marker values beforehand, so
 * that a failing call can be seen to leave them alone.
 */
#include "net/IcmpEcho.h"

#include "platform/win32/Files.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(IcmpEcho, ChecksumTable) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint16_t sum; // as it lies in memory
    };
    // Words are read low byte first. For 01 02 03 the sum is 0x0201 + 0x0003 = 0x0204, and its
    // complement is 0xFDFB. In the first row the sum is 0x1F2DC, the carry folds back to 0xF2DD,
    // and the complement is 0x0D22.
    const Case cases[] = {
        {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x0D22}, // the RFC's example: 22 0D on the wire
        {{0x01, 0x02, 0x03}, 0xFDFB},                               // odd: the last byte is the low byte
        {{0xFF, 0xFF}, 0x0000},                                     // sums to 0xFFFF
        {{0x00, 0xFF, 0xFF, 0x00}, 0x0000},
        {{}, 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IcmpChecksum(c.bytes.data(), c.bytes.size()), c.sum);
    }
    // A buffer holding its own checksum sums to 0.
    std::vector<std::uint8_t> request = {8, 0, 0, 0, 0x12, 0x34, 0, 0, 'E', 'E', 'E'};
    // The checksum field, bytes 2 and 3, must still be zero here, because the sum covers it too.
    const std::uint16_t sum = IcmpChecksum(request.data(), request.size());
    std::memcpy(&request[2], &sum, sizeof sum);
    EXPECT_EQ(IcmpChecksum(request.data(), request.size()), 0);
}

TEST(IcmpEcho, DataSizeOutsideItsRangeHasNoBuffer) {
    IcmpEchoResult result{1, 2};
    for (const unsigned size : {0u, 7u, 1025u}) {
        // Cleared on each pass, so the 10055 (no buffer space) below must come from this call and
        // not from the size before it.
        win32::SetLastError(0);
        EXPECT_EQ(IcmpEcho(u"127.0.0.1", result, 10, 200, size), 0);
        EXPECT_EQ(win32::GetLastError(), 10055u);
    }
    EXPECT_EQ(result.address, 1u);
    EXPECT_EQ(result.roundTrip, 2u);
}

TEST(IcmpEcho, RepliesAreReadAsRawDatagrams) {
    // 0x45 is an IPv4 header of five 32-bit words, so the ICMP part starts at byte 20: type at 20,
    // identifier at 24. 20 + 8 bytes make 28, hence 27 is too short.
    std::uint8_t reply[28] = {0x45};
    const std::uint16_t id = 0x1234;
    std::memcpy(reply + 24, &id, 2);
    EXPECT_TRUE(IcmpIsEchoReply(reply, sizeof reply, id));
    EXPECT_FALSE(IcmpIsEchoReply(reply, sizeof reply, id + 1));
    EXPECT_FALSE(IcmpIsEchoReply(reply, 27, id));
    // Type 8 is an echo request; type 0 is the reply.
    reply[20] = 8;
    EXPECT_FALSE(IcmpIsEchoReply(reply, sizeof reply, id));
    reply[20] = 0;
    reply[0] = 0x4F; // a 60-byte header the datagram does not hold
    EXPECT_FALSE(IcmpIsEchoReply(reply, sizeof reply, id));
}

class IcmpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
        s = winsock::socket(winsock::AF_INET, winsock::SOCK_RAW, winsock::IPPROTO_ICMP);
        if (s == winsock::INVALID_SOCKET) {
            GTEST_SKIP() << "no ICMP socket here (neither raw nor ping sockets are allowed): error "
                         << winsock::WSAGetLastError();
        }
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is no socket to close, but the
        // WSAStartup still needs its WSACleanup.
        if (s != winsock::INVALID_SOCKET) {
            winsock::closesocket(s);
        }
        winsock::WSACleanup();
    }
    static winsock::sockaddr_in To(const char* address) {
        winsock::sockaddr_in to{};
        to.sin_family = winsock::AF_INET;
        to.sin_addr.s_addr = winsock::inet_addr(address);
        return to;
    }

    winsock::SOCKET s = winsock::INVALID_SOCKET;
};

TEST_F(IcmpSocketTest, EchoToLoopback) {
    IcmpEchoResult result{};
    ASSERT_EQ(IcmpEcho(u"127.0.0.1", result, 10, 1000, 32), 1) << win32::GetLastError();
    EXPECT_EQ(result.address, winsock::inet_addr("127.0.0.1"));
    EXPECT_LT(result.roundTrip, 1000u);
    ASSERT_EQ(IcmpEcho(u"localhost", result, 10, 1000, 8), 1) << win32::GetLastError();
}

TEST_F(IcmpSocketTest, AForeignEchoJustBeforeIsUnexpected) {
    // Another identifier's request, sent on the same socket just before this process's own.
    std::uint8_t foreign[16] = {8, 0, 0, 0};
    // XOR with a nonzero constant gives an identifier that differs from this process's own,
    // whatever that is.
    const std::uint16_t other = static_cast<std::uint16_t>(IcmpIdentifier() ^ 0x5A5A);
    std::memcpy(foreign + 4, &other, 2);
    foreign[6] = 1;
    const std::uint16_t sum = IcmpChecksum(foreign, sizeof foreign);
    std::memcpy(foreign + 2, &sum, 2);
    const winsock::sockaddr_in to = To("127.0.0.1");
    ASSERT_EQ(winsock::sendto(s, reinterpret_cast<const char*>(foreign), sizeof foreign, 0,
                              reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to),
              static_cast<int>(sizeof foreign));
    // Its reply is in before the request below leaves.
    winsock::fd_set ready;
    winsock::FD_ZERO(&ready);
    winsock::FD_SET(s, &ready);
    winsock::timeval wait{1, 0};
    ASSERT_EQ(winsock::select(0, &ready, nullptr, nullptr, &wait), 1);
    IcmpEchoResult result{5, 6};
    // The foreign reply is already queued on the socket, so it is the first datagram read. It ends
    // the call with error 59 instead of being passed over until the own reply comes.
    EXPECT_EQ(IcmpEchoOn(s, to, result, 1000, 32), 0);
    EXPECT_EQ(win32::GetLastError(), 59u);
    EXPECT_EQ(result.address, 5u);
}

TEST_F(IcmpSocketTest, NoReplyTimesOut) {
    IcmpEchoResult result{};
    const auto start = std::chrono::steady_clock::now();
    const int done = IcmpEcho(u"198.51.100.1", result, 10, 200, 32);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(done, 0);
    const win32::DWORD error = win32::GetLastError();
    if (error == 10060u) {
        // Slightly under the 200 ms asked for, to allow for timer granularity.
        EXPECT_GE(seconds, 0.19);
        EXPECT_LT(seconds, 0.5);
    } else if (error == 59u) {
        // A network that answers with "unreachable": not an echo reply.
        EXPECT_LT(seconds, 0.2);
    } else {
        // No route: the send's own error, at once.
        EXPECT_TRUE(error == 10051u || error == 10065u) << error;
        EXPECT_LT(seconds, 0.2);
    }
}

} // namespace
