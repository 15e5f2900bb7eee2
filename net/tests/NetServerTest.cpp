/*
 * Exercises the server and client transport over real loopback sockets: accepting, framing,
 * admission, UDP registration, buffering, moving and ending connections. Raw peers send hand-made
 * bytes where the exact stream matters, and ClientSide supplies a real client where both ends do.
 * Time is simulated: the first argument of Poll advances the idle clocks, so a test can pass 30
 * seconds at once or hold time still with 0. Ending a connection takes two steps, since a closed
 * or overfull record stays listed until a later poll removes it and tells the owner.
 */
#include "core/tests/LogCapture.h"
#include "net/tests/NetTestSupport.h"

#include <gtest/gtest.h>

namespace {

using NetServerTest = ServerFixture;

TEST_F(NetServerTest, ConnectionsGetIdsFromThreeAndTheOwnerHearsOfThem) {
    RawPeer first;
    RawPeer second;
    const std::uint32_t a = Accept(first);
    const std::uint32_t b = Accept(second);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 4u);
    ASSERT_EQ(owner.filtered.size(), 2u);
    EXPECT_EQ(owner.filtered[0], u"127.0.0.1");
    ASSERT_EQ(owner.Count(kxConnectMessageName.id), 2u);
    EXPECT_EQ(owner.received[0].flags, a);
    EXPECT_EQ(server.connections[0].address, u"127.0.0.1");
    // Connections and objects draw ids from one counter: 3 and 4 went to the two peers, so the
    // space hands out 5 next.
    EXPECT_EQ(space.NewId(), 5u);
    // An unknown id gives the shared default record, whose sends do nothing.
    NetConnection& none = server.GetConnection(99);
    EXPECT_EQ(none.tcp, winsock::INVALID_SOCKET);
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(&none, &server.GetConnection(98));
    EXPECT_EQ(server.FindConnectionIndex(b), 1);
    EXPECT_EQ(server.FindConnectionIndex(99), -1);
}

TEST_F(NetServerTest, RefusedConnectionsAreClosed) {
    owner.accept = false;
    RawPeer peer;
    // The connect succeeds even though the owner refuses, because the system completes the
    // handshake for a listening socket. The refusal shows afterwards as a closed stream.
    ASSERT_TRUE(peer.ConnectTcp(port));
    ASSERT_TRUE(PollUntil([&] { return !owner.filtered.empty(); }));
    EXPECT_TRUE(server.connections.empty());
    bool closed = false;
    peer.Read(1000, &closed);
    EXPECT_TRUE(closed);
}

TEST_F(NetServerTest, FramesSplitAtEveryByteArriveOnceInOrder) {
    RawPeer peer;
    const std::uint32_t id = Accept(peer);
    ASSERT_NE(id, 0u);
    Admit(id, 0, kxPingMessageName.id);
    const std::string stream = FramePing(0, 1) + FramePing(0, 2) + FramePing(0, 3);
    // Each frame is 12 + 1 bytes, so the stream has 39 and the split runs from 0 to 38. Splits 13
    // and 26 fall between frames, the others above 0 inside a header or just before a payload
    // byte.
    for (std::size_t split = 0; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        owner.received.clear();
        ASSERT_TRUE(peer.Send(stream.substr(0, split)));
        // Lets the server read the first piece alone; without this poll both pieces could arrive
        // as one.
        server.Poll(0.01f, true);
        ASSERT_TRUE(peer.Send(stream.substr(split)));
        ASSERT_TRUE(PollUntil([&] { return owner.received.size() >= 3; }));
        // Another poll after the third message, so that a frame delivered twice would show up in
        // the count.
        server.Poll(0.01f, true);
        ASSERT_EQ(owner.received.size(), 3u);
        for (std::uint8_t i = 0; i < 3; ++i) {
            EXPECT_EQ(owner.received[i].messageId, kxPingMessageName.id);
            EXPECT_EQ(owner.received[i].payload, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1)});
            EXPECT_EQ(owner.received[i].flags, id);
        }
    }
}

