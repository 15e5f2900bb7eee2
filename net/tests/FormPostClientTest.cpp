// The form-post client: segments, escapes, the request bytes and the reads over a real socket.
#include "core/Format.h"
#include "core/tests/LogCapture.h"
#include "net/tests/FormPostSupport.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using Replies = std::vector<std::pair<std::string, std::string>>;

// ConsumeRead keeps an unfinished segment between calls, so "<TS_OK Ann Car 1" followed by "00>"
// yields one reply with the data "Ann Car 100". Only the first space splits code from data; later
// ones stay in the data.
TEST(FormPostClientTest, SegmentsAreCutAndParsedAsTheyArrive) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Replies expected;
    };
    const Case cases[] = {
        {"a code alone", {"<GH_OK>"}, {{"GH_OK", ""}}},
        {"an escaped dollar", {"<UH_OK A$24B>"}, {{"UH_OK", "A$B"}}},
        {"two in one read", {"<CH_OK 5><DH_OK>"}, {{"CH_OK", "5"}, {"DH_OK", ""}}},
        {"the end in a later read", {"<TS_OK Ann Car 1", "00>"}, {{"TS_OK", "Ann Car 100"}}},
        {"text before the segment", {"HTTP/1.1 200 OK\r\n\r\nnoise<AS_OK>"}, {{"AS_OK", ""}}},
        {"nothing whole", {"<LS_OK open"}, {}},
        {"data ends at $Z", {"<UH_OK ab$Zcd>"}, {{"UH_OK", "ab"}}},
        {"a final $4 stands", {"<UH_OK ab$4>"}, {{"UH_OK", "ab$4"}}},
    };
    for (const Case& c : cases) {
        // A new client for each case, because the tail kept from "<LS_OK open" would otherwise run
        // into the next case's bytes.
        RecordingPostClient client;
        for (const std::string& read : c.reads) {
            client.ConsumeRead(read.data(), read.size());
        }
        EXPECT_EQ(client.replies, c.expected) << c.name;
    }
}

TEST(FormPostClientTest, EveryByteEscapesAndComesBack) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    const std::string escaped = EscapeBytes(all.data(), all.size());
    for (const char c : escaped) {
        // Works whether char is signed or not: an unescaped 0x80 would be negative and fail the
        // lower bound, or 128 and fail the upper.
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
    }
    EXPECT_NE(escaped.find("$24"), std::string::npos);
    // The 28 bytes from 0x20 to 0x3B come before '<': 27 stand as themselves and "$" becomes
    // "$24", so the position is 96 + 27 + 3 = 126. This also needs '<' itself to pass unescaped.
    EXPECT_EQ(escaped.find('<'), 32u * 3 + 27 + 3); // 0x00-0x1F and "$" take three characters each
    EXPECT_EQ(UnescapeBytes(escaped.data(), escaped.size()), all);
    // The lowest byte is the first part of the address: 0x7F gives 127, then come 0, 0 and 1.
    EXPECT_EQ(IpToText(0x0100007Fu), u"127.0.0.1");
}

TEST(FormPostClientTest, APostSendsTheGoldenBytesOnAFreshConnection) {
    OneShotServer server({"<GH_OK>"});
    RecordingPostClient client;
    client.host = u"127.0.0.1";
    client.port = server.port;
    client.gameId = 102;
    client.GetHosts();
    // The worker thread closes only after it has taken the whole request, so request is compared
    // after this wait.
    ASSERT_TRUE(ReceiveUntilClosed(client));
    const std::string expected =
        "POST /Game_GetHosts.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 10\r\n\r\nGameID=102";
    EXPECT_EQ(server.request, expected);
    EXPECT_EQ(client.replies, (Replies{{"GH_OK", ""}}));
    // Content-Length counts the bytes sent.
    EXPECT_NE(client.BuildRequest(u"/p", "\xC3\xBC").find("Content-Length: 2\r\n"), std::string::npos);
}

