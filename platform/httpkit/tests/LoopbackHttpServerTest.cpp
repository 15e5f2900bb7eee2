// The loopback server over raw sockets, and its request reader on byte buffers.

#include "platform/httpkit/LoopbackHttpServer.h"

#include "platform/httpkit/tests/HttpTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using httpkit::HttpRequest;
using httpkit::HttpResponse;
using httpkit::LoopbackHttpServer;
using httpkit::ReadStatus;
using httpkit_test::RawClient;
using httpkit_test::WaitFor;

constexpr std::size_t KIB = 1024;
constexpr std::size_t LOOPBACK_HTTP_SERVER_TEST_MIB = 1024 * 1024;

// The status of the first reply in `bytes`; 0 when there is none.
int FirstStatus(const std::string& bytes) {
    // compare accepts a string shorter than the prefix and reports it as different. The size check
    // makes sure that the three status characters at 9 to 11 are there.
    if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || bytes.size() < 12) {
        return 0;
    }
    return std::stoi(bytes.substr(9, 3));
}

// The bodies of the complete replies in `bytes` (Content-Length replies only), in order.
std::vector<std::string> Bodies(const std::string& bytes) {
    // Walks reply by reply: finds the blank line that ends the head, reads the length from that
    // head, takes the body and goes on right behind it. Whatever is not whole ends the walk, so
    // tests can call this on a growing buffer and wait until it returns something.
    std::vector<std::string> bodies;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            return bodies;
        }
        const std::size_t field = bytes.find("Content-Length: ", at);
        // A field found beyond `end` belongs to a later reply, so the reply at `at` has no length
        // of its own and the walk stops.
        if (field == std::string::npos || field > end) {
            return bodies;
        }
        // "Content-Length: " is 16 characters long; stoul then reads the digits and stops at the
        // line end.
        const std::size_t length = std::stoul(bytes.substr(field + 16));
        // The head is here but the body is still arriving. With `end` at 40 and a length of 5, the
        // body fills 44 to 48 and at least 49 bytes are needed.
        if (bytes.size() < end + 4 + length) {
            return bodies;
        }
        bodies.push_back(bytes.substr(end + 4, length));
        at = end + 4 + length;
    }
}

// A server with an echo handler that reports what the handler saw.
class ServerTest : public ::testing::Test {
protected:
    // Each test starts with a server on default options; a test that needs others stops it and
    // calls StartWith again.
    void SetUp() override { StartWith({}); }

    // Sets up the common routes before Start. A failed ASSERT leaves only this function, not a
    // test body that called it.
    void StartWith(httpkit::LoopbackHttpServerOptions options) {
        server = std::make_unique<LoopbackHttpServer>(std::move(options));
        // Puts every part of the request into one line, so a single string comparison checks them
        // all. A missing Host shows as "-", which tells it from an empty one.
        auto echo = [](const HttpRequest& request) {
            HttpResponse response;
            const std::string* host = request.Header("host");
            response.body = request.method + " " + request.path + " ?" + request.query +
                            " host=" + (host != nullptr ? *host : "-") + " body=" + request.body;
            return response;
        };
        server->HandleGet("/echo", echo);
        server->HandlePost("/echo", echo);
        // Answers with the count only, so a test can send a large body without getting it back.
        // The route takes POST alone, which the 405 case for GET relies on.
        server->HandlePost("/size", [](const HttpRequest& request) {
            HttpResponse response;
            response.body = std::to_string(request.body.size());
            return response;
        });
        // The delay of 150 ms is long enough for tests to see the reply pending and short enough
        // to wait for.
        server->HandleGet("/slow", [](const HttpRequest&) {
            HttpResponse response;
            response.body = "slow";
            response.delayMs = 150;
            return response;
        });
        ASSERT_TRUE(server->Start()) << server->Error();
        ASSERT_NE(server->Port(), 0);
    }

    // Sends the whole request and half-closes before reading. ReadAll can then return at the
    // server's close; on a connection left open it would last its full 5 seconds.
    std::string Exchange(std::string_view request) {
        RawClient client(server->Port());
        EXPECT_TRUE(client.Connected());
        client.Send(request);
        client.EndSending();
        return client.ReadAll();
    }

    std::unique_ptr<LoopbackHttpServer> server;
};