TEST_F(NetServerTest, RoutingEntriesDeliverToTheirHandler) {
    RawPeer peer;
    const std::uint32_t id = Accept(peer);
    RecordingHandler car;
    // The entry needs both parts: the handler says where messages for target 7 go, and the allowed
    // list says which ids may pass.
    RoutingEntry& entry = server.GetConnection(id).GetEntry(7);
    entry.handler = &car;
    entry.allowed.push_back(kxPingMessageName.id);
    ASSERT_TRUE(peer.Send(FramePing(7)));
    ASSERT_TRUE(PollUntil([&] { return !car.received.empty(); }));
    EXPECT_EQ(car.received[0].flags, id);
}

TEST_F(NetServerTest, UnadmittedMessagesAreDroppedAndLeaveTheConnectionToTimeOut) {
    RawPeer peer;
    const std::uint32_t id = Accept(peer);
    Admit(id, 0, kxPingMessageName.id);
    owner.received.clear();
    const std::uint8_t progress = 9;
    // Both frames fail admission for different reasons: target 5 has no entry that allows pings,
    // and target 0 allows pings but not progress.
    const std::string unadmitted = FramePing(5) + Frame(0, kxProgressMessageName.id, &progress, 1);
    // 31 seconds of poll time, unadmitted traffic all along.
    for (int second = 0; second <= 31 && !server.connections.empty(); ++second) {
        peer.Send(unadmitted);
        // Two drops are due per round, so round 4 waits for a total of 10. The step of 0 keeps
        // this wait from adding poll time, leaving the one second per round to the Poll below.
        PollUntil([&] { return server.DroppedMessages() >= static_cast<std::uint64_t>(2 * (second + 1)); },
                  0.0f);
        server.Poll(1.0f, true);
    }
    EXPECT_TRUE(server.connections.empty());
    // Thirty rounds of two drops each come before the idle limit is reached.
    EXPECT_GE(server.DroppedMessages(), 60u);
    // The connect message was cleared above, so the disconnect is the one message left.
    ASSERT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].messageId, kxDisconnectMessageName.id);
    EXPECT_EQ(owner.received[0].flags, id);
}

TEST_F(NetServerTest, AdmittedMessagesOfAnotherSizeAreDropped) {
    RawPeer peer;
    const std::uint32_t id = Accept(peer);
    Admit(id, 0, kxPingMessageName.id);
    owner.received.clear();
    const std::uint8_t two[2] = {1, 2};
    // The two-byte ping comes first in the same write, so the valid one behind it also shows that
    // a dropped message leaves the stream's framing intact.
    ASSERT_TRUE(peer.Send(Frame(0, kxPingMessageName.id, two, 2) + FramePing(0)));
    ASSERT_TRUE(PollUntil([&] { return !owner.received.empty(); }));
    EXPECT_EQ(owner.received.size(), 1u);
    EXPECT_EQ(owner.received[0].payload.size(), 1u);
    EXPECT_EQ(server.DroppedMessages(), 1u);
}

TEST_F(NetServerTest, BadLengthsDisconnect) {
    // 0 and 11 are less than the 12-byte header, and 1025 and 0x80000000 are too long. The last is
    // negative as a signed int, so its log line reads -2147483648.
    const std::uint32_t lengths[] = {0, 11, 1025, 0x80000000u};
    for (const std::uint32_t length : lengths) {
        SCOPED_TRACE(length);
        LogCapture log;
        RawPeer peer;
        const std::uint32_t id = Accept(peer);
        ASSERT_NE(id, 0u);
        Admit(id, 0, kxPingMessageName.id);
        owner.received.clear();
        const std::uint8_t value = 1;
        // Just 13 bytes are sent whatever the length field claims, so the long cases must be
        // refused from the header without waiting for the rest.
        ASSERT_TRUE(peer.Send(Frame(0, kxPingMessageName.id, &value, 1, length)));
        // Holds when the socket is closed and also when the record is already gone, because an
        // unknown id yields the default record without a socket.
        ASSERT_TRUE(PollUntil([&] { return server.GetConnection(id).tcp == winsock::INVALID_SOCKET; }));
        EXPECT_TRUE(log.Contains(FormatW(u"Bad message length %d from 127.0.0.1", static_cast<int>(length))));
        server.Poll(0.01f, true);
        EXPECT_EQ(server.FindConnectionIndex(id), -1);
        EXPECT_EQ(owner.Count(kxDisconnectMessageName.id), 1u);
        EXPECT_EQ(owner.Count(kxPingMessageName.id), 0u);
        bool closed = false;
        peer.Read(1000, &closed);
        EXPECT_TRUE(closed);
        // The line comes once per address in 10 seconds.
        server.Poll(10.0f, false);
    }
}

