/*
 * Feeds XML text to a stream parser, directly or as replies from a loopback HTTP server, and
 * compares the handler calls and log lines with expected lists. Recording puts the same message
 * tables on top of either base class and writes its calls as text into a vector that the test
 * owns. A stream test calls Reset and then Parse. A client test sets the host, makes requests,
 * waits for the worker threads and calls OnFrame, which parses the queued replies on the test's
 * own thread, so the vector needs no lock.
 */
#include "core/tests/LogCapture.h"
#include "core/web/WebRequestClient.h"
#include "core/web/XmlStreamParser.h"
#include "platform/httpkit/LoopbackHttpServer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string XmlStreamTestNarrow(const WString& text) {
    return win32::ToUtf8(text);
}

// Records each handler call as "<handler name> <element name> Name=<attribute>", and unknown messages
// as "unknown <element>". The table: OnLogin, OnListServers (with a closing step), OnPing, OnSilent
// (frames only pushed).
template <typename Base>
class Recording : public Base {
public:
    // Only the address of the vector is kept, so it must outlive this object.
    explicit Recording(std::vector<std::string>& out) : calls(&out) {}

    void OnStartElement(const char* name, const char** attributes) override {
        // A false result means that no message is open and the table has no entry for this name.
        // The base depends on a template parameter, so its members are found only through this.
        if (!this->DispatchStart(*this, Messages(), name, attributes)) {
            calls->push_back(std::string("unknown ") + name);
        }
    }
    // The closing table holds OnListServers alone, so the end of another message records nothing.
    void OnEndElement(const char* name) override { this->DispatchEnd(*this, Closing(), name); }

    void OnMessage(const XmlElementFrame& frame) {
        // A closing frame has no handler name.
        const std::string handler =
            frame.handlerName.empty() ? "(closing)" : XmlStreamTestNarrow(frame.handlerName);
        // The name is asked for in lower case while the inputs write Name, NAME or name, so these
        // records also depend on the lookup ignoring case. A dash stands for a missing attribute.
        calls->push_back(handler + " " + XmlStreamTestNarrow(frame.elementName) +
                         " Name=" + XmlStreamTestNarrow(GetXmlAttribute(frame, u"name", u"-")));
        // The hook runs inside the parse, before the next element is handled.
        if (hook) {
            hook(frame);
        }
    }

    // Runs after each recorded call.
    std::function<void(const XmlElementFrame&)> hook;

    // Words of this text are shown as stars in the error line.
    std::string secret;

protected:
    std::string LogMask(std::string_view chunk) const override {
        std::string text(chunk);
        // An empty secret would be found at the same place for ever, hence the first condition.
        // The stars are as many as the characters they cover, so the text keeps its length.
        for (std::size_t at = 0; !secret.empty() && (at = text.find(secret, at)) != std::string::npos;) {
            text.replace(at, secret.size(), std::string(secret.size(), '*'));
        }
        return text;
    }

private:
    static MessageTable<Recording> Messages() {
        // The array is static, so the returned table can refer to it after the call has ended.
        static constexpr XmlMessage<Recording> TABLE[] = {
            {u"OnLogin", u"OnLogin", &Recording::OnMessage},
            {u"OnListServers", u"OnListServers", &Recording::OnMessage},
            {u"OnPing", u"OnPing", &Recording::OnMessage},
            {u"OnSilent", u"OnSilent", nullptr},
        };
        return TABLE;
    }
    static MessageTable<Recording> Closing() {
        // A second table with its own entries lets an element have a start handler and no closing
        // step, as OnLogin and OnPing do here.
        static constexpr XmlMessage<Recording> TABLE[] = {
            {u"OnListServers", u"OnListServers", &Recording::OnMessage},
        };
        return TABLE;
    }

    std::vector<std::string>* calls;
};

// The parser by itself, for tests that choose the chunks and need no server.
class RecordingStream : public Recording<XmlStreamParser> {
public:
    using Recording::Recording;
};

// The same recording on top of the web client, whose text arrives as HTTP replies.
class RecordingClient : public Recording<WebRequestClient> {
public:
    using Recording::Recording;
};

