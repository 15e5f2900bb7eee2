// The lobby service over loopback with a raw frame client: logins, money, rooms and the race, bad
// frames, the connection limits, its web pages and its files.
#include "tools/lobby-service/LobbyService.h"

#include "platform/httpkit/HttpKit.h"
#include "tools/lobby-service/LobbyData.h"
#include "tools/lobby-service/tests/LobbyTestClient.h"
#include "tools/master-server/MasterServer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using lobbytest::RawClient;
using lobbytest::VarOf;

// Drives a real LobbyService over loopback with clients that send frames and wait for named
// replies. A test usually calls WriteData to fill its own folder, then Start, which also reads the
// service's public keys; LoginAs and ServerLogin need those keys, and RunToStart takes a room as
// far as the race. Time is a number the tests move with Advance, so waits of minutes take
// milliseconds, but the service works beside the test and needs a moment to see each change.
// Replies, balances, the log and the files in the folder are then checked.
constexpr int ITERATIONS = 1000;

// The result of the read is dropped, so a failed read shows up as a text without the expected
// words. A check that something is absent therefore means little unless the file is known to
// exist.
std::string ReadText(const fs::path& file) {
    std::string text;
    lobby::ReadWholeFile(file.string(), text);
    return text;
}

class LobbyServiceTest : public ::testing::Test {
protected:
    // Making two RSA keys of 2048 bits is slow, so it happens once for the whole suite and
    // WriteData copies the files into each test's folder. The process id in the name keeps test
    // processes that run at the same time apart.
    static void SetUpTestSuite() {
        keys = fs::temp_directory_path() / ("lobby-keys-" + std::to_string(::getpid()));
        fs::create_directories(keys);
        lobby::RsaPrivateKey user, pass;
        ASSERT_TRUE(user.Generate(2048) && pass.Generate(2048));
        ASSERT_TRUE(user.SavePem((keys / "UserKey.pem").string()) &&
                    pass.SavePem((keys / "PassKey.pem").string()));
    }
    static void TearDownTestSuite() { fs::remove_all(keys); }

    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/lobby-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The service goes before its folder, so that it has stopped using the files by the time
        // they are removed.
        service.reset();
        fs::remove_all(folder);
    }

    // A data folder with the test's accounts (password "pw-" + name) and rooms, and the shared keys.
    void WriteData(const std::map<std::string, std::int64_t>& play = {}) {
        std::vector<lobby::Account> accounts;
        for (const char* name : {"Ann", "Bob", "Cid", "Dan", "Srv", "Srv2"}) {
            lobby::Account a;
            a.name = name;
            // rfind with position 0 can match at the start alone, so this is a test for the
            // prefix: "Srv" and "Srv2" become game servers, the other four players.
            a.server = a.name.rfind("Srv", 0) == 0;
            // A player not named in the map gets 1000 cents, which is a hundred bets in these
            // rooms.
            a.play = play.count(name) != 0 ? play.at(name) : 1000;
            a.real = 500;
            lobby::SetPassword(a, "pw-" + a.name, ITERATIONS);
            accounts.push_back(a);
        }
        ASSERT_TRUE(lobby::SaveAccounts((folder / "Accounts.txt").string(), accounts));
        // The rooms are chosen for their limits, with bets of 10 cents throughout: W2 starts with
        // two players and pays the winner, T3 needs three and pays by Top3, F1 is full with a
        // single member, and RM is the one room of the RealMoney section. The searches also rely
        // on Sprint against Race and on the city Town.
        std::ofstream((folder / "Rooms.txt").string())
            << "W2 PlayMoney Demo Sprint Night Gold 10 Winner 2 4\n"
               "T3 PlayMoney Demo Race Night Gold 10 Top3 3 4\n"
               "F1 PlayMoney Demo Sprint Day Bronze 10 Winner 1 1\n"
               "RM RealMoney Town Race Night Gold 10 Winner 2 4\n";
        // MoneyAsATable writes its data several times into the same folder, so the copy must be
        // allowed to replace the earlier one.
        fs::copy_file(keys / "UserKey.pem", folder / "UserKey.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(keys / "PassKey.pem", folder / "PassKey.pem", fs::copy_options::overwrite_existing);
    }

    void Start() {
        // A test may start a second service on the same folder; the first is destroyed here before
        // the new one reads the files.
        service.reset();
        lobby::LobbySettings settings;
        settings.dataFolder = folder.string();
        // Port 0 lets the system pick a free port, so tests have to ask the service for Port() and
        // WebPort() after the start.
        settings.port = 0;
        settings.webPort = 0;
        settings.hashIterations = ITERATIONS;
        settings.clock = [this] { return now.load(); };
        settings.log = [this](const std::string& line) {
            // The service may log while the test thread reads the lines in Log(), so both sides
            // take the same lock.
            std::lock_guard<std::mutex> guard(logLock);
            log.push_back(line);
        };
        // Runs after the defaults are set, so a test can override any of them.
        adjust(settings);
        service = std::make_unique<lobby::LobbyService>(settings);
        ASSERT_TRUE(service->Start()) << service->Error();
        const std::string keyText = ReadText(folder / "ServiceKeys.cfg");
        // The public keys are read again at each start, because a first start in an empty folder
        // makes its own pair and LoginFrame has to encrypt for the private keys now in use.
        ASSERT_TRUE(userKey.Import(VarOf(keyText, "VOX_USERKEY")));
        ASSERT_TRUE(passKey.Import(VarOf(keyText, "VOX_PASSKEY")));
    }

    // Moves the test's clock and gives the service a few of its rounds to see it.
    void Advance(double seconds) {
        // The load and the store are two separate steps. That is enough as long as the test thread
        // is the one that writes the clock; the service just reads it.
        now = now.load() + seconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }

    // Name and password are encrypted with two different keys, as the service decrypts them. A
    // game server's login carries IsServer and neither SessionId nor Magic, so those two arguments
    // have no effect when server is true. An empty session asks for a new one, while a filled one
    // asks to join the session of an earlier login. Needs the keys that Start imports.
    std::string LoginFrame(const std::string& user, const std::string& password,
                           const std::string& session = "", const char* magic = "KARVANTIS-ONLINE-1",
                           bool server = false) {
        std::string name, pass;
        EXPECT_TRUE(userKey.EncryptString(user, name) && passKey.EncryptString(password, pass));
        lobby::XmlOut login("Login");
        if (server) {
            login.Attr("IsServer", "true");
        } else {
            login.Attr("SessionId", session).Attr("Magic", magic);
        }
        return login.Attr("Username", name).Attr("Password", pass).Text();
    }

    // Connects and logs in; the OnLogin reply in `reply`.
    void LoginAs(RawClient& client, const std::string& user, lobby::Element* reply = nullptr,
                 const std::string& session = "") {
        ASSERT_TRUE(client.Connect(service->Port()));
        client.Send(LoginFrame(user, "pw-" + user, session));
        lobby::Element ok;
        ASSERT_TRUE(client.WaitFor("OnLogin", &ok)) << user;
        if (reply != nullptr) {
            *reply = ok;
        }
    }

    void ServerLogin(RawClient& server, const std::string& name = "Srv") {
        ASSERT_TRUE(server.Connect(service->Port()));
        server.Send(LoginFrame(name, "pw-" + name, "", "", true));
        ASSERT_TRUE(server.WaitFor("OnLogin"));
        server.Send("<EnableGameServer Enabled=\"True\"/>");
        // No reply to EnableGameServer is awaited, so this gives the service time to take it in;
        // the clock itself does not move.
        Advance(0);
    }

    // Every player enters the room and signs in, the count and the ready count run out with all
    // ready, and the server's order arrives; the game id is returned.
    std::string RunToStart(const std::string& room, std::vector<RawClient*> players, RawClient& server) {
        for (RawClient* p : players) {
            p->Send("<EnterRoom RoomID=\"" + room + "\" FullRoomThrowsError=\"true\"/>");
            EXPECT_TRUE(p->WaitFor("OnEnterRoom"));
            p->Send("<SignIn/>");
            EXPECT_TRUE(p->WaitFor("OnSignIn"));
        }
        // The sign-in count is 30 s, so 31 is just past its end.
        Advance(31);
        for (RawClient* p : players) {
            EXPECT_TRUE(p->WaitFor("GetReady"));
            p->Send("<SetReady/>");
            EXPECT_TRUE(p->WaitFor("OnSetReady"));
        }
        // The ready count is 15 s; one second more ends it.
        Advance(16);
        lobby::Element order;
        EXPECT_TRUE(server.WaitFor("StartGame", &order));
        for (RawClient* p : players) {
            EXPECT_TRUE(p->WaitFor("StartGame"));
        }
        return order.Get("GameId");
    }

    // Start does not clear the log, so the text covers each service that the running test has
    // started.
    std::string Log() {
        std::lock_guard<std::mutex> guard(logLock);
        std::string all;
        for (const std::string& line : log) {
            all += line + "\n";
        }
        return all;
    }

    // Static because the suite's set-up runs before there is any fixture object; the folder is
    // shared by the tests and removed after the last.
    static fs::path keys;
    fs::path folder;
    // Atomic because the service reads it through the settings' clock while the test changes it.
    std::atomic<double> now{1000.0};
    std::mutex logLock;
    std::vector<std::string> log;
    std::function<void(lobby::LobbySettings&)> adjust = [](lobby::LobbySettings&) {};
    // Declared after the clock, the lock and the log, so it is destroyed before them. Its
    // callbacks use all three and must not outlive them.
    std::unique_ptr<lobby::LobbyService> service;
    httpkit::RsaPublicKey userKey, passKey;
};

