/*
 * Drives a server link and a client link against each other over loopback sockets and checks what
 * reaches the handlers behind their spaces. The fixture builds link, space and connection in that
 * order on each side, and Pump ticks both ends from the test's own thread until a condition holds.
 * Tests that bring in a second server, or must show that a message left without a tick, run their
 * own loops instead.
 */
#include "net/transport/NetLinks.h"

#include "core/objects/HostSpace.h"
#include "net/NetSubsystem.h"
#include "net/tests/NetTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A server link listening on loopback and a client link connected to it.
class NetLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<NetServer>();
        // Port 0 lets the system pick a free port, so the real one has to be read back before the
        // client can connect.
        ASSERT_TRUE(owned->Listen(u"0.0.0.0", 0, true));
        port = owned->ListenPort();
        server = std::make_unique<TransportServerLink>(std::move(owned));
        mainSpace.reset(server->CreateSpace(mainOwner));
        client = std::make_unique<TransportClientLink>(std::make_unique<NetClient>());
        clientSpace.reset(client->CreateSpace(clientOwner));
        ASSERT_TRUE(client->Client().Connect(u"127.0.0.1", port, true));
        ASSERT_TRUE(Pump([&] { return !server->Connections().empty(); }));
        connection = server->Connections()[0];
    }
    // The spaces go before the links that created them; the links are destroyed later, with the
    // fixture's members.
    void TearDown() override {
        clientSpace.reset();
        mainSpace.reset();
    }
    // Ticks first and checks afterwards, so at least one round runs even if `done` already holds.
    // The default 1000 rounds add up to 10 s of simulated time. A predicate that stays false turns
    // the call into a fixed wait.
    bool Pump(const std::function<bool()>& done, int rounds = 1000) {
        for (int i = 0; i < rounds; ++i) {
            server->Tick(0.01f, true);
            client->Tick(0.01f);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void ClientSends(NameId messageId) {
        const std::uint8_t value = 0;
        clientSpace->Send(TARGET_CONTEXT, messageId, &value, 1, 0);
    }

    std::uint16_t port = 0;
    RecordingHandler mainOwner;
    RecordingHandler clientOwner;
    std::unique_ptr<TransportServerLink> server;
    std::unique_ptr<TransportClientLink> client;
    std::unique_ptr<NetSpace> mainSpace;
    std::unique_ptr<NetSpace> clientSpace;
    std::uint32_t connection = 0;
};

TEST_F(NetLinksTest, ANewSpaceTakesTheConnectionsPingsAndProgress) {
    RecordingHandler context;
    std::unique_ptr<NetSpace> gameSpace(server->CreateSpace(context));
    ClientSends(kxPingMessageName.id);
    ClientSends(kxProgressMessageName.id);
    ClientSends(kxConfirmMessageName.id); // not admitted
    ASSERT_TRUE(Pump([&] { return context.received.size() >= 2; }));
    // The refused message was sent last, so the two arrivals above do not yet show that it was
    // dropped; 20 more rounds give it time to turn up.
    Pump([] { return false; }, 20);
    EXPECT_EQ(context.Count(kxPingMessageName.id), 1u);
    EXPECT_EQ(context.Count(kxProgressMessageName.id), 1u);
    EXPECT_EQ(context.Count(kxConfirmMessageName.id), 0u);
    EXPECT_EQ(context.received[0].flags, connection);
    EXPECT_EQ(mainOwner.Count(kxPingMessageName.id), 0u);
}

TEST_F(NetLinksTest, AConnectionMovedToAServerGameNoLongerReachesTheServerModule) {
    auto owned = std::make_unique<NetServer>();
    // The reference is taken before ownership passes to the link, which keeps the server at the
    // same address.
    NetServer& gameServer = *owned;
    TransportServerLink game(std::move(owned));
    ASSERT_TRUE(server->Server().MoveConnection(connection, gameServer));
    RecordingHandler serverGame;
    std::unique_ptr<NetSpace> gameSpace(game.CreateSpace(serverGame));
    ClientSends(kxPingMessageName.id);
    // Pump does not know the second link, so both servers are ticked here. The client is not
    // ticked: its ping leaves with the Send itself.
    for (int i = 0; i < 1000 && serverGame.received.empty(); ++i) {
        game.Tick(0.01f, true);
        server->Tick(0.01f, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(serverGame.Count(kxPingMessageName.id), 1u);
    EXPECT_TRUE(mainOwner.received.empty() || mainOwner.Count(kxPingMessageName.id) == 0u);
    EXPECT_TRUE(server->Connections().empty());
    EXPECT_EQ(game.Connections(), std::vector<std::uint32_t>{connection});
}

TEST_F(NetLinksTest, AdmissionsRoutesAndBufferFigures) {
    RecordingHandler car;
    // With the first connection's id 3 this names 53, which does not exist. The lookup then yields
    // the shared default record, and that must not pick up a route.
    server->AdmitMessage(connection + 50, 9, kxPingMessageName.id);
    EXPECT_TRUE(server->Server().GetConnection(connection + 50).routing.empty());
    server->AdmitMessage(connection, 9, kxPingMessageName.id);
    // Admitting the same message twice must leave a single entry in the allowed list.
    server->AdmitMessage(connection, 9, kxPingMessageName.id);
    server->RouteTo(connection, 9, car);
    EXPECT_EQ(server->Server().GetConnection(connection).GetEntry(9).allowed.size(), 1u);
    const std::uint8_t value = 0;
    clientSpace->Send(9, kxPingMessageName.id, &value, 1, 0);
    ASSERT_TRUE(Pump([&] { return !car.received.empty(); }));

    std::vector<std::uint8_t> payload(3000, 1);
    mainSpace->Send(TARGET_FRONT_END, kxPingMessageName.id, payload.data(), 3000, connection);
    // Queued bytes do not show in this figure before a flush.
    EXPECT_EQ(server->BufferFill(connection), 0.0f);
    server->Flush();
    EXPECT_EQ(server->BufferFill(connection), 0.0f); // all sent: the peak stays at the fill left
    EXPECT_EQ(server->BufferFill(connection + 50), 0.0f);
}

TEST_F(NetLinksTest, TheClientsChannelOpensWithItsIdAndFlushesAtOnce) {
    EXPECT_EQ(client->ConnectionId(), 0u);
    client->OpenChannel(connection);
    EXPECT_EQ(client->ConnectionId(), connection);
    ASSERT_TRUE(
        Pump([&] { return server->Server().GetConnection(connection).udp != winsock::INVALID_SOCKET; }));
    ASSERT_TRUE(Pump([&] { return clientOwner.Count(kxBogusMessageName.id) == 1; }));
    const std::uint8_t value = 0;
    mainSpace->SendUnreliable(TARGET_FRONT_END, kxPingMessageName.id, &value, 1, connection);
    server->FlushConnection(connection);
    // The server is not ticked again, so the ping must have left by the FlushConnection above.
    for (int i = 0; i < 1000 && clientOwner.Count(kxPingMessageName.id) == 0; ++i) {
        client->Receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(clientOwner.Count(kxPingMessageName.id), 1u);
}

TEST_F(NetLinksTest, HostSpacesAreNetHostSpacesOnceTheSubsystemIsRegistered) {
    RegisterNetSubsystem();
    std::unique_ptr<Scene> space(CreateHostSpace());
    EXPECT_NE(dynamic_cast<NetHostSpace*>(space.get()), nullptr);
    EXPECT_EQ(space->NewId(), 3u);
    // The factory is global to the process, so it is taken out again for later tests. The EXPECT
    // checks above do not return on failure, so this line is still reached after one.
    RegisterHostSpaceFactory(nullptr);
}

} // namespace
