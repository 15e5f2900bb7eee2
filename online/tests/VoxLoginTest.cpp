// The login and the lobby state against the lobby service, started in process, over loopback: the
// chain over one and two connections, a wrong password, no keys, a fatal error, a kick by a second
// login, the per-user settings file, and no secret in any log or settings file.
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "online/connection/VoxClientConnection.h"
#include "online/tests/VoxTestPeer.h"
#include "platform/httpkit/HttpKit.h"
#include "tools/lobby-service/LobbyService.h"
#include "tools/lobby-service/tests/LobbyTestClient.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using lobbytest::VarOf;
using voxtest::PumpUntil;

using voxtest::ReadFile;

// Logs the client in to a real lobby service that runs in the same process and checks state, log
// and settings files afterwards. One service with the accounts Ann and Bob is shared by the whole
// suite; each test gets a new state, its own folder and the service's public keys. The network
// moves forward when Frame updates the connections, so tests start an action and then pump frames
// until a condition holds. The first connection starts the login and the last one completes it.
class VoxLoginTest : public FolderFixture {
protected:
    static void SetUpTestSuite() {
        // The process id keeps the data of test runs going on at the same time apart.
        data = fs::temp_directory_path() / ("vox-login-" + std::to_string(::getpid()));
        fs::create_directories(data);
        std::vector<lobby::Account> accounts;
        for (const char* name : {"Ann", "Bob"}) {
            lobby::Account account;
            account.name = name;
            account.play = 1000;
            lobby::SetPassword(account, std::string("pw-") + name, 1000);
            accounts.push_back(account);
        }
        ASSERT_TRUE(lobby::SaveAccounts((data / "Accounts.txt").string(), accounts));
        lobby::LobbySettings settings;
        settings.dataFolder = data.string();
        // Port 0 lets the system choose a free port; the tests then ask the service for the real
        // one.
        settings.port = 0;
        settings.webPort = 0;
        settings.hashIterations = 1000;
        // The lock protects the shared text, as log lines can come from a thread of the service
        // while a test is running.
        settings.log = [](const std::string& line) {
            std::lock_guard<std::mutex> guard(serviceLogLock);
            serviceLog += line + "\n";
        };
        service = new lobby::LobbyService(settings);
        ASSERT_TRUE(service->Start()) << service->Error();
    }
    static void TearDownTestSuite() {
        // The service is stopped before its data folder is removed, so it does not lose files it
        // still works with.
        delete service;
        service = nullptr;
        fs::remove_all(data);
    }

    void SetUp() override {
        FolderFixture::SetUp();
        // The test writes nothing but the accounts to this folder; the key file is there once the
        // service has started.
        const std::string keys = ReadFile(data / "ServiceKeys.cfg");
        ConsoleVariables.Set(u"VOX_USERKEY", WidenString(VarOf(keys, "VOX_USERKEY").c_str()));
        ConsoleVariables.Set(u"VOX_PASSKEY", WidenString(VarOf(keys, "VOX_PASSKEY").c_str()));
        // Turns on the log of the traffic, which the tests search for sent and received messages.
        ConsoleVariables.Set(u"VOXConsoleLogging", u"1");
        SettingsFileName = u"Config.cfg";
        OnlineState = new VoxState();
    }
    void TearDown() override {
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        for (const char16_t* name : {u"VOX_USERKEY", u"VOX_PASSKEY", u"VOX_LOGIN", u"VOXConsoleLogging"}) {
            ConsoleVariables.Set(name, WString());
        }
        // A login switches this global to the user's own file, so it is put back even if a test
        // stops while logged in.
        SettingsFileName = u"Config.cfg";
        FolderFixture::TearDown();
    }