fs::path LobbyServiceTest::keys;

// Builds a game server's result with the users in the given order. Position 0 with an empty time
// stands for a player without a finish. The room is given as W2 even when the race ran in T3, and
// the money table expects that report to be accepted too, so the game id is what has to be right.
std::string Report(const std::string& game, const std::string& status,
                   const std::vector<std::tuple<std::string, int, std::string>>& users) {
    lobby::XmlOut users_("Users");
    for (const auto& [name, position, time] : users) {
        users_.Child(
            lobby::XmlOut("User").Attr("Name", name).Attr("Position", position).Attr("Time", time).Text());
    }
    lobby::XmlOut room("Room");
    room.Attr("Id", "W2").Attr("StartTime", "0").Attr("EndTime", "1").Child(users_.Text());
    lobby::XmlOut report("SaveGameResults");
    report.Attr("GameId", game).Attr("Status", status);
    // A report with any status but Success also carries an Error attribute.
    if (status != "Success") {
        report.Attr("Error", "Unknown");
    }
    return report.Child(room.Text()).Text();
}

TEST(LobbyFrameTest, FramesAndTextsRoundTrip) {
    lobby::Element m;
    std::size_t used = 0;
    std::string why;
    const std::string frame = lobby::MakeFrame("<Logout/>");
    EXPECT_EQ(frame.size(), 8u + 30u); // the declaration's 21 characters and the element's 9
    // The two extra bytes are the beginning of a next frame. They must stay out of the count: used
    // is 38, the size of the first frame, so a caller can go on reading from there.
    ASSERT_EQ(lobby::ReadFrame(frame + "ZA", m, used, why), lobby::FrameStatus::Complete);
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(m.name, "Logout");
    // Twenty of 38 bytes hold the whole header but a part of the text. That has to be reported as
    // a wait for more, not as a bad frame.
    EXPECT_EQ(lobby::ReadFrame(frame.substr(0, 20), m, used, why), lobby::FrameStatus::Incomplete);
    ASSERT_EQ(lobby::ReadFrame(lobby::MakeFrame("<registersearchrooms  LobbySection=\"A&amp;&quot;\"/>"), m,
                               used, why),
              lobby::FrameStatus::Complete);
    // The element came in lower case and is handed on in its known spelling, so later code can
    // compare names exactly. Attributes are looked up without regard to case, and the entities in
    // their values are already resolved.
    EXPECT_EQ(m.name, "RegisterSearchRooms");
    EXPECT_EQ(m.Get("lobbysection"), "A&\"");
    EXPECT_EQ(lobby::XmlOut("X").Attr("V", "a\"<b").Text(), "<X V=\"a&quot;&lt;b\"/>");

    // Each character is two bytes, the low one first: "Hi" is 48 00 69 00, and four bytes need two
    // padding signs in base64.
    EXPECT_EQ(lobby::EncodeWideBase64(u"Hi"), "SABpAA==");
    // The last character lies above U+FFFF and takes two units, so the text has four units, eight
    // bytes, and checks that a pair survives the trip.
    const std::u16string wide = u"\u00e9\u4e2d\U0001F600";
    std::u16string back;
    ASSERT_TRUE(lobby::DecodeWideBase64(lobby::EncodeWideBase64(wide), back));
    EXPECT_EQ(back, wide);
    // Seven characters are no whole number of base64 groups; the second padding sign is required.
    EXPECT_FALSE(lobby::DecodeWideBase64("SABpAA=", back));
    EXPECT_FALSE(lobby::DecodeWideBase64("SAB=", back)); // an odd byte count
    EXPECT_EQ(lobby::Money(1234), "12.34");
    // Amounts below a unit keep two decimals and a leading zero, so 5 cents must not come out as
    // "0.5".
    EXPECT_EQ(lobby::Money(5), "0.05");
    const std::string id = lobby::NewSessionId();
    ASSERT_EQ(id.size(), 36u);
    // The groups of a UUID have 8, 4 and 4 characters with a dash between, so index 8 + 1 + 4 + 1
    // = 14 is the first digit of the third group, which holds the version.
    EXPECT_EQ(id[14], '4');
}