// The cases also fix some finer rules: header names match in any case, blanks around a value are
// cut off, and the query arrives undecoded. An unknown path gives 404, while a known path with the
// wrong method gives 405.
TEST_F(ServerTest, HandlersSeeMethodPathQueryHeadersAndBodyAndUnknownRoutesAreRefused) {
    struct Case {
        const char* request;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET /echo?a=1&b=%20 HTTP/1.1\r\nHOST:  here \r\n\r\n", 200, "GET /echo ?a=1&b=%20 host=here body="},
        {"POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 200, "POST /echo ? host=- body=abc"},
        {"GET /echo HTTP/1.0\r\n\r\n", 200, "GET /echo ? host=- body="},
        {"GET /nowhere HTTP/1.1\r\n\r\n", 404, "not found\n"},
        {"DELETE /echo HTTP/1.1\r\n\r\n", 405, "method not allowed\n"},
        {"GET /size HTTP/1.1\r\n\r\n", 405, "method not allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = Exchange(c.request);
        EXPECT_EQ(FirstStatus(reply), c.status) << reply;
        const std::vector<std::string> bodies = Bodies(reply);
        ASSERT_EQ(bodies.size(), 1u) << reply;
        EXPECT_EQ(bodies[0], c.body);
    }
}

TEST_F(ServerTest, ARequestCutAtEveryByteIsAnsweredOnceWholeAndNeverWhenThePeerLeaves) {
    const std::string request = "POST /echo?q HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    const std::string expected = "POST /echo ?q host=h body=hello";
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        SCOPED_TRACE(cut);
        HttpRequest parsed;
        // Starts at a value the reader would not leave by chance, so the check for 0 below proves
        // that Incomplete resets it.
        std::size_t consumed = 99;
        EXPECT_EQ(httpkit::ReadHttpRequest(std::string_view(request).substr(0, cut), parsed, consumed),
                  ReadStatus::Incomplete);
        EXPECT_EQ(consumed, 0u);

        RawClient whole(server->Port());
        // TCP keeps no message boundaries, so the two pieces may still arrive as one; the direct
        // call to the reader above is what surely sees the cut.
        whole.Send(request.substr(0, cut));
        whole.Send(request.substr(cut));
        std::string reply;
        whole.ReadUntil([](const std::string& all) { return !Bodies(all).empty(); }, reply);
        ASSERT_EQ(Bodies(reply), std::vector<std::string>{expected}) << reply;

        // A peer that ends its input in mid-request gets no reply at all, not even a 400.
        RawClient leaving(server->Port());
        leaving.Send(request.substr(0, cut));
        leaving.EndSending();
        EXPECT_EQ(leaving.ReadAll(), "");
    }
    // The clients of each round are closed by their destructors, but the server notices this a
    // little later, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return server->ConnectionCount() == 0; }));
}

// A GET whose header block is `size` bytes long.
std::string RequestWithHeaderBytes(std::size_t size) {
    // The fixed parts take 28 and 4 bytes, so a size of 8192 gets 8160 fill characters. A size
    // below 32 would wrap the subtraction.
    const std::string start = "GET /echo HTTP/1.1\r\nX-Fill: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'f') + end;
}

TEST_F(ServerTest, HeadersOf8KiBAreReadAndOneByteMoreGets400AndTheConnectionClosed) {
    EXPECT_EQ(FirstStatus(Exchange(RequestWithHeaderBytes(8 * KIB))), 200);

    RawClient client(server->Port());
    client.Send(RequestWithHeaderBytes(8 * KIB + 1));
    std::string reply;
    // The condition never holds, so true can only mean that the server closed; a time-out returns
    // false.
    EXPECT_TRUE(client.ReadUntil([](const std::string&) { return false; }, reply)) << "closed by the server";
    EXPECT_EQ(FirstStatus(reply), 400) << reply;

    // Without the blank line the reader refuses as soon as the limit is passed.
    HttpRequest parsed;
    std::size_t consumed = 0;
    // 19 bytes of start and 8192 of fill make 8211, past the limit of 8192 with no end of the
    // headers in sight. The answer must be Bad here, since Incomplete would let a peer send
    // forever.
    const std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(8 * KIB, 'x');
    EXPECT_EQ(httpkit::ReadHttpRequest(endless, parsed, consumed), ReadStatus::Bad);
}

TEST_F(ServerTest, ABodyOf1MiBIsReadAndOneByteMoreGets400) {
    const std::string body(LOOPBACK_HTTP_SERVER_TEST_MIB, 'b');
    // 1048576 is 1024 * 1024, the exact limit, written out because the header needs it as text.
    const std::string reply = Exchange("POST /size HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + body);
    EXPECT_EQ(Bodies(reply), std::vector<std::string>{"1048576"});

    RawClient client(server->Port());
    client.Send("POST /size HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n");
    // The results of these sends are ignored: the declared length alone is already too large, so
    // the server may close before the body is through.
    client.Send(body);
    client.Send("b");
    std::string refused;
    EXPECT_TRUE(client.ReadUntil([](const std::string&) { return false; }, refused));
    EXPECT_EQ(FirstStatus(refused), 400) << refused;
    // Only the accepted request was counted; the refused one never became a request.
    EXPECT_EQ(server->RequestCount(), 1u);
}

TEST_F(ServerTest, The65thConnectionGets400AndIsClosedWhileTheOthersAreServed) {
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(std::make_unique<RawClient>(server->Port()));
        ASSERT_TRUE(open.back()->Connected());
    }
    // connect can succeed from the listen queue before the server has accepted, so the test waits
    // for the server's own count. Otherwise the extra client might not be the 65th.
    ASSERT_TRUE(WaitFor([&] { return server->ConnectionCount() == 64; }));

    RawClient extra(server->Port());
    std::string reply;
    EXPECT_TRUE(extra.ReadUntil([](const std::string&) { return false; }, reply));
    EXPECT_EQ(FirstStatus(reply), 400) << reply;
    // The refused connection took no slot.
    EXPECT_EQ(server->ConnectionCount(), 64u);

    // The open ones still work, and a slot freed takes a new connection.
    open[10]->Send("GET /echo HTTP/1.1\r\n\r\n");
    std::string answer;
    open[10]->ReadUntil([](const std::string& all) { return !Bodies(all).empty(); }, answer);
    EXPECT_EQ(FirstStatus(answer), 200);
    open[0]->Close();
    // The slot is free only once the server has noticed the close; connecting earlier could be
    // refused.
    ASSERT_TRUE(WaitFor([&] { return server->ConnectionCount() == 63; }));
    EXPECT_EQ(FirstStatus(Exchange("GET /echo HTTP/1.1\r\n\r\n")), 200);
    // The new connection brought the count from 63 back to 64, and the refused one did not raise
    // the peak to 65.
    EXPECT_EQ(server->PeakConnectionCount(), 64u);
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrderEvenBehindADelayedReply) {
    const std::string two =
        "GET /echo?1 HTTP/1.1\r\n\r\nPOST /echo?2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy";
    EXPECT_EQ(Bodies(Exchange(two)),
              (std::vector<std::string>{"GET /echo ?1 host=- body=", "POST /echo ?2 host=- body=xy"}));

    // The second request could be answered at once, but its reply must wait behind the one held
    // for 150 ms, as HTTP/1.1 clients match replies by order.
    const std::string behind = "GET /slow HTTP/1.1\r\n\r\nGET /echo?after HTTP/1.1\r\n\r\n";
    EXPECT_EQ(Bodies(Exchange(behind)), (std::vector<std::string>{"slow", "GET /echo ?after host=- body="}));

    // A request after "Connection: close" is not read.
    const std::string closing =
        "GET /echo?1 HTTP/1.1\r\nConnection: close\r\n\r\nGET /echo?2 HTTP/1.1\r\n\r\n";
    EXPECT_EQ(Bodies(Exchange(closing)), std::vector<std::string>{"GET /echo ?1 host=- body="});
}

TEST_F(ServerTest, ADelayedReplyDoesNotHoldUpAnotherConnection) {
    RawClient slow(server->Port());
    slow.Send("GET /slow HTTP/1.1\r\n\r\n");
    RawClient quick(server->Port());
    quick.Send("GET /echo HTTP/1.1\r\n\r\n");
    std::string quickReply;
    quick.ReadUntil([](const std::string& all) { return !Bodies(all).empty(); }, quickReply);
    EXPECT_EQ(FirstStatus(quickReply), 200);
    std::string slowReply;
    // Reading for 50 ms stays inside the 150 ms delay, so nothing should have come yet.
    slow.ReadUntil([](const std::string& all) { return !Bodies(all).empty(); }, slowReply, 50);
    EXPECT_TRUE(Bodies(slowReply).empty()) << "the slow reply is not due yet";
    EXPECT_EQ(server->PendingReplyCount(), 1u);
    // Appends to the same string, so bytes read by the shorter attempt would not be lost.
    slow.ReadUntil([](const std::string& all) { return !Bodies(all).empty(); }, slowReply);
    EXPECT_EQ(Bodies(slowReply), std::vector<std::string>{"slow"});
    EXPECT_EQ(server->PendingReplyCount(), 0u) << "counted out before the client could read it";
    EXPECT_EQ(server->PeakPendingReplyCount(), 2u) << "the quick one came while the slow one waited";

    // Three held at once; a stalled one stays pending until its peer leaves.
    server->HandleGet("/stall", [](const HttpRequest&) {
        HttpResponse response;
        response.stall = true;
        return response;
    });
    // The clients are kept in a vector because a destroyed one closes its socket, and its reply
    // would no longer be pending.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char* path : {"/slow", "/slow", "/stall"}) {
        clients.push_back(std::make_unique<RawClient>(server->Port()));
        clients.back()->Send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    }
    // All three must be seen pending together before the two slow ones run out; then the count
    // falls to the stalled one alone.
    ASSERT_TRUE(WaitFor([&] { return server->PendingReplyCount() == 3; }));
    ASSERT_TRUE(WaitFor([&] { return server->PendingReplyCount() == 1; }));
    // Index 2 is the client of "/stall", by the order of the paths above.
    clients[2]->Close();
    EXPECT_TRUE(WaitFor([&] { return server->PendingReplyCount() == 0; }));
    EXPECT_EQ(server->PeakPendingReplyCount(), 3u);
}

