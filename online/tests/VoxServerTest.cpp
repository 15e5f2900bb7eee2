// The game server's link to the lobby service: the orders of one and four users, the results documents
// (Success, Cancelled, forty users), the results queued by worker threads and sent in order by the
// frame step, and a whole race's round against the lobby service, started in process.
#include "core/objects/MessageHandler.h"
#include "core/tests/LogCapture.h"
#include "core/web/VoxWire.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "online/OnlineSubsystem.h"
#include "online/connection/VoxServerConnection.h"
#include "online/tests/VoxTestPeer.h"
#include "platform/httpkit/HttpKit.h"
#include "tools/lobby-service/LobbyService.h"
#include "tools/lobby-service/tests/LobbyTestClient.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using voxtest::PumpUntil;

// The server module's place: keeps a copy of every order it is handed.
class OrderSink : public MessageHandler {
public:
    WString GetClassName() const override { return u"OrderSink"; }
    NameId GetClassID() const override { return kxVOXCreateGameName.id; }
    bool IsA(NameId) const override { return false; }
    // Accepts the create-game message alone, the one whose payload type HandleMessage knows.
    bool HasHandler(NameId id) const override { return id == kxVOXCreateGameName.id; }
    // Checks the payload's size and flags and then copies the order. The cast holds for the
    // create-game id alone, so the id is tested before it.
    std::uint32_t HandleMessage(NameId id, void* payload, std::uint32_t size, std::uint32_t flags) override {
        EXPECT_EQ(size, sizeof(kxVOXCreateGame));
        EXPECT_EQ(flags, 0u);
        if (id == kxVOXCreateGameName.id) {
            // The order is copied because the payload belongs to the sender, and the tests look at
            // it after Parse or Step has returned.
            orders.push_back(*static_cast<const kxVOXCreateGame*>(payload));
        }
        return 1;
    }
    // Orders in the sequence they arrived. Tests that count them clear the list before the next
    // round.
    std::vector<kxVOXCreateGame> orders;
};

// The frames' XML texts, the head cut off.
std::vector<std::string> Frames(const std::string& bytes) {
    // Reads from the start of `bytes` and removes nothing, so a second call on the same buffer
    // returns the earlier frames again. The XML declaration stays in the text.
    std::vector<std::string> frames;
    std::uint32_t length = 0;
    // The walk ends at an incomplete head or at a frame whose body has not fully arrived. Since
    // `at` moves on by whole frames that are present, it can reach the end of `bytes` but not pass
    // it, which substr requires.
    for (std::size_t at = 0; voxwire::ReadFrameHead(std::string_view(bytes).substr(at), length) ==
                                 voxwire::HeadStatus::Complete &&
                             at + voxwire::FRAME_HEAD + length <= bytes.size();
         at += voxwire::FRAME_HEAD + length) {
        frames.push_back(bytes.substr(at + voxwire::FRAME_HEAD, length));
    }
    return frames;
}

// Builds a results record with fixed room and times. `finished` 1 ends up as Status="Success" and
// 0 as "Cancelled", and the players are named by prefix and index, such as P0 and P1.
OnlineResultsRecord Record(const char* game, std::uint8_t finished, int users,
                           const std::string& prefix = "P") {
    OnlineResultsRecord record;
    record.gameId = WidenString(game);
    record.roomId = u"W2";
    record.finished = finished;
    record.startTime = u"10:00:00";
    record.endTime = u"10:03:20";
    for (int i = 0; i < users; ++i) {
        OnlinePlayerResult player;
        // Text 0 is the name that the document shows, and text 1 is the session.
        player.player.texts[0] = WidenString((prefix + std::to_string(i)).c_str());
        player.player.texts[1] = u"session";
        // Places count from 0 and the document's positions from 1, so place 0 is written as
        // Position="1". The second player gets -1 and so Position="0", which covers a player
        // without a place.
        player.place = i == 1 ? -1 : i;
        player.timeText = u"1:02.50";
        record.players.push_back(player);
    }
    return record;
}

