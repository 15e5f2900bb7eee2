// The dedicated server module in process on loopback: start-up, the IP filter, joins, loading
// progress, readiness, the start of a game on the schedulers, bad orders and what the logs hold.

#include "net/server/ServerMLP.h"

#include "cars/definitions/CarDefinition.h"
#include "core/tests/LogCapture.h"
#include "game/GameMLP.h"
#include "game/ServerGame.h"
#include "game/race/Replay.h"
#include "game/tests/GameFixture.h"
#include "net/lobby/LobbyWire.h"
#include "net/tests/NetTestSupport.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

// Runs a real kxServerMLP inside the test process and talks to it over loopback sockets, while
// game orders are handed straight to its HandleMessage. A test sets console variables, calls
// Start, places an order, connects clients and then calls Pump, which alternates module updates
// with client reads until a condition holds. The module's time moves only by the seconds given to
// Update, so waits of 30 or 120 seconds pass at once. Results are read from the module's waiting
// games, the messages the clients received, the captured log and the log files.
std::string Text(const WString& text) {
    return NarrowString(text).get();
}

// Unlike any other text in the tests, so finding it in a log means that the password itself was
// written there.
constexpr const char* SECRET_PASSWORD = "pw-Zq81-secret";

// A service link that succeeds and records its calls.
class FakeServiceLink : public GameServerLink {
public:
    // Keeps a reference to the test's vector, so the calls can still be read after the link is
    // gone. The vector must outlive the link.
    explicit FakeServiceLink(std::vector<std::string>& calls) : calls(calls) {}
    // Returning true lets start-up go on to Login.
    bool Connect(const WString& host, std::uint16_t port) override {
        calls.push_back(Text(Format("Connect %s %d", host, static_cast<int>(port))));
        return true;
    }
    void Login(const WString& user, const WString& password) override {
        calls.push_back(Text(Format("Login %s %s", user, password)));
    }
    void EnableGameServer(bool enable) override { calls.push_back(enable ? "Enable 1" : "Enable 0"); }
    void Logout() override { calls.push_back("Logout"); }
    void Step(float) override {}
    std::vector<std::string>& calls;
};

// A message as a raw client received it.
struct Frame {
    std::uint32_t target;
    NameId messageId;
    std::string payload;
};

// A player's client: a TCP socket to the lobby that splits what it reads into messages.
class Client {
public:
    // Appends the new bytes and cuts off each whole message, leaving the rest in pending for the
    // next call. A 13-byte ping that comes as 5 and then 8 bytes yields nothing at first, then one
    // Frame with a 1-byte payload.
    std::vector<Frame> Take(const std::string& bytes) {
        pending += bytes;
        std::vector<Frame> frames;
        while (pending.size() >= sizeof(NetMessageHeader)) {
            NetMessageHeader header{};
            // Copied out because the bytes of a string need not be aligned for the header, and
            // because the erase below would change them.
            std::memcpy(&header, pending.data(), sizeof header);
            // totalLength counts the 12 header bytes too. A smaller value would make the payload
            // size below wrap around, so parsing stops there just as it does for a message that is
            // not complete.
            if (header.totalLength < sizeof header || pending.size() < header.totalLength) {
                break;
            }
            frames.push_back({header.target, header.messageId,
                              pending.substr(sizeof header, header.totalLength - sizeof header)});
            pending.erase(0, header.totalLength);
        }
        return frames;
    }
    RawPeer peer;
    // The start of a message whose end has not arrived; it must survive between calls of Take.
    std::string pending;
    // Grows through the fixture's Read. Tests clear it when only messages from that moment on
    // should count.
    std::vector<Frame> received;
    // The server's id for this socket, found by Connect; 0 means it was not accepted.
    std::uint32_t connection = 0;
};

struct User {
    const char* name;
    // A client proves who it is by sending this text in its join.
    const char* session;
    // The address the IP filter expects for the player. Tests that switch the filter off can put
    // any text here.
    const char* url;
    // The player's placement; with -1 the player is listed in the game but cannot join it.
    std::int32_t slot;
};