    // `count` connections to the service, connected.
    void MakeConnections(std::size_t count) {
        VoxConnectionList.clear();
        for (std::size_t i = 0; i < count; ++i) {
            VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(static_cast<std::uint32_t>(i)));
            // A failed ASSERT ends this helper, not the calling test, which then goes on with
            // fewer connections.
            ASSERT_TRUE(VoxConnectionList.back()->Connect(u"127.0.0.1", service->Port()));
        }
    }
    // Needs no fixture object, so it can be handed to PumpUntil as a plain function.
    static void Frame() {
        for (const auto& connection : VoxConnectionList) {
            connection->Update(0.01f);
        }
    }
    static bool WaitFor(const std::function<bool()>& done) { return PumpUntil(Frame, done); }
    // Runs frames for a short while (what may still arrive does).
    static void Settle() {
        // The condition is never true, so the frames run for the whole limit of 100.
        PumpUntil(
            Frame, [] { return false; }, 100);
    }
    void Login(const char* user, const char* password) {
        WString typed = WidenString(password);
        // The typed password is passed as a variable because the login empties it, and the check
        // below makes sure no copy stays with the caller.
        VoxConnectionList[0]->Login(WidenString(user), typed, WString());
        EXPECT_TRUE(typed.empty());
    }
    static std::size_t CountLines(const LogCapture& log, const char* part) {
        std::size_t count = 0;
        for (const WString& line : log.lines) {
            // Counts lines, not occurrences: a line that holds the text twice still adds one.
            count += line.find(WidenString(part)) != WString::npos ? 1 : 0;
        }
        return count;
    }

    static fs::path data;
    static lobby::LobbyService* service;
    static std::mutex serviceLogLock;
    static std::string serviceLog;
};

fs::path VoxLoginTest::data;
lobby::LobbyService* VoxLoginTest::service = nullptr;
std::mutex VoxLoginTest::serviceLogLock;
std::string VoxLoginTest::serviceLog;