// Joins one server link to a scripted peer and hands its orders to a sink. A test feeds the link
// through Parse, or calls its requests and collects the frames with Received.
class VoxServerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        link = std::make_unique<VoxServerConnection>(0, sink);
        ASSERT_TRUE(link->Connect(u"127.0.0.1", peer.port));
        ASSERT_TRUE(peer.Accept());
    }
    // Pumps until the peer holds `count` frames.
    std::vector<std::string> Received(std::size_t count) {
        // Stepping the link and reading the peer alternate, because both run on this one thread.
        // If the frames do not come, the loop gives up after PumpUntil's five seconds and returns
        // what there is, so callers check the size first.
        PumpUntil(
            [&] {
                link->Step(0.01f);
                peer.Read();
            },
            [&] { return Frames(peer.received).size() >= count; });
        // The peer's buffer is not emptied, so `count` means all frames since the connection was
        // made.
        return Frames(peer.received);
    }
    // The link is declared last and so destroyed first, while the sink it was given and the peer
    // still exist.
    OrderSink sink;
    voxtest::LoopbackPeer peer;
    std::unique_ptr<VoxServerConnection> link;
};

TEST_F(VoxServerLinkTest, OrdersKeepEveryUserWithTheSlotOfItsArrival) {
    LogCapture log;
    EXPECT_EQ(link->name, u"VOX1");
    const std::string one = "<StartGame GameId=\"g1\" MaxLengthOfGameInSeconds=\"600.5\" "
                            "MaxSecondsToWaitAfterFirstFinished=\"60\"><Room Id=\"W2\" City=\"Demo\" "
                            "Track=\"Sprint\" Weather=\"Night\"/><User UserName=\"Ann\" SessionId=\"s-a\" "
                            "URL=\"127.0.0.1\"/></StartGame>";
    // The order's bytes split at every position.
    for (std::size_t split = 0; split <= one.size(); split += 7) {
        // The sink is cleared and the parser reset, so each cut starts from an empty stream and
        // must give exactly one order.
        sink.orders.clear();
        link->Reset();
        // Cuts fall at 0, 7, 14 and so on. At 0 the first piece is empty, at 7 it ends inside the
        // element's name ("<StartG"), and at 21 it ends between the value g1 and its closing
        // quote.
        link->Parse(one.substr(0, split));
        link->Parse(one.substr(split));
        ASSERT_EQ(sink.orders.size(), 1u) << split;
        const kxVOXCreateGame& order = sink.orders[0];
        EXPECT_EQ(order.gameId, u"g1");
        EXPECT_EQ(order.maxLengthOfGameInSeconds, 600.5f);
        EXPECT_EQ(order.maxSecondsToWaitAfterFirstFinished, 60.0f);
        // Joining the four texts checks them in one comparison. An exchanged or missing field
        // changes the joined text.
        EXPECT_EQ(order.roomId + order.city + order.track + order.weather, u"W2DemoSprintNight");
        ASSERT_EQ(order.users.size(), 1u);
        EXPECT_EQ(order.users[0].userName, u"Ann");
        EXPECT_EQ(order.users[0].sessionId, u"s-a");
        EXPECT_EQ(order.users[0].url, u"127.0.0.1");
        EXPECT_EQ(order.users[0].slot, 0);
    }
    EXPECT_TRUE(log.Contains("Creating game on server"));
    EXPECT_TRUE(log.Contains("Starting game on server"));

    // Four users: swapped as whole entries, so every slot stays, each with its user.
    for (int round = 0; round < 20; ++round) {
        sink.orders.clear();
        // There is no Reset between these rounds, so the orders follow one another in a single
        // stream, as on a live connection.
        link->Parse("<StartGame GameId=\"g2\"><User UserName=\"U0\"/><User UserName=\"U1\"/>"
                    "<User UserName=\"U2\"/><User UserName=\"U3\"/></StartGame>");
        ASSERT_EQ(sink.orders.size(), 1u);
        const kxVOXCreateGame& order = sink.orders[0];
        EXPECT_EQ(order.roomId, u""); // refilled from a fresh payload
        EXPECT_EQ(order.maxLengthOfGameInSeconds, 0.0f);
        ASSERT_EQ(order.users.size(), 4u);
        std::vector<int> slots;
        for (const VoxCreateGameUser& user : order.users) {
            // The name carries the number of its arrival, so U2 must still have slot 2 wherever
            // the entry now stands in the list.
            EXPECT_EQ(user.userName, u"U" + WidenString(std::to_string(user.slot).c_str()));
            slots.push_back(user.slot);
        }
        // The order of the entries is not fixed, so the slots are sorted first. The result 0, 1,
        // 2, 3 then shows that none is lost or doubled.
        std::sort(slots.begin(), slots.end());
        EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3}));
    }
    // No users; the service's other messages; an unknown one.
    sink.orders.clear();
    // Five elements arrive in one piece, and just the StartGame may reach the sink. The service's
    // error and logout leave the connection open, as the last check of this test confirms.
    link->Parse("<StartGame GameId=\"g3\"/><OnError Id=\"3\"/><Logout/><OnSaveGameResults/><Odd/>");
    ASSERT_EQ(sink.orders.size(), 1u);
    EXPECT_TRUE(sink.orders[0].users.empty());
    EXPECT_TRUE(log.Contains("Received unknown VOX message: Odd"));
    link->Parse("<OnLogin/>");
    // The whole line is compared and counted, so a second report of the same login would fail
    // here.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const WString& l) { return l == u"Server online"; }),
              1);
    EXPECT_TRUE(link->IsConnected());
}

