// The service connection against a scripted loopback peer: the frames it sends, the element stream it
// reads in any split, the ways a connection ends, and the traffic log's masking.
#include "online/connection/VoxConnection.h"

#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "core/web/VoxWire.h"
#include "online/tests/VoxTestPeer.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

namespace {

// Allocations of at least that many bytes, counted while the size is not 0 (the program's own new).
std::atomic<std::size_t> countedSize{0};
std::atomic<int> bigAllocations{0};

} // namespace

// Replaces the allocation of the whole test program, so it must not allocate itself. malloc(0) may
// return null, which new must not, so one byte is asked for instead.
void* operator new(std::size_t size) {
    // Read once, so that both conditions use the same value even if another thread changes it in
    // between.
    const std::size_t counted = countedSize.load();
    if (counted != 0 && size >= counted) {
        ++bigAllocations;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both forms of delete have to hand it to free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using voxtest::LoopbackPeer;
using voxtest::PumpUntil;

// `depth` open elements, one inside the other.
std::string Deep(int depth) {
    // The elements are never closed: Deep(2) gives "<Z><Z>".
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<Z>";
    }
    return text;
}

std::string Narrow(const WString& text) {
    return win32::ToUtf8(text);
}

// Records "<element> Name=<value>" per handled message and each OnDisconnected call. "Close" closes
// the socket from inside its handler; "Kick" runs the loss handling itself and closes.
class RecordingConnection : public VoxConnection {
public:
    explicit RecordingConnection(const WString& name = u"VOX1") : VoxConnection(name) {}

    // Bytes after a closing message may be in the same read, so the parser can still report
    // elements once a handler has ended the connection. The check drops them. An element without a
    // handler is recorded as unknown, so it shows up in the comparison of calls.
    void OnStartElement(const char* name, const char** attributes) override {
        if (ReadingStopped()) {
            return;
        }
        if (!DispatchStart(*this, Messages(), name, attributes) && std::string(name) != "Root") {
            calls.push_back(std::string("unknown ") + name);
        }
    }
    // The table is empty on purpose: the handlers here run at the start of an element, with
    // nothing left to do at its end.
    void OnEndElement(const char* name) override {
        DispatchEnd(*this, MessageTable<RecordingConnection>(), name);
    }
    // One entry for each call, so the list shows both how often the handling ran and with which
    // value.
    void OnDisconnected(bool lost) override { losses.push_back(lost); }

    void OnMessage(const XmlElementFrame& frame) {
        // A message without the attribute is recorded with a dash: "<C/>" becomes "C Name=-".
        calls.push_back(Narrow(frame.elementName) + " Name=" + Narrow(GetXmlAttribute(frame, u"Name", u"-")));
    }
    void OnClose(const XmlElementFrame& frame) {
        OnMessage(frame);
        Disconnect();
    }
    // HandleLoss comes before Disconnect, so the loss is already dealt with when the socket
    // closes, and the single entry is false. OnClose only disconnects and gets true.
    void OnKick(const XmlElementFrame& frame) {
        OnMessage(frame);
        HandleLoss(false);
        Disconnect();
    }

    // The table is static, so what is returned doesn't refer to a local that is gone.
    static MessageTable<RecordingConnection> Messages() {
        static const XmlMessage<RecordingConnection> table[] = {
            {u"A", u"OnA", &RecordingConnection::OnMessage},
            {u"B", u"OnB", &RecordingConnection::OnMessage},
            {u"C", u"OnC", &RecordingConnection::OnMessage},
            {u"Close", u"OnClose", &RecordingConnection::OnClose},
            {u"Kick", u"OnKick", &RecordingConnection::OnKick},
        };
        return table;
    }

    std::vector<std::string> calls;
    std::vector<bool> losses;
};

class VoxConnectionTest : public ::testing::Test {
protected:
    // The traffic is logged only with this variable on. It is global, so TearDown turns it off for
    // the tests that follow.
    void SetUp() override { ConsoleVariables.Set(u"VOXConsoleLogging", u"1"); }
    void TearDown() override { ConsoleVariables.Set(u"VOXConsoleLogging", u"0"); }

    // One thread can do both steps: the listening socket completes the connection by itself, and
    // Accept picks it up afterwards.
    void Connect(RecordingConnection& client) {
        ASSERT_TRUE(client.Connect(u"127.0.0.1", peer.port));
        ASSERT_TRUE(peer.Accept());
    }
    // Runs the client's updates until it has handled `count` messages.
    bool WaitCalls(RecordingConnection& client, std::size_t count) {
        // One update may handle several messages, so the count is a minimum; the tests compare the
        // exact list afterwards.
        return PumpUntil([&] { client.Receive(0.01f); }, [&] { return client.calls.size() >= count; });
    }
    std::string Frame(const std::string& xml) { return voxwire::MakeFrame(xml); }

    LoopbackPeer peer;
};

TEST_F(VoxConnectionTest, FramesAreTheHeadTheLengthAndTheEscapedMessage) {
    RecordingConnection client;
    Connect(client);
    struct Case {
        WString name, attributes;
        std::string xml;
    };
    // The cases cover a message without attributes, the four escaped characters, a negative number
    // and letters that take two bytes each in UTF-8.
    const Case cases[] = {
        {u"Logout", u"", "<Logout/>"},
        {u"Chat", VoxConnection::TextAttribute(u"Text", u"Hi"), "<Chat Text=\"Hi\"/>"},
        {u"EnterRoom",
         VoxConnection::TextAttribute(u"RoomID", u"a\"<&>") + VoxConnection::IntAttribute(u"Count", -3),
         "<EnterRoom RoomID=\"a&quot;&lt;&amp;&gt;\" Count=\"-3\"/>"},
        {u"Chat", VoxConnection::TextAttribute(u"Text", u"gr\u00FC\u00DF"),
         "<Chat Text=\"gr\xC3\xBC\xC3\x9F\"/>"},
    };
    std::string expected;
    for (const Case& c : cases) {
        // All frames are sent before any is read, so comparing the joined bytes also shows their
        // order and that nothing stands between them.
        EXPECT_TRUE(client.SendMessage(c.name, c.attributes));
        expected += Frame(c.xml);
    }
    ASSERT_TRUE(PumpUntil([&] { peer.Read(); }, [&] { return peer.received.size() >= expected.size(); }));
    EXPECT_EQ(peer.received, expected);
    // Logout's length field: the declaration's 21 bytes and the element's 9.
    EXPECT_EQ(peer.received.substr(0, 8), std::string("ZARB\x1E\0\0\0", 8));

    // An ordinary message over 4095 characters is refused; a whole frame up to 64 KiB goes as it is.
    peer.received.clear();
    // The element alone has 4070 + 15 = 4085 characters; the declaration's 21 bring it to 4106,
    // over the limit.
    EXPECT_FALSE(client.SendMessage(u"Chat", VoxConnection::TextAttribute(u"Text", WString(4070, u'x'))));
    const std::string big =
        "<SaveGameResults GameId=\"1\"><Room Id=\"" + std::string(60000, 'r') + "\"/></SaveGameResults>";
    // Send takes a frame that is already built. The four blanks after ZARB hold the place of the
    // length, which is filled in on the way out.
    EXPECT_TRUE(client.Send(u"ZARB    <?xml version=\"1.0\"?>" + WidenString(big.c_str())));
    // Seven characters are less than the eight of head and length, so this is no frame.
    EXPECT_FALSE(client.Send(u"ZARB   "));
    // The filler alone is one over 65536. Only the big frame arrives below, so a refused one sends
    // no part of itself.
    EXPECT_FALSE(client.Send(u"ZARB    <?xml version=\"1.0\"?>" + WString(65537, u'x')));
    ASSERT_TRUE(PumpUntil([&] { peer.Read(); }, [&] { return peer.received.size() >= Frame(big).size(); }));
    EXPECT_EQ(peer.received, Frame(big));
}

TEST_F(VoxConnectionTest, MessagesSplitAtEveryPositionAreHandledOnceInOrder) {
    RecordingConnection client;
    Connect(client);
    const std::string stream = "<A Name=\"one two\"/>\r\n<B Name='x&amp;y'></B><C/>";
    const std::vector<std::string> expected = {"A Name=one two", "B Name=x&y", "C Name=-"};
    // Both ends are included, where one piece is empty. In between, the cut falls inside names,
    // the entity and the line break.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        // The connection stays the same for all splits, so a byte lost or left over in one round
        // would spoil the next.
        client.calls.clear();
        peer.Send(stream.substr(0, split));
        // The condition is never true, so this pumps for the whole 3 ms to let the first piece be
        // read alone.
        PumpUntil([&] { client.Receive(0.01f); }, [] { return false; }, 3);
        peer.Send(stream.substr(split));
        ASSERT_TRUE(WaitCalls(client, 3)) << split;
        EXPECT_EQ(client.calls, expected) << "split at " << split;
    }
    EXPECT_TRUE(client.losses.empty());
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(VoxConnectionTest, EachEndRunsTheLossHandlingOnce) {
    struct Case {
        const char* what;
        std::string bytes; // what the peer sends; empty: it closes
        std::vector<bool> losses;
        const char* line;
    };
    // A closed peer, a broken stream and a handler's Disconnect all report true; only the handler
    // that runs HandleLoss itself reports false. In the last two cases the "<A/>" comes after the
    // end.
    const Case cases[] = {
        {"the peer closes", "", {true}, "VOX1: Disconnected from VOX"},
        {"malformed XML",
         "<A Name=\"x\"/><B <</B>",
         {true},
         "VOX1: Disconnected from VOX: the stream holds errors"},
        {"a message deeper than the bounds", Deep(40), {true}, "the stream holds errors"},
        {"a handler closes the socket", "<Close/><A/>", {true}, "VOX1: Disconnecting socket"},
        {"a handler runs the handling itself", "<Kick/><A/>", {false}, "VOX1: Disconnecting socket"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        RecordingConnection client;
        Connect(client);
        if (c.bytes.empty()) {
            peer.CloseClient();
        } else {
            peer.Send(c.bytes);
        }
        ASSERT_TRUE(PumpUntil([&] { client.Receive(0.01f); }, [&] { return !client.IsConnected(); }))
            << c.what;
        // Further updates and the peer's end change nothing.
        peer.CloseClient();
        client.Receive(0.01f);
        // The lists must be equal, so a second report from the update after the end would fail
        // here.
        EXPECT_EQ(client.losses, c.losses) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what;
        // "A Name=-" is what the "<A/>" behind the closing message would record. The A before the
        // malformed part has a Name and may be handled.
        for (const std::string& call : client.calls) {
            EXPECT_NE(call, "A Name=-") << c.what << ": a message after the end was handled";
        }
    }
}

TEST_F(VoxConnectionTest, OneLogForAllConnectionsWithSecretsMaskedAcrossReads) {
    LogCapture log;
    RecordingConnection first(u"VOX1"), second(u"VOX2");
    Connect(first);
    LoopbackPeer otherPeer;
    ASSERT_TRUE(second.Connect(u"127.0.0.1", otherPeer.port));
    ASSERT_TRUE(otherPeer.Accept());
    EXPECT_TRUE(log.Contains("VOX1: Connected to server"));
    EXPECT_TRUE(log.Contains("VOX2: Connected to server"));

    // A session id cut by the reads, in both quote kinds; the login's user name as sent.
    const std::string secretA = "5b1e2c3d-aaaa", secretB = "hunter2-bbbb";
    // The first read ends after "5b1e2", inside the quoted value, so the mask has to remember
    // across reads that it is in a secret.
    peer.Send("<A Name=\"n\" SessionId=\"" + secretA.substr(0, 5));
    PumpUntil([&] { first.Receive(0.01f); }, [] { return false; }, 5);
    // The attribute name is in capitals and its value in single quotes; it must be masked all the
    // same.
    peer.Send(secretA.substr(5) + "\"/><B PASSWORD='" + secretB + "'/>");
    ASSERT_TRUE(WaitCalls(first, 2));
    second.SendMessage(u"Login", VoxConnection::TextAttribute(u"SessionId", u"sess-9876") +
                                     VoxConnection::TextAttribute(u"Username", u"cipher-user") +
                                     VoxConnection::TextAttribute(u"Password", u"cipher-pass"));
    // The two halves of the session id are looked for separately, because each read is logged on
    // its own.
    for (const WString& line : log.lines) {
        const std::string text = Narrow(line);
        for (const std::string& secret :
             {secretA.substr(0, 5), secretA.substr(5), secretB, std::string("sess-9876"),
              std::string("cipher-user"), std::string("cipher-pass")}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
    // Five stars for the five characters of the first piece: the mask keeps the length.
    EXPECT_TRUE(log.Contains("VOX1: Receiving: <A Name=\"n\" SessionId=\"*****"));
    EXPECT_TRUE(log.Contains("VOX2: Sending: "));
    // A name that is not secret stays.
    EXPECT_TRUE(log.Contains("Name=\"n\""));
}

TEST_F(VoxConnectionTest, BytesTheSocketDoesNotTakeWaitAndGoWholeInOrder) {
    RecordingConnection client;
    Connect(client);
    // The peer does not read: frames pile up until the socket refuses, then wait in the connection.
    std::string expected;
    int frames = 0;
    // The bound of 2000 frames, about 6 MB, ends the loop if the socket never refuses; the
    // assertion after it then fails.
    while (client.UnsentBytes() == 0 && frames < 2000) {
        // The frame's number stands at its start, so a lost, doubled or swapped frame changes the
        // bytes received.
        const std::string xml = "<Chat Text=\"" + std::to_string(frames) + std::string(3000, 'z') + "\"/>";
        ASSERT_TRUE(client.SendMessage(
            u"Chat", VoxConnection::TextAttribute(
                         u"Text", WidenString((std::to_string(frames) + std::string(3000, 'z')).c_str()))));
        expected += Frame(xml);
        ++frames;
    }
    ASSERT_GT(client.UnsentBytes(), 0u);
    // Sent while older bytes still wait, so it has to queue behind them even if the socket has
    // room again.
    client.SendMessage(u"Logout", u"");
    expected += Frame("<Logout/>");
    // Both sides are driven in turn: the peer's reading makes room, and the client's update sends
    // what waited.
    ASSERT_TRUE(PumpUntil(
        [&] {
            peer.Read();
            client.Receive(0.01f);
        },
        [&] { return peer.received.size() >= expected.size(); }, 10000));
    EXPECT_EQ(peer.received, expected);
    EXPECT_EQ(client.UnsentBytes(), 0u);
}

// The read buffer is the connection's: reads after the first take no new one, whether data came or not.
TEST_F(VoxConnectionTest, ReadsAfterTheFirstTakeNoNewBuffer) {
    RecordingConnection client;
    Connect(client);
    peer.Send("<A Name=\"1\"/>");
    // The first message is handled before counting starts, because the first read may take the
    // buffer.
    ASSERT_TRUE(WaitCalls(client, 1));
    // Only blocks at least as large as the read buffer count; the small ones for strings and
    // messages don't matter here.
    countedSize = VoxConnection::RECEIVE_SIZE;
    for (int i = 0; i < 20; ++i) {
        client.Receive(0.01f);
    }
    peer.Send("<B Name=\"2\"/>");
    const bool handled = WaitCalls(client, 2);
    // Counting stops before the assertions, which may leave the test or allocate for their
    // messages. That is why the result is kept in a variable first.
    countedSize = 0;
    ASSERT_TRUE(handled);
    EXPECT_EQ(bigAllocations.load(), 0);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"A Name=1", "B Name=2"}));
}

TEST_F(VoxConnectionTest, ARefusedConnectIsLoggedAndSendingThenFailsQuietly) {
    LogCapture log;
    RecordingConnection client;
    // A port that was listened on and is closed again refuses.
    const std::uint16_t closedPort = peer.port;
    // The port was in use a moment ago and has no listener now, so the connect is refused at once
    // on loopback.
    winsock::closesocket(peer.listener);
    peer.listener = winsock::INVALID_SOCKET;
    EXPECT_FALSE(client.Connect(u"127.0.0.1", closedPort));
    EXPECT_TRUE(log.Contains("VOX1: Failed connecting to server"));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.SendMessage(u"Logout", u""));
    // An update without a connection does nothing: one that was never made can't be lost, so no
    // loss is reported.
    client.Receive(0.01f);
    EXPECT_TRUE(client.losses.empty());
}

} // namespace