// WriteData is left out on purpose: the empty folder is what makes the service create its demo
// data. The passwords are then read from the two files meant to show them, and must appear neither
// in the accounts nor in the log, while still opening a login.
TEST_F(LobbyServiceTest, TheFirstStartMakesDemoAccountsKeysAndFilesWithoutClearPasswords) {
    Start();
    const std::string logins = ReadText(folder / "DemoLogins.txt");
    std::string demo1;
    for (const char* file :
         {"DemoLogins.txt", "ServerLogin.cfg", "UserKey.pem", "PassKey.pem", "Accounts.txt"}) {
        struct stat info {};
        ASSERT_EQ(::stat((folder / file).c_str(), &info), 0) << file;
        // The mask drops the file type bits and leaves the permissions, which have to be read and
        // write for the owner and nothing else.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    const std::size_t at = logins.find("Demo1 ");
    ASSERT_NE(at, std::string::npos);
    // Skips the six characters of "Demo1 " and takes the 16 that a generated password has.
    demo1 = logins.substr(at + 6, 16);
    const std::string server = VarOf(ReadText(folder / "ServerLogin.cfg"), "VOX_PASSWORD");
    EXPECT_EQ(VarOf(ReadText(folder / "ServerLogin.cfg"), "VOX_USERNAME"), "Server");
    EXPECT_EQ(server.size(), 16u);
    const std::string accounts = ReadText(folder / "Accounts.txt");
    EXPECT_EQ(accounts.find(demo1), std::string::npos);
    EXPECT_EQ(accounts.find(server), std::string::npos);
    EXPECT_NE(ReadText(folder / "Rooms.txt").find("Halvorne Sprint Night"), std::string::npos);
    EXPECT_NE(ReadText(folder / "Filters.xml").find("RoomFilter Name=\"Track\""), std::string::npos);

    RawClient client;
    ASSERT_TRUE(client.Connect(service->Port()));
    client.Send(LoginFrame("Demo1", demo1));
    lobby::Element ok, account;
    ASSERT_TRUE(client.WaitFor("OnLogin", &ok));
    EXPECT_EQ(ok.Get("SessionId").size(), 36u);
    EXPECT_EQ(ok.Get("KeldaVersion"), "1");
    ASSERT_TRUE(client.WaitFor("OnGetAccount", &account));
    // The demo account begins with 10000 cents.
    EXPECT_EQ(account.Get("PlayMoney"), "100.00");
    RawClient gameServer;
    ASSERT_TRUE(gameServer.Connect(service->Port()));
    gameServer.Send(LoginFrame("Server", server, "", "", true));
    EXPECT_TRUE(gameServer.WaitFor("OnLogin"));

    const std::string all = Log();
    EXPECT_EQ(all.find(demo1), std::string::npos);
    EXPECT_EQ(all.find(server), std::string::npos);
    // A session id lets a further connection join a login, so it is kept out of the log just like
    // the passwords.
    EXPECT_EQ(all.find(ok.Get("SessionId")), std::string::npos);
    // A second start keeps the accounts and keys.
    service.reset();
    // Start imports the public keys again, so the old password works below only if both the
    // account and the key pairs were kept.
    Start();
    RawClient again;
    ASSERT_TRUE(again.Connect(service->Port()));
    again.Send(LoginFrame("Demo1", demo1));
    EXPECT_TRUE(again.WaitFor("OnLogin"));
}

// The table is built after Start because LoginFrame encrypts with the keys of the running service.
// A wrong password, an unknown user and an account of the wrong kind are expected to give the same
// error, so the reply does not tell which names exist. A wrong Magic has an error of its own.
TEST_F(LobbyServiceTest, Logins) {
    WriteData();
    Start();
    struct Case {
        const char* what;
        std::string frame;
        const char* reply;
        int error;
    };
    const Case cases[] = {
        {"a good login", LoginFrame("Ann", "pw-Ann"), "OnLogin", 0},
        {"a wrong password", LoginFrame("Ann", "pw-Bob"), "OnError", lobby::ERROR_LOGIN},
        {"an unknown user", LoginFrame("Zed", "pw-Zed"), "OnError", lobby::ERROR_LOGIN},
        {"a bad Magic", LoginFrame("Ann", "pw-Ann", "", "KARVANTIS-ONLINE-2"), "OnError",
         lobby::ERROR_CLIENT},
        {"a player as game server", LoginFrame("Ann", "pw-Ann", "", "", true), "OnError", lobby::ERROR_LOGIN},
        {"a server as player", LoginFrame("Srv", "pw-Srv"), "OnError", lobby::ERROR_LOGIN},
        {"an undecodable name",
         "<Login SessionId=\"\" Magic=\"KARVANTIS-ONLINE-1\" Username=\"Ann\" Password=\"x\"/>", "OnError",
         lobby::ERROR_LOGIN},
    };
    for (const Case& c : cases) {
        now = now.load() + 61; // the failures of one case do not refuse the next
        RawClient client;
        ASSERT_TRUE(client.Connect(service->Port()));
        client.Send(c.frame);
        lobby::Element reply;
        ASSERT_TRUE(client.WaitFor(c.reply, &reply)) << c.what;
        // Error 0 marks the case that should succeed, whose OnLogin has no Id to compare.
        if (c.error != 0) {
            EXPECT_EQ(reply.Get("Id"), std::to_string(c.error)) << c.what;
        }
    }

    // The chain: the second connection joins the first's session; another user's session is refused.
    now = now.load() + 61;
    RawClient first, second, other;
    lobby::Element ok, joined;
    LoginAs(first, "Ann", &ok);
    const std::string session = ok.Get("SessionId");
    LoginAs(second, "Ann", &joined, session);
    EXPECT_EQ(joined.Get("SessionId"), session);
    ASSERT_TRUE(other.Connect(service->Port()));
    // The password is right, but the session belongs to Ann, so knowing a session id is not enough
    // to join it as someone else.
    other.Send(LoginFrame("Bob", "pw-Bob", session));
    lobby::Element refused;
    ASSERT_TRUE(other.WaitFor("OnError", &refused));
    EXPECT_EQ(refused.Get("Id"), "20");

    // A new login of Ann logs both older connections out.
    RawClient third;
    // No session is passed, which makes this a fresh login and not a third member of the chain.
    LoginAs(third, "Ann");
    for (RawClient* older : {&first, &second}) {
        lobby::Element logout;
        ASSERT_TRUE(older->WaitFor("Logout", &logout));
        EXPECT_EQ(logout.Get("Reason"), "DuplicateLogin");
        EXPECT_TRUE(older->WaitClosed());
    }
    EXPECT_EQ(Log().find(session), std::string::npos);
}

// Five failures, 5 s apart, take 25 s on the clock, so all lie within one minute when the sixth
// attempt comes. The connection stays open throughout, which shows that the refusal is an answer
// and not a disconnect.
TEST_F(LobbyServiceTest, TheSixthFailureInAMinuteIsRefusedForAMinute) {
    WriteData();
    Start();
    RawClient client;
    ASSERT_TRUE(client.Connect(service->Port()));
    for (int i = 0; i < 5; ++i) {
        client.Send(LoginFrame("Ann", "wrong"));
        lobby::Element error;
        ASSERT_TRUE(client.WaitFor("OnError", &error));
        EXPECT_EQ(error.Get("Id"), "1");
        Advance(5);
    }
    // The password is correct this time. Error 25 instead of OnLogin shows that the limit is
    // checked regardless of it.
    client.Send(LoginFrame("Ann", "pw-Ann"));
    lobby::Element error;
    ASSERT_TRUE(client.WaitFor("OnError", &error));
    EXPECT_EQ(error.Get("Id"), "25");
    // With 61 s more, the failures and the refusal are over a minute old and the same login goes
    // through.
    Advance(61);
    client.Send(LoginFrame("Ann", "pw-Ann"));
    EXPECT_TRUE(client.WaitFor("OnLogin"));
}

// Each case plays one race with bets of 10 cents and compares balances in cents before, during and
// after it. Accounts not listed in start have 1000. A case without a report has no serverReply
// either, and waits for the time limit instead. fromOther sends the report from a game server that
// was not given the race, and twice sends the same report again after the first was accepted.
TEST_F(LobbyServiceTest, MoneyAsATable) {
    struct Case {
        const char* what;
        std::string room;
        std::vector<std::string> players;
        std::map<std::string, std::int64_t> start;
        // The report, with the game's id; empty: none (the time runs out).
        std::function<std::string(const std::string&)> report;
        const char* serverReply;
        std::map<std::string, std::int64_t> end;
        bool fromOther = false;
        bool twice = false;
    };
    const Case cases[] = {
        {"Winner with two",
         "W2",
         {"Ann", "Bob"},
         {},
         [](const std::string& g) {
             // Both pay 10, so the pot is 20: Ann ends at 1000 - 10 + 20 = 1010 and Bob at 990.
             return Report(g, "Success", {{"Ann", 1, "1:00.00"}, {"Bob", 2, "1:02.00"}});
         },
         "OnSaveGameResults",
         {{"Ann", 1010}, {"Bob", 990}}},
        {"balance 10 and bet 10 with a win",
         "W2",
         {"Ann", "Bob"},
         {{"Ann", 10}, {"Bob", 10}},
         [](const std::string& g) {
             // The whole balance may be staked: both drop to 0 during the race, and Bob receives
             // the pot of 20. Ann's missing finish does not stop the payout.
             return Report(g, "Success", {{"Bob", 1, "1:00.00"}, {"Ann", 0, ""}});
         },
         "OnSaveGameResults",
         {{"Ann", 0}, {"Bob", 20}}},
        {"Top3 with three and a tie",
         "T3",
         {"Ann", "Bob", "Cid"},
         {},
         [](const std::string& g) {
             // The pot is 30. Ann and Bob have the same time, so they get the same 12 cents
             // although their positions differ: 990 + 12 = 1002. Cid gets 6 and ends at 996. 12 +
             // 12 + 6 uses up the pot to the cent.
             return Report(g, "Success",
                           {{"Ann", 1, "1:00.00"}, {"Bob", 2, "1:00.00"}, {"Cid", 3, "1:10.00"}});
         },
         "OnSaveGameResults",
         {{"Ann", 1002}, {"Bob", 1002}, {"Cid", 996}}},
        {"Cancelled",
         "W2",
         {"Ann", "Bob"},
         {},
         [](const std::string& g) {
             // A cancelled race is a valid report, so the server gets its normal reply, and each
             // bet goes back.
             return Report(g, "Cancelled", {{"Ann", 0, ""}, {"Bob", 0, ""}});
         },
         "OnSaveGameResults",
         {{"Ann", 1000}, {"Bob", 1000}}},
        {"no report in time", "W2", {"Ann", "Bob"}, {}, nullptr, nullptr, {{"Ann", 1000}, {"Bob", 1000}}},
        {"a second report",
         "W2",
         {"Ann", "Bob"},
         {},
         [](const std::string& g) {
             // The first report pays out and closes the game. The second is refused, and the
             // balances must be those after a single payout, not 1030 for Ann.
             return Report(g, "Success", {{"Ann", 1, "1:00.00"}, {"Bob", 2, "1:02.00"}});
         },
         "OnError",
         {{"Ann", 1010}, {"Bob", 990}},
         false,
         true},
        {"a report from another connection",
         "W2",
         {"Ann", "Bob"},
         {},
         [](const std::string& g) {
             // The refusal must leave the race open: both balances stay at 990, with the bets
             // neither paid out nor returned, because the right server can still report.
             return Report(g, "Success", {{"Ann", 1, "1:00.00"}, {"Bob", 2, "1:02.00"}});
         },
         "OnError",
         {{"Ann", 990}, {"Bob", 990}},
         true},
        {"a duplicated player",
         "W2",
         {"Ann", "Bob"},
         {},
         [](const std::string& g) {
             // Ann is listed twice and Bob not at all. The report is refused as a whole and the
             // bets are returned, so no part of it is paid.
             return Report(g, "Success", {{"Ann", 1, "1:00.00"}, {"Ann", 2, "1:02.00"}});
         },
         "OnError",
         {{"Ann", 1000}, {"Bob", 1000}}},
        {"an unknown player",
         "W2",
         {"Ann", "Bob"},
         {},
         [](const std::string& g) {
             // Dan has an account but was not in this race. As with the duplicate, the answer is
             // an error and both bets go back.
             return Report(g, "Success", {{"Ann", 1, "1:00.00"}, {"Dan", 2, "1:02.00"}});
         },
         "OnError",
         {{"Ann", 1000}, {"Bob", 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteData(c.start);
        // The cases share a folder, and a start carries on from the ledger it finds: it refunds
        // bets left open there and counts game ids on from the last one. Removing the file keeps
        // the cases independent.
        fs::remove(folder / "Ledger.txt");
        Start();
        RawClient server, other;
        ServerLogin(server);
        ServerLogin(other, "Srv2");
        // Srv2 stays logged in but takes no races, so the order goes to Srv and Srv2 can play the
        // stranger who reports a game it was not given.
        other.Send("<EnableGameServer Enabled=\"False\"/>");
        // The clients are held by pointer so that their addresses, kept in raw, stay valid while
        // the vector grows.
        std::vector<std::unique_ptr<RawClient>> players;
        std::vector<RawClient*> raw;
        for (const std::string& name : c.players) {
            players.push_back(std::make_unique<RawClient>());
            LoginAs(*players.back(), name);
            raw.push_back(players.back().get());
        }
        const std::string game = RunToStart(c.room, raw, server);
        ASSERT_FALSE(game.empty());
        for (const std::string& name : c.players) {
            // The bet is taken when the race starts, before any report, so a player cannot stake
            // the same money twice.
            EXPECT_EQ(service->Balance(name, lobby::PLAY_MONEY),
                      (c.start.count(name) ? c.start.at(name) : 1000) - 10);
        }
        // A ledger entry has tabs between its fields: a time first, then account, section, amount
        // in cents, game id and reason. The search begins at the account because the time varies.
        EXPECT_NE(ReadText(folder / "Ledger.txt").find(c.players[0] + "\tPlayMoney\t-10\t" + game + "\tBet"),
                  std::string::npos);
        if (c.report) {
            RawClient& sender = c.fromOther ? other : server;
            sender.Send(c.report(game));
            if (c.twice) {
                // The first reply has to be taken off before the second report goes out, so that
                // the reply checked below belongs to the second.
                ASSERT_TRUE(sender.WaitFor("OnSaveGameResults"));
                sender.Send(c.report(game));
            }
            ASSERT_TRUE(sender.WaitFor(c.serverReply));
        } else {
            // The order allows 600 s for the race and 60 s after the first finish; one second more
            // puts the clock past both together.
            Advance(600 + 61);
        }
        for (const auto& [name, balance] : c.end) {
            // The time-out is the service's own round: give it a moment.
            for (int i = 0; i < 300 && service->Balance(name, lobby::PLAY_MONEY) != balance; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(service->Balance(name, lobby::PLAY_MONEY), balance) << name;
        }
    }
}

TEST_F(LobbyServiceTest, ARaceCutShortByAStopOrACrashIsRefunded) {
    WriteData();
    Start();
    {
        // The clients live in this inner block, so their connections are gone before the second
        // service starts.
        RawClient ann, bob, server;
        ServerLogin(server);
        LoginAs(ann, "Ann");
        LoginAs(bob, "Bob");
        ASSERT_FALSE(RunToStart("W2", {&ann, &bob}, server).empty());
        EXPECT_EQ(service->Balance("Ann", lobby::PLAY_MONEY), 990);
        // Stop comes while the race is running. It has to return both bets itself and note them in
        // the ledger, since no report can arrive any more.
        service->Stop();
    }
    Start();
    EXPECT_EQ(service->Balance("Ann", lobby::PLAY_MONEY), 1000);
    EXPECT_EQ(service->Balance("Bob", lobby::PLAY_MONEY), 1000);
    // The refund names game 1, the first id in a fresh folder, with the amount positive and the
    // reason Stopped.
    EXPECT_NE(ReadText(folder / "Ledger.txt").find("Ann\tPlayMoney\t10\t1\tStopped"), std::string::npos);

    // A service that ended without its stop (a crash) leaves bets without a payout: the next start
    // refunds them, and game ids go on after the ledger's.
    service.reset();
    // Written while no service runs, so nothing else touches the ledger or the accounts in the
    // meantime. The entry is a bet on game 7 with no payout or refund after it, just what a sudden
    // end leaves behind.
    std::ofstream((folder / "Ledger.txt").string(), std::ios::app) << "t\tBob\tPlayMoney\t-10\t7\tBet\n";
    std::vector<lobby::Account> accounts;
    std::vector<std::string> errors;
    ASSERT_TRUE(lobby::LoadAccounts((folder / "Accounts.txt").string(), accounts, errors));
    for (lobby::Account& a : accounts) {
        // The bet in the ledger must also be missing from the balance: Bob is saved with 990, and
        // the refund at the start brings him back to 1000. Without this step he would end at 1010.
        a.play -= a.name == "Bob" ? 10 : 0;
    }
    ASSERT_TRUE(lobby::SaveAccounts((folder / "Accounts.txt").string(), accounts));
    Start();
    EXPECT_EQ(service->Balance("Bob", lobby::PLAY_MONEY), 1000);
    EXPECT_NE(ReadText(folder / "Ledger.txt").find("Bob\tPlayMoney\t10\t7\tRestart"), std::string::npos);
    RawClient ann, bob2, server;
    ServerLogin(server);
    LoginAs(ann, "Ann");
    LoginAs(bob2, "Bob");
    // The highest id in the ledger is 7, so the next game is 8. Using an id again would mix the
    // entries of two races.
    EXPECT_EQ(RunToStart("W2", {&ann, &bob2}, server), "8");
}

TEST_F(LobbyServiceTest, ABalanceBelowTheBetCannotSignInOrTakeARevenge) {
    // Ann is 5 cents short of the bet, while Bob and Cid have exactly the 10 it takes. Equal is
    // enough.
    WriteData({{"Ann", 5}, {"Bob", 10}, {"Cid", 10}});
    Start();
    RawClient ann, bob, cid, server;
    ServerLogin(server);
    LoginAs(ann, "Ann");
    ann.Send("<EnterRoom RoomID=\"W2\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(ann.WaitFor("OnEnterRoom"));
    // Entering the room is free; the balance is checked at the sign-in, where error 40 is
    // expected.
    ann.Send("<SignIn/>");
    lobby::Element error;
    ASSERT_TRUE(ann.WaitFor("OnError", &error));
    EXPECT_EQ(error.Get("Id"), "40");
    // Bob loses his 10 and cannot take the revenge; Cid won 20 and can.
    LoginAs(bob, "Bob");
    LoginAs(cid, "Cid");
    const std::string game = RunToStart("W2", {&bob, &cid}, server);
    server.Send(Report(game, "Success", {{"Cid", 1, "1:00.00"}, {"Bob", 2, "1:01.00"}}));
    ASSERT_TRUE(server.WaitFor("OnSaveGameResults"));
    lobby::Element results, revenge;
    ASSERT_TRUE(cid.WaitFor("DisplayGameResults", &results));
    ASSERT_EQ(results.children.size(), 2u);
    EXPECT_EQ(results.children[0].Get("Name"), "Cid");
    // The win is the whole pot of two bets, 20 cents, and not the gain of 10 after the own bet.
    EXPECT_EQ(results.children[0].Get("WinAmount"), "0.20");
    Advance(10); // the results' display time
    ASSERT_TRUE(cid.WaitFor("DisplayRevenge", &revenge));
    EXPECT_EQ(revenge.Get("Enabled"), "true");
    bob.Send("<Revenge/>");
    ASSERT_TRUE(bob.WaitFor("OnError", &error));
    EXPECT_EQ(error.Get("Id"), "40");
    cid.Send("<Revenge/>");
    lobby::Element onRevenge;
    ASSERT_TRUE(cid.WaitFor("OnRevenge", &onRevenge));
    // Cid alone is below the room's minimum of two, so no count is running, which is shown as -1.
    EXPECT_EQ(onRevenge.Get("RemainingSeconds"), "-1");
}

TEST_F(LobbyServiceTest, ARaceOfTwoWithCountsAndStatusTexts) {
    WriteData();
    Start();
    RawClient ann, bob, watcher, server;
    ServerLogin(server);
    LoginAs(ann, "Ann");
    LoginAs(bob, "Bob");
    LoginAs(watcher, "Cid");
    // "All" stands for no restriction and "Spr" fits the beginning of Sprint. The request also
    // subscribes the watcher to later changes in these rooms, which the steps below rely on.
    watcher.Send("<RegisterSearchRooms  LobbySection=\"PlayMoney\" City=\"All\" Track=\"Spr\"/>");
    lobby::Element list;
    ASSERT_TRUE(watcher.WaitFor("OnSearchRooms", &list));
    ASSERT_EQ(list.children.size(), 2u); // W2 and F1: T3 races on Race
    EXPECT_EQ(list.children[0].Get("ID"), "W2");
    EXPECT_EQ(list.children[0].Get("Bet"), "0.10");
    EXPECT_EQ(list.children[0].Get("MinPlayers"), "2");

    // Each step's status text as the watcher sees it, and each change once.
    auto change = [&](const char* user, const char* status) {
        lobby::Element c;
        ASSERT_TRUE(watcher.WaitFor("OnChangedRooms", &c)) << user << " " << status;
        ASSERT_EQ(c.children.size(), 1u);
        const lobby::Element& room = c.children[0];
        EXPECT_EQ(room.Get("Id"), "W2");
        bool found = false;
        for (const lobby::Element& u : room.children) {
            found = found || (u.Get("UserName") == user && u.Get("Status") == status);
        }
        EXPECT_TRUE(found) << user << " " << status;
    };
    lobby::Element reply;
    // The id is sent in lower case on purpose: the room is found anyway, and the reply carries the
    // id as it is configured.
    ann.Send("<EnterRoom RoomID=\"w2\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(ann.WaitFor("OnEnterRoom", &reply));
    EXPECT_EQ(reply.Get("RoomId"), "W2");
    EXPECT_EQ(reply.Get("RemainingSeconds"), "-1");
    change("Ann", "JoinedRoom");
    watcher.Pump(50);
    EXPECT_TRUE(watcher.messages.empty()); // once
    ann.Send("<SignIn/>");
    ASSERT_TRUE(ann.WaitFor("OnSignIn", &reply));
    EXPECT_EQ(reply.Get("RemainingSeconds"), "-1");
    change("Ann", "SignedIn");
    bob.Send("<EnterRoom RoomID=\"W2\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(bob.WaitFor("OnEnterRoom"));
    change("Bob", "JoinedRoom");
    bob.Send("<SignIn/>");
    // Bob's sign-in reaches the minimum of two and starts the count, so Ann gets a second OnSignIn
    // that tells her of it.
    for (RawClient* p : {&ann, &bob}) {
        ASSERT_TRUE(p->WaitFor("OnSignIn", &reply));
        EXPECT_EQ(reply.Get("RemainingSeconds"), "30");
        EXPECT_EQ(reply.Get("SignOutAllowed"), "True");
    }
    change("Bob", "SignedIn");
    // 26 of the 30 s have passed, so 4 are left and signing out is locked.
    Advance(26);
    bob.Send("<SignOut/>");
    ASSERT_TRUE(bob.WaitFor("OnError", &reply)); // the last 5 s
    EXPECT_EQ(reply.Get("Id"), "10");
    // 31 s in all, which ends the count and asks both players whether they are ready.
    Advance(5);
    for (RawClient* p : {&ann, &bob}) {
        ASSERT_TRUE(p->WaitFor("GetReady", &reply));
        EXPECT_EQ(reply.Get("RoomId"), "W2");
        EXPECT_EQ(reply.Get("RemainingSeconds"), "15");
    }
    change("Ann", "WaitingForReady");
    ann.Send("<SetReady/>");
    ASSERT_TRUE(ann.WaitFor("OnSetReady"));
    change("Ann", "Ready");
    bob.Send("<SetReady/>");
    ASSERT_TRUE(bob.WaitFor("OnSetReady"));
    change("Bob", "Ready");
    Advance(16);
    lobby::Element order;
    ASSERT_TRUE(server.WaitFor("StartGame", &order));
    EXPECT_EQ(order.Get("MaxLengthOfGameInSeconds"), "600");
    EXPECT_EQ(order.Get("MaxSecondsToWaitAfterFirstFinished"), "60");
    // The order holds the room first and then one element for each player, so two players make
    // three children.
    ASSERT_EQ(order.children.size(), 3u);
    EXPECT_EQ(order.children[0].name, "Room");
    EXPECT_EQ(order.children[0].Get("Track"), "Sprint");
    EXPECT_EQ(order.children[1].Get("UserName"), "Ann");
    // The game server is given a session id for each player in the order.
    EXPECT_EQ(order.children[1].Get("SessionId").size(), 36u);
    EXPECT_EQ(order.children[1].Get("URL"), "127.0.0.1");
    for (RawClient* p : {&ann, &bob}) {
        ASSERT_TRUE(p->WaitFor("StartGame", &reply));
        EXPECT_EQ(reply.Get("ServerURL"), "127.0.0.1:1055");
        EXPECT_EQ(reply.Get("GameID"), order.Get("GameId"));
    }
    change("Ann", "Playing");
    server.Send(Report(order.Get("GameId"), "Success", {{"Ann", 1, "1:00.00"}, {"Bob", 2, "1:02.00"}}));
    ASSERT_TRUE(ann.WaitFor("DisplayGameResults", &reply));
    EXPECT_EQ(reply.Get("DisplayTimeInSeconds"), "10");
    change("Ann", "DisplayingResults");
    // The revenge is offered once the results have shown for their time.
    Advance(9);
    ann.Pump(30);
    for (const lobby::Element& m : ann.messages) {
        EXPECT_NE(m.name, "DisplayRevenge");
    }
    Advance(1);
    ASSERT_TRUE(ann.WaitFor("DisplayRevenge", &reply));
    EXPECT_EQ(reply.Get("DisplayTimeInSeconds"), "15");
    change("Ann", "WaitingForRevenge");
    ann.Send("<Revenge/>");
    ASSERT_TRUE(ann.WaitFor("OnRevenge"));
    change("Ann", "WaitingForRace");
    // The offer lasts 15 s. Bob let it pass and falls back to JoinedRoom, while Ann accepted and
    // keeps waiting for a race.
    Advance(30);
    change("Bob", "JoinedRoom"); // the revenge time is over
    // Back in the room, Bob's idle time starts anew; Ann, signed in again, is never idle.
    Advance(100);
    bob.Pump(30);
    for (const lobby::Element& m : bob.messages) {
        EXPECT_NE(m.name, "LeaveRoom");
    }
    Advance(21);
    ASSERT_TRUE(bob.WaitFor("LeaveRoom", &reply));
    EXPECT_EQ(reply.Get("Reason"), "Idle");
    ann.Pump(30);
    for (const lobby::Element& m : ann.messages) {
        EXPECT_NE(m.name, "LeaveRoom");
    }
}

TEST_F(LobbyServiceTest, AFullRoomAndAnIdleMember) {
    WriteData();
    Start();
    RawClient ann, bob;
    LoginAs(ann, "Ann");
    LoginAs(bob, "Bob");
    ann.Send("<EnterRoom RoomID=\"F1\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(ann.WaitFor("OnEnterRoom"));
    // The same full room answers in two ways: error 9 when the client asks for an error, and a
    // plain OnLeaveRoom when it does not. An unknown room is error 8.
    bob.Send("<EnterRoom RoomID=\"F1\" FullRoomThrowsError=\"true\"/>");
    lobby::Element reply;
    ASSERT_TRUE(bob.WaitFor("OnError", &reply));
    EXPECT_EQ(reply.Get("Id"), "9");
    bob.Send("<EnterRoom RoomID=\"F1\" FullRoomThrowsError=\"false\"/>");
    ASSERT_TRUE(bob.WaitFor("OnLeaveRoom"));
    bob.Send("<EnterRoom RoomID=\"NONE\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(bob.WaitFor("OnError", &reply));
    EXPECT_EQ(reply.Get("Id"), "8");
    // Ann stays silent in the room for 120 s and is removed with a reason.
    Advance(119);
    ann.Pump(30);
    for (const lobby::Element& m : ann.messages) {
        EXPECT_NE(m.name, "LeaveRoom");
    }
    Advance(1);
    ASSERT_TRUE(ann.WaitFor("LeaveRoom", &reply));
    EXPECT_EQ(reply.Get("Reason"), "Idle");
    // Shows that the removal really freed the single place of F1, and did not just send a message.
    bob.Send("<EnterRoom RoomID=\"F1\" FullRoomThrowsError=\"true\"/>");
    EXPECT_TRUE(bob.WaitFor("OnEnterRoom"));
}

TEST_F(LobbyServiceTest, BadFramesAreLoggedAndClosedWhileOthersAreServed) {
    WriteData();
    Start();
    RawClient good;
    LoginAs(good, "Ann");
    std::string attributes;
    // Numbered names keep the 65 attributes distinct, so the frame fails for their number, one
    // above the limit of 64, and not for a repeated name.
    for (int i = 0; i < 65; ++i) {
        attributes += " a" + std::to_string(i) + "=\"1\"";
    }
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    // A frame is "ZARB", a length of four bytes with the lowest first, and the text: 01 00 01 00
    // is 65537 and 0d is 13, the size of "<GetAccount/>". The headers with zero bytes are built
    // with an explicit size of 8, as the text would otherwise end at the first zero. Each case
    // breaks one rule and names the words the log must show.
    const Case cases[] = {
        {"wrong magic", "ZARC" + lobby::MakeFrame("<GetAccount/>").substr(4), "wrong magic"},
        {"length 0", std::string("ZARB\0\0\0\0", 8), "length 0"},
        {"length 65,537", std::string("ZARB\x01\x00\x01\x00", 8), "length 65537"},
        {"cut XML", lobby::MakeFrame("<GetAccount"), "malformed XML"},
        {"depth 5",
         lobby::MakeFrame(
             "<SaveGameResults><Room><Users><User><User/></User></Users></Room></SaveGameResults>"),
         "deeper than 4"},
        {"65 attributes", lobby::MakeFrame("<GetAccount" + attributes + "/>"), "more than 64 attributes"},
        {"an unknown element", lobby::MakeFrame("<Hello/>"), "unknown element Hello"},
        {"a child of a plain request", lobby::MakeFrame("<GetAccount><User/></GetAccount>"),
         "unknown element User"},
        {"no declaration", std::string("ZARB\x0d\0\0\0", 8) + "<GetAccount/>", "no XML declaration"},
        {"a document type", lobby::MakeFrame("<!DOCTYPE a [<!ENTITY x \"y\">]><GetAccount/>"),
         "document type"},
    };
    // Each bad frame comes on a connection of its own that has not logged in. It must get error 2,
    // be closed and leave its reason in the log. Ann's request afterwards shows that the fault of
    // one connection does not disturb another.
    for (const Case& c : cases) {
        RawClient bad;
        ASSERT_TRUE(bad.Connect(service->Port()));
        bad.SendRaw(c.bytes);
        lobby::Element error;
        ASSERT_TRUE(bad.WaitFor("OnError", &error)) << c.what;
        EXPECT_EQ(error.Get("Id"), "2") << c.what;
        EXPECT_TRUE(bad.WaitClosed()) << c.what;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.what;
        good.Send("<GetAccount/>");
        EXPECT_TRUE(good.WaitFor("OnGetAccount")) << c.what;
    }
}

TEST_F(LobbyServiceTest, ChatGoesToTheOtherMembers) {
    WriteData();
    Start();
    RawClient ann, bob, cid;
    LoginAs(ann, "Ann");
    LoginAs(bob, "Bob");
    LoginAs(cid, "Cid");
    for (RawClient* p : {&ann, &bob}) {
        p->Send("<EnterRoom RoomID=\"W2\" FullRoomThrowsError=\"true\"/>");
        ASSERT_TRUE(p->WaitFor("OnEnterRoom"));
    }
    // 256 units, the longest text allowed, with a last character outside ASCII to show that units
    // are counted and not bytes.
    const std::u16string text = std::u16string(255, u'a') + u"\u00e9";
    ann.Send("<SendTextMessage Text=\"" + lobby::EncodeWideBase64(text) + "\"/>");
    ASSERT_TRUE(ann.WaitFor("OnSendTextMessage"));
    lobby::Element line;
    ASSERT_TRUE(bob.WaitFor("DisplayTextMessage", &line));
    EXPECT_EQ(line.Get("From"), "Ann");
    std::u16string got;
    ASSERT_TRUE(lobby::DecodeWideBase64(line.Get("Text"), got));
    EXPECT_EQ(got, text);
    ann.Pump(30);
    for (const lobby::Element& m : ann.messages) {
        EXPECT_NE(m.name, "DisplayTextMessage"); // not echoed
    }
    // One unit too long, a line break, and nothing at all: each is refused with error 41, and the
    // connection stays usable for the next.
    for (const std::u16string& refused :
         {std::u16string(257, u'a'), std::u16string(u"a\nb"), std::u16string()}) {
        ann.Send("<SendTextMessage Text=\"" + lobby::EncodeWideBase64(refused) + "\"/>");
        lobby::Element error;
        ASSERT_TRUE(ann.WaitFor("OnError", &error));
        EXPECT_EQ(error.Get("Id"), "41");
    }
    // Cid is logged in but in no room, so a message must not reach all players online.
    cid.Pump(50);
    for (const lobby::Element& m : cid.messages) {
        EXPECT_NE(m.name, "DisplayTextMessage"); // not a member
    }
}

TEST_F(LobbyServiceTest, At256ConnectionsMoreAreRefusedAndANonReaderIsClosedAt1MiB) {
    WriteData();
    Start();
    std::vector<std::unique_ptr<RawClient>> clients;
    // 300 attempts against a limit of 256 leave 44 to be refused, the two numbers checked below.
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->Connect(service->Port())) << i;
        // After every 32 connections a short pause lets the service accept the waiting ones before
        // more arrive.
        if (i % 32 == 31) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    int served = 0, closed = 0;
    for (auto& c : clients) {
        // Connecting alone does not tell a served client from a refused one, as the system
        // completes the connection before the service decides. An answer does, and even an error
        // for the missing login will do.
        c->Send("<GetAccount/>"); // before the login: OnError 4
        lobby::Element error;
        if (c->WaitFor("OnError", &error, 2000)) {
            ++served;
        } else {
            closed += c->closed ? 1 : 0;
        }
    }
    EXPECT_EQ(served, 256);
    EXPECT_EQ(closed, 44);
    EXPECT_NE(Log().find("refused: 256 connections are open"), std::string::npos);
    clients.clear();
    // The service notices closed clients in its own time. Waiting for up to 2 s until the count is
    // 0 keeps the next logins from being refused as number 257.
    for (int i = 0; i < 200 && service->ConnectionCount() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    RawClient reader, slow;
    LoginAs(reader, "Ann");
    ASSERT_TRUE(slow.Connect(service->Port(), 4096));
    slow.Send(LoginFrame("Bob", "pw-Bob"));
    // Each request is small and its answer lists the filters, and slow never reads. The answers
    // therefore pile up in the service's output queue for this connection.
    const std::string request = lobby::MakeFrame(
        "<GetRoomFilters Language=\"English\" LobbySection=\"PlayMoney\" OnlyDefault=\"false\"/>");
    std::string many;
    for (int i = 0; i < 200; ++i) {
        many += request;
    }
    // Sends up to 200 × 200 = 40,000 requests, but ends early once the service has given up on the
    // connection, which shows as a failed send or as a hang-up.
    for (int round = 0; round < 200 && !slow.closed; ++round) {
        if (!slow.SendRaw(many)) {
            break;
        }
        // POLLRDHUP reports that the other side has closed its end, without reading any data.
        // Reading here would empty the queue that the test wants to fill. The timeout of 0 makes
        // it a quick look.
        pollfd fd{static_cast<int>(slow.socket), POLLRDHUP, 0};
        if (::poll(&fd, 1, 0) > 0) {
            break;
        }
    }
    for (int i = 0; i < 200 && Log().find("does not read") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 1048576 bytes is 1 MiB; the log has to give the limit as the reason for closing.
    EXPECT_NE(Log().find("its output queue is over 1048576 bytes"), std::string::npos);
    EXPECT_TRUE(slow.WaitClosed(20000));
    // Ann's connection was open all the while and must still be served.
    reader.Send("<GetAccount/>");
    EXPECT_TRUE(reader.WaitFor("OnGetAccount"));
}

TEST_F(LobbyServiceTest, PingsAndSilence) {
    WriteData();
    Start();
    RawClient ann, quiet, server;
    LoginAs(ann, "Ann");
    LoginAs(quiet, "Bob");
    ServerLogin(server); // a game server's link has no keep-alive: it is not closed
    // Both players are pinged after 300 s of silence. Ann answers and Bob does not, which is what
    // separates them below.
    Advance(300);
    ASSERT_TRUE(ann.WaitFor("Ping"));
    ann.Send("<OnPing/>");
    // Ann's second answer comes 599 s after her first, so she is never silent for as long as Bob.
    Advance(599);
    ann.Send("<OnPing/>");
    Advance(2); // Bob has been silent for 901 s
    EXPECT_TRUE(quiet.WaitClosed());
    ann.Send("<GetAccount/>");
    EXPECT_TRUE(ann.WaitFor("OnGetAccount"));
    // The game server has been just as silent as Bob. It must be neither closed nor pinged.
    server.Pump(30);
    EXPECT_FALSE(server.closed);
    for (const lobby::Element& m : server.messages) {
        EXPECT_NE(m.name, "Ping");
    }
}

TEST_F(LobbyServiceTest, FiltersSearchesAndRoomLookups) {
    WriteData();
    Start();
    RawClient ann, bob;
    LoginAs(ann, "Ann");
    LoginAs(bob, "Bob");
    lobby::Element reply;
    // With OnlyDefault the reply has the four filters of the section, and City is cut down to its
    // one default value.
    ann.Send("<GetRoomFilters Language=\"English\" LobbySection=\"RealMoney\" OnlyDefault=\"true\"/>");
    ASSERT_TRUE(ann.WaitFor("OnGetRoomFilters", &reply));
    EXPECT_EQ(reply.Get("LobbySection"), "RealMoney");
    ASSERT_EQ(reply.children.size(), 4u);
    EXPECT_EQ(reply.children[0].Get("Name"), "City");
    ASSERT_EQ(reply.children[0].children.size(), 1u);
    EXPECT_EQ(reply.children[0].children[0].Get("IsDefault"), "true");
    ann.Send("<SaveRoomFilters/>");
    EXPECT_TRUE(ann.WaitFor("OnSaveRoomFilters"));
    // "To" is enough to find the city Town, and RM is the sole room in this section. The search
    // also subscribes Ann to RealMoney, which the next step uses.
    ann.Send("<RegisterSearchRooms  LobbySection=\"RealMoney\" City=\"To\" League=\"All\"/>");
    ASSERT_TRUE(ann.WaitFor("OnSearchRooms", &reply));
    ASSERT_EQ(reply.children.size(), 1u);
    EXPECT_EQ(reply.children[0].Get("ID"), "RM");
    // A subscriber of another section hears nothing of W2.
    bob.Send("<EnterRoom RoomID=\"W2\" FullRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(bob.WaitFor("OnEnterRoom"));
    // Bob entered a PlayMoney room. Ann's queue must be empty after reading for a while, since her
    // subscription is for the other section.
    ann.Pump(50);
    EXPECT_TRUE(ann.messages.empty());
    // The search ignores case and takes part of a name. The reply holds the user first and then
    // the room he is in, hence two children for one match.
    ann.Send("<SearchUsers UserName=\"bo\"/>");
    ASSERT_TRUE(ann.WaitFor("OnSearchUsers", &reply));
    ASSERT_EQ(reply.children.size(), 2u);
    EXPECT_EQ(reply.children[0].Get("UserName"), "Bob");
    EXPECT_EQ(reply.children[0].Get("Status"), "JoinedRoom");
    EXPECT_EQ(reply.children[1].Get("ID"), "W2");
    // T3 has no members, yet it is found and listed with its settings.
    ann.Send("<SearchRoom RoomId=\"T3\" EmptyRoomThrowsError=\"false\"/>");
    ASSERT_TRUE(ann.WaitFor("OnSearchRoom", &reply));
    ASSERT_EQ(reply.children.size(), 1u);
    EXPECT_EQ(reply.children[0].Get("WinTable"), "Top3");
    ann.Send("<SearchRoom RoomId=\"XX\" EmptyRoomThrowsError=\"true\"/>");
    ASSERT_TRUE(ann.WaitFor("OnError", &reply));
    EXPECT_EQ(reply.Get("Id"), "8");
}

TEST_F(LobbyServiceTest, ScoreBoardAndUpdatePages) {
    WriteData();
    const fs::path key = folder / "update.pem";
    std::string publicKey;
    ASSERT_TRUE(lobby::MakeUpdateKey(key.string(), publicKey));
    std::ofstream((folder / "Updates").string() + "/Patch-2.zip") << "patch bytes";
    fs::create_directories(folder / "Updates");
    std::ofstream((folder / "Updates" / "Patch-2.zip").string()) << "patch bytes";
    std::string line, error;
    // The signature covers the hash of the file, so the file has to be in place with its final
    // content before it is signed.
    ASSERT_TRUE(
        lobby::SignUpdate(key.string(), (folder / "Updates" / "Patch-2.zip").string(), 2, -1, line, error))
        << error;
    // The first entry is genuine. The second names a path outside the folder and has a signature
    // that cannot fit; it must be left out of the update page without spoiling the first.
    std::ofstream((folder / "Updates.txt").string()) << line << "\n1 0 ../x.zip AAAA\n";
    Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(service->WebPort());
    auto get = [&](const std::string& page, std::string& body) {
        return httpkit::QuickGet(base + page, body).ok;
    };
    std::string body;
    const std::string bee = lobby::EncodeWideBase64(u"B\u00e9e");
    const std::string mail = lobby::EncodeWideBase64(u"b@example.org");
    // Base64 can contain plus, slash and equals signs, which have their own meaning in a query and
    // must be escaped.
    auto escape = [](const std::string& b64) { return master::Escape(b64); };
    struct Case {
        std::string query;
        bool ok;
    };
    // Two good scores and four bad ones: a name of 33 characters, an address without an at sign, a
    // time one millisecond above 24 hours (86,400,000) and a time of 0. The slower good score is
    // sent first, so that the order on the board can be checked.
    const Case cases[] = {
        {"?Name=" + escape(bee) + "&Email=" + escape(mail) + "&TimeInMilliseconds=83456", true},
        {"?Name=" + escape(lobby::EncodeWideBase64(u"Al")) + "&Email=" + escape(mail) +
             "&TimeInMilliseconds=60000",
         true},
        {"?Name=" + escape(lobby::EncodeWideBase64(std::u16string(33, u'x'))) + "&Email=" + escape(mail) +
             "&TimeInMilliseconds=1",
         false},
        {"?Name=" + escape(bee) + "&Email=" + escape(lobby::EncodeWideBase64(u"nomail")) +
             "&TimeInMilliseconds=1",
         false},
        {"?Name=" + escape(bee) + "&Email=" + escape(mail) + "&TimeInMilliseconds=86400001", false},
        {"?Name=" + escape(bee) + "&Email=" + escape(mail) + "&TimeInMilliseconds=0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get("/vox/JRD_AddScore.php" + c.query, body), c.ok) << c.query;
        if (c.ok) {
            EXPECT_EQ(body, "<OnAddScore/>");
        }
    }
    ASSERT_TRUE(get("/vox/JRD_GetScores.php", body));
    // Al was added second but leads with 60000 against 83456: the board runs from the shortest
    // time up, and the refused scores do not appear.
    EXPECT_EQ(body, "<OnGetScores><User Name=\"" + lobby::EncodeWideBase64(u"Al") +
                        "\" TimeInMilliseconds=\"60000\"/><User Name=\"" + bee +
                        "\" TimeInMilliseconds=\"83456\"/></OnGetScores>");
    EXPECT_EQ(ReadText(folder / "Scores.txt").find("example"), std::string::npos); // the e-mail is not kept

    ASSERT_TRUE(get("/vox/Update.php", body));
    lobby::Element reply;
    std::size_t used = 0;
    std::string why;
    // The reply is a bare element; read it through a frame for the test.
    ASSERT_NE(body.find("<OnSplitterUpdate><Update MainVer=\"2\" SpecialVer=\"-1\" URL=\"" + base +
                        "/vox/Updates/Patch-2.zip\" Signature=\""),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("x.zip"), std::string::npos);
    // 11 is the length of the attribute's name with the equals sign and the opening quote, so the
    // text taken runs from there to the closing quote.
    const std::size_t at = body.find("Signature=\"") + 11;
    std::string signature, raw;
    ASSERT_TRUE(lobby::DecodeBase64(body.substr(at, body.find('"', at) - at), signature));
    ASSERT_TRUE(lobby::DecodeBase64(publicKey, raw));
    std::string file;
    ASSERT_TRUE(get("/vox/Updates/Patch-2.zip", file));
    EXPECT_EQ(file, "patch bytes");
    const std::string sha = httpkit::Sha256File((folder / "Updates" / "Patch-2.zip").string());
    // Checks the offer the way a receiver can: the signed text is built again from both versions,
    // the name and the file's hash, and verified with the public key alone. A change to any of
    // these would make it fail.
    EXPECT_TRUE(httpkit::VerifyEd25519(raw, lobby::UpdateSignedText(2, -1, "Patch-2.zip", sha), signature));
    // The name from the refused entry must not be served for download either.
    EXPECT_FALSE(get("/vox/Updates/x.zip", file));
    (void)reply;
    (void)used;
}

} // namespace