TEST_F(VoxServerLinkTest, ResultsDocumentsAndTheOtherRequests) {
    link->EnableGameServer(true);
    link->EnableGameServer(false);
    link->Logout();
    link->SaveGameResults(ToVoxGameResult(Record("g1", 1, 2)));
    link->SaveGameResults(ToVoxGameResult(Record("g2", 0, 0)));
    // The long names make the document big enough: a user takes 104 to 106 characters, so forty
    // come to 4,221 even before the elements around them.
    link->SaveGameResults(
        ToVoxGameResult(Record("g3", 1, 40, "Player-of-the-forty-" + std::string(40, 'x'))));
    // Six calls, six frames, in the order of the calls. The size is asserted because the lines
    // below index into the list.
    const std::vector<std::string> frames = Received(6);
    ASSERT_EQ(frames.size(), 6u);
    const std::string head = "<?xml version=\"1.0\"?>";
    // The flag is written with a capital letter, "True" or "False".
    EXPECT_EQ(frames[0], head + "<EnableGameServer Enabled=\"True\"/>");
    EXPECT_EQ(frames[1], head + "<EnableGameServer Enabled=\"False\"/>");
    EXPECT_EQ(frames[2], head + "<Logout/>");
    // Place 0 of P0 becomes Position="1", and the -1 of P1 becomes "0".
    EXPECT_EQ(frames[3],
              head + "<SaveGameResults GameId=\"g1\" Status=\"Success\"><Room Id=\"W2\" "
                     "StartTime=\"10:00:00\" EndTime=\"10:03:20\"><Users><User Name=\"P0\" Position=\"1\" "
                     "Time=\"1:02.50\"/><User Name=\"P1\" Position=\"0\" Time=\"1:02.50\"/></Users></Room>"
                     "</SaveGameResults>");
    // A cancelled game also carries an Error attribute, and its Users element is written even with
    // nobody in it.
    EXPECT_EQ(frames[4],
              head + "<SaveGameResults GameId=\"g2\" Status=\"Cancelled\" Error=\"Unknown\"><Room Id=\"W2\" "
                     "StartTime=\"10:00:00\" EndTime=\"10:03:20\"><Users></Users></Room></SaveGameResults>");
    // Forty users pass the 4,095 characters of an ordinary message and go whole.
    EXPECT_GT(frames[5].size(), 4095u);
    // The last user has index 39 and therefore position 40. Finding it directly before the closing
    // tags shows that the end of the document was not cut off.
    EXPECT_NE(frames[5].find("39\" Position=\"40\" Time=\"1:02.50\"/></Users></Room>"), std::string::npos);
    // Each user element has one slash and the three closing tags have one each, so 43 in all means
    // that no user is missing or repeated.
    EXPECT_EQ(std::count(frames[5].begin(), frames[5].end(), '/'), 40 + 3 + 0);
}