// Owns the module and the clients of a test. SetUp only prepares the variables, so that a test can
// change them before Start: the module opens its listener and contacts the service in its
// constructor.
class ServerMLPTest : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        WriteMission(u"Scripts\\Demo\\Race.kxScript", COPY_WORLD);
        // Two workers give two schedulers, which the test on handing out games in turn relies on.
        Set("ThreadCount", "2");
        // Port 0 lets the system pick a free one; Start asks the module which it became.
        Set("ListenPort", "0");
        Set("AllowUDP", "0");
        Set("IPFilter", "1");
        // No service link is tried unless a test raises this count.
        Set("VOX_COUNT", "0");
        Set("VOX_USERNAME", "server-account");
        Set("VOX_PASSWORD", SECRET_PASSWORD);
    }
    void TearDown() override {
        // The client sockets close first, while the module still exists.
        clients.clear();
        delete module;
        module = nullptr;
        // The hooks set by tests capture their local variables, which are gone by now. A later
        // test must not call such a hook.
        GameServerLinkHook() = nullptr;
        // The module loaded the car definitions for the process.
        ReleaseCarDefinitions();
        // Variables are erased, not set back to a former value. A name that was set twice is
        // listed twice, and the second erase finds nothing.
        for (const std::string& name : setNames) {
            ConsoleVariables.entries.erase(WidenString(name.c_str()));
        }
        GameFixture::TearDown();
    }
    void Set(const std::string& name, const std::string& value) {
        ConsoleVariables.Set(WidenString(name.c_str()), WidenString(value.c_str()));
        setNames.push_back(name);
    }
    void Start() {
        // The old pointer is overwritten, so a test that starts several modules in a loop must
        // delete each before the next Start.
        module = new kxServerMLP();
        port = module->ListenPort();
    }
    // Calls the module directly, so the order is dealt with by the time this returns and tests may
    // look at waitingGames or the game's log at once. The default city and track name the mission
    // that SetUp wrote, Scripts\Demo\Race.kxScript.
    void Order(const char* room, const char* gameId, std::vector<User> users, const char* city = "Demo",
               const char* track = "Race") {
        kxVOXCreateGame order;
        order.connectionIndex = 0;
        order.maxLengthOfGameInSeconds = 300.0f;
        order.maxSecondsToWaitAfterFirstFinished = 30.0f;
        order.gameId = WidenString(gameId);
        order.roomId = WidenString(room);
        order.city = WidenString(city);
        order.track = WidenString(track);
        for (const User& user : users) {
            order.users.push_back(
                {WidenString(user.name), WidenString(user.session), WidenString(user.url), user.slot});
        }
        // The order lives on this stack frame, so whatever the module keeps of it has to be a
        // copy.
        module->HandleMessage(kxVOXCreateGameName.id, &order, sizeof order, 0);
    }
    // Updates the module (with `seconds` each time) and reads every client until the condition holds,
    // at most about a second of real time.
    bool Pump(const std::function<bool()>& condition, float seconds = 0.01f) {
        for (int i = 0; i < 500; ++i) {
            // Updating before reading lets an answer be seen in the same round as the update that
            // sent it.
            module->Update(seconds);
            Read();
            if (condition()) {
                return true;
            }
        }
        return false;
    }
    void Read() {
        for (auto& client : clients) {
            // A wait of 0 never blocks the loop. A peer the test has closed makes select fail and
            // yields an empty string, so it may stay in the list.
            for (Frame& frame : client->Take(client->peer.Read(0))) {
                client->received.push_back(std::move(frame));
            }
        }
    }
    // A client connected to the lobby; its connection id once accepted (0 when blocked).
    Client& Connect() {
        // Held by pointer, so the returned reference stays valid when later clients make the
        // vector grow.
        Client& client = *clients.emplace_back(std::make_unique<Client>());
        // The new connection is recognised by an id that was not there before, which works with
        // other clients already in the lobby.
        std::set<std::uint32_t> known;
        for (const NetConnection& connection : module->lobby->connections) {
            known.insert(connection.id);
        }
        // The system completes the TCP connect by itself, before the module has accepted or
        // blocked anything.
        EXPECT_TRUE(client.peer.ConnectTcp(port));
        // The result is dropped: when no connection shows up, client.connection stays 0, and tests
        // that depend on it assert that it is not.
        Pump([&] {
            for (const NetConnection& connection : module->lobby->connections) {
                if (known.count(connection.id) == 0) {
                    client.connection = connection.id;
                    return true;
                }
            }
            return false;
        });
        return client;
    }
    static std::string JoinBytes(const char* room, const char* session, const char* car = "Demo Car") {
        // Zeroed first, so the bytes behind each text are defined on the wire. The whole struct is
        // sent, since the module compares the size exactly.
        JoinGameMessage join{};
        WriteWireText(join.roomId, WidenString(room));
        WriteWireText(join.sessionId, WidenString(session));
        WriteWireText(join.carName, WidenString(car));
        return std::string(reinterpret_cast<const char*>(&join), sizeof join);
    }
    // Sends to target 0, the lobby. Returns void because ASSERT_TRUE needs that; a failed send
    // ends this function but not the test that called it.
    void Send(Client& client, NameId messageId, const std::string& payload) {
        // The leading :: picks the framing function of NetTestSupport.h, as Frame alone names the
        // struct in this namespace.
        ASSERT_TRUE(client.peer.Send(
            ::Frame(0, messageId, payload.data(), static_cast<std::uint32_t>(payload.size()))));
    }
    void Join(Client& client, const char* room, const char* session) {
        Send(client, kxJoinGameMessageName.id, JoinBytes(room, session));
    }
    static std::size_t Count(const Client& client, NameId messageId) {
        return static_cast<std::size_t>(
            std::count_if(client.received.begin(), client.received.end(),
                          [&](const Frame& f) { return f.messageId == messageId; }));
    }
    // The lines of a log below WritePath, without their time prefix.
    std::vector<std::string> FileLines(const std::string& name) const {
        std::vector<std::string> lines;
        // Reads the file anew on each call, so a condition inside Pump sees lines written since
        // the last round.
        std::istringstream in(folder.Read(name));
        for (std::string line; std::getline(in, line);) {
            // getline cuts at the line feed and leaves the carriage return of a Windows line end.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Cuts at the first separator only, so a text with its own " - ", such as "Opening log
            // - GameVer=", stays whole. A line without one is kept as it is.
            const std::size_t text = line.find(" - ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
        }
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    static std::vector<std::string> Narrow(const std::vector<WString>& lines) {
        std::vector<std::string> out;
        for (const WString& line : lines) {
            out.push_back(Text(line));
        }
        return out;
    }

    // Owned by the fixture. A test that deletes it early must set it to null, or TearDown would
    // delete it again.
    kxServerMLP* module = nullptr;
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> setNames;
};

TEST_F(ServerMLPTest, StartUpLogsEveryStepInOrderAndLogsInWithoutShowingThePassword) {
    std::vector<std::string> calls;
    // Set before Start, because the module asks the hook for its link while it is constructed.
    GameServerLinkHook() = [&](std::uint32_t, MessageHandler&) {
        return std::make_unique<FakeServiceLink>(calls);
    };
    Set("VOX_COUNT", "1");
    Set("VOX_HOSTNAME0", "service.test");
    Set("VOX_PORT0", "4100");
    LogCapture capture;
    Start();
    ASSERT_NE(port, 0);
    const std::vector<std::string> lines = Narrow(capture.lines);
    const std::vector<std::string> expected = {"Build 9",
                                               "Creating 2 worker threads",
                                               "Scanning for maps...",
                                               "Scanning for scripts...",
                                               "bytes of script data cached",
                                               "Starting server...",
                                               "Listening port = TCP 0",
                                               "UDP listening disabled",
                                               "Vox based IP filtering is enabled",
                                               "Listen server activated",
                                               "Dedicated server online",
                                               "Initial memory footprint = "};
    std::size_t at = 0;
    // One pass with a cursor: a line counts only if it holds the text now waited for, and other
    // lines may lie between. Were the scripts scanned before the maps, their line would go by
    // while the cursor waits at 2, and it would end at 3 instead of 12.
    for (const std::string& line : lines) {
        if (at < expected.size() && line.find(expected[at]) != std::string::npos) {
            ++at;
        }
    }
    // The index is tested again because expected[at] would be out of range when everything was
    // found.
    EXPECT_EQ(at, expected.size()) << "missing from: " << (at < expected.size() ? expected[at] : "");
    // The leading space keeps a size such as "120 bytes" from matching.
    EXPECT_FALSE(Has(lines, " 0 bytes of script data cached"));
    // Compares the full list, so it also shows that the game server has not been enabled or
    // disabled by this point.
    EXPECT_EQ(calls, (std::vector<std::string>{"Connect service.test 4100",
                                               std::string("Login server-account ") + SECRET_PASSWORD}));
    module->TryCommand(u"TERMINATE", u"1");
    Engine.TryCommand(u"TERMINATE", u"0");
    // Deleted here and not in TearDown, because the link writes Logout into calls, which ends with
    // the test body.
    delete module;
    module = nullptr;
    EXPECT_EQ(calls.back(), "Logout");
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "Enable 0") != calls.end());
    // The capture spans start-up and shutdown, so both are searched for the password.
    EXPECT_FALSE(Has(Narrow(capture.lines), SECRET_PASSWORD));
    EXPECT_FALSE(Has(FileLines("Ip.log"), SECRET_PASSWORD));
    EXPECT_TRUE(Has(FileLines("Ip.log"), "Opening log"));
}