TEST_F(ServerTest, AnIdleConnectionIsClosedAfterTheTimeOut) {
    // The server from SetUp is stopped before StartWith replaces it with one that has the short
    // time-out.
    server->Stop();
    httpkit::LoopbackHttpServerOptions options;
    options.idleTimeoutMs = 50;
    StartWith(options);
    RawClient idle(server->Port());
    // The blank line is left out, so the request stays incomplete and the connection waits for
    // more input.
    idle.Send("GET /echo HTTP/1.1\r\n");
    std::string reply;
    // The read limit of 2000 ms lies far above the 50 ms time-out, so true means the server closed
    // in good time.
    EXPECT_TRUE(idle.ReadUntil([](const std::string&) { return false; }, reply, 2000));
    EXPECT_EQ(reply, "");
}

TEST_F(ServerTest, StopClosesStalledConnectionsAndAStoppedServerRefusesConnections) {
    server->HandleGet("/stall", [](const HttpRequest&) {
        HttpResponse response;
        response.stall = true;
        return response;
    });
    RawClient stalled(server->Port());
    stalled.Send("GET /stall HTTP/1.1\r\n\r\n");
    // Makes sure the request has reached the server; a Stop before that would test an idle
    // connection and not a stalled one.
    ASSERT_TRUE(WaitFor([&] { return server->RequestCount() == 1; }));
    // Taken before Stop, while the server is surely running, for the late connection below.
    const std::uint16_t port = server->Port();
    server->Stop();
    std::string reply;
    EXPECT_TRUE(stalled.ReadUntil([](const std::string&) { return false; }, reply, 2000));
    EXPECT_EQ(reply, "");
    RawClient late(port);
    EXPECT_FALSE(late.Connected());
}