TEST_F(VoxServerLinkTest, ResultsFromWorkerThreadsGoInOrderFromTheFrameStep) {
    // Puts the results hook and the link factory in place. The threads below call that hook, so
    // this has to come first.
    RegisterOnlineSubsystem();
    // Two threads queue at the same time. How their records interleave is open, but those of one
    // thread must keep their own order.
    std::thread first([] {
        for (int i = 0; i < 5; ++i) {
            OnlineResultsHook()(0, Record(("a" + std::to_string(i)).c_str(), 1, 1));
        }
    });
    std::thread second([] {
        for (int i = 0; i < 5; ++i) {
            OnlineResultsHook()(0, Record(("b" + std::to_string(i)).c_str(), 1, 1));
        }
        OnlineResultsHook()(7, Record("other", 1, 1)); // a connection that is not this one
    });
    // With both threads joined, all eleven records are queued before the peer is looked at, so an
    // empty buffer means that queuing alone sends nothing.
    first.join();
    second.join();
    peer.Read();
    EXPECT_TRUE(peer.received.empty()); // nothing goes before the frame step
    // Ten of the eleven records carry index 0, the index of this link. The record for index 7 must
    // stay behind.
    const std::vector<std::string> frames = Received(10);
    ASSERT_EQ(frames.size(), 10u);
    std::string a, b;
    for (const std::string& frame : frames) {
        // The 8 is the length of the searched text GameId=", so `at` points to the id. Two
        // characters, such as a3, are added to the string of their thread. The record "other"
        // would land in `b` and spoil its comparison.
        const std::size_t at = frame.find("GameId=\"") + 8;
        (frame[at] == 'a' ? a : b) += frame.substr(at, 2);
    }
    EXPECT_EQ(a, "a0a1a2a3a4");
    EXPECT_EQ(b, "b0b1b2b3b4");
    EXPECT_EQ(Frames(peer.received).size(), 10u);
    // The factory of the start-up makes this kind of link.
    std::unique_ptr<GameServerLink> made = GameServerLinkHook()(2, sink);
    EXPECT_EQ(dynamic_cast<VoxServerConnection&>(*made).name, u"VOX3");
    // The other connection's record waits for its own link.
    VoxServerConnection seventh(7, sink);
    voxtest::LoopbackPeer other;
    ASSERT_TRUE(seventh.Connect(u"127.0.0.1", other.port));
    ASSERT_TRUE(other.Accept());
    ASSERT_TRUE(PumpUntil(
        [&] {
            seventh.Step(0.01f);
            other.Read();
        },
        [&] { return Frames(other.received).size() == 1; }));
    EXPECT_NE(other.received.find("GameId=\"other\""), std::string::npos);
    // The hooks are global to the process, so they are emptied for the tests that follow.
    GameServerLinkHook() = nullptr;
    OnlineResultsHook() = nullptr;
    OnlineRoom() = OnlineRoomHooks();
}