TEST_F(VoxLoginTest, LoginsAsATable) {
    struct Case {
        const char* what;
        std::size_t connections;
        const char* password;
        bool keys;
        std::int32_t state; // after the answers
        std::uint32_t loggedIn;
        const char* line;   // a main-log line that must be there
        std::size_t losses; // loss handlings (each sends a Logout)
    };
    // The wrong password is Bob's, so it is a valid password but not Ann's. It causes one loss
    // even with two connections, since the first fails before the second takes part. Without keys
    // nothing is sent, so there is no loss to handle.
    const Case cases[] = {
        {"two connections", 2, "pw-Ann", true, VOX_LOBBY, 1, "Online page Messages.kxMenu", 0},
        {"one connection", 1, "pw-Ann", true, VOX_LOBBY, 1, "Online page Messages.kxMenu", 0},
        {"a wrong password", 2, "pw-Bob", true, VOX_OFFLINE, 0, "Online page Error.kxMenu, text key 1501", 1},
        {"no keys", 2, "pw-Ann", false, VOX_OFFLINE, 0, "Online page Error.kxMenu, text key 1499", 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        if (!c.keys) {
            ConsoleVariables.Set(u"VOX_PASSKEY", WString());
        }
        *OnlineState = VoxState();
        SettingsFileName = u"Config.cfg";
        MakeConnections(c.connections);
        Login("Ann", c.password);
        if (c.keys) {
            // Checked before any frame has run: the pending state is set by the call itself, not
            // by an answer.
            EXPECT_EQ(OnlineState->state, VOX_LOGIN_PENDING) << c.what;
            // Either outcome ends the wait, as both the lobby and the offline state lie below this
            // limit.
            ASSERT_TRUE(WaitFor([&] { return OnlineState->state < VOX_NO_REQUEST_BELOW; })) << c.what;
        }
        // Gives late messages time to arrive, so the counts below would also catch a Logout or an
        // error page too many.
        Settle();
        EXPECT_EQ(OnlineState->state, c.state) << c.what;
        EXPECT_EQ(OnlineState->loggedIn, c.loggedIn) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what;
        EXPECT_EQ(CountLines(log, "<Logout/>"), c.losses) << c.what;
        if (c.loggedIn != 0) {
            EXPECT_FALSE(OnlineState->identity.sessionId.empty());
            EXPECT_EQ(OnlineState->identity.loginName, u"Ann");
            EXPECT_EQ(SettingsFileName, u"Users\\Ann.CFG");
            EXPECT_TRUE(folder.Exists("Users/Ann.CFG")) << c.what;
            // The chain: each link sent Login, the last with the first's session.
            EXPECT_EQ(CountLines(log, ": Sending: ZARB"), c.connections + 2 /* GetRoomFilters */) << c.what;
            EXPECT_TRUE(
                log.Contains(c.connections == 2 ? "VOX2: Sending: ZARB" : "VOX1: Receiving: <OnLogin"));
        } else {
            EXPECT_EQ(SettingsFileName, u"Config.cfg") << c.what;
        }
        if (!c.keys) {
            EXPECT_TRUE(log.Contains("No service keys"));
            // The missing key must stop the login ahead of the first byte, not after a failed
            // attempt.
            EXPECT_EQ(CountLines(log, ": Sending:"), 0u);
            const std::string keys = ReadFile(data / "ServiceKeys.cfg");
            // SetUp does not run between the rows, so the key is put back here for any row that
            // follows.
            ConsoleVariables.Set(u"VOX_PASSKEY", WidenString(VarOf(keys, "VOX_PASSKEY").c_str()));
        }
        // Closes this row's connections before the next row replaces the state they work on.
        VoxConnectionList.clear();
    }
}

TEST_F(VoxLoginTest, ASecondLoginKicksTheFirstAndNoSecretIsKept) {
    LogCapture log;
    MakeConnections(2);
    Login("Ann", "pw-Ann");
    ASSERT_TRUE(WaitFor([] { return OnlineState->loggedIn == 1; }));
    // Copied now, because the kick empties the session id and the search for secrets at the end
    // needs it.
    const std::string session = win32::ToUtf8(OnlineState->identity.sessionId);

    // The same user from elsewhere: the service logs the older connections out.
    httpkit::RsaPublicKey userKey, passKey;
    // The second client encrypts with the same public keys, so the service sees an ordinary login
    // of Ann.
    ASSERT_TRUE(userKey.Import(win32::ToUtf8(ConsoleVariables.GetString(u"VOX_USERKEY", WString()))));
    ASSERT_TRUE(passKey.Import(win32::ToUtf8(ConsoleVariables.GetString(u"VOX_PASSKEY", WString()))));
    std::string name, pass;
    ASSERT_TRUE(userKey.EncryptString("Ann", name) && passKey.EncryptString("pw-Ann", pass));
    lobbytest::RawClient other;
    ASSERT_TRUE(other.Connect(service->Port()));
    // The empty SessionId makes this a login of its own and not the second link of the first
    // client's chain.
    other.Send("<Login SessionId=\"\" Magic=\"KARVANTIS-ONLINE-1\" Username=\"" + name + "\" Password=\"" +
               pass + "\"/>");
    ASSERT_TRUE(other.WaitFor("OnLogin"));
    ASSERT_TRUE(WaitFor([] { return OnlineState->loggedIn == 0; }));
    Settle();
    EXPECT_EQ(OnlineState->state, VOX_OFFLINE);
    EXPECT_EQ(SettingsFileName, u"Config.cfg");
    EXPECT_TRUE(OnlineState->identity.sessionId.empty());
    // Each connection was kicked and handled its loss once.
    EXPECT_EQ(CountLines(log, "<Logout/>"), 2u);
    EXPECT_EQ(CountLines(log, "Online page Error.kxMenu"), 2u);
    for (const auto& connection : VoxConnectionList) {
        EXPECT_FALSE(connection->IsConnected());
    }

    // Neither a log line nor a settings file holds the password, the session id or a ciphertext.
    std::string files = folder.Read("Config.cfg") + folder.Read("Users/Ann.CFG");
    // Shows that the files were really written, so the search below does not pass on empty text.
    // The name may be stored, the password may not.
    EXPECT_EQ(VarOf(files, "VOX_LOGIN"), "Ann");
    for (const WString& line : log.lines) {
        files += win32::ToUtf8(line) + "\n";
    }
    // An empty string is found in every text, so the search below needs a real session id.
    ASSERT_FALSE(session.empty());
    // The first 40 characters of each ciphertext are enough, and they would also be found in a
    // line that was cut short.
    for (const std::string& secret :
         {std::string("pw-Ann"), session, name.substr(0, 40), pass.substr(0, 40)}) {
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
    }
}

// Letters, digits, hyphen and underscore stay; other characters become an underscore and four
// hexadecimal digits. A dot gives _002E and a backslash _005C, so "..\x" turns into one plain name
// and cannot lead out of the Users folder. The name "a-b_c d" becomes a-b_c_0020d. A name of 64
// letters is not shortened.
TEST(VoxUserFileTest, NamesAreFilesInTheUsersFolder) {
    EXPECT_EQ(UserSettingsFileName(u"Demo1"), u"Users\\Demo1.CFG");
    EXPECT_EQ(UserSettingsFileName(u"Autoexec"), u"Users\\Autoexec.CFG");
    EXPECT_EQ(UserSettingsFileName(u"..\\x"), u"Users\\_002E_002E_005Cx.CFG");
    EXPECT_EQ(UserSettingsFileName(u"a-b_c d/\u00E9"), u"Users\\a-b_c_0020d_002F_00E9.CFG");
    const WString longName(64, u'n');
    EXPECT_EQ(UserSettingsFileName(longName), u"Users\\" + longName + u".CFG");
}

} // namespace