// The text mixes a self-closed tag, nested children, both kinds of quotes, a line end between
// messages and characters of two and four UTF-8 bytes, so that cutting it at any byte meets many
// parser states.
const std::string THREE_MESSAGES =
    "<OnLogin Name=\"ann\" Id=\"7\"/><OnListServers><Server Name=\"one\"/>"
    "<Server Name='tw\xC3\xB6 \xF0\x9F\x98\x80'></Server></OnListServers>\r\n<OnPing Name=\"p\"></OnPing>";

// The first entry comes from Reset, not from the text. Server has no table entry of its own and
// goes to the handler of the OnListServers around it, whose end then gives the closing frame.
const std::vector<std::string> THREE_CALLS = {
    "unknown Root",
    "OnLogin OnLogin Name=ann",
    "OnListServers OnListServers Name=-",
    "OnListServers Server Name=one",
    "OnListServers Server Name=tw\xC3\xB6 \xF0\x9F\x98\x80",
    "(closing) Execute Name=-",
    "OnPing OnPing Name=p",
};

std::size_t XmlStreamTestCountLines(const LogCapture& log, const char* part) {
    std::size_t n = 0;
    for (const WString& line : log.lines) {
        n += line.find(WidenString(part)) != WString::npos ? 1 : 0;
    }
    return n;
}

// Polls every millisecond for at most five seconds.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the deadline, so one that already holds returns true without
    // a sleep. The steady clock keeps the limit right when the system time is changed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitForWorkers() {
    // The count covers the workers of all clients, including those already destroyed. Once it is
    // zero, no further reply can be queued until a new request is made.
    return WaitFor([] { return WebRequestClient::RunningRequestThreads() == 0; });
}

// The client tests start a loopback server (StartServer) with these pages:
//   /echo      <OnLogin Name="<query>"/>
//   /slow      <OnPing Name="slow"/>, 60 ms late
//   /bad       malformed XML
//   /held      <OnPing Name="held"/>, 200 ms late
//   /count     <OnPing Name="<query>"/>, 50 ms late; the arrival time and query of each request kept
// Other pages answer 404.
class XmlStreamTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    bool StartServer() {
        // The pages are set up before the server starts, so a request can't arrive before its
        // handler is there.
        server.HandleGet("/echo", [](const httpkit::HttpRequest& request) {
            httpkit::HttpResponse response;
            response.body = "<OnLogin Name=\"" + request.query + "\"/>";
            return response;
        });
        server.HandleGet("/slow", [](const httpkit::HttpRequest&) {
            httpkit::HttpResponse response;
            response.body = "<OnPing Name=\"slow\"/>";
            response.delayMs = 60;
            return response;
        });
        server.HandleGet("/bad", [](const httpkit::HttpRequest&) {
            httpkit::HttpResponse response;
            response.body = "<OnLogin Name='bad' <<";
            return response;
        });
        server.HandleGet("/held", [](const httpkit::HttpRequest&) {
            httpkit::HttpResponse response;
            response.body = "<OnPing Name=\"held\"/>";
            response.delayMs = 200;
            return response;
        });
        server.HandleGet("/count", [this](const httpkit::HttpRequest& request) {
            {
                // The server may run this handler for several requests at once. The inner block
                // frees the lock before the reply is built.
                std::lock_guard<std::mutex> hold(arrivalsLock);
                arrivals.push_back({Clock::now(), request.query});
            }
            httpkit::HttpResponse response;
            response.body = "<OnPing Name=\"" + request.query + "\"/>";
            response.delayMs = COUNT_DELAY_MS;
            return response;
        });
        if (!server.Start()) {
            // The failure carries the server's own reason, and the false result lets the test stop
            // at its ASSERT_TRUE.
            ADD_FAILURE() << server.Error();
            return false;
        }
        // The address is taken for an empty path, since the page given with a request brings its
        // own leading slash.
        host = win32::FromUtf8(server.Url(""));
        return true;
    }
    // Workers can outlive their client, so they must end before the server and the other members
    // of the fixture are destroyed.
    void TearDown() override { EXPECT_TRUE(WaitForWorkers()); }

    // The handler and the overlap count in the last test both use this delay and must agree on it.
    static constexpr int COUNT_DELAY_MS = 50;

    struct Arrival {
        Clock::time_point time;
        std::string query;
    };

    httpkit::LoopbackHttpServer server;
    WString host;
    // Guards the arrivals, which server handlers append to and the last test reads.
    std::mutex arrivalsLock;
    std::vector<Arrival> arrivals;
};