// The length field says 16: the 12-byte header plus the 4-byte connection id.
std::string UdpConnect(std::uint32_t connectionId, NameId messageId = kxUDPConnectName.id) {
    UDPConnectDatagram request{{UDP_CONNECT_TARGET, messageId, 16}, connectionId};
    return std::string(reinterpret_cast<const char*>(&request), sizeof request);
}

TEST_F(NetServerTest, UdpRegistration) {
    struct Case {
        const char* name;
        const char* from;
        int idOffset; // added to the connection's id; -1000 sends id 0
        std::string extra;
        bool registers;
    };
    const Case cases[] = {
        {"good", "127.0.0.1", 0, "", true},         {"id 0", "127.0.0.1", -1000, "", false},
        {"unknown id", "127.0.0.1", 50, "", false}, {"other address", "127.0.0.2", 0, "", false},
        {"17 bytes", "127.0.0.1", 0, "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer tcp;
        const std::uint32_t id = Accept(tcp);
        ASSERT_NE(id, 0u);
        RawPeer udp;
        ASSERT_TRUE(udp.OpenUdp(c.from));
        // For a connection with id 3, the unknown id case sends 53.
        const std::uint32_t sent = c.idOffset == -1000 ? 0 : id + c.idOffset;
        ASSERT_TRUE(udp.SendTo(UdpConnect(sent) + c.extra, port));
        // A fixed number of polls, because a refused request produces no event to wait for.
        for (int i = 0; i < 20; ++i) {
            server.Poll(0.01f, true);
        }
        EXPECT_EQ(server.GetConnection(id).udp != winsock::INVALID_SOCKET, c.registers);
        // The server answers a registration with one datagram of a 12-byte header and 32 bytes. A
        // refused peer is given just a short wait, since silence is the expected result.
        const std::string bogus = udp.Read(c.registers ? 1000 : 20);
        EXPECT_EQ(bogus.size(), c.registers ? 12u + 32u : 0u);
        if (c.registers) {
            NetMessageHeader header;
            std::memcpy(&header, bogus.data(), sizeof header);
            EXPECT_EQ(header.target, 1u);
            EXPECT_EQ(header.messageId, kxBogusMessageName.id);
            // A second request for a registered channel changes nothing.
            RawPeer again;
            ASSERT_TRUE(again.OpenUdp());
            ASSERT_TRUE(again.SendTo(UdpConnect(id), port));
            for (int i = 0; i < 20; ++i) {
                server.Poll(0.01f, true);
            }
            // The recorded peer port must still be that of the first socket. Both values are in
            // network byte order, so they compare without conversion.
            EXPECT_EQ(server.GetConnection(id).peerUdp.sin_port, [&] {
                winsock::sockaddr_in address{};
                int length = sizeof address;
                winsock::getsockname(udp.s, reinterpret_cast<winsock::sockaddr*>(&address), &length);
                return address.sin_port;
            }());
            EXPECT_TRUE(again.Read(20).empty());
        }
    }
}

TEST_F(NetServerTest, KickEndsTheRecordAtTheNextPoll) {
    RawPeer peer;
    const std::uint32_t id = Accept(peer);
    EXPECT_FALSE(server.Kick(id + 10));
    EXPECT_TRUE(server.Kick(id));
    // After the kick the record is still listed and the owner has heard nothing; the next poll
    // does both, even with a step of 0.
    EXPECT_EQ(server.FindConnectionIndex(id), 0);
    EXPECT_EQ(owner.Count(kxDisconnectMessageName.id), 0u);
    server.Poll(0.0f, false);
    EXPECT_EQ(server.FindConnectionIndex(id), -1);
    ASSERT_EQ(owner.Count(kxDisconnectMessageName.id), 1u);
    EXPECT_EQ(owner.received.back().flags, id);
    bool closed = false;
    peer.Read(1000, &closed);
    EXPECT_TRUE(closed);
}

TEST_F(NetServerTest, SendingToNoConnectionDoesNothing) {
    const std::uint8_t value = 1;
    // Covers id 0 with nobody connected, then an id that does not exist, then the unreliable path.
    server.Send(1, kxPingMessageName.id, &value, 1, 0);
    server.Send(1, kxPingMessageName.id, &value, 1, 42);
    server.SendUnreliable(1, kxPingMessageName.id, &value, 1, 0);
    server.Poll(0.01f, true);
    EXPECT_TRUE(server.connections.empty());
}

TEST_F(NetServerTest, AFullReliableBufferSoftTerminates) {
    RawPeer peer; // never reads
    const std::uint32_t id = Accept(peer);
    // Up to 2000 sends of 60000 bytes are 120 MB, far more than socket buffers hold for a peer
    // that does not read.
    std::vector<std::uint8_t> payload(60000, 0x5A);
    bool terminated = false;
    for (int i = 0; i < 2000 && !terminated; ++i) {
        server.Send(1, kxPingMessageName.id, payload.data(), static_cast<std::uint32_t>(payload.size()), id);
        // No poll runs in this loop, so idle cannot grow through time; the send that finds no room
        // raises it to the removal threshold itself. The record goes at the next poll.
        terminated = server.GetConnection(id).idle >= NetConnection::REMOVE_IDLE;
    }
    ASSERT_TRUE(terminated);
    server.Poll(0.0f, false);
    EXPECT_EQ(server.FindConnectionIndex(id), -1);
    EXPECT_EQ(owner.Count(kxDisconnectMessageName.id), 1u);
}

// A client context: a NetClient in a space whose owner records.
struct ClientSide {
    ClientSide() {
        space.ownerHandler = &owner;
        space.AttachClient(&client);
    }
    bool Connect(std::uint16_t port, bool udp) { return client.Connect(u"127.0.0.1", port, udp); }

    // Members are destroyed in reverse order, so the space goes before the client and the owner it
    // points to.
    RecordingHandler owner;
    NetClient client;
    NetClientSpace space;
};

TEST_F(NetServerTest, MovedConnectionsTalkToTheirNewServer) {
    ClientSide side;
    ASSERT_TRUE(side.Connect(port, false));
    ASSERT_TRUE(PollUntil([&] { return !server.connections.empty(); }));
    const std::uint32_t id = server.connections[0].id;
    Admit(id, 0, kxPingMessageName.id);

    RecordingHandler gameOwner;
    NetServer game;
    NetHostSpace gameSpace;
    gameSpace.ownerHandler = &gameOwner;
    gameSpace.AttachServer(&game);
    EXPECT_FALSE(server.MoveConnection(id + 5, game));
    // The record moves with its socket, id and admissions: the ping allowed on the old server
    // passes on the new one without another Admit. Its back pointer must change to the new server
    // as well.
    ASSERT_TRUE(server.MoveConnection(id, game));
    EXPECT_TRUE(server.connections.empty());
    ASSERT_EQ(game.connections.size(), 1u);
    EXPECT_EQ(game.connections[0].server, &game);

    const std::uint8_t value = 3;
    side.space.Send(0, kxPingMessageName.id, &value, 1, 0);
    for (int i = 0; i < 1000 && gameOwner.received.empty(); ++i) {
        game.Poll(0.01f, true);
        // The old server is polled too, to show that it no longer reads the moved socket.
        server.Poll(0.01f, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(gameOwner.Count(kxPingMessageName.id), 1u);
    EXPECT_EQ(gameOwner.received[0].flags, id);
    EXPECT_EQ(owner.Count(kxPingMessageName.id), 0u);

    game.Send(1, kxPingMessageName.id, &value, 1, id);
    game.Poll(0.01f, true);
    for (int i = 0; i < 1000 && side.owner.received.empty(); ++i) {
        side.client.Poll(0.01f, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(side.owner.Count(kxPingMessageName.id), 1u);
    // Parts the two before the locals are destroyed, as gameSpace goes first while game still
    // exists.
    gameSpace.AttachServer(nullptr);
}

class TcpOnlyServerTest : public ServerFixture {
protected:
    // Starts the fixture's server without a UDP socket.
    void SetUp() override { StartServer(false); }
};

TEST_F(TcpOnlyServerTest, UnreliableMessagesTravelOverTcp) {
    EXPECT_EQ(server.udp, winsock::INVALID_SOCKET);
    ClientSide side;
    ASSERT_TRUE(side.Connect(port, true));
    ASSERT_TRUE(PollUntil([&] { return !server.connections.empty(); }));
    const std::uint8_t value = 4;
    // Id 0 names no single connection, yet the message reaches the connected client.
    server.SendUnreliable(1, kxPingMessageName.id, &value, 1, 0);
    server.Poll(0.01f, true);
    for (int i = 0; i < 1000 && side.owner.received.empty(); ++i) {
        side.client.Poll(0.01f, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(side.owner.Count(kxPingMessageName.id), 1u);
}

TEST_F(NetServerTest, AClosedUdpChannelFallsBackToTcp) {
    ClientSide side;
    ASSERT_TRUE(side.Connect(port, true));
    ASSERT_TRUE(PollUntil([&] { return !server.connections.empty(); }));
    const std::uint32_t id = server.connections[0].id;
    side.client.OpenUnreliable(id);
    ASSERT_TRUE(PollUntil([&] { return server.GetConnection(id).udp != winsock::INVALID_SOCKET; }));
    // The bogus message is the sign that the channel works in both directions; closing it before
    // that would not test the change from UDP to TCP.
    for (int i = 0; i < 1000 && side.owner.received.empty(); ++i) {
        side.client.Poll(0.01f, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(side.owner.Count(kxBogusMessageName.id), 1u);
    server.GetConnection(id).CloseUnreliable();
    const std::uint8_t value = 4;
    server.SendUnreliable(1, kxPingMessageName.id, &value, 1, id);
    server.Poll(0.01f, true);
    for (int i = 0; i < 1000 && side.owner.Count(kxPingMessageName.id) == 0; ++i) {
        side.client.Poll(0.01f, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(side.owner.Count(kxPingMessageName.id), 1u);
}

TEST_F(NetServerTest, APeerThatStopsReadingGetsEverythingIntactLater) {
    ClientSide side;
    ASSERT_TRUE(side.Connect(port, false)); // no UDP: the unreliable messages share the stream
    ASSERT_TRUE(PollUntil([&] { return !server.connections.empty(); }));
    const std::uint32_t id = server.connections[0].id;
    // Until the system's buffers are full and the server keeps a part of its buffer.
    AddPlayerMessage player{};
    WriteWireText(player.name, u"Driver");
    std::uint32_t sent = 0;
    const std::uint8_t ping = 1;
    // The client is not polled here, so its side fills up and the server's own buffer starts to
    // hold bytes back. The second limit ends the loop if the fill never gets that high.
    while (server.GetConnection(id).reliableFill < 20000 && sent < 200000) {
        for (int i = 0; i < 50; ++i) {
            // The placement serves as a sequence number that the receiving side checks.
            player.placement = sent++;
            server.Send(1, kxAddPlayerMessageName.id, &player, sizeof player, id);
            server.SendUnreliable(1, kxPingMessageName.id, &ping, 1, id);
        }
        server.FlushAll();
    }
    ASSERT_GE(server.GetConnection(id).reliableFill, 20000u);
    // A full buffer would have marked the connection for removal, so the fill must stay below that
    // point.
    ASSERT_LT(server.GetConnection(id).idle, NetConnection::REMOVE_IDLE);
    std::uint32_t next = 0;
    bool intact = true;
    side.owner.onMessage = [&](const RecordingHandler::Received& r) {
        if (r.messageId == kxAddPlayerMessageName.id) {
            AddPlayerMessage got;
            // The chain stops at the first mismatch, and from then on `next` no longer advances.
            // One lost, repeated or damaged message therefore fails both checks below.
            intact = intact && ReadAddPlayerMessage(r.payload.data(), r.payload.size(), got) &&
                     got.placement == next++ && ReadWireText(got.name) == u"Driver";
        }
    };
    for (int i = 0; i < 5000 && next < sent; ++i) {
        // Poll time stands still while the backlog drains, so no idle limit can end the
        // connection.
        side.client.Poll(0.0f, true);
        server.FlushAll();
    }
    EXPECT_TRUE(intact);
    EXPECT_EQ(next, sent);
    EXPECT_EQ(side.owner.Count(kxPingMessageName.id), sent);
    EXPECT_TRUE(side.client.Connected());
    EXPECT_EQ(side.client.DroppedMessages(), 0u);
}

TEST_F(NetServerTest, ClientsTimeOut) {
    struct Case {
        const char* name;
        bool serverCloses;
        float lastsAtLeast; // seconds of poll time
        float lastsAtMost;
    };
    const Case cases[] = {
        {"server closed", true, 4.0f, 6.0f},
        {"30 s silent", false, 29.0f, 31.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSide side;
        ASSERT_TRUE(side.Connect(port, false));
        ASSERT_TRUE(PollUntil([&] { return !server.connections.empty(); }));
        if (c.serverCloses) {
            server.Kick(server.connections[0].id);
            server.Poll(0.0f, false);
            for (int i = 0; i < 1000; ++i) {
                side.client.Receive();
                // Receive takes no time step, so sinceSend can jump to 25 only because the client
                // found the stream closed. From there about 5 s remain to the 30 s limit, which
                // gives the bounds of 4 and 6.
                if (side.client.sinceSend >= 25.0f) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        float polled = 0.0f;
        while (side.client.Connected() && polled < 40.0f) {
            side.client.Poll(0.5f, true);
            polled += 0.5f;
            // The step of 0 keeps the server's clock still, so in the silent case it is the
            // client's own limit that ends the connection.
            server.Poll(0.0f, true);
        }
        EXPECT_FALSE(side.client.Connected());
        EXPECT_GE(polled, c.lastsAtLeast);
        EXPECT_LE(polled, c.lastsAtMost);
        EXPECT_EQ(side.owner.Count(kxDisconnectMessageName.id), 1u);
        // 31 s exceed the idle limit, so no record stays behind; the next case waits for a
        // non-empty list and takes its first entry.
        server.Poll(31.0f, false);
    }
}

TEST_F(NetServerTest, ClientConnectFailuresReturnFalse) {
    NetClient client;
    EXPECT_FALSE(client.Connect(u"no-such-host.invalid", 5600, false));
    EXPECT_EQ(NetClient::Resolve(u"no-such-host.invalid"), winsock::INADDR_NONE);
    // The result is in host byte order with the first part in the top byte: 10 is 0x0A and the
    // final 1 is the lowest byte.
    EXPECT_EQ(NetClient::Resolve(u"10.0.0.1"), 0x0A000001u);
    RawPeer probe;
    ASSERT_TRUE(probe.OpenUdp());
    winsock::sockaddr_in address{};
    int length = sizeof address;
    winsock::getsockname(probe.s, reinterpret_cast<winsock::sockaddr*>(&address), &length);
    // Nothing listens on TCP at a port just used for UDP.
    EXPECT_FALSE(client.Connect(u"127.0.0.1", winsock::ntohs(address.sin_port), false));
    EXPECT_FALSE(client.Connected());
}

} // namespace
