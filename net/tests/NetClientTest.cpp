/*
 * Runs a real NetClient against a bare loopback socket, so a test can send frames that a proper
 * host would not. Frame builds the bytes, HostSends writes them and polls the client, and the
 * client space hands accepted messages to two recording handlers: the owner as target 1 and a car
 * under its own id. The tests then compare what was recorded with the client's drop count, its
 * connection state and the log. Where the exact cut or sender matters, bytes go straight into
 * ConsumeStream or ConsumeBroadcast. The space, its owner and the car are set up before the client
 * first connects.
 */
#include "cars/Car.h"
#include "cars/CarData.h"
#include "core/tests/LogCapture.h"
#include "net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A host of the test's own: a listener on loopback that writes whatever the test gives it.
class FakeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsock::WSADATA data;
        winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
        listener = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
        // Port 0 lets the system choose a free port, so runs do not collide. getsockname reads the
        // chosen port back below.
        winsock::sockaddr_in address = RawPeer::Loopback(0);
        ASSERT_EQ(winsock::bind(listener, reinterpret_cast<winsock::sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(winsock::listen(listener, 4), 0);
        int length = sizeof address;
        winsock::getsockname(listener, reinterpret_cast<winsock::sockaddr*>(&address), &length);
        port = winsock::ntohs(address.sin_port);
        space.ownerHandler = &owner;
        space.AttachClient(&client);
        car = new RecordingHandler;
        space.Register(car, CAR_ID);
        Connect();
    }
    // Can be called again after a disconnect: the old host end is closed first, then a new pair is
    // made.
    void Connect() {
        host.Close();
        ASSERT_TRUE(client.Connect(u"127.0.0.1", port, false));
        // One thread can play both ends because the system completes the connection from the
        // listen queue, before accept is called.
        host.s = winsock::accept(listener, nullptr, nullptr);
        ASSERT_NE(host.s, winsock::INVALID_SOCKET);
    }
    void TearDown() override {
        winsock::closesocket(listener);
        winsock::WSACleanup();
    }
    // Sends the bytes and polls the client until `done` or about a second has passed.
    void HostSends(const std::string& bytes, const std::function<bool()>& done) {
        // A timeout is not reported, so callers check the outcome themselves after this returns.
        ASSERT_TRUE(host.Send(bytes));
        for (int i = 0; i < 1000 && !done(); ++i) {
            client.Poll(0.01f, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // SetUp registers the car under this id, and frames meant for it carry the id as their target.
    static constexpr std::uint32_t CAR_ID = 3;
    winsock::SOCKET listener = winsock::INVALID_SOCKET;
    std::uint16_t port = 0;
    RawPeer host;
    RecordingHandler owner;
    NetClient client;
    NetClientSpace space;
    RecordingHandler* car = nullptr; // the space's
};

TEST_F(FakeHostTest, OnlyListedMessagesOfTheirSizeReachTheGame) {
    LogCapture log;
    kxCarData data;
    const std::uint64_t pointer = 0x4141414141414141ull;
    const std::uint8_t unused = 0;
    struct Case {
        const char* name;
        std::string frame;
    };
    // Being listed depends on the target as well as the message: kxCarData is taken by the car but
    // refused for the owner, and kxPingMessage is taken for target 1 but refused for 2.
    const Case refused[] = {
        {"kxGeometryAdd to the owner", Frame(1, kxGeometryAddName.id, &pointer, sizeof pointer)},
        {"kxRender to a car", Frame(CAR_ID, kxRenderName.id, &pointer, sizeof pointer)},
        {"short kxCarData", Frame(CAR_ID, kxCarDataName.id, &data, sizeof data - 1)},
        {"long kxCarData", Frame(CAR_ID, kxCarDataName.id, &data, sizeof data).append(1, '\0')},
        {"kxCarData to the owner", Frame(1, kxCarDataName.id, &data, sizeof data)},
        {"kxPingMessage to target 2", Frame(2, kxPingMessageName.id, &unused, 1)},
    };
    std::uint64_t expected = 0;
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.frame;
        if (c.name == std::string("long kxCarData")) {
            // Frame wrote a length without the appended byte. The header is rewritten to count it,
            // as 12 for the header plus the data plus 1; otherwise the extra byte would be read as
            // the start of the next frame.
            NetMessageHeader header{CAR_ID, kxCarDataName.id,
                                    static_cast<std::uint32_t>(12 + sizeof data + 1)};
            std::memcpy(bytes.data(), &header, sizeof header);
        }
        ++expected;
        // The count runs on over all cases. The wait ends at "at least", and the exact check after
        // it catches a frame that was counted twice.
        HostSends(bytes, [&] { return client.DroppedMessages() >= expected; });
        EXPECT_EQ(client.DroppedMessages(), expected);
    }
    EXPECT_TRUE(car->received.empty());
    EXPECT_TRUE(owner.received.empty());
    EXPECT_TRUE(log.Contains("not listed"));

    // The same connection still works after all the refusals. Of the two pings, sent to targets 1
    // and 0, the owner records just one, and the drop count does not move.
    HostSends(Frame(CAR_ID, kxCarDataName.id, &data, sizeof data) +
                  Frame(1, kxPingMessageName.id, &unused, 1) + Frame(0, kxPingMessageName.id, &unused, 1),
              [&] { return !owner.received.empty(); });
    ASSERT_EQ(car->received.size(), 1u);
    EXPECT_EQ(car->received[0].messageId, kxCarDataName.id);
    EXPECT_EQ(car->received[0].flags, 0u);
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].messageId, kxPingMessageName.id);
    EXPECT_EQ(client.DroppedMessages(), expected);
}