// A listener on 127.0.0.1 that never accepts, its queue filled: further connects get no answer.
class SilentListener {
public:
    SilentListener() {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
        listener = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind lets the system pick a free one; getsockname then
        // writes the real port back into bound, which the fillers connect to.
        winsock::sockaddr_in bound{};
        bound.sin_family = winsock::AF_INET;
        bound.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
        winsock::bind(listener, reinterpret_cast<winsock::sockaddr*>(&bound), sizeof bound);
        winsock::listen(listener, 0);
        int length = sizeof bound;
        winsock::getsockname(listener, reinterpret_cast<winsock::sockaddr*>(&bound), &length);
        port = winsock::ntohs(bound.sin_port);
        for (winsock::SOCKET& filler : fillers) {
            filler = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
            winsock::u_long on = 1;
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the constructor.
            winsock::ioctlsocket(filler, winsock::FIONBIO, &on);
            winsock::connect(filler, reinterpret_cast<winsock::sockaddr*>(&bound), sizeof bound);
        }
        // Gives the connects time to take their places in the queue before a test connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~SilentListener() {
        for (winsock::SOCKET filler : fillers) {
            winsock::closesocket(filler);
        }
        winsock::closesocket(listener);
        winsock::WSACleanup();
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port = 0;

private:
    winsock::SOCKET listener = winsock::INVALID_SOCKET;
    winsock::SOCKET fillers[4] = {};
};

TEST(FormPostClientTest, ASilentAddressIsGivenUpWithoutHoldingTheFrame) {
    SilentListener silent;
    LogCapture log;
    RecordingPostClient client;
    client.host = u"127.0.0.1";
    client.port = silent.port;
    client.connectGiveUp = 0.2f;
    // Taken before Post, so that waited covers the whole give-up time and can be held against the
    // 200 ms.
    const auto start = std::chrono::steady_clock::now();
    client.Post(u"/Game_GetHosts.php", "GameID=1");
    auto longest = std::chrono::steady_clock::now() - start;
    int frames = 0;
    while (client.socket != winsock::INVALID_SOCKET &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        const auto before = std::chrono::steady_clock::now();
        // The call that gives up must return -1 as well, since the socket is checked only before
        // each call.
        EXPECT_EQ(client.Receive(), -1);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(client.socket, winsock::INVALID_SOCKET);
    EXPECT_LT(longest, std::chrono::milliseconds(50));
    // With 5 ms sleeps about 40 rounds fit into 0.2 s; asking for more than 10 leaves room for a
    // coarse system timer.
    EXPECT_GT(frames, 10); // the frames went on meanwhile
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_TRUE(
        log.Contains(FormatW(u"Giving up connecting to 127.0.0.1:%d", static_cast<int>(silent.port))));
}

TEST(FormPostClientTest, AFullBufferWithoutAnEndIsDroppedAndClosed) {
    LogCapture log;
    // The ">" lies past BUFFER_SIZE bytes, so the buffer fills while the segment is still open.
    OneShotServer server({"<" + std::string(FormPostClient::BUFFER_SIZE + 10, 'x') + ">"});
    RecordingPostClient client;
    client.host = u"127.0.0.1";
    client.port = server.port;
    client.DestroyHost();
    ASSERT_TRUE(ReceiveUntilClosed(client));
    EXPECT_EQ(client.socket, winsock::INVALID_SOCKET);
    EXPECT_TRUE(client.replies.empty());
    EXPECT_TRUE(log.Contains("Dropping a reply of 262144 bytes"));
}

TEST(FormPostClientTest, TenThousandSegmentsAreLoggedOnce) {
    std::string reply;
    for (int i = 0; i < 10000; ++i) {
        reply += "<GH_OK " + std::to_string(i) + ">";
    }
    LogCapture log;
    // The reply is 118890 bytes, so the cut at 59445 falls three bytes into segment 5046, which
    // must be joined again if the pieces arrive as separate reads.
    OneShotServer server({reply.substr(0, reply.size() / 2), reply.substr(reply.size() / 2)});
    RecordingPostClient client;
    client.host = u"127.0.0.1";
    client.port = server.port;
    client.GetHosts();
    ASSERT_TRUE(ReceiveUntilClosed(client));
    ASSERT_EQ(client.replies.size(), 10000u);
    EXPECT_EQ(client.replies.back().second, "9999");
    std::size_t logged = 0;
    for (const WString& line : log.lines) {
        logged += line.size();
    }
    // Logging the remaining buffer again for each segment would grow with the square of the count;
    // the limit of 237780 characters leaves room for the reply once plus some text around it.
    EXPECT_LT(logged, reply.size() * 2);
}

} // namespace