TEST(HttpRequestReader, ReadsOneRequestAndRefusesMalformedOnes) {
    HttpRequest request;
    std::size_t consumed = 0;
    const std::string good = "PUT /a/b?c=d?e HTTP/1.1\r\nX-One: 1\r\nx-two:\t two words \r\n\r\nrest";
    ASSERT_EQ(httpkit::ReadHttpRequest(good, request, consumed), ReadStatus::Complete);
    // The 4 bytes of "rest" belong to whatever follows and must stay unread.
    EXPECT_EQ(consumed, good.size() - 4);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/a/b?c=d?e");
    // The target is split at its first "?" only; the second one stays in the query.
    EXPECT_EQ(request.path, "/a/b");
    EXPECT_EQ(request.query, "c=d?e");
    EXPECT_EQ(request.version, "HTTP/1.1");
    ASSERT_EQ(request.headers.size(), 2u);
    ASSERT_NE(request.Header("X-TWO"), nullptr);
    // The tab and the spaces around the value are cut off, the one between the words is kept, and
    // the lookup ignores case.
    EXPECT_EQ(*request.Header("X-TWO"), "two words");
    EXPECT_EQ(request.Header("X-Three"), nullptr);
    EXPECT_EQ(request.body, "");

    // Each text breaks a rule of its own, among them the form of the request line, the version,
    // bare line feeds or carriage returns, folded lines, control characters and the form of
    // Content-Length. Chunked bodies are refused, not decoded, and two different lengths are Bad
    // because the end of the body would be ambiguous.
    const char* bad[] = {
        "\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/1.1 extra\r\n\r\n",
        "GET / HTTP/2.0\r\n\r\n",
        "GET http://elsewhere/ HTTP/1.1\r\n\r\n",
        "GET * HTTP/1.1\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",
        "GET /a\x01 HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\nHost: a\n\n",
        "GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
        "GET / HTTP/1.1\r\nName : value\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "GET / HTTP/1.1\r\n\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // `request` and `consumed` are reused from call to call, so the reader must also cope with
        // objects that hold an earlier result.
        EXPECT_EQ(httpkit::ReadHttpRequest(text, request, consumed), ReadStatus::Bad);
    }
    // The same length twice is one length.
    EXPECT_EQ(httpkit::ReadHttpRequest("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-length: 3\r\n\r\nabc",
                                       request, consumed),
              ReadStatus::Complete);
    // The two names differ in case and still count as the same field.
    EXPECT_EQ(request.body, "abc");
}

} // namespace