TEST_F(FakeHostTest, BadLengthsFromTheHostDisconnect) {
    // The length includes the 12-byte header, so 0 and 11 cannot even cover that, and the last
    // value is one more than RECEIVE_SIZE.
    const std::uint32_t lengths[] = {0, 11, NetClient::RECEIVE_SIZE + 1};
    const std::uint8_t unused = 0;
    for (const std::uint32_t length : lengths) {
        SCOPED_TRACE(length);
        // The length before this one ended the connection, so each later round needs a new one.
        if (!client.Connected()) {
            Connect();
        }
        LogCapture log;
        // Cleared after connecting and before sending, so the single disconnect counted below
        // belongs to this length.
        owner.received.clear();
        HostSends(Frame(1, kxPingMessageName.id, &unused, 1, length), [&] { return !client.Connected(); });
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(owner.Count(kxDisconnectMessageName.id), 1u);
        EXPECT_TRUE(log.Contains(FormatW(u"Bad message length %d from 127.0.0.1", static_cast<int>(length))));
        // The line comes once in 10 seconds.
        client.Poll(10.0f, false);
    }
}

TEST_F(FakeHostTest, MessagesSplitAnywhereArriveWhole) {
    std::string stream;
    AddPlayerMessage player{};
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Numbers the messages 0, 1 and 2, so that a lost, repeated or swapped one shows.
        player.placement = i;
        stream += Frame(1, kxAddPlayerMessageName.id, &player, sizeof player);
    }
    // The cuts fall at 1, 8, 15 and so on: the first two lie inside the 12-byte header, the third
    // is three bytes into the payload.
    for (std::size_t split = 1; split < stream.size(); split += 7) {
        SCOPED_TRACE(split);
        owner.received.clear();
        // Fed directly because TCP may join or split what is sent. The client has to keep the
        // unfinished part until the second call, and keep nothing after it, since the next round
        // starts with a fresh frame.
        client.ConsumeStream(reinterpret_cast<const std::uint8_t*>(stream.data()),
                             static_cast<std::uint32_t>(split));
        client.ConsumeStream(reinterpret_cast<const std::uint8_t*>(stream.data()) + split,
                             static_cast<std::uint32_t>(stream.size() - split));
        ASSERT_EQ(owner.received.size(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            AddPlayerMessage got;
            ASSERT_TRUE(ReadAddPlayerMessage(owner.received[i].payload.data(),
                                             owner.received[i].payload.size(), got));
            EXPECT_EQ(got.placement, i);
        }
    }
}

TEST_F(FakeHostTest, AnnouncementsReachTheOwnerOfABroadcastListener) {
    client.OpenBroadcastListener(0);
    AnnouncementDatagram announcement{};
    announcement.gameId = 7;
    announcement.port = 5600;
    WriteWireText(announcement.serverText, u"Friday race");
    winsock::sockaddr_in from = RawPeer::Loopback(5600);
    from.sin_addr.s_addr = winsock::inet_addr("10.1.2.3");
    // One byte short of a whole announcement, which must be ignored. The single message counted at
    // the end therefore comes from the full one.
    client.ConsumeBroadcast(reinterpret_cast<const std::uint8_t*>(&announcement), sizeof announcement - 1,
                            from);
    EXPECT_TRUE(owner.received.empty());
    client.ConsumeBroadcast(reinterpret_cast<const std::uint8_t*>(&announcement), sizeof announcement, from);
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].messageId, kxServerMessageName.id);
}

} // namespace