TEST_F(ServerMLPTest, WithoutAServiceLinkOrAListenerTheServerStaysOffline) {
    LogCapture capture;
    // Two links are asked for but no hook is set, so each attempt fails and logs its own line.
    Set("VOX_COUNT", "2");
    Start();
    EXPECT_EQ(std::count_if(
                  capture.lines.begin(), capture.lines.end(),
                  [](const WString& l) { return l.find(u"Reason: Cannot connect to Vox") != WString::npos; }),
              2);
    // The first module keeps listening until TearDown, which is what makes the port unavailable
    // below.
    const std::uint16_t taken = port;
    // A second module on the port the first one holds.
    std::vector<std::string> calls;
    // The service would succeed now, leaving the listener as the one thing that can fail. The
    // empty calls list then shows that the service is not contacted without a listener.
    GameServerLinkHook() = [&](std::uint32_t, MessageHandler&) {
        return std::make_unique<FakeServiceLink>(calls);
    };
    Set("ListenPort", std::to_string(taken));
    // A capture of its own keeps the first module's start-up lines out of the checks on the
    // second.
    LogCapture second;
    auto* other = new kxServerMLP();
    EXPECT_TRUE(second.Contains("Dedicated server not online. Reason: Cannot open listener"));
    EXPECT_FALSE(second.Contains("Listen server activated"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(second.Contains("Initial memory footprint = "));
    delete other;
}

TEST_F(ServerMLPTest, TheIPFilterAdmitsOnlyExpectedAddresses) {
    struct Case {
        const char* filter;
        const char* url;
        bool accepted;
    };
    const Case cases[] = {{"1", "127.0.0.1", true}, {"1", "10.1.2.3", false}, {"0", "10.1.2.3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.url);
        Set("IPFilter", c.filter);
        Start();
        // Comes before the connection, as the order is what tells the filter which address to
        // expect.
        Order("Room1", "FilterGame", {{"Ann", "session-ann", c.url, 0}});
        if (c.accepted) {
            Client& client = Connect();
            ASSERT_NE(client.connection, 0u);
            Join(client, "Room1", "session-ann");
            EXPECT_TRUE(Pump([&] { return Count(client, kxConfirmMessageName.id) == 1; }));
        } else {
            // Built by hand because Connect would wait for a lobby connection that never appears.
            Client& client = *clients.emplace_back(std::make_unique<Client>());
            // Succeeds even for a blocked address: the system accepts the TCP connection before
            // the module looks at where it came from.
            ASSERT_TRUE(client.peer.ConnectTcp(port));
            EXPECT_TRUE(Pump(
                [&] { return Has(FileLines("Ip.log"), "Blocking incoming connection from 127.0.0.1"); }));
            EXPECT_TRUE(module->lobby->connections.empty());
        }
        // With the filter off the join works but no such line is written. All cases use one file
        // name, so the check also needs a new order to begin its log afresh.
        EXPECT_EQ(Has(FileLines("FilterGame.log"), "Accepting incoming connection from 127.0.0.1"),
                  c.accepted && std::string(c.filter) == "1");
        clients.clear();
        delete module;
        module = nullptr;
    }
}

TEST_F(ServerMLPTest, JoinsAreMatchedByRoomAndSessionOrKicked) {
    struct Case {
        const char* what;
        std::string payload;
        bool confirmed;
        const char* kickLine;
    };
    JoinGameMessage join{};
    // A valid join of 648 bytes. One byte fewer or more is refused for its size, although the
    // 649-byte case begins with a complete valid join.
    const std::string good = JoinBytes("Room1", "session-ann");
    const Case cases[] = {
        {"647 bytes", good.substr(0, 647), false, "Reason: Packet size not matching"},
        {"649 bytes", good + std::string(1, '\0'), false, "Reason: Packet size not matching"},
        {"unknown room", JoinBytes("Room9", "session-ann"), false, "Reason: could not find game for user"},
        {"no placement", JoinBytes("Room1", "session-nob"), false, "Reason: could not find game for user"},
        {"room in other case", JoinBytes("rOOM1", "SESSION-ANN"), true, nullptr},
    };
    (void)join;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set("IPFilter", "0");
        LogCapture capture;
        Start();
        // Bob's slot is -1, which sets up the "no placement" case: his session is known to the
        // game, yet his join must fail.
        Order("Room1", "JoinGame",
              {{"Ann", "session-ann", "127.0.0.1", 0}, {"Bob", "session-nob", "127.0.0.1", -1}});
        Client& client = Connect();
        ASSERT_NE(client.connection, 0u);
        Send(client, kxJoinGameMessageName.id, c.payload);
        if (c.confirmed) {
            // One confirm and two arrivals; TCP keeps them in the order sent, so they can be
            // checked by index.
            ASSERT_TRUE(Pump([&] { return client.received.size() >= 3; }));
            // The confirm with the connection id, then one arrival per player of the game, in order.
            EXPECT_EQ(client.received[0].messageId, kxConfirmMessageName.id);
            EXPECT_EQ(client.received[0].target, TARGET_FRONT_END);
            std::uint32_t id = 0;
            std::memcpy(&id, client.received[0].payload.data(), sizeof id);
            EXPECT_EQ(id, client.connection);
            for (std::size_t i = 1; i <= 2; ++i) {
                ASSERT_EQ(client.received[i].messageId, kxAddPlayerMessageName.id);
                AddPlayerMessage added{};
                ASSERT_TRUE(ReadAddPlayerMessage(client.received[i].payload.data(),
                                                 client.received[i].payload.size(), added));
                // Bob is announced as well, though he has no placement and has not joined.
                EXPECT_EQ(Text(ReadWireText(added.name)), i == 1 ? "Ann" : "Bob");
            }
            // Progress is admitted now.
            Send(client, kxProgressMessageName.id, std::string(1, '\x80'));
            // The byte 0x80 is 128, and 128 / 255 = 0.502 is logged as 0.50.
            EXPECT_TRUE(Pump(
                [&] { return Has(FileLines("JoinGame.log"), "Received progress state 0.50, of player 0"); }));
            const std::vector<std::string> log = FileLines("JoinGame.log");
            EXPECT_TRUE(Has(log, "Player 0 RemoteID = " + std::to_string(client.connection)));
            EXPECT_TRUE(Has(log, "Player 0 Car = Demo Car"));
            EXPECT_TRUE(Has(log, "Finalized join from player 0"));
            // The same session id again finds no free player.
            Client& twice = Connect();
            Join(twice, "Room1", "session-ann");
            EXPECT_TRUE(Pump([&] { return capture.Contains("Reason: could not find game for user"); }));
        } else {
            EXPECT_TRUE(Pump([&] { return capture.Contains(c.kickLine); }));
            EXPECT_EQ(Count(client, kxConfirmMessageName.id), 0u);
            EXPECT_FALSE(Has(FileLines("JoinGame.log"), "Received Join message"));
            // A refused join must leave no trace in the waiting game, or the rightful player would
            // find the place taken.
            for (const PendingPlayer& player : module->waitingGames[0]->players) {
                EXPECT_EQ(player.connectionId, PendingPlayer::NO_CONNECTION);
            }
        }
        clients.clear();
        delete module;
        module = nullptr;
    }
}

TEST_F(ServerMLPTest, KickLinesOfOneAddressComeOncePerTenSecondsWithTheCountHeldBack) {
    Set("IPFilter", "0");
    LogCapture capture;
    Start();
    const auto kickLines = [&] {
        return std::count_if(capture.lines.begin(), capture.lines.end(), [](const WString& line) {
            return line.find(u"Reason: Packet size not matching") != WString::npos;
        });
    };
    // Three kicks from one address within ten seconds: the first is logged, the other two are just
    // counted.
    for (int i = 0; i < 3; ++i) {
        Client& client = Connect();
        ASSERT_NE(client.connection, 0u);
        // Ten bytes are no join message, so the size check kicks the client.
        Send(client, kxJoinGameMessageName.id, std::string(10, 'x'));
        bool closed = false;
        // Waits for the server's close, so that the kick has happened before the next client
        // comes. The end of a stream can be read repeatedly, so Pump's own read does not hide it.
        ASSERT_TRUE(Pump([&] {
            client.peer.Read(0, &closed);
            return closed;
        }));
    }
    EXPECT_EQ(kickLines(), 1);
    // Carries the module past the ten seconds in one step; the next kick is logged and reports the
    // two held back.
    module->Update(10.0f);
    Client& late = Connect();
    Send(late, kxJoinGameMessageName.id, std::string(10, 'x'));
    ASSERT_TRUE(Pump([&] { return kickLines() == 2; }));
    EXPECT_TRUE(capture.Contains("Reason: Packet size not matching (2 more held back)"));
}

TEST_F(ServerMLPTest, ProgressIsTheMeanScaledAndReadinessWaitsForActivePlayers) {
    Set("IPFilter", "0");
    Start();
    Order("Room1", "Progress",
          {{"Ann", "s-ann", "x", 0}, {"Bob", "s-bob", "x", 1}, {"Cid", "s-cid", "x", 2}});
    Client& ann = Connect();
    Client& bob = Connect();
    Join(ann, "Room1", "s-ann");
    Join(bob, "Room1", "s-bob");
    // Both joins must be confirmed before progress is sent, because a connection may send progress
    // only once it has joined.
    ASSERT_TRUE(Pump([&] {
        return Count(ann, kxConfirmMessageName.id) == 1 && Count(bob, kxConfirmMessageName.id) == 1;
    }));
    Send(ann, kxProgressMessageName.id, std::string(1, '\x80'));
    Send(bob, kxProgressMessageName.id, std::string(1, '\xFF'));
    // Two bytes are no progress report.
    Send(bob, kxProgressMessageName.id, std::string(2, '\x00'));
    ASSERT_TRUE(
        Pump([&] { return Has(FileLines("Progress.log"), "Received progress state 1.00, of player 1"); }));
    // Cid never joined: 0.5, 1.0 and 0 make 0.5, sent as 0.5 x 0.9 x 255 = 114 to the two joined players.
    ann.received.clear();
    // The steps of 0.2 s bring the next progress broadcast after a few rounds.
    ASSERT_TRUE(Pump([&] { return Count(ann, kxProgressMessageName.id) >= 1; }, 0.2f));
    const auto progress = std::find_if(ann.received.begin(), ann.received.end(), [](const Frame& f) {
        return f.messageId == kxProgressMessageName.id;
    });
    // The fraction is cut, not rounded: (0.502 + 1 + 0) / 3 x 0.9 x 255 = 114.9 becomes 114.
    EXPECT_EQ(static_cast<std::uint8_t>(progress->payload[0]), 114);
    EXPECT_TRUE(Has(FileLines("Progress.log"), "to 2 of 3 players"));
    ASSERT_EQ(module->waitingGames.size(), 1u);
    // After 30 s Cid counts as loaded: (0.5 + 1 + 1) / 3, and Ann still loads.
    for (int i = 0; i < 60; ++i) {
        module->Update(0.5f);
        // Every tenth update is 5 s of module time. Ann and Bob report again that often, so the 30
        // s without a word run out for Cid alone.
        if (i % 10 == 0) {
            Send(ann, kxProgressMessageName.id, std::string(1, '\x80'));
            Send(bob, kxProgressMessageName.id, std::string(1, '\xFF'));
        }
    }
    // Collects what was sent during the 30 s, so that the clear below throws it away and only a
    // fresh broadcast is checked.
    Read();
    ann.received.clear();
    ASSERT_TRUE(Pump([&] { return Count(ann, kxProgressMessageName.id) >= 1; }, 0.2f));
    // (0.502 + 1 + 1) / 3 x 0.9 x 255 = 191.4, cut to 191.
    EXPECT_EQ(static_cast<std::uint8_t>(ann.received.back().payload[0]), 191);
    ASSERT_EQ(module->waitingGames.size(), 1u);
    // Ann done: every player heard within 30 s has loaded.
    Send(ann, kxProgressMessageName.id, std::string(1, '\xFF'));
    ASSERT_TRUE(Pump([&] { return module->waitingGames.empty(); }));
    const std::vector<std::string> log = FileLines("Progress.log");
    EXPECT_TRUE(Has(log, "Starting server-loading after"));
    EXPECT_TRUE(Has(log, "Client-Timer for INactive player 2 = "));
    EXPECT_TRUE(Has(log, "Client-Timer for active player 0 = "));
    EXPECT_TRUE(Has(log, "Player 2 was not active. Connecting is no longer possible."));
    EXPECT_TRUE(Has(log, "Server-loading completed"));
}

TEST_F(ServerMLPTest, TwoProgressReportsOfHalfAndFullSendByte172) {
    Set("IPFilter", "0");
    Start();
    Order("Room1", "Half", {{"Ann", "s-ann", "x", 0}, {"Bob", "s-bob", "x", 1}});
    Client& ann = Connect();
    Client& bob = Connect();
    Join(ann, "Room1", "s-ann");
    Join(bob, "Room1", "s-bob");
    ASSERT_TRUE(Pump([&] {
        return Count(bob, kxConfirmMessageName.id) == 1 && Count(ann, kxConfirmMessageName.id) == 1;
    }));
    Send(ann, kxProgressMessageName.id, std::string(1, '\x80'));
    Send(bob, kxProgressMessageName.id, std::string(1, '\xFF'));
    ASSERT_TRUE(
        Pump([&] { return Has(FileLines("Half.log"), "Received progress state 1.00, of player 1"); }));
    bob.received.clear();
    ASSERT_TRUE(Pump([&] { return Count(bob, kxProgressMessageName.id) >= 1; }, 0.2f));
    // (0.502 + 1) / 2 x 0.9 x 255 = 172.3, cut to 172. With both players joined, nobody pulls the
    // mean down.
    EXPECT_EQ(static_cast<std::uint8_t>(bob.received.back().payload[0]), 172);
}

TEST_F(ServerMLPTest, AGameStartsAfter120SecondsOrAtOnceWithoutPlayers) {
    Set("IPFilter", "0");
    Start();
    Order("Room1", "Late", {{"Ann", "s-ann", "x", 0}});
    Client& ann = Connect();
    Join(ann, "Room1", "s-ann");
    ASSERT_TRUE(Pump([&] { return Count(ann, kxConfirmMessageName.id) == 1; }));
    // Ann keeps reporting half her load: the game waits until 120 s have passed.
    float elapsed = 0.0f;
    // Takes 23 rounds of 5 s, ending at 115 s plus the short steps of the pumps.
    while (elapsed < 115.0f) {
        Send(ann, kxProgressMessageName.id, std::string(1, '\x80'));
        const std::size_t before = FileLines("Late.log").size();
        // Waits for the log to grow before the next jump of 5 s, so reports do not pile up unread.
        // The steps are 0.001 s because all pumps together must stay under one second for the
        // limits below to hold.
        ASSERT_TRUE(Pump([&] { return FileLines("Late.log").size() > before; }, 0.001f));
        module->Update(5.0f);
        elapsed += 5.0f;
        ASSERT_EQ(module->waitingGames.size(), 1u) << elapsed;
    }
    // About 119 s, still inside the limit; the 2 s that follow pass 120.
    module->Update(4.0f);
    ASSERT_EQ(module->waitingGames.size(), 1u);
    module->Update(2.0f);
    EXPECT_TRUE(module->waitingGames.empty());
    EXPECT_TRUE(Has(FileLines("Late.log"), "Server-loading completed"));
    // With no players there is nobody to wait for, so the first update starts the game.
    Order("Room2", "Empty", {});
    module->Update(0.01f);
    EXPECT_TRUE(module->waitingGames.empty());
    EXPECT_TRUE(Has(FileLines("Empty.log"), "Server-loading completed"));
    // The two games went to the two schedulers in turn.
    for (const std::unique_ptr<GameScheduler>& scheduler : module->schedulers) {
        std::uint32_t games = 0, players = 0, connections = 0;
        scheduler->Stats(games, players, connections);
        // Two games on two schedulers: one each shows that the second did not go to the same
        // scheduler as the first.
        EXPECT_EQ(games, 1u);
    }
}

TEST_F(ServerMLPTest, ADisconnectedPlayerMayJoinAgain) {
    Set("IPFilter", "0");
    Start();
    Order("Room1", "Rejoin", {{"Ann", "s-ann", "x", 0}});
    Client& first = Connect();
    Join(first, "Room1", "s-ann");
    ASSERT_TRUE(Pump([&] { return Count(first, kxConfirmMessageName.id) == 1; }));
    first.peer.Close();
    // The module learns of the close only when it reads the socket, so the test waits for the log
    // line before it looks at the player.
    ASSERT_TRUE(Pump([&] { return Has(FileLines("Rejoin.log"), "Player 0 disconnected unexpectedly"); }));
    // The freed place is what lets the same session join again; while the first connection holds
    // it, a second join is kicked.
    EXPECT_EQ(module->waitingGames[0]->players[0].connectionId, PendingPlayer::NO_CONNECTION);
    Client& second = Connect();
    Join(second, "Room1", "s-ann");
    ASSERT_TRUE(Pump([&] { return Count(second, kxConfirmMessageName.id) == 1; }));
}

TEST_F(ServerMLPTest, AStartedGameTakesTheConnectionsAndItsWorkerAnswersPings) {
    Set("IPFilter", "0");
    Start();
    Order("Room1", "Started", {{"Ann", "s-ann", "x", 0}, {"Bob", "s-bob", "x", 1}});
    Client& ann = Connect();
    Join(ann, "Room1", "s-ann");
    ASSERT_TRUE(Pump([&] { return Count(ann, kxConfirmMessageName.id) == 1; }));
    Send(ann, kxProgressMessageName.id, std::string(1, '\xFF'));
    // Steps of 1 s let Bob, who never joins, pass his 30 s quickly; until then the game waits for
    // him.
    ASSERT_TRUE(Pump([&] { return module->waitingGames.empty(); }, 1.0f));
    // The connection is moved to the game, not closed: the same socket is used for the ping below.
    EXPECT_TRUE(module->lobby->connections.empty());
    std::vector<kxServerGame*> games = ServerGames();
    ASSERT_EQ(games.size(), 1u);
    // Slots are read before the worker has ticked the game much; names and connections do not change.
    EXPECT_EQ(games[0]->slots.size(), 2u);
    EXPECT_EQ(Text(games[0]->slots[0].name), "Ann");
    EXPECT_EQ(games[0]->slots[0].remoteId, ann.connection);
    // Bob keeps his slot in the started game, but without a connection and not active.
    EXPECT_EQ(games[0]->slots[1].remoteId, PendingPlayer::NO_CONNECTION);
    EXPECT_TRUE(games[0]->slots[0].IsActive());
    EXPECT_FALSE(games[0]->slots[1].IsActive());
    EXPECT_EQ(Text(games[0]->roomId), "Room1");
    EXPECT_TRUE(Has(FileLines("Started.log"), "Inserted game into the scheduler"));
    // Every game reads the worlds from the module's one cache.
    ASSERT_NE(games[0]->game, nullptr);
    // Compares addresses, as an equal copy of the cache would not prove that it is shared.
    EXPECT_EQ(&games[0]->game->MapCaches(), module->maps.get());
    ann.received.clear();
    Send(ann, kxPingMessageName.id, std::string(1, '\x01'));
    // The lobby no longer has this connection, so the answer must come from the game's worker.
    // Pump is still needed to read the client.
    ASSERT_TRUE(Pump([&] { return Count(ann, kxPingMessageName.id) >= 1; }));
}

// A lobby host's game with AllowLobbyGames: the host's 6,664-byte create at target 0 makes a waiting game
// of its players with the host joined as the first; a join that comes first waits for it, and one whose
// game does not come within 5 s is kicked. Without the setting the create's frame is too long.
TEST_F(ServerMLPTest, LobbyGamesComeWithAllowLobbyGamesAndAJoinWaitsFiveSecondsForItsCreate) {
    // Written before Start, since the module scans for scripts as it starts and a lobby game may
    // name only a script found then.
    WriteMission(u"Scripts\\MP\\Track1\\City1.kxScript", COPY_WORLD);
    const auto createBytes = [](std::uint32_t gameId, const char16_t* script) {
        auto create = std::make_unique<LobbyCreateGameMessage>();
        // Zeroes the player entries that stay unused, along with any padding, before the whole
        // struct is sent as bytes.
        std::memset(create.get(), 0, sizeof *create);
        create->gameId = gameId;
        WriteWireText(create->scriptPath, script);
        const char16_t* const names[] = {u"Hanna", u"Jon"};
        for (std::uint32_t i = 0; i < 2; ++i) {
            // The ids 7 and 8 become the players' ids in the waiting game, and a guest joins with
            // its id as the session text.
            create->players[i].connectionId = 7 + i;
            WriteWireText(create->players[i].address, u"127.0.0.1");
            WriteWireText(create->players[i].playerName, names[i]);
            WriteWireText(create->players[i].carName, u"Demo");
        }
        return std::string(reinterpret_cast<const char*>(create.get()), sizeof *create);
    };
    const std::string game = createBytes(4711, u"Scripts\\MP\\Track1\\City1.kxScript");

    Set("AllowLobbyGames", "0");
    Set("IPFilter", "0");
    LogCapture capture;
    Start();
    Client& early = Connect();
    Send(early, kxCreateGameMessageName.id, game);
    // 6,664 bytes of payload and the 12-byte header make 6676.
    EXPECT_TRUE(Pump([&] { return capture.Contains("Bad message length 6676 from 127.0.0.1"); }));
    EXPECT_TRUE(module->waitingGames.empty());
    clients.clear();
    delete module;
    module = nullptr;

    Set("AllowLobbyGames", "1");
    // The filter is on, yet the guest must still get in: with lobby games no order has announced
    // any address.
    Set("IPFilter", "1");
    Start();
    Client& guest = Connect();
    ASSERT_NE(guest.connection, 0u) << "any address may connect";
    // The room is the game id in decimal and the session is Jon's id, 8. The game does not exist
    // yet, so this join is held.
    Join(guest, "4711", "8");
    // 500 rounds of 0.004 s are 2 s, well inside the 5 s a join may wait, which leaves time for
    // the host to connect.
    EXPECT_FALSE(Pump([&] { return !guest.received.empty(); }, 0.004f)) << "held for 2 s, not kicked";
    Client& host = Connect();
    Send(host, kxCreateGameMessageName.id, game);
    // One create confirms both: the host joins by sending it, without a join of its own, and the
    // held guest is matched to the new game.
    ASSERT_TRUE(Pump([&] {
        return Count(host, kxConfirmMessageName.id) == 1 && Count(guest, kxConfirmMessageName.id) == 1;
    }));
    ASSERT_EQ(module->waitingGames.size(), 1u);
    const PendingGame& waiting = *module->waitingGames[0];
    EXPECT_EQ(Text(waiting.roomId), "4711");
    EXPECT_EQ(Text(waiting.scriptPath), "Scripts\\MP\\Track1\\City1.kxScript");
    EXPECT_EQ(waiting.maxLengthOfGameInSeconds, kxGameContext::NO_TIME_LIMIT) << "no limit, as on a LAN";
    EXPECT_EQ(waiting.maxSecondsToWaitAfterFirstFinished, kxGameContext::NO_TIME_LIMIT);
    ASSERT_EQ(waiting.players.size(), 2u);
    // Hanna's car is the one from the create, while Jon's join replaced "Demo" with its own "Demo
    // Car".
    const struct {
        const char* name;
        const char* id;
        const char* car; // the join's car for a joined player
        std::uint32_t connection;
    } expected[] = {{"Hanna", "7", "Demo", host.connection}, {"Jon", "8", "Demo Car", guest.connection}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Text(waiting.players[i].name), expected[i].name);
        EXPECT_EQ(Text(waiting.players[i].id), expected[i].id);
        EXPECT_EQ(Text(waiting.players[i].carName), expected[i].car);
        EXPECT_EQ(waiting.players[i].placement, i);
        EXPECT_EQ(waiting.players[i].connectionId, expected[i].connection);
    }
    EXPECT_EQ(Count(guest, kxAddPlayerMessageName.id), 2u);

    // The same game again, a script outside the cache, a short create: refused, nothing added.
    Client& other = Connect();
    Send(other, kxCreateGameMessageName.id, game);
    Send(other, kxCreateGameMessageName.id, createBytes(4712, u"Scripts\\..\\Config.cfg"));
    Send(other, kxCreateGameMessageName.id, game.substr(0, 6000));
    // Waits for the second refusal. The repeat of game 4711 was sent before it on the same
    // connection, so its line must be there already.
    EXPECT_TRUE(Pump([&] { return capture.Contains("Refusing lobby game 4712: bad Script"); }));
    EXPECT_TRUE(capture.Contains("Refusing lobby game 4711: it is waiting already"));
    EXPECT_EQ(module->waitingGames.size(), 1u);

    // A join whose game never comes is kicked after 5 s.
    Client& late = Connect();
    Join(late, "999", "1");
    // 500 x 0.009 s stays below 5 s. The capture covers the whole test, so this also shows that no
    // earlier client was kicked with such a line.
    EXPECT_FALSE(Pump([&] { return capture.Contains("Kicking user"); }, 0.009f)) << "4.5 s";
    // The longer steps run through the remaining half second at once.
    EXPECT_TRUE(Pump([&] { return capture.Contains("Reason: could not find game for user"); }, 0.1f));
}

TEST_F(ServerMLPTest, BadOrdersAreRefused) {
    LogCapture capture;
    Start();
    // Has valid characters only, so its length is the sole reason to refuse it. Its c_str() is
    // used in the cases, so it must outlive them.
    const std::string longText(64, 'a');
    struct Case {
        const char* city;
        const char* track;
        const char* gameId;
        const char* line;
    };
    // Each case spoils one field and keeps the others valid. The last has acceptable texts but
    // names a mission that does not exist.
    const Case cases[] = {
        {"..", "Race", "G1", "bad City"},        {"Demo", "a/b", "G2", "bad Track"},
        {"Demo", "Race", "x:y", "bad GameID"},   {"De\\mo", "Race", "G3", "bad City"},
        {"Demo", "Ra\tce", "G4", "bad Track"},   {"Demo", "Race", longText.c_str(), "bad GameID"},
        {"Demo", "Missing", "G5", "bad Script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Several cases expect the same line, so one left from an earlier case would hide a
        // missing refusal.
        capture.lines.clear();
        Order("Room1", c.gameId, {{"Ann", "s-ann", "x", 0}}, c.city, c.track);
        EXPECT_TRUE(capture.Contains((std::string("Refusing game order: ") + c.line).c_str()));
        EXPECT_TRUE(module->waitingGames.empty());
    }
}

TEST_F(ServerMLPTest, ReplayLoadsTenGamesOfARecordingAndReportsEachFailedLoad) {
    {
        // A short recording of the demo mission, written as a running game writes it.
        kxGameContext recorded;
        ASSERT_TRUE(recorded.StartGame(u"Scripts\\Demo\\Race.kxScript", true, true, true));
        auto* recorder = new kxReplayRecorder(u"Replays\\Small.kxReplay", recorded);
        recorded.scene->Add(recorder);
        recorded.recorder = recorder;
        recorder->AddTime(1.0f);
        // Closed before anything reads the recording, so that the file is complete.
        recorder->Close();
    }
    // An empty recording would make the loads below fail for a reason that has nothing to do with
    // the module.
    ASSERT_FALSE(folder.Read("Replays/Small.kxReplay").empty());
    LogCapture capture;
    Start();
    ASSERT_TRUE(Engine.ExecuteCommand(u"REPLAY", u"Replays\\Small.kxReplay"));
    ASSERT_TRUE(Engine.ExecuteCommand(u"REPLAY", u"Replays\\Missing.kxReplay"));
    // The module waits for its loaders before it goes.
    delete module;
    // From here no loader is running, so the captured lines are final and can be counted without
    // waiting.
    module = nullptr;
    const auto count = [&](const std::string& line) {
        // Compares whole lines, because a search for "ActiveGameCount = 1" would also find the
        // line that ends in 10.
        return std::count(capture.lines.begin(), capture.lines.end(), WidenString(line.c_str()));
    };
    EXPECT_EQ(count("Loading game Replays\\Small.kxReplay"), 10);
    EXPECT_EQ(count("Loading game Replays\\Missing.kxReplay"), 10);
    // The count rises once for each loaded game, so each number from 1 to 10 appears once, in
    // whatever order the loaders finish. The ten failed loads must not add to it.
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(count("ActiveGameCount = " + std::to_string(n)), 1) << n;
    }
    EXPECT_EQ(count("ActiveGameCount = 11"), 0);
    EXPECT_EQ(count("Failed starting game Replays\\Missing.kxReplay"), 10);
    EXPECT_EQ(count("Failed starting game Replays\\Small.kxReplay"), 0);
    // Deleting the module also ended the ten games it had loaded.
    EXPECT_TRUE(ServerGames().empty());
}

TEST_F(ServerMLPTest, TheGameLogsFolderIsCreated) {
    Set("LogPath", "Logs\\");
    Start();
    Order("Room1", "InFolder", {{"Ann", "s-ann", "x", 0}});
    // The test never makes the folder, so a line can be found in it only if the module created it.
    EXPECT_TRUE(Has(FileLines("Logs/InFolder.log"), "Game inserted in activelist"));
}

TEST_F(ServerMLPTest, SessionIdsAreMaskedAndStatisticsFollowEveryTenSeconds) {
    LogCapture capture;
    Start();
    // The first four characters of the session may be shown, which is enough to tell players
    // apart; the rest must not reach the log.
    Order("Room1", "Masked", {{"Ann", "abcdef-secret-session", "10.0.0.1", 0}});
    const std::vector<std::string> log = FileLines("Masked.log");
    EXPECT_TRUE(Has(log, "Player 0 ID = abcd****"));
    EXPECT_FALSE(Has(log, "secret-session"));
    EXPECT_TRUE(Has(log, "Opening log - GameVer="));
    EXPECT_TRUE(Has(log, "Player 0 Placement = 0"));
    module->Update(6.0f);
    EXPECT_FALSE(capture.Contains("Playing stats:"));
    // 6 + 6 = 12 s passes the ten, and the 2 s left over count towards the next report.
    module->Update(6.0f);
    EXPECT_TRUE(capture.Contains("Playing stats:"));
    // Ann was ordered but never connected, so the game counts while its player does not.
    EXPECT_TRUE(capture.Contains("GameCount = 1, PlayerCount = 0, ConnectionCount = 0"));
    EXPECT_TRUE(capture.Contains("Memory footprint = "));
    // Without this the first report would satisfy the checks that follow.
    capture.lines.clear();
    // 2 s carried over: 8 more make the next report.
    module->Update(7.9f);
    // 2 + 7.9 = 9.9 s, just short of ten; the next 0.2 s make 10.1.
    EXPECT_FALSE(capture.Contains("Playing stats:"));
    module->Update(0.2f);
    EXPECT_TRUE(capture.Contains("Playing stats:"));
}

} // namespace