TEST_F(XmlStreamTest, NothingIsHandledBeforeTheFirstReset) {
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.Parse("<OnLogin Name=\"a\"/>");
    EXPECT_TRUE(calls.empty());
}

TEST_F(XmlStreamTest, ThreeMessagesSplitAtEveryByteGiveTheSameCalls) {
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.Reset();
    stream.Parse(THREE_MESSAGES);
    ASSERT_EQ(calls, THREE_CALLS);
    EXPECT_TRUE(stream.elementStack.empty());

    // Both ends are included, so an empty first and an empty second chunk are tried too. In
    // between the cut falls inside names, attribute values and multi-byte characters, where the
    // parser must keep the unfinished part for the next chunk.
    for (std::size_t cut = 0; cut <= THREE_MESSAGES.size(); ++cut) {
        calls.clear();
        stream.Reset();
        stream.Parse(THREE_MESSAGES.substr(0, cut));
        stream.Parse(THREE_MESSAGES.substr(cut));
        EXPECT_EQ(calls, THREE_CALLS) << "cut at " << cut;
    }
    calls.clear();
    stream.Reset();
    // With single bytes, no token longer than one character ever arrives whole.
    for (char byte : THREE_MESSAGES) {
        stream.Parse(&byte, 1);
    }
    EXPECT_EQ(calls, THREE_CALLS);
    EXPECT_FALSE(stream.InErrorState());
}

