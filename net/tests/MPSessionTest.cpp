// The multiplayer session over real sockets: a host and joiners in one process, each with a front end
// that records what reaches it.
#include "net/session/MPSession.h"

#include "core/VarTree.h"
#include "core/tests/RequestThreads.h"
#include "game/GameRoot.h"
#include "game/MPSessionLink.h"
#include "net/tests/NetTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One handler call as the test later checks it. The payload itself is not kept, only its size, so
// a test that cares about content must look at the link's state instead.
struct Call {
    std::string handler;
    std::uint32_t size;
    std::uint32_t connection;
};

// Records every handler call. Like the career, it admits players on connect (a record in the
// description, kxMPLogin to the connection) and stores the id kxMPLogin brings.
class RecordingFrontEnd : public MPSessionFrontEnd {
public:
    void Record(const char* handler, std::uint32_t size, std::uint32_t connection) {
        calls.push_back({handler, size, connection});
    }
    // Matches the exact method name and counts over the front end's whole life. Tests therefore
    // either expect an absolute number or take a count beforehand and compare.
    std::size_t Count(const std::string& handler) const {
        std::size_t n = 0;
        for (const Call& call : calls) {
            n += call.handler == handler ? 1 : 0;
        }
        return n;
    }
    // Walks backwards to find the newest call, null if the handler never ran. The pointer leads
    // into calls, so use it before the next tick: another recorded call may reallocate the vector.
    const Call* Last(const std::string& handler) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->handler == handler) {
                return &*it;
            }
        }
        return nullptr;
    }

// The handler name becomes the recorded string through #name, so the literals that tests pass to
// Count and Last must match the method names exactly. A misspelt one simply counts zero.
#define KX_RECORD(name)                                                                                      \
    void name(MPSessionLink&, const void*, std::uint32_t size, std::uint32_t connection) override {          \
        Record(#name, size, connection);                                                                     \
    }
    KX_RECORD(OnServerMessage)
    KX_RECORD(OnDisconnect)
    KX_RECORD(OnMPLogout)
    KX_RECORD(OnPing)
    KX_RECORD(OnMPPlayerMessage)
    KX_RECORD(OnMPGameMessage)
    KX_RECORD(OnChat)
    KX_RECORD(OnMPStart)
    KX_RECORD(OnMPPushLink)
    KX_RECORD(OnMPPopLink)
    KX_RECORD(OnMPReady)
#undef KX_RECORD

    void OnConnect(MPSessionLink& link, const void*, std::uint32_t size, std::uint32_t connection) override {
        Record("OnConnect", size, connection);
        connections.push_back(connection);
        // The check keeps the index inside the players table; the increment then both picks the
        // slot and raises the count. A connection beyond the table is still recorded and still
        // gets its login.
        if (link.game.playerCount < MP_GAME_PLAYERS) {
            link.game.players[link.game.playerCount++].connectionId = connection;
        }
        // The id is payload and destination at once: the new connection is told its own id.
        // NewJoiner waits for this message.
        link.SendToClients(TARGET_FRONT_END, kxMPLoginName.id, &connection, sizeof connection, connection);
    }
    void OnMPLogin(MPSessionLink& link, const void* payload, std::uint32_t size,
                   std::uint32_t connection) override {
        Record("OnMPLogin", size, connection);
        std::uint32_t id = 0;
        // A payload that does not read as a 32-bit value leaves the link's own id untouched,
        // though the call is still recorded.
        if (ReadU32Message(payload, size, id)) {
            link.SetOwnConnectionId(id);
        }
    }
    void FillPlayerRecord(MPSessionLink&, MPPlayerMessage& record) override {
        ++playerFills;
        WriteWireText(record.playerName, u"Racer");
    }
    void FillGameDescription(MPSessionLink&, MPGameMessage& game) override {
        ++gameFills;
        WriteWireText(game.title, u"Race night");
    }

    std::vector<Call> calls;
    std::vector<std::uint32_t> connections;
    int playerFills = 0;
    int gameFills = 0;
};