// A race's round with the lobby service: the server logs in (encrypted) and takes games, one player
// enters a room of one, signs in and readies; the order reaches the module, the results go back.
TEST(VoxServerServiceTest, TheServerTakesAnOrderAndReportsItsResults) {
    // The process id in the folder's name keeps test runs going on at the same time apart.
    const fs::path data = fs::temp_directory_path() / ("vox-server-" + std::to_string(::getpid()));
    fs::create_directories(data);
    std::vector<lobby::Account> accounts;
    // Both accounts are made the same way, but Srv alone is marked as a server. It logs in through
    // the link, and Ann through a raw client.
    for (const char* name : {"Ann", "Srv"}) {
        lobby::Account account;
        account.name = name;
        account.server = std::string(name) == "Srv";
        account.play = 1000;
        lobby::SetPassword(account, std::string("pw-") + name, 1000);
        accounts.push_back(account);
    }
    ASSERT_TRUE(lobby::SaveAccounts((data / "Accounts.txt").string(), accounts));
    // The stream is a temporary, so the file is closed at the end of this statement and is
    // complete before the service starts.
    std::ofstream((data / "Rooms.txt").string()) << "F1 PlayMoney Demo Sprint Day Bronze 10 Winner 1 1\n";
    // The service reads its time from here through the clock function. The value is atomic and the
    // log text has a lock, so the service may use both from other threads while the test does.
    std::atomic<double> now{1000.0};
    std::mutex logLock;
    std::string serviceLog;
    lobby::LobbySettings settings;
    settings.dataFolder = data.string();
    // Port 0 lets the system choose a free port, which is asked for with Port() after the start.
    settings.port = 0;
    settings.webPort = 0;
    settings.hashIterations = 1000;
    settings.clock = [&now] { return now.load(); };
    settings.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(logLock);
        serviceLog += line + "\n";
    };
    auto service = std::make_unique<lobby::LobbyService>(settings);
    ASSERT_TRUE(service->Start()) << service->Error();
    // The test does not write this file. It is there once the service has started, so it is read
    // after Start and before the link's Login, which needs both keys.
    const std::string keys = voxtest::ReadFile(data / "ServiceKeys.cfg");
    ConsoleVariables.Set(u"VOX_USERKEY", WidenString(lobbytest::VarOf(keys, "VOX_USERKEY").c_str()));
    ConsoleVariables.Set(u"VOX_PASSKEY", WidenString(lobbytest::VarOf(keys, "VOX_PASSKEY").c_str()));
    // Takes the same lock as the log function, so the text is not searched while a line is being
    // added.
    const auto Logged = [&](const std::string& part) {
        std::lock_guard<std::mutex> guard(logLock);
        return serviceLog.find(part) != std::string::npos;
    };

    LogCapture log;
    OrderSink sink;
    VoxServerConnection link(0, sink);
    ASSERT_TRUE(link.Connect(u"127.0.0.1", service->Port()));
    link.Login(u"Srv", u"pw-Srv");
    // The login is over when the service's answer has been read, and that takes frame steps. The
    // log line is the sign of it.
    ASSERT_TRUE(PumpUntil([&] { link.Step(0.01f); }, [&] { return log.Contains("Server online"); }));
    link.EnableGameServer(true);

    lobbytest::RawClient ann;
    ASSERT_TRUE(ann.Connect(service->Port()));
    // The raw client does its own encryption, with one key for the name and another for the
    // password, both taken from the service's file.
    httpkit::RsaPublicKey userKey, passKey;
    ASSERT_TRUE(userKey.Import(lobbytest::VarOf(keys, "VOX_USERKEY")));
    ASSERT_TRUE(passKey.Import(lobbytest::VarOf(keys, "VOX_PASSKEY")));
    std::string name, pass;
    ASSERT_TRUE(userKey.EncryptString("Ann", name) && passKey.EncryptString("pw-Ann", pass));
    ann.Send(lobby::XmlOut("Login")
                 .Attr("SessionId", "")
                 .Attr("Magic", "KARVANTIS-ONLINE-1")
                 .Attr("Username", name)
                 .Attr("Password", pass)
                 .Text());
    ASSERT_TRUE(ann.WaitFor("OnLogin"));
    link.Step(0.01f);
    // Ann waits for the answer to each request before sending the next, because the service takes
    // her through entering, signing in and readying in turn.
    ann.Send("<EnterRoom RoomID=\"F1\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(ann.WaitFor("OnEnterRoom"));
    ann.Send("<SignIn/>");
    ASSERT_TRUE(ann.WaitFor("OnSignIn"));
    // The service's clock jumps from 1000 to 1031, so the request to get ready comes without a
    // real wait of that length. The jump to 1047 below brings the order in the same way.
    now = now.load() + 31;
    ASSERT_TRUE(ann.WaitFor("GetReady"));
    ann.Send("<SetReady/>");
    ASSERT_TRUE(ann.WaitFor("OnSetReady"));
    now = now.load() + 16;
    ASSERT_TRUE(PumpUntil([&] { link.Step(0.01f); }, [&] { return !sink.orders.empty(); }));
    // This refers into the sink's vector, which a further order could move. The game and room ids
    // are copied into the record before the link is stepped again.
    const kxVOXCreateGame& order = sink.orders[0];
    EXPECT_EQ(order.roomId, u"F1");
    EXPECT_EQ(order.city + u"/" + order.track + u"/" + order.weather, u"Demo/Sprint/Day");
    ASSERT_EQ(order.users.size(), 1u);
    EXPECT_EQ(order.users[0].userName, u"Ann");
    // Ann logged in with an empty SessionId, so a filled one here comes from the service.
    EXPECT_FALSE(order.users[0].sessionId.empty());
    EXPECT_EQ(order.maxLengthOfGameInSeconds, 600.0f);

    OnlineResultsRecord record;
    // The results name the game and room of the order they belong to, not values made up by the
    // test.
    record.gameId = order.gameId;
    record.roomId = order.roomId;
    record.finished = 1;
    OnlinePlayerResult player;
    player.player.texts[0] = u"Ann";
    player.place = 0;
    player.timeText = u"1:00.00";
    record.players.push_back(player);
    // Queued for index 0, the index of this link, whose next step then sends the record.
    QueueOnlineResults(0, record);
    // The service's own log is the proof that the results were stored. It is printed if the wait
    // fails.
    ASSERT_TRUE(PumpUntil([&] { link.Step(0.01f); }, [&] { return Logged("results saved"); })) << serviceLog;
    EXPECT_TRUE(ann.WaitFor("DisplayGameResults"));
    link.Logout();
    link.Step(0.01f);
    // The server's password never reaches the traffic log.
    EXPECT_FALSE(log.Contains("pw-Srv"));
    // The link closes before the service stops, and the service is gone before its data folder is
    // removed.
    link.Disconnect();
    service.reset();
    // The keys are emptied because the next test expects a login without them.
    ConsoleVariables.Set(u"VOX_USERKEY", WString());
    ConsoleVariables.Set(u"VOX_PASSKEY", WString());
    fs::remove_all(data);
}

TEST(VoxServerServiceTest, WithoutKeysTheLoginSendsNothing) {
    LogCapture log;
    OrderSink sink;
    voxtest::LoopbackPeer peer;
    VoxServerConnection link(0, sink);
    ASSERT_TRUE(link.Connect(u"127.0.0.1", peer.port));
    ASSERT_TRUE(peer.Accept());
    link.Login(u"Srv", u"pw");
    // The step and the read give a waiting frame the chance to go out, so the empty buffer speaks
    // for the login and not for a missing step.
    link.Step(0.01f);
    peer.Read();
    EXPECT_TRUE(peer.received.empty());
    EXPECT_TRUE(log.Contains("No service keys"));
}

} // namespace