TEST_F(XmlStreamTest, DispatchByTheBottomFrameIgnoringCase) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> calls;
    };
    // While a message is open, its handler gets all elements inside it, even one named like
    // another message. Other pushes no frame, so the stack is still empty when the OnLogin inside
    // it starts, and that one is looked up as a message. OnSilent does push a frame and therefore
    // hides what it contains. In the records the handler name comes from the table and the element
    // name keeps the spelling of the input.
    const Case cases[] = {
        {"lower-case message", "<onlogin NAME=\"x\"/>", {"OnLogin onlogin Name=x"}},
        {"upper-case message", "<ONPING name='y'/>", {"OnPing ONPING Name=y"}},
        {"children go to their message",
         "<OnLogin><Child Name='c'><OnPing Name='n'/></Child></OnLogin>",
         {"OnLogin OnLogin Name=-", "OnLogin Child Name=c", "OnLogin OnPing Name=n"}},
        {"an unknown message pushes nothing",
         "<Other><OnLogin Name='in'/></Other><OnPing/>",
         {"unknown Other", "OnLogin OnLogin Name=in", "OnPing OnPing Name=-"}},
        {"a message without a handler only pushes",
         "<OnSilent><OnLogin Name='hidden'/></OnSilent><OnPing/>",
         {"OnPing OnPing Name=-"}},
        {"attribute values in UTF-8",
         "<OnLogin Name='caf\xC3\xA9 \xE4\xB8\xAD'/>",
         {"OnLogin OnLogin Name=caf\xC3\xA9 \xE4\xB8\xAD"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        RecordingStream stream(calls);
        stream.Reset();
        // Reset has already recorded the unknown Root, which the expected lists leave out.
        calls.clear();
        stream.Parse(c.input);
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_TRUE(stream.elementStack.empty()) << c.name;
    }
}

TEST_F(XmlStreamTest, EveryStartElementIsLoggedAndRootTakesTheUnknownPathOncePerReset) {
    LogCapture log;
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.Reset();
    stream.Parse("<OnLogin><Child/></OnLogin>");
    EXPECT_TRUE(log.Contains("Received VOX message: Root"));
    EXPECT_TRUE(log.Contains("Received VOX message: OnLogin"));
    EXPECT_TRUE(log.Contains("Received VOX message: Child"));
    stream.Reset();
    // The first Root came from the Reset before the message and the second from the one just made.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unknown Root"), 2);
}

TEST_F(XmlStreamTest, ResetEmptiesTheElementStack) {
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.Reset();
    stream.Parse("<OnListServers><Server Name='a'/>");
    // Server is closed and popped again, while OnListServers is still open. Root isn't counted,
    // because an unknown element pushes no frame.
    EXPECT_EQ(stream.elementStack.size(), 1u);
    stream.Reset();
    EXPECT_TRUE(stream.elementStack.empty());
    calls.clear();
    // Had the old frame survived the reset, this element would have gone to the handler of
    // OnListServers.
    stream.Parse("<Server Name='b'/>");
    EXPECT_EQ(calls, std::vector<std::string>{"unknown Server"});
}

TEST_F(XmlStreamTest, ClosingFrameHasNoAttributes) {
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.Reset();
    calls.clear();
    stream.Parse("<OnListServers Name='outer'></OnListServers>");
    EXPECT_EQ(calls, (std::vector<std::string>{"OnListServers OnListServers Name=outer",
                                               "(closing) Execute Name=-"}));
    // A frame without attributes must give the default and not fail.
    const XmlElementFrame none;
    EXPECT_EQ(GetXmlAttribute(none, u"Name", u"d"), u"d");
}

TEST_F(XmlStreamTest, AnErrorRejectsEveryLaterChunkUntilReset) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> callsBeforeError;
    };
    // Calls made before the error stay made. The declaration fails because Reset has already
    // opened Root and XML allows one only at the very start. The end tag of Root closes that same
    // element, and after it no further element may follow.
    const Case cases[] = {
        {"malformed", "<OnLogin Name='a'/><<", {"OnLogin OnLogin Name=a"}},
        {"an XML declaration", "<?xml version=\"1.0\"?><OnLogin/>", {}},
        {"a second end of Root", "<OnPing/></Root><OnLogin/>", {"OnPing OnPing Name=-"}},
        {"a bad name", "<1OnLogin/>", {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::vector<std::string> calls;
        RecordingStream stream(calls);
        stream.Reset();
        calls.clear();
        stream.Parse(c.input);
        EXPECT_EQ(calls, c.callsBeforeError) << c.name;
        EXPECT_TRUE(stream.InErrorState()) << c.name;
        calls.clear();
        stream.Parse("<OnLogin Name='later'/>");
        EXPECT_TRUE(calls.empty()) << c.name;
        // One line is for the bad chunk and one for the good chunk after it, which is rejected
        // without being parsed.
        EXPECT_EQ(XmlStreamTestCountLines(log, " contains errors"), 2u) << c.name;
        EXPECT_TRUE(log.Contains("<OnLogin Name='later'/> contains errors")) << c.name;

        stream.Reset();
        calls.clear();
        // Only a reset brings the stream back; the same kind of message is then handled as usual.
        stream.Parse("<OnLogin Name='after'/>");
        EXPECT_EQ(calls, std::vector<std::string>{"OnLogin OnLogin Name=after"}) << c.name;
        EXPECT_FALSE(stream.InErrorState()) << c.name;
    }
}

TEST_F(XmlStreamTest, ErrorLineShowsTheMaskedChunkCutTo200Characters) {
    LogCapture log;
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.secret = "hunter2";
    stream.Reset();
    // The secret lies within the first 200 characters and the broken part far behind them, so the
    // logged text must be both masked and cut.
    const std::string chunk = "<OnLogin Password='hunter2'/><Bad " + std::string(300, 'x') + "<<";
    stream.Parse(chunk);
    std::string shown = chunk.substr(0, 200);
    // The mask is as long as the secret, so cutting first and masking afterwards gives the same
    // text as the other order.
    shown.replace(shown.find("hunter2"), 7, "*******");
    EXPECT_TRUE(log.Contains(WidenString(shown.c_str()) + u" contains errors"));
    EXPECT_FALSE(log.Contains("hunter2"));
    EXPECT_FALSE(log.Contains(std::string(201, 'x').c_str()));
}

std::string Nested(int depth) {
    std::string text = "<OnLogin>";
    // The outer OnLogin counts as the first level: a depth of 3 gives OnLogin with two A elements
    // inside.
    for (int i = 1; i < depth; ++i) {
        text += "<A>";
    }
    for (int i = 1; i < depth; ++i) {
        text += "</A>";
    }
    return text + "</OnLogin>";
}

// A message of exactly `bytes` bytes whose end runs the closing step.
std::string MessageOfSize(std::size_t bytes) {
    const std::string open = "<OnListServers>";
    const std::string close = "</OnListServers>";
    // The two tags take 15 and 16 bytes, so the size must be at least 31; a smaller one would wrap
    // round in the unsigned subtraction.
    return open + std::string(bytes - open.size() - close.size(), ' ') + close;
}

TEST_F(XmlStreamTest, DeepOrLongMessagesPutTheStreamInItsErrorState) {
    constexpr std::size_t MIB = std::size_t(1) << 20;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool fails;
        bool closes; // the closing step of OnListServers ran
    };
    const std::string whole = MessageOfSize(MIB);
    const std::string over = MessageOfSize(MIB + 1);
    // The tag is never finished, so no start element is reported and the limit has to be found
    // from the bytes alone. Together with the second chunk it comes to 15 + 524288 + 524289 bytes,
    // 16 more than 1 MiB.
    const std::string unfinished = "<OnLogin Name='" + std::string(MIB / 2, 'n');
    // Both limits are tried at the last accepted value and one above it: 32 and 33 levels, 1048576
    // and 1048577 bytes. Bytes count for one message across its chunks and start again with the
    // next, since a full 1 MiB still passes after two short messages. Blank text between messages
    // counts too.
    const Case cases[] = {
        {"depth 32", {Nested(32)}, false, false},
        {"depth 33", {Nested(33)}, true, false},
        {"1 MiB", {whole}, false, true},
        {"1 MiB after other messages", {"<OnLogin/><Other/>", whole}, false, true},
        {"1 MiB in pieces", {whole.substr(0, 1000), whole.substr(1000)}, false, true},
        {"1 MiB + 1", {over}, true, false},
        {"1 MiB + 1 in pieces", {over.substr(0, MIB), over.substr(MIB)}, true, false},
        {"an unfinished tag over 1 MiB", {unfinished, std::string(MIB / 2 + 1, 'n')}, true, false},
        {"text over 1 MiB outside any message", {"<OnLogin/>", std::string(MIB + 1, ' ')}, true, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::vector<std::string> calls;
        RecordingStream stream(calls);
        stream.Reset();
        for (const std::string& chunk : c.chunks) {
            stream.Parse(chunk);
        }
        EXPECT_EQ(stream.InErrorState(), c.fails) << c.name;
        // One byte too many must stop the message before its closing step, so that a list cut
        // short isn't taken for a complete one.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "(closing) Execute Name=-"), c.closes ? 1 : 0)
            << c.name;
        calls.clear();
        stream.Parse("<OnPing/>");
        // A stream in its error state drops this short message, while the others must still handle
        // it.
        EXPECT_EQ(calls.empty(), c.fails) << c.name;
        // The limit is logged once; each rejected chunk has its own error line.
        EXPECT_EQ(XmlStreamTestCountLines(log, "XML stream: "), c.fails ? 1u : 0u) << c.name;
    }
}

TEST_F(XmlStreamTest, DepthErrorStopsBeforeTheDeepElement) {
    std::vector<std::string> calls;
    RecordingStream stream(calls);
    stream.Reset();
    calls.clear();
    stream.Parse(Nested(33));
    EXPECT_EQ(calls.size(), 32u); // OnLogin and 31 children
    EXPECT_TRUE(stream.InErrorState());
}

TEST_F(XmlStreamTest, ClientJoinsTheFrameListenersWhileItLives) {
    ASSERT_TRUE(StartServer());
    std::vector<std::string> calls;
    auto client = std::make_unique<RecordingClient>(calls);
    // This pointer is only compared with the entries of the list, so it can still be used after
    // the client is gone.
    FrameListener* listener = client.get();
    EXPECT_EQ(std::count(Engine.frameListeners.begin(), Engine.frameListeners.end(), listener), 1);
    client.reset();
    EXPECT_EQ(std::count(Engine.frameListeners.begin(), Engine.frameListeners.end(), listener), 0);
}

TEST_F(XmlStreamTest, ClientTwoRepliesBeforeOneUpdateAreHandledInArrivalOrder) {
    ASSERT_TRUE(StartServer());
    std::vector<std::string> calls;
    RecordingClient client(calls);
    client.SetHost(host);
    // Setting the host starts the stream, which reports Root at once. The client tests clear the
    // calls afterwards for that reason.
    EXPECT_EQ(calls, std::vector<std::string>{"unknown Root"});
    calls.clear();
    client.NoteRequest(u"/slow");
    // The slow page answers 60 ms late and the echo page without delay, so the reply to the second
    // request is queued first.
    client.Request(u"/slow", u"");
    // The format gives "?fast2", and the echo page returns the query without its question mark.
    client.RequestF(u"/echo", "?%s%d", u"fast", 2);
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_TRUE(calls.empty()); // only the frame update parses
    client.OnFrame(0.01f);
    EXPECT_EQ(calls, (std::vector<std::string>{"OnLogin OnLogin Name=fast2", "OnPing OnPing Name=slow"}));
    calls.clear();
    // The first update took both replies out of the queue, so a second one must not handle them
    // again.
    client.OnFrame(0.01f);
    EXPECT_TRUE(calls.empty());
}

TEST_F(XmlStreamTest, ClientReplyArrivingDuringAnUpdateWaitsForTheNextOne) {
    ASSERT_TRUE(StartServer());
    std::vector<std::string> calls;
    RecordingClient client(calls);
    client.SetHost(host);
    calls.clear();
    bool queuedMeanwhile = false;
    client.hook = [&](const XmlElementFrame& frame) {
        // The test for the name keeps the second reply from starting a third request.
        if (GetXmlAttribute(frame, u"Name", u"") == u"first") {
            // A handler may start requests; the worker queues its reply while this update still parses.
            client.Request(u"/echo", u"?second");
            // Waiting here makes sure that the second reply is queued while the first is still
            // being parsed. A client that kept its worker out during the parse would make this
            // wait fail after five seconds.
            queuedMeanwhile = WaitForWorkers();
        }
    };
    client.Request(u"/echo", u"?first");
    ASSERT_TRUE(WaitForWorkers());
    client.OnFrame(0.01f);
    EXPECT_TRUE(queuedMeanwhile);
    EXPECT_EQ(calls, std::vector<std::string>{"OnLogin OnLogin Name=first"});
    client.OnFrame(0.01f);
    // No second Root is recorded between the two, so a good reply continues the stream that is
    // already open.
    EXPECT_EQ(calls, (std::vector<std::string>{"OnLogin OnLogin Name=first", "OnLogin OnLogin Name=second"}));
}

TEST_F(XmlStreamTest, ClientFailedGetLogsHostAndPageButNeverTheQuery) {
    ASSERT_TRUE(StartServer());
    // A port that nothing listens on.
    httpkit::LoopbackHttpServer closed;
    // Starting and stopping a second server yields an address that was just in use and no longer
    // answers. The first server is still running, so the two ports differ.
    ASSERT_TRUE(closed.Start());
    const WString closedHost = win32::FromUtf8(closed.Url(""));
    closed.Stop();
    struct Case {
        const char* name;
        WString host;
        WString page;
    };
    const Case cases[] = {
        {"404", host, u"/missing"},
        {"refused", closedHost, u"/echo"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::vector<std::string> calls;
        RecordingClient client(calls);
        client.SetHost(c.host);
        calls.clear();
        client.Request(c.page, u"?Name=secretname&Mail=someone%40example.org");
        ASSERT_TRUE(WaitForWorkers()) << c.name;
        client.OnFrame(0.01f);
        // The body of an error reply must not reach the parser either.
        EXPECT_TRUE(calls.empty()) << c.name;
        EXPECT_EQ(XmlStreamTestCountLines(log, "Web request "), 1u) << c.name;
        // The page is logged in full, but the line goes straight on to the word failed, with no
        // query between them.
        EXPECT_TRUE(log.Contains(u"Web request " + c.host + c.page + u" failed")) << c.name;
        EXPECT_FALSE(log.Contains("secretname")) << c.name;
        EXPECT_FALSE(log.Contains("example.org")) << c.name;
    }
}

TEST_F(XmlStreamTest, ClientMalformedReplyThenAGoodOneIsHandled) {
    ASSERT_TRUE(StartServer());
    LogCapture log;
    std::vector<std::string> calls;
    RecordingClient client(calls);
    client.SetHost(host);
    calls.clear();
    client.Request(u"/bad", u"");
    ASSERT_TRUE(WaitForWorkers());
    client.OnFrame(0.01f);
    EXPECT_TRUE(log.Contains("<OnLogin Name='bad' << contains errors"));
    // The error state stays after the update; it is the next reply that clears it.
    EXPECT_TRUE(client.InErrorState());

    // The next reply starts a fresh stream, in the same update as a bad one too.
    client.Request(u"/echo", u"?good");
    // The waits between the requests fix the order of the queue: good, bad, better.
    ASSERT_TRUE(WaitForWorkers());
    client.Request(u"/bad", u"");
    ASSERT_TRUE(WaitForWorkers());
    client.Request(u"/echo", u"?better");
    ASSERT_TRUE(WaitForWorkers());
    client.OnFrame(0.01f);
    // The first Root belongs to the restart after the earlier bad reply and the second to the one
    // after the bad reply in this update. The bad reply itself records no call, as its start tag
    // is never finished.
    EXPECT_EQ(calls, (std::vector<std::string>{"unknown Root", "OnLogin OnLogin Name=good", "unknown Root",
                                               "OnLogin OnLogin Name=better"}));
    EXPECT_EQ(XmlStreamTestCountLines(log, " contains errors"), 2u);
}

TEST_F(XmlStreamTest, ClientDestroyedWithRequestsInFlightDropsTheirReplies) {
    ASSERT_TRUE(StartServer());
    std::vector<std::string> calls;
    auto client = std::make_unique<RecordingClient>(calls);
    client->SetHost(host);
    calls.clear();
    // Five are fewer than the limit of requests in flight, so all of them can be at the server
    // together.
    for (int i = 0; i < 5; ++i) {
        client->Request(u"/held", u"");
    }
    // Waiting for the server to see all five makes sure that the client is destroyed during
    // requests and not before they are sent.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 5; }));
    EXPECT_GT(WebRequestClient::RunningRequestThreads(), 0);
    // The workers are still waiting for their replies here, so they must not touch the client when
    // these come.
    client.reset();
    // The server answers 200 ms after each request; the workers then drop the replies and end.
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_TRUE(calls.empty());
}

TEST_F(XmlStreamTest, ClientTwentyRequestsAreNeverMoreThanEightAtTheServerAtOnce) {
    ASSERT_TRUE(StartServer());
    std::vector<std::string> calls;
    RecordingClient client(calls);
    client.SetHost(host);
    calls.clear();
    for (int i = 0; i < 20; ++i) {
        // The loop number becomes the query, which the page returns and the test later uses to
        // tell early requests from late ones.
        client.RequestF(u"/count", "?%d", i);
    }
    // A worker that ends a request takes the next waiting one, so eight run until the queue is empty.
    EXPECT_EQ(WebRequestClient::RunningRequestThreads(), WebRequestClient::MAX_IN_FLIGHT);
    // With eight at a time, twenty requests take three rounds of about 50 ms, far below the limit
    // of five seconds.
    ASSERT_TRUE(WaitForWorkers());
    client.OnFrame(0.01f);
    // Requests that had to wait in the client must be answered as well, and none of them twice.
    EXPECT_EQ(calls.size(), 20u);

    std::lock_guard<std::mutex> hold(arrivalsLock);
    ASSERT_EQ(arrivals.size(), 20u);
    // A request is at the server from its arrival until its reply is due, COUNT_DELAY_MS after the
    // handler returned; a worker's next request arrives only after that.
    const auto delay = std::chrono::milliseconds(COUNT_DELAY_MS);
    int most = 0;
    Clock::time_point earliest = arrivals.front().time;
    // The number open can only rise when a request arrives, so it is enough to count at the
    // arrivals. A request counts itself. With arrivals at 0, 10 and 55 ms, the first is over at
    // 50, so at 55 two are open.
    for (const Arrival& a : arrivals) {
        int open = 0;
        for (const Arrival& b : arrivals) {
            open += b.time <= a.time && a.time < b.time + delay ? 1 : 0;
        }
        most = std::max(most, open);
        earliest = std::min(earliest, a.time);
    }
    EXPECT_LE(most, WebRequestClient::MAX_IN_FLIGHT);
    // The first eight start at once; the others wait in the client until a reply has come.
    for (const Arrival& a : arrivals) {
        // Queries 0 to 7 belong to the requests that start at once. From 8 on, a request needs a
        // worker that has finished another one, so it can't arrive before the earliest arrival
        // plus the delay.
        if (std::stoi(a.query) >= WebRequestClient::MAX_IN_FLIGHT) {
            EXPECT_GE(a.time, earliest + delay) << a.query;
        }
    }
}

} // namespace