class MPSessionTest : public ::testing::Test {
protected:
    // The factory has to be registered before the first NewPeer, which calls whatever
    // MPSessionFactory() returns.
    void SetUp() override {
        RegisterMPSessionFactory();
        // The master server is nowhere: every request fails at once.
        ConsoleVariables.Set(u"MasterServer", u"127.0.0.1", true);
        ConsoleVariables.Set(u"MasterServerPort", u"1", true);
        // The loopback broadcast address keeps announcements on this machine.
        ConsoleVariables.Set(u"MPBroadcastAddress", u"127.255.255.255", true);
    }
    void TearDown() override {
        // Sessions are destroyed first, so none is left to start a request while the wait runs,
        // and requests begun up to that point are covered by it.
        peers.clear();
        WaitForRequestThreads();
    }

    // The link works on a reference to the front end. Members are destroyed in reverse order, so
    // frontEnd must stay declared before link to outlive it.
    struct Peer {
        RecordingFrontEnd frontEnd;
        std::unique_ptr<MPSessionLink> link;
        MPSession& Session() { return static_cast<MPSession&>(*link); }
    };

    // Peers are held by pointer, so the references handed out stay valid when a later NewPeer
    // makes the vector grow.
    Peer& NewPeer() {
        peers.push_back(std::make_unique<Peer>());
        Peer& peer = *peers.back();
        peer.link = MPSessionFactory()(peer.frontEnd);
        return peer;
    }

    Peer& NewHost() {
        Peer& host = NewPeer();
        // Port 0 lets the system pick a free one, so tests do not collide. After Host, own.port
        // holds the real port, which the joiners' entries are built from.
        host.link->own.port = 0;
        host.link->own.ip = u"127.0.0.1";
        host.link->own.allowUdp = 0;
        EXPECT_TRUE(host.link->Host(false));
        return host;
    }

    MPServerInfo Entry(std::uint32_t id, std::uint32_t port) {
        MPServerInfo entry;
        entry.serverId = id;
        entry.ip = u"127.0.0.1";
        entry.port = port;
        entry.allowUdp = 0;
        return entry;
    }

    // Joins the host and waits until the joiner knows its connection id.
    Peer& NewJoiner(Peer& host) {
        Peer& joiner = NewPeer();
        // The 7 only ties this entry to the Join call below. Join searches the joiner's own list,
        // so it need not equal the host's serverId.
        joiner.link->servers = {Entry(7, host.link->own.port)};
        EXPECT_TRUE(joiner.link->Join(7));
        // The login is sent from the host's OnConnect, so once it arrives the host has recorded
        // the connection and JoinerConnection can be asked.
        EXPECT_TRUE(PumpUntil([&] { return joiner.frontEnd.Count("OnMPLogin") == 1; }));
        return joiner;
    }

    // Ticks every session by a small step until the condition holds; false after two seconds.
    bool PumpUntil(const std::function<bool()>& done, float step = 0.01f) {
        // Session time advances by step, not by the clock: 2000 rounds of 0.01 are 20 simulated
        // seconds, so session timers can fire during a wait. A step of 0 moves the sockets while
        // the timers stand still.
        for (int round = 0; round < 2000; ++round) {
            for (auto& peer : peers) {
                peer->link->Tick(step);
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void PumpFor(int rounds, float step = 0.01f) {
        // The condition is tested after the ticks, so PumpFor(5) ticks each peer five times, and
        // PumpFor(0) still ticks once. More than 2000 rounds are cut off by PumpUntil.
        PumpUntil([&] { return --rounds <= 0; }, step);
    }

    // The newest connection, so ask right after the join in question and before another peer
    // connects. The list must not be empty.
    static std::uint32_t JoinerConnection(Peer& host) { return host.frontEnd.connections.back(); }

    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(MPSessionTest, EachMessageReachesItsHandlerWithItsSizeAndSender) {
    Peer& host = NewHost();
    Peer& joiner = NewJoiner(host);
    const std::uint32_t joinerId = JoinerConnection(host);
    ASSERT_EQ(joiner.link->player.connectionId, joinerId);

    struct Case {
        const char* handler;
        bool fromHost;
        NameId messageId;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"OnMPLogout", true, kxMPLogoutName.id, 1},
        {"OnPing", true, kxPingMessageName.id, 1},
        {"OnMPGameMessage", true, kxMPGameMessageName.id, sizeof(MPGameMessage)},
        {"OnChat", true, kxChatMessageName.id, 6},
        {"OnMPStart", true, kxMPStartName.id, 4},
        {"OnMPPushLink", true, kxMPPushLinkName.id, sizeof(MPPushLinkMessage)},
        {"OnMPPopLink", true, kxMPPopLinkName.id, 1},
        {"OnMPPlayerMessage", false, kxMPPlayerMessageName.id, sizeof(MPPlayerMessage)},
        {"OnChat", false, kxChatMessageName.id, 10},
        {"OnPing", false, kxPingMessageName.id, 1},
        {"OnMPReady", false, kxMPReadyName.id, 1},
    };
    // One zeroed buffer serves all cases, so no case may have a size above sizeof(MPGameMessage).
    std::vector<std::uint8_t> payload(sizeof(MPGameMessage), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        RecordingFrontEnd& receiver = c.fromHost ? joiner.frontEnd : host.frontEnd;
        // Only calls from this index on can satisfy the wait; the same handler may have run in an
        // earlier case.
        const std::size_t before = receiver.calls.size();
        if (c.fromHost) {
            host.link->SendToClients(TARGET_FRONT_END, c.messageId, payload.data(), c.size, joinerId);
        } else {
            joiner.link->SendToServer(TARGET_CONTEXT, c.messageId, payload.data(), c.size);
        }
        // Other messages can arrive in between, so all new calls are scanned. Indexes are used
        // because calls grows while pumping, which could invalidate iterators.
        ASSERT_TRUE(PumpUntil([&] {
            for (std::size_t i = before; i < receiver.calls.size(); ++i) {
                if (receiver.calls[i].handler == c.handler && receiver.calls[i].size == c.size) {
                    return true;
                }
            }
            return false;
        }));
        const Call* call = receiver.Last(c.handler);
        // A client sees its host as connection 0, while the host sees the id of the sender.
        EXPECT_EQ(call->connection, c.fromHost ? 0u : joinerId);
    }

    // The transport's own: connect and login as the joiner came, disconnect on both sides.
    ASSERT_NE(host.frontEnd.Last("OnConnect"), nullptr);
    EXPECT_EQ(host.frontEnd.Last("OnConnect")->connection, joinerId);
    EXPECT_EQ(joiner.frontEnd.Last("OnMPLogin")->size, 4u);
    EXPECT_EQ(joiner.frontEnd.Last("OnMPLogin")->connection, 0u);
    // The joiner leaves first, while the host still runs to notice it. The opposite direction then
    // needs a fresh joiner, whose host goes away.
    joiner.link->Teardown();
    ASSERT_TRUE(PumpUntil([&] { return host.frontEnd.Count("OnDisconnect") == 1; }));
    EXPECT_EQ(host.frontEnd.Last("OnDisconnect")->connection, joinerId);

    Peer& second = NewJoiner(host);
    host.link->Teardown();
    ASSERT_TRUE(PumpUntil([&] { return second.frontEnd.Count("OnDisconnect") == 1; }));
    EXPECT_EQ(second.frontEnd.Last("OnDisconnect")->connection, 0u);
}

TEST_F(MPSessionTest, TheTimersFillAndSendTheRecordEachSecondAndTheDescriptionAfterAChange) {
    Peer& host = NewHost();
    EXPECT_EQ(host.frontEnd.playerFills, 1); // at once
    Peer& joiner = NewJoiner(host);
    EXPECT_EQ(joiner.frontEnd.playerFills, 1);

    // Steps are chosen around the one-second period: 0.5 stays below it, 0.5 + 0.6 = 1.1 passes
    // it. The hundredths already pumped during the login count too, so the first step has slack
    // for fewer than 50 rounds.
    joiner.link->Tick(0.5f);
    EXPECT_EQ(joiner.frontEnd.playerFills, 1);
    joiner.link->Tick(0.6f);
    EXPECT_EQ(joiner.frontEnd.playerFills, 2);

    // The count covers records from all senders together, not just from this joiner.
    ASSERT_TRUE(PumpUntil([&] { return host.frontEnd.Count("OnMPPlayerMessage") >= 2; }));
    const int fills = host.frontEnd.gameFills;
    // Setting the timer by hand stands in for a change to the description. 0.05 must not use up
    // the delay, while 0.05 + 0.06 = 0.11 must.
    host.link->gameTimer = MPSession::CHANGE_DELAY;
    host.link->Tick(0.05f);
    EXPECT_EQ(host.frontEnd.gameFills, fills);
    host.link->Tick(0.06f);
    EXPECT_EQ(host.frontEnd.gameFills, fills + 1);
    host.link->Tick(5.0f); // not re-armed
    EXPECT_EQ(host.frontEnd.gameFills, fills + 1);
    // Two players: the host's own connection and the joiner, both admitted through OnConnect.
    EXPECT_EQ(host.link->own.curPlayers, 2u);
    EXPECT_EQ(ReadWireText(host.link->game.title), u"Race night");
    ASSERT_TRUE(PumpUntil([&] { return joiner.frontEnd.Count("OnMPGameMessage") == 1; }));
    EXPECT_EQ(joiner.frontEnd.Last("OnMPGameMessage")->size, sizeof(MPGameMessage));
}

TEST_F(MPSessionTest, JoinTakesTheFirstReachableEntryOfTheId) {
    Peer& host = NewHost();
    std::uint16_t closedPort = 0;
    {
        // Borrows a free port from the system and closes it again, so that nothing listens there
        // and a connect to it fails.
        NetServer probe;
        ASSERT_TRUE(probe.Listen(u"127.0.0.1", 0, false));
        closedPort = probe.ListenPort();
        probe.Close();
    }
    Peer& joiner = NewPeer();
    // Entry 3 has the wrong id, the first 9 leads to the closed port and the second 9 to the host.
    // Join(9) must carry on after the failed attempt.
    joiner.link->servers = {Entry(3, host.link->own.port), Entry(9, closedPort),
                            Entry(9, host.link->own.port)};
    ASSERT_TRUE(joiner.link->Join(9));
    EXPECT_EQ(joiner.Session().Client()->serverPort, host.link->own.port);
    // The earlier join had succeeded, so this also shows that a failed Join drops the existing
    // client.
    EXPECT_FALSE(joiner.link->Join(4)); // no such id: idle
    EXPECT_FALSE(joiner.link->IsClient());
}

TEST_F(MPSessionTest, TheSeventhConnectionIsRefused) {
    Peer& host = NewHost();
    ASSERT_EQ(host.link->game.maxPlayers, 6u);
    // The host's own client takes one of the six places, so five joiners fill the session: 1 + 5 =
    // 6.
    for (int i = 0; i < 5; ++i) {
        NewJoiner(host);
    }
    ASSERT_EQ(host.Session().Server()->connections.size(), 6u);
    // NewJoiner cannot be used here, since it expects a login. The result of Join is left
    // unchecked; the refusal is observed as a disconnect.
    Peer& seventh = NewPeer();
    seventh.link->servers = {Entry(7, host.link->own.port)};
    seventh.link->Join(7);
    ASSERT_TRUE(PumpUntil([&] { return seventh.frontEnd.Count("OnDisconnect") == 1; }));
    // Still six: the refused connection never reached the host's front end, so no player slot was
    // spent on it.
    EXPECT_EQ(host.frontEnd.Count("OnConnect"), 6u);
    EXPECT_EQ(host.Session().Server()->connections.size(), 6u);
    EXPECT_EQ(seventh.frontEnd.Count("OnMPLogin"), 0u);
}

TEST_F(MPSessionTest, AConnectionQuietForTwentySecondsIsPingedOnEveryTick) {
    Peer& host = NewHost();
    Peer& joiner = NewJoiner(host);
    PumpFor(5);
    const std::size_t pings = joiner.frontEnd.Count("OnPing");
    // Nineteen seconds in one step stay below the limit. The rounds of step 0 then deliver
    // whatever was sent without adding time on either side.
    host.link->Tick(19.0f);
    PumpFor(5, 0.0f);
    EXPECT_EQ(joiner.frontEnd.Count("OnPing"), pings);
    // 19 + 1.5 = 20.5 seconds passes the limit. Further ticks of step 0 are enough for the ping to
    // go out and arrive.
    host.link->Tick(1.5f);
    ASSERT_TRUE(PumpUntil([&] { return joiner.frontEnd.Count("OnPing") > pings; }, 0.0f));
}

TEST_F(MPSessionTest, KickAndSendsToOneAndToAll) {
    Peer& host = NewHost();
    Peer& first = NewJoiner(host);
    const std::uint32_t firstId = JoinerConnection(host);
    Peer& second = NewJoiner(host);
    const std::uint32_t secondId = JoinerConnection(host);

    const char16_t hello[] = u"hi";
    // Four bytes are the two UTF-16 units of the text; the terminator is not sent.
    host.link->SendToClients(TARGET_FRONT_END, kxChatMessageName.id, hello, 4, secondId);
    ASSERT_TRUE(PumpUntil([&] { return second.frontEnd.Count("OnChat") == 1; }));
    // An absence can only be checked after giving a misdirected copy some rounds to arrive.
    PumpFor(5);
    EXPECT_EQ(first.frontEnd.Count("OnChat"), 0u);
    host.link->SendToClients(TARGET_FRONT_END, kxChatMessageName.id, hello, 4, ALL_CONNECTIONS);
    ASSERT_TRUE(PumpUntil(
        [&] { return first.frontEnd.Count("OnChat") == 1 && second.frontEnd.Count("OnChat") == 2; }));

    // An unknown id is reported as false and leaves the others connected.
    EXPECT_FALSE(host.link->Kick(9999));
    EXPECT_GE(host.link->FindConnectionIndex(firstId), 0);
    EXPECT_TRUE(host.link->Kick(firstId));
    ASSERT_TRUE(PumpUntil([&] { return first.frontEnd.Count("OnDisconnect") == 1; }));
    EXPECT_EQ(host.link->FindConnectionIndex(firstId), -1);
    // The kicked player gets a logout message as well as the disconnect, and the other joiner gets
    // none.
    EXPECT_EQ(first.frontEnd.Count("OnMPLogout"), 1u);
    EXPECT_EQ(second.frontEnd.Count("OnMPLogout"), 0u);
}

TEST_F(MPSessionTest, TeardownLeavesNothingAndHandOverGivesTheRootBothLinks) {
    Peer& host = NewHost();
    Peer& joiner = NewJoiner(host);
    // Set by hand so that the reset to 0 after Teardown is visible.
    host.link->game.playerCount = 2;
    host.link->Teardown();
    EXPECT_FALSE(host.link->IsHosting());
    EXPECT_FALSE(host.link->IsClient());
    EXPECT_EQ(host.Session().Server(), nullptr);
    EXPECT_EQ(host.Session().Client(), nullptr);
    EXPECT_EQ(host.link->game.playerCount, 0u);
    EXPECT_EQ(host.link->game.lapCount, MP_DEFAULT_LAP_COUNT);

    Peer& again = NewHost();
    Peer& racer = NewJoiner(again);
    (void)joiner;
    kxGameRoot root;
    // Passes both the server and the host's own client to the root, after which the session no
    // longer counts as hosting.
    again.link->HandOver(root);
    EXPECT_NE(root.server, nullptr);
    EXPECT_NE(root.client, nullptr);
    EXPECT_FALSE(again.link->IsHosting());
    const std::size_t readies = again.frontEnd.Count("OnMPReady");
    const std::uint8_t ready = 1;
    // The racer is still connected and sends as before, but the server now belongs to the root, so
    // ticking the old session must not bring the message to its front end.
    racer.link->SendToServer(TARGET_CONTEXT, kxMPReadyName.id, &ready, 1);
    PumpFor(20);
    EXPECT_EQ(again.frontEnd.Count("OnMPReady"), readies); // the session polls no more
}

TEST_F(MPSessionTest, TwoSessionsFromTheFactoryAtOnce) {
    ASSERT_NE(MPSessionFactory(), nullptr);
    Peer& a = NewPeer();
    Peer& b = NewPeer();
    EXPECT_NE(a.link.get(), b.link.get());
    EXPECT_EQ(a.link->own.serverId, MP_NO_SERVER_ID);
    a.link->own.port = 0;
    a.link->own.ip = u"127.0.0.1";
    ASSERT_TRUE(a.link->Host(false));
    EXPECT_NE(a.link->own.serverId, MP_NO_SERVER_ID); // a random id until the master server gives one
    // The entry's id differs from the random one a drew; Join only needs it to match within b's
    // list.
    b.link->servers = {Entry(1, a.link->own.port)};
    ASSERT_TRUE(b.link->Join(1));
    ASSERT_TRUE(PumpUntil([&] { return b.frontEnd.Count("OnMPLogin") == 1; }));
}

// Asks the socket which port the system gave it. sin_port is in network order: bytes 1F 90 come
// back as 8080. If getsockname fails, the zeroed struct yields 0, which the caller asserts
// against.
std::uint16_t BoundPort(winsock::SOCKET s) {
    winsock::sockaddr_in bound{};
    int length = sizeof bound;
    winsock::getsockname(s, reinterpret_cast<winsock::sockaddr*>(&bound), &length);
    return winsock::ntohs(bound.sin_port);
}

TEST_F(MPSessionTest, ALocalAnnouncementMakesAnEntryThatJoinReaches) {
    Peer& finder = NewPeer();
    // Must be set before ListenLocal opens the socket; 0 again means any free port.
    finder.Session().broadcastPort = 0;
    finder.link->ListenLocal();
    const std::uint16_t port = BoundPort(finder.Session().Client()->udp);
    ASSERT_NE(port, 0);

    RawPeer stray;
    ASSERT_TRUE(stray.OpenUdp());
    // A datagram that is no announcement must neither add an entry nor reach the front end.
    ASSERT_TRUE(stray.SendTo(std::string(139, 'x'), port));
    PumpFor(20);
    EXPECT_TRUE(finder.link->servers.empty());
    EXPECT_EQ(finder.frontEnd.Count("OnServerMessage"), 0u);

    Peer& host = NewPeer();
    // Points the host's announcements at the port the finder was given, and has to be in place
    // before Host.
    host.Session().broadcastPort = port;
    host.link->own.port = 0;
    host.link->own.ip = u"127.0.0.1";
    host.link->own.name = u"Alpha";
    ASSERT_TRUE(host.link->Host(false));
    ASSERT_TRUE(PumpUntil([&] { return !finder.link->servers.empty(); }));
    // A copy, because the list belongs to the finder's link and may change while it ticks or
    // joins.
    const MPServerInfo entry = finder.link->servers.front();
    EXPECT_EQ(entry.serverId, host.link->own.serverId);
    EXPECT_EQ(entry.ip, u"127.0.0.1");
    EXPECT_EQ(entry.port, host.link->own.port);
    EXPECT_EQ(entry.name, u"Alpha");
    EXPECT_EQ(entry.local, 1);
    EXPECT_EQ(finder.frontEnd.Last("OnServerMessage")->size, sizeof(ServerMessageRecord));
    EXPECT_EQ(finder.frontEnd.Last("OnServerMessage")->connection, 0u);
    // The id comes from the announcement alone, so this joins with nothing the test filled in by
    // hand.
    ASSERT_TRUE(finder.link->Join(entry.serverId));
    ASSERT_TRUE(PumpUntil([&] { return finder.frontEnd.Count("OnMPLogin") == 1; }));
}

} // namespace
