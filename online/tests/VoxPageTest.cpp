// The online lobby page's functions fed the payloads their items send: the loader, the login against
// the lobby service on loopback, and the lobby's room types, lists, search and filters against scripted
// loopback peers.
#include "online/lobby/VoxPage.h"

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/RequestThreads.h"
#include "core/web/WebRequestClient.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "online/connection/VoxClientConnection.h"
#include "online/lobby/RoomPage.h"
#include "online/lobby/TemplateRows.h"
#include "online/lobby/VoxLobby.h"
#include "online/tests/VoxPagePayloads.h"
#include "online/tests/VoxTestPeer.h"
#include "online/updater/Updater.h"
#include "platform/httpkit/HttpKit.h"
#include "render/tests/FakeVideoDevice.h"
#include "tools/lobby-service/LobbyFrame.h"
#include "tools/lobby-service/LobbyService.h"
#include "tools/lobby-service/tests/LobbyTestClient.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using voxtest::PumpUntil;
using namespace voxtest;

// ---- The loader

TEST(VoxPageLoaderTest, MakesEveryFunctionOnceAndASecondRunChangesNothing) {
    // The order counts: index 4 is kxLoginName, which is compared with VoxPage().loginName below.
    // The found vector is filled in the same order, so the second run can compare entry by entry.
    const std::vector<const char16_t*> names = {u"kxVOXPushLink",
                                                u"kxVOXUpdates",
                                                u"kxVOXCancelUpdate",
                                                u"kxVOXStatus",
                                                u"kxLoginName",
                                                u"kxLoginPass",
                                                u"kxVOXLogin",
                                                u"kxVOXCancelLogin",
                                                u"kxVOXLogout",
                                                u"kxSPFreeRide",
                                                u"kxSPGhostRide",
                                                u"kxMPTraining",
                                                u"kxMPRacing",
                                                u"kxFindPlayer",
                                                u"kxFindPlayerField",
                                                u"kxVOXSelectedRace",
                                                u"kxVOXRefreshRooms",
                                                u"kxVOXRoomFilters",
                                                u"kxVOXRoomFilterValues",
                                                u"kxVOXLeaveLobby",
                                                u"kxVOXSelectedButton",
                                                u"kxVOXProfileName",
                                                u"kxVOXProfileTrainingMoney",
                                                u"kxVOXProfileRealMoney"};
    for (const char16_t* name : names) {
        // Shows that the names are free before the load, so the pointers looked up afterwards are
        // the loader's work.
        EXPECT_EQ(LookupMenuFunc(name), nullptr) << ToNarrow(name);
    }
    // Both variables have to be set before the load, because the login fields are expected to hold
    // them as soon as it returns.
    ConsoleVariables.Set(u"VOX_LOGIN", u"Demo1");
    ConsoleVariables.Set(u"VOX_PASS", u"saved");
    LoadVoxFunctions();
    std::vector<MessageHandler*> found;
    for (const char16_t* name : names) {
        found.push_back(LookupMenuFunc(name));
        EXPECT_NE(found.back(), nullptr) << ToNarrow(name);
    }
    ASSERT_NE(OnlineState, nullptr);
    EXPECT_EQ(VoxConnectionList.size(), 2u);
    // An ASSERT rather than an EXPECT, since the next lines read through the pointer.
    ASSERT_NE(VoxPage().loginName, nullptr);
    EXPECT_EQ(VoxPage().loginName->text, u"Demo1");
    EXPECT_EQ(VoxPage().password->text, u"saved");
    EXPECT_EQ(found[4], VoxPage().loginName);
    ASSERT_NE(TheUpdateCheckClient, nullptr);
    // The room page's entries are there to be filled, in their places.
    EXPECT_TRUE(SetVoxPageFunction(u"kxVOXEnterRoom", nullptr));
    // The result tells whether the page has a place of that name, not whether a function was
    // stored: the known name above gives true even with a null function.
    EXPECT_FALSE(SetVoxPageFunction(u"kxNoSuchItem", nullptr));
    // The room page's race and countdown run every frame; the race's flag and the chat field are what
    // the lobby client's handlers reach.
    for (MessageHandler* function : {VoxPage().race, VoxPage().countdown}) {
        // The cast goes across from the message side of the object to its frame side. The two base
        // addresses can differ, so the list has to be searched for the FrameListener pointer.
        auto* listener = dynamic_cast<FrameListener*>(function);
        ASSERT_NE(listener, nullptr);
        EXPECT_NE(std::find(Engine.frameListeners.begin(), Engine.frameListeners.end(), listener),
                  Engine.frameListeners.end());
    }
    EXPECT_EQ(OnlineRacePending, &dynamic_cast<kxVOXRace*>(VoxPage().race)->pending);
    EXPECT_EQ(VoxPage().chatField, LookupMenuFunc(u"kxVOXChatField"));
    EXPECT_EQ(OnlineChatField, VoxPage().chatField);
    EXPECT_EQ(VoxPage().enterRoom, LookupMenuFunc(u"kxVOXEnterRoom"));

    // Taken between the two runs. The second run must leave the same objects behind, so pointers
    // are compared, and the listener count shows that nothing was registered twice.
    VoxState* state = OnlineState;
    UpdateCheckClient* client = TheUpdateCheckClient;
    const std::size_t listeners = Engine.frameListeners.size();
    LogCapture log;
    LoadVoxFunctions();
    EXPECT_TRUE(log.Contains("LOADVOXFUNCTIONS: the online page is loaded already"));
    EXPECT_EQ(OnlineState, state);
    EXPECT_EQ(TheUpdateCheckClient, client);
    EXPECT_EQ(Engine.frameListeners.size(), listeners);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(LookupMenuFunc(names[i]), found[i]);
    }
    // The connection list and the console variables are globals that outlast this test, so they
    // are emptied by hand; this test has no fixture to do it.
    VoxConnectionList.clear();
    ConsoleVariables.Set(u"VOX_LOGIN", WString());
    ConsoleVariables.Set(u"VOX_PASS", WString());
    // The loader's update check asks in a request thread of its own: none outlives the test.
    WaitForRequestThreads();
}

// ---- Login and account

class VoxPageLoginTest : public FolderFixture {
protected:
    // Runs once for the whole suite. The accounts file is written into the data folder before the
    // service is started on that folder, and the tests then share this one service.
    static void SetUpTestSuite() {
        // The process id in the folder name keeps two test processes on one machine out of each
        // other's files.
        data = fs::temp_directory_path() / ("vox-page-" + std::to_string(::getpid()));
        fs::create_directories(data);
        lobby::Account account;
        account.name = "Ann";
        // Amounts are in hundredths: the login test expects 1250 to show as 12.50 and the 300
        // below as 3.00.
        account.play = 1250;
        account.real = 300;
        lobby::SetPassword(account, "secret-Ann", 1000);
        // Bob starts as a copy of Ann, balances and password included, so his name and password
        // have to be replaced after the copy.
        lobby::Account bob = account;
        bob.name = "Bob";
        lobby::SetPassword(bob, "secret-Bob", 1000);
        ASSERT_TRUE(lobby::SaveAccounts((data / "Accounts.txt").string(), {account, bob}));
        lobby::LobbySettings settings;
        settings.dataFolder = data.string();
        // Port 0 leaves the choice to the system, so the tests ask service->Port() for the real
        // number.
        settings.port = 0;
        settings.webPort = 0;
        settings.hashIterations = 1000;
        settings.log = [](const std::string&) {};
        service = new lobby::LobbyService(settings);
        ASSERT_TRUE(service->Start()) << service->Error();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        fs::remove_all(data);
    }
    void SetUp() override {
        FolderFixture::SetUp();
        // The keys are read from the service's own data folder, so what the page encrypts with
        // them can be read by this service.
        const std::string keys = voxtest::ReadFile(data / "ServiceKeys.cfg");
        ConsoleVariables.Set(u"VOX_USERKEY", WidenString(lobbytest::VarOf(keys, "VOX_USERKEY").c_str()));
        ConsoleVariables.Set(u"VOX_PASSKEY", WidenString(lobbytest::VarOf(keys, "VOX_PASSKEY").c_str()));
        ConsoleVariables.Set(u"VOXConsoleLogging", u"1");
        OnlineState = new VoxState();
        // The page only borrows these two fixture members, which is why TearDown resets the whole
        // VoxPageObjects before the fixture goes away.
        VoxPage().loginName = &name;
        VoxPage().password = &password;
        // Both host entries lead to the one service, so a normal login makes two connections to
        // the same port. A test that wants a host down calls Hosts again before its click.
        Hosts(service->Port(), service->Port());
    }
    void TearDown() override {
        // The connections go first, so none is left alive when OnlineState is deleted.
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        VoxPage() = VoxPageObjects();
        for (const char16_t* var :
             {u"VOX_USERKEY", u"VOX_PASSKEY", u"VOX_LOGIN", u"VOXConsoleLogging", u"VOX_HOSTNAME0",
              u"VOX_HOSTNAME1", u"VOX_PORT0", u"VOX_PORT1", u"VOX_PASS"}) {
            ConsoleVariables.Set(var, WString());
        }
        SettingsFileName = u"Config.cfg";
        FolderFixture::TearDown();
    }
    static void Hosts(int port0, int port1) {
        ConsoleVariables.Set(u"VOX_HOSTNAME0", u"127.0.0.1");
        ConsoleVariables.Set(u"VOX_HOSTNAME1", u"127.0.0.1");
        ConsoleVariables.Set(u"VOX_PORT0", VoxDecimal(port0));
        ConsoleVariables.Set(u"VOX_PORT1", VoxDecimal(port1));
    }
    // Updates every connection in each round until the condition holds. The fixture updates them
    // nowhere else, so a test that waits for an answer has to wait through here. The tests take
    // false to mean that the condition was not met.
    static bool WaitFor(const std::function<bool()>& done) {
        return PumpUntil(
            [] {
                for (const auto& connection : VoxConnectionList) {
                    connection->Update(0.01f);
                }
            },
            done);
    }
    // The login; the hosts are cleared once connected, so that the chain's end starts no ping test
    // (its worker would outlive the test).
    void ClickLogin() {
        Click(login);
        ConsoleVariables.Set(u"VOX_HOSTNAME0", WString());
        ConsoleVariables.Set(u"VOX_HOSTNAME1", WString());
    }
    // A port nothing listens on.
    static int ClosedPort() {
        // The port number is copied out before the peer is destroyed at the return, and the
        // listener closes with the peer, so a later connect to that number is refused.
        voxtest::LoopbackPeer peer;
        return peer.port;
    }

    // googletest builds a new fixture object for each test, so these three functions start afresh
    // every time, while the static folder and service below are shared by the suite.
    kxLoginName name;
    kxLoginPass password;
    kxVOXLogin login;
    static fs::path data;
    static lobby::LobbyService* service;
};

fs::path VoxPageLoginTest::data;
lobby::LobbyService* VoxPageLoginTest::service = nullptr;

TEST_F(VoxPageLoginTest, TheButtonsFollowTheFieldsTheStateAndTheUpdates) {
    // Login needs a name and at least six characters of password: "secret" passes and "secre" does
    // not. In these rows Register is enabled just where the name is empty. Grey marks an empty
    // field, so the five character password is disabled without being grey.
    const struct {
        const char* what;
        const char16_t* name;
        const char16_t* password;
        bool enabled;
        bool registerEnabled;
        bool grey;
    } cases[] = {
        {"both filled", u"Ann", u"secret", true, false, false},
        {"five characters", u"Ann", u"secre", false, false, false},
        {"no name", u"", u"secret", false, true, true},
        {"no password", u"Ann", u"", false, false, true},
    };
    for (const auto& c : cases) {
        name.text = c.name;
        password.text = c.password;
        EXPECT_EQ(Enabled(login), c.enabled) << c.what;
        EXPECT_EQ(Enabled(login, {{u"Register", u"1"}}), c.registerEnabled) << c.what;
        // Red() sends the colour as 1.0, so a 0.5 can only have been written by the function.
        EXPECT_EQ(Red(login) == 0.5f, c.grey) << c.what;
    }
    // Not initialised, or an update pending: disabled and grey.
    name.text = u"Ann";
    // Both fields are valid again, so from here on only the flag, and then the update, can disable
    // the button.
    password.text = u"secret";
    OnlineState->initialised = 0;
    EXPECT_FALSE(Enabled(login));
    EXPECT_EQ(Red(login), 0.5f);
    // Set back before the client is made, so that the pending update is the sole cause of the
    // second refusal.
    OnlineState->initialised = 1;
    UpdateCheckClient updates(1, 0, WString());
    // The button is not handed the client and has to find it by itself. A client with an address
    // in urls counts as an update pending.
    updates.urls.push_back(u"http://h/a.run");
    EXPECT_FALSE(Enabled(login));
    EXPECT_EQ(Red(login), 0.5f);
}

TEST_F(VoxPageLoginTest, ThePasswordFieldDrawsStars) {
    // One star stands for each character, so six letters give six stars. An empty field shows the
    // format it was sent, here the label, and the name field does the same but shows its text as
    // typed.
    password.text = u"secret";
    EXPECT_EQ(TextOf(password, u"Password"), "******");
    password.text.clear();
    EXPECT_EQ(TextOf(password, u"Password"), "Password");
    name.text.clear();
    EXPECT_EQ(TextOf(name, u"Login"), "Login");
    name.text = u"Ann";
    EXPECT_EQ(TextOf(name, u"Login"), "Ann");
}

TEST_F(VoxPageLoginTest, ALoginFillsTheAccountAndTheHelpers) {
    // Once the login has gone out the password field takes the value of VOX_PASS, so an empty
    // variable gives the empty field checked below. TheConnectionsAsATable checks the same step
    // with "kept".
    ConsoleVariables.Set(u"VOX_PASS", u"");
    name.text = u"Ann";
    password.text = u"secret-Ann";
    LogCapture log;
    ClickLogin();
    EXPECT_TRUE(password.text.empty());
    ASSERT_EQ(VoxConnectionList.size(), 2u);
    // Waits for the balance as well as the flag, because the money texts read below may arrive
    // after loggedIn has turned 1.
    ASSERT_TRUE(
        WaitFor([] { return OnlineState->loggedIn == 1 && !OnlineState->identity.realMoney.empty(); }));
    // Each helper gets the address of a string inside OnlineState and puts that string in place of
    // %s, so the state has to stay alive while the helpers are used.
    kxTextHelper profile(&OnlineState->identity.loginName), play(&OnlineState->identity.playMoney),
        real(&OnlineState->identity.realMoney);
    EXPECT_EQ(TextOf(profile, u"Player %s"), "Player Ann");
    // Searching for the number accepts whatever text is put around the amount.
    EXPECT_NE(TextOf(play, u"%s").find("12.50"), std::string::npos) << TextOf(play, u"%s");
    EXPECT_NE(TextOf(real, u"%s").find("3.00"), std::string::npos) << TextOf(real, u"%s");
    // The capture began before the click, so it covers the login itself, and the password in clear
    // may stand in no line of it.
    for (const WString& line : log.lines) {
        EXPECT_EQ(line.find(u"secret-Ann"), WString::npos);
    }

    // The push link and logout follow the login.
    kxVOXPushLink link;
    EXPECT_TRUE(Enabled(link));
    // Not turns the answer round: while logged in the link is enabled without it and disabled with
    // it, and after the logout the two change places.
    EXPECT_FALSE(Enabled(link, {{u"Not", u"1"}}));
    // LoggedInKey names the text shown while logged in; after the logout the format "Login" comes
    // back. The entry is erased at the end of the test because TearDown does not clear the text
    // table here.
    Engine.textTable[1510] = u"Account";
    EXPECT_EQ(TextOf(link, u"Login", {{u"LoggedInKey", u"1510"}}), "Account");
    kxVOXLogout logout;
    Click(logout);
    EXPECT_EQ(OnlineState->loggedIn, 0u);
    for (const auto& connection : VoxConnectionList) {
        EXPECT_FALSE(connection->IsConnected());
    }
    EXPECT_FALSE(Enabled(link));
    EXPECT_TRUE(Enabled(link, {{u"Not", u"1"}}));
    EXPECT_EQ(TextOf(link, u"Login", {{u"LoggedInKey", u"1510"}}), "Login");
    Engine.textTable.erase(1510);
}

TEST_F(VoxPageLoginTest, AChatLineReachesTheOtherMemberThroughTheService) {
    name.text = u"Ann";
    password.text = u"secret-Ann";
    ClickLogin();
    ASSERT_TRUE(WaitFor([] { return OnlineState->loggedIn == 1 && OnlineState->state == VOX_LOBBY; }));
    // Picks the room type by hand instead of through its button: first the section, then the
    // search on connection 0.
    OnlineState->currentSection = 2;
    VoxConnectionList[0]->RegisterSearchRooms();
    // The room has to be in the list before it is entered; FindRoomIndex stays negative until PM1
    // has arrived.
    ASSERT_TRUE(WaitFor([] { return FindRoomIndex(*OnlineState, u"PM1") >= 0; }));
    // The click carries no room, so the function takes it from currentRoomId, which has to be set
    // first.
    OnlineState->currentRoomId = u"PM1";
    kxVOXEnterRoom enter;
    Click(enter);
    ASSERT_TRUE(WaitFor([] { return OnlineState->state == VOX_IN_ROOM; }));

    // Bob, a second player, logs in beside the page and enters the same room.
    const std::string keys = voxtest::ReadFile(data / "ServiceKeys.cfg");
    // Bob's client sends the raw login message, so the test does the encryption itself: the name
    // goes under the user key and the password under the pass key.
    httpkit::RsaPublicKey userKey, passKey;
    ASSERT_TRUE(userKey.Import(lobbytest::VarOf(keys, "VOX_USERKEY")));
    ASSERT_TRUE(passKey.Import(lobbytest::VarOf(keys, "VOX_PASSKEY")));
    std::string user, pass;
    ASSERT_TRUE(userKey.EncryptString("Bob", user) && passKey.EncryptString("secret-Bob", pass));
    lobbytest::RawClient bob;
    ASSERT_TRUE(bob.Connect(service->Port()));
    bob.Send(lobby::XmlOut("Login")
                 .Attr("SessionId", "")
                 .Attr("Magic", "KARVANTIS-ONLINE-1")
                 .Attr("Username", user)
                 .Attr("Password", pass)
                 .Text());
    // Each answer is awaited before the next step. Bob has to be logged in before he can enter,
    // and in the room before Ann writes, or her line would not reach him.
    ASSERT_TRUE(bob.WaitFor("OnLogin"));
    bob.Send(R"(<EnterRoom RoomID="PM1"/>)");
    ASSERT_TRUE(bob.WaitFor("OnEnterRoom"));

    kxVOXChatField field;
    kxTextChanged typed;
    // The blanks on both sides must be gone when the line reaches Bob, while the one between the
    // words stays.
    typed.Text = u"  hello Bob ";
    Send(field, kxTextChangedName, typed);
    lobby::Element line;
    ASSERT_TRUE(bob.WaitFor("DisplayTextMessage", &line));
    std::u16string text;
    // Chat text travels as base64 of its wide characters, so it is decoded before the comparison.
    ASSERT_TRUE(lobby::DecodeWideBase64(line.Get("Text"), text));
    EXPECT_EQ(text, u"hello Bob");
    EXPECT_EQ(line.Get("From"), "Ann");
    // The fixture has not updated the connections since the line was sent, so Ann's own line has
    // to be in the list without waiting for an answer.
    EXPECT_EQ(OnlineState->chatLines.back(), u"Ann: hello Bob");

    // Bob sends only the text; the name in front of it on Ann's side is added on the way.
    bob.Send(lobby::XmlOut("SendTextMessage").Attr("Text", lobby::EncodeWideBase64(u"hi Ann")).Text());
    ASSERT_TRUE(WaitFor([] { return OnlineState->chatLines.back() == u"Bob: hi Ann"; }));
}

TEST_F(VoxPageLoginTest, TheConnectionsAsATable) {
    const int closed = ClosedPort();
    ConsoleVariables.Set(u"VOX_PASS", u"kept");
    name.text = u"Ann";
    password.text = u"secret-Ann";
    {
        // Host 0 down, host 1 up: the login goes on index 1 alone.
        Hosts(closed, service->Port());
        ClickLogin();
        // A host that fails first leaves no entry, so place in the list and connection index part
        // ways: element 0 carries index 1. Code that needs the host number has to use index and
        // not the position.
        ASSERT_EQ(VoxConnectionList.size(), 1u);
        EXPECT_EQ(VoxConnectionList[0]->index, 1u);
        EXPECT_EQ(password.text, u"kept");
        ASSERT_TRUE(WaitFor([] { return OnlineState->loggedIn == 1; }));
        kxVOXCancelLogin cancel;
        Click(cancel);
        EXPECT_FALSE(VoxConnectionList[0]->IsConnected());
    }
    {
        // Host 0 up, host 1 down: the failure branch, nothing sent, both closed.
        *OnlineState = VoxState();
        Hosts(service->Port(), closed);
        password.text = u"secret-Ann";
        LogCapture log;
        Click(login);
        EXPECT_TRUE(log.Contains(("Failed connecting to 127.0.0.1:" + std::to_string(closed)).c_str()));
        EXPECT_FALSE(log.Contains(": Sending:"));
        // Here both entries stay in the list, though closed. As no login went out, the password
        // field keeps what was typed and does not take VOX_PASS.
        ASSERT_EQ(VoxConnectionList.size(), 2u);
        for (const auto& connection : VoxConnectionList) {
            EXPECT_FALSE(connection->IsConnected());
        }
        EXPECT_EQ(password.text, u"secret-Ann");
        EXPECT_EQ(OnlineState->state, VOX_OFFLINE);
    }
    {
        // Logout while out does nothing; cancel always disconnects.
        Hosts(service->Port(), service->Port());
        VoxConnectionList.clear();
        // Connected but not logged in is the state in which the two functions differ: logout
        // leaves the connection open and cancel closes it.
        VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(0));
        ASSERT_TRUE(VoxConnectionList[0]->Connect(u"127.0.0.1", service->Port()));
        kxVOXLogout logout;
        Click(logout);
        EXPECT_TRUE(VoxConnectionList[0]->IsConnected());
        kxVOXCancelLogin cancel;
        Click(cancel);
        EXPECT_FALSE(VoxConnectionList[0]->IsConnected());
    }
}

// ---- The lobby

const char* const ROOM_ROW = R"(<Menu><kxPanel><Pos x="10" y="5"/><Size x="400" y="30"/>
  <kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/>
  <kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)";

class VoxPageLobbyTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        Engine.video = &device;
        RunMenuFirstUseHooks();
        // The row template has ten buttons, children 0 to 9, because the player search fills in
        // child 9. Its height of 30 is what the row spacing check relies on.
        folder.Write("Menu/VOX_RaceTemplate.kxMenu", ROOM_ROW);
        folder.Write("Menu/VOX_FilterTemplate.kxMenu", R"(<Menu><kxPanel><Size x="100" y="20"/>
          <kxTextButton/></kxPanel></Menu>)");
        OnlineState = new VoxState();
        // No service runs in this fixture, so the logged in state is set by hand, and the peers
        // only accept and collect what is sent.
        OnlineState->loggedIn = 1;
        // 4001 is the key of the bare %s text set below, so room names are expected to come out
        // unchanged: "Demo" shows as "Demo".
        OnlineState->roomMap.Set(u"Default", u"4001");
        VoxPage().selectedButton = &button;
        VoxPage().findPlayer = &findField;
        Engine.textTable[4001] = u"%s";
        Engine.textTable[89997] = u"No such player";
        Engine.textTable[89998] = u"Not in a room";
        Engine.textTable[3100] = u"Play money";
    }
    void TearDown() override {
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        VoxPage() = VoxPageObjects();
        Engine.textTable.clear();
        // Menus are freed while Engine.video still points at the device. The pointer is cleared
        // afterwards, before the device, a fixture member, is destroyed.
        FreeMenus();
        Engine.video = nullptr;
        FolderFixture::TearDown();
    }
    // `count` connections, each to a scripted peer of its own.
    void Connect(std::size_t count) {
        // Both lists are emptied so that a test can call this again with another count. Connection
        // i always belongs to peer i, which is how the tests read got[0] and got[1].
        VoxConnectionList.clear();
        peers.clear();
        for (std::size_t i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<voxtest::LoopbackPeer>());
            VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(static_cast<std::uint32_t>(i)));
            // Connecting before Accept works on one thread because a listening socket queues the
            // connection. A failing ASSERT in here ends only this helper, not the test that called
            // it.
            ASSERT_TRUE(VoxConnectionList.back()->Connect(u"127.0.0.1", peers.back()->port));
            ASSERT_TRUE(peers.back()->Accept());
        }
    }
    // What each peer has received once every connection sent its part.
    std::vector<std::string> Received() {
        // The stop condition is always false, so the pump uses up its whole limit and picks up
        // late messages too. That is what lets a test claim that something was not sent.
        PumpUntil(
            [&] {
                for (auto& peer : peers) {
                    peer->Read();
                }
            },
            [] { return false; }, 100);
        std::vector<std::string> texts;
        for (auto& peer : peers) {
            texts.push_back(peer->received);
            // Cleared after the copy, so each call returns only what came in since the previous
            // one.
            peer->received.clear();
        }
        return texts;
    }
    static VoxRoom Room(const char16_t* id, int cur, int min, int max, std::size_t members) {
        VoxRoom room;
        room.Id = id;
        room.City = u"Demo";
        room.Track = u"Sprint";
        room.CurPlayers = cur;
        room.MinPlayers = min;
        room.MaxPlayers = max;
        // The member entries are independent of CurPlayers. The row test gives a room 1 current
        // player and 3 members, and expects the row to show 3.
        room.users.resize(members);
        return room;
    }
    static kxTextButton* Child(kxGameMenuItem* row, std::size_t i) {
        // A child of another type gives null, and the callers read through the result at once, so
        // the index has to name a text button of the template.
        return dynamic_cast<kxTextButton*>(RowChild(*row, i));
    }
    static void Update(MessageHandler& function, kxMultiList& list,
                       std::initializer_list<std::pair<const char16_t*, const char16_t*>> p = {}) {
        auto payload = With<kxMenuItemUpdateItems>(p);
        payload.List = &list;
        // Points at the list's own vector, so the function adds and removes rows in place and the
        // tests read the result from the list.
        payload.Children = &list.ItemArea.Children;
        Send(function, kxMenuItemUpdateItemsName, payload);
    }

    fake::Device device;
    kxVOXSelectedButton button;
    kxFindPlayerField findField;
    std::vector<std::unique_ptr<voxtest::LoopbackPeer>> peers;
};

TEST_F(VoxPageLobbyTest, RoomTypeClicksSearchOnTheirConnection) {
    kxMPTraining training;
    kxMPRacing racing;
    Connect(2);
    // With two connections training searches on 0 and racing on 1. A click on racing starts its
    // own search and stops the one on the other connection.
    Click(racing);
    std::vector<std::string> got = Received();
    EXPECT_NE(got[0].find("UnRegisterSearchRooms"), std::string::npos);
    // The opening bracket matters: without it the search would also match inside
    // UnRegisterSearchRooms.
    EXPECT_EQ(got[0].find("<RegisterSearchRooms"), std::string::npos);
    EXPECT_NE(got[1].find("<RegisterSearchRooms"), std::string::npos);
    EXPECT_EQ(OnlineState->currentSection, 3);
    Click(training);
    got = Received();
    EXPECT_NE(got[0].find("<RegisterSearchRooms"), std::string::npos);
    EXPECT_EQ(got[1].find("<RegisterSearchRooms"), std::string::npos);

    // With a single connection racing has no second one to use, so its search goes out on
    // connection 0.
    Connect(1);
    Click(racing);
    EXPECT_NE(Received()[0].find("<RegisterSearchRooms"), std::string::npos);
    // Refresh asks the same connection again; leaving the lobby stops every search.
    kxVOXRefreshRooms refresh;
    Click(refresh);
    EXPECT_NE(Received()[0].find("<RegisterSearchRooms"), std::string::npos);
    kxVOXLeaveLobby leave;
    // Gives the leave something to reset: a selected button and a room, besides the section still
    // set by the racing click.
    button.selected = 2;
    OnlineState->rooms.push_back(Room(u"r1", 0, 2, 6, 0));
    Click(leave);
    EXPECT_NE(Received()[0].find("UnRegisterSearchRooms"), std::string::npos);
    EXPECT_EQ(OnlineState->currentSection, -1);
    EXPECT_TRUE(OnlineState->rooms.empty());
    EXPECT_EQ(button.selected, -1);

    // The player search goes on every connection.
    Connect(2);
    // The name comes from the page's findPlayer field and not from a parameter, so it has to be
    // there before the click.
    findField.text = u"Bob";
    kxFindPlayer find;
    Click(find);
    got = Received();
    EXPECT_NE(got[0].find("SearchUsers"), std::string::npos);
    EXPECT_NE(got[1].find("Bob"), std::string::npos);
}

TEST_F(VoxPageLobbyTest, TypesTextsAndTheButtonGroup) {
    kxSPFreeRide freeRide;
    kxMPTraining training;
    kxMPRacing racing;
    Engine.textTable[3200] = u"Real money";
    // NotKey names the text for a room type that is not the chosen one. Training shows 3100 now
    // and its own label once it has been clicked, and racing then shows 3200.
    EXPECT_EQ(TextOf(training, u"Training", {{u"NotKey", u"3100"}}), "Play money");
    // Logged out, the free ride stays enabled and white, while training is disabled and takes the
    // first number of DisabledColor, 0.25, as its red.
    OnlineState->loggedIn = 0;
    EXPECT_TRUE(Enabled(freeRide));
    EXPECT_FALSE(Enabled(training));
    EXPECT_EQ(Red(training, {{u"DisabledColor", u"0.25,0.25,0.25,1"}}), 0.25f);
    EXPECT_EQ(Red(freeRide, {{u"DisabledColor", u"0.25,0.25,0.25,1"}}), 1.0f);
    OnlineState->loggedIn = 1;
    EXPECT_TRUE(Enabled(racing));
    EXPECT_EQ(Red(training, {{u"DisabledColor", u"0.25,0.25,0.25,1"}}), 1.0f);

    Click(button, {{u"Index", u"1"}});
    EXPECT_EQ(button.selected, 1);
    EXPECT_FALSE(Enabled(button, {{u"Index", u"1"}}));
    const auto image = [&](const char16_t* index) {
        auto payload = With<kxMenuImage>({{u"Index", index}});
        Send(button, kxMenuImageName, payload);
        return payload.State;
    };
    // State 3 marks the chosen button. The click on training sets selected to -1, and the mark
    // moves from index 1 to index 2, the number the other tests use as the training section.
    EXPECT_EQ(image(u"1"), 3);
    Click(training);
    EXPECT_EQ(button.selected, -1);
    EXPECT_EQ(image(u"1"), 0);
    EXPECT_EQ(image(u"2"), 3);
    EXPECT_EQ(TextOf(training, u"Training", {{u"NotKey", u"3100"}}), "Training");
    EXPECT_EQ(TextOf(racing, u"Racing", {{u"NotKey", u"3200"}}), "Real money");
}

TEST_F(VoxPageLobbyTest, RoomRowsByHeightWithPlayersAndTheCurrentRoom) {
    kxMPTraining training;
    OnlineState->currentSection = 2;
    // The first two ids differ only in case, for the selection check further down. Their limits
    // differ as well: 2 to 6 shows as a range, "3/(2 - 6)", while 4 and 4 shows as the single
    // number in "3/4".
    OnlineState->rooms = {Room(u"Room-A", 1, 2, 6, 3), Room(u"room-a", 0, 4, 4, 3), Room(u"B", 0, 2, 2, 0)};
    kxVOXLeaveLobby enter;
    // Has to be set before the update, which hands the pointer to each row as its double click
    // function. Only the pointer is compared, so another handler can take the place.
    VoxPage().enterRoom = &enter;
    kxMultiList list;
    Update(training, list);
    ASSERT_EQ(list.ItemArea.Children.size(), 3u);
    // Points into the vector and is last used before the next Update, which may change the rows.
    auto* rows = list.ItemArea.Children.data();
    EXPECT_EQ(ToNarrow(Child(rows[0], 6)->Text), "3/(2 - 6)");
    EXPECT_EQ(ToNarrow(Child(rows[1], 6)->Text), "3/4");
    EXPECT_EQ(ToNarrow(Child(rows[0], 0)->Text), "Demo");
    EXPECT_EQ(ToNarrow(Child(rows[1], 3)->IntName), "room-a");
    auto* first = dynamic_cast<kxPanel*>(rows[0]);
    auto* third = dynamic_cast<kxPanel*>(rows[2]);
    // Rows follow each other at the template's height, so the third lies two rows below the first:
    // 2 x 30 = 60.
    EXPECT_FLOAT_EQ(third->Pos.y - first->Pos.y, 60.0f);
    for (kxGameMenuItem* row : list.ItemArea.Children) {
        auto* panel = dynamic_cast<kxPanel*>(row);
        ASSERT_EQ(panel->DoubleClickedFunctions.size(), 1u);
        EXPECT_EQ(panel->DoubleClickedFunctions[0].Function, &enter);
    }
    // A selection makes the row's room current; both case forms show as selected.
    auto change = With<kxMenuItemSelectionChanged>({});
    change.List = &list;
    change.NewItem = rows[1];
    Send(training, kxMenuItemSelectionChangedName, change);
    EXPECT_EQ(OnlineState->currentRoomId, u"room-a");
    kxVOXSelectedRace selected;
    for (std::size_t i = 0; i < 3; ++i) {
        auto colour = With<kxMenuColor>({{u"SelectedR", u"0.5"}});
        colour.R = 1.0f;
        colour.Item = rows[i];
        Send(selected, kxMenuColorName, colour);
        EXPECT_EQ(colour.R, i < 2 ? 0.5f : 1.0f) << i;
    }
    // Shrinking drops the last rows.
    OnlineState->rooms.resize(1);
    Update(training, list);
    EXPECT_EQ(list.ItemArea.Children.size(), 1u);
}

TEST_F(VoxPageLobbyTest, PlayerSearchResults) {
    kxFindPlayer find;
    // Three kinds of result: no foundUser means the name is not known, a foundUser without room
    // data means the player is outside, and with both the row shows the room.
    VoxRoom unknown;
    VoxRoom outside;
    outside.foundUser = u"Demo2";
    outside.foundUserStatus = u"Online";
    VoxRoom inside = Room(u"R7", 1, 2, 6, 1);
    inside.foundUser = u"Demo3";
    OnlineState->rooms = {unknown, outside, inside};
    OnlineState->userSearch = 1;
    kxMultiList list;
    Update(find, list);
    ASSERT_EQ(list.ItemArea.Children.size(), 3u);
    auto* rows = list.ItemArea.Children.data();
    EXPECT_EQ(ToNarrow(Child(rows[0], 0)->Text), "No such player");
    EXPECT_EQ(ToNarrow(Child(rows[1], 0)->Text), "Demo2");
    EXPECT_EQ(ToNarrow(Child(rows[1], 2)->Text), "Not in a room");
    // Search rows carry the player count in child 9, where room rows have it in child 6. It stays
    // empty for a player who is in no room.
    EXPECT_EQ(ToNarrow(Child(rows[1], 9)->Text), "");
    EXPECT_EQ(ToNarrow(Child(rows[2], 2)->Text), "Demo");
    EXPECT_EQ(ToNarrow(Child(rows[2], 9)->Text), "1/(2 - 6)");
    // A room list that is no search result shows nothing.
    OnlineState->userSearch = 0;
    Update(find, list);
    EXPECT_TRUE(list.ItemArea.Children.empty());
}

TEST_F(VoxPageLobbyTest, FiltersAndTheirValues) {
    kxVOXRoomFilters filters;
    kxVOXRoomFilterValues values;
    kxMultiList filterList;
    // No room type: nothing.
    Update(filters, filterList, {{u"Template", u"VOX_FilterTemplate.kxMenu"}});
    EXPECT_TRUE(filterList.ItemArea.Children.empty());
    OnlineState->currentSection = 2;
    VoxRoomFilter city{u"City", u"City", {{u"All", u""}, {u"Demo", u"Demo"}}, 0};
    // The last number is the selected value, so this filter starts on 2, "Race", and the city
    // filter above on 0, "All".
    VoxRoomFilter track{u"Track", u"Track", {{u"All", u""}, {u"Sprint", u"Sprint"}, {u"Race", u"Race"}}, 2};
    OnlineState->sections[2].filters = {city, track};
    // OffsetY takes the place of the template's height as the row distance: the second row lies at
    // 25 and not at 20.
    Update(filters, filterList, {{u"Template", u"VOX_FilterTemplate.kxMenu"}, {u"OffsetY", u"25"}});
    ASSERT_EQ(filterList.ItemArea.Children.size(), 2u);
    kxGameMenuItem* second = filterList.ItemArea.Children[1];
    // Each row keeps its filter's index as text in IntName. The text handler finds the filter
    // through it, which is why the row is passed as the item below.
    EXPECT_EQ(ToNarrow(second->IntName), "1");
    EXPECT_FLOAT_EQ(dynamic_cast<kxPanel*>(second)->Pos.y, 25.0f);
    EXPECT_EQ(TextOf(filters, u"", {}, second), "Track");

    kxMultiList valueList;
    // The list's own IntName tells which filter's values it shows: "1" is the track filter, whose
    // three values make three rows.
    valueList.IntName = u"1";
    Update(values, valueList, {{u"Template", u"VOX_FilterTemplate.kxMenu"}});
    ASSERT_EQ(valueList.ItemArea.Children.size(), 3u);
    kxGameMenuItem* race = valueList.ItemArea.Children[2];
    EXPECT_EQ(ToNarrow(Child(race, 0)->Text), "Race");
    auto init = With<kxMenuItemInitSelection>({});
    init.List = &valueList;
    Send(values, kxMenuItemInitSelectionName, init);
    EXPECT_EQ(ToNarrow(init.SelectName), "2");
    const auto red = [&](kxGameMenuItem* item) {
        auto colour = With<kxMenuColor>({{u"SelectedR", u"0.5"}});
        colour.R = 1.0f;
        colour.Item = item;
        Send(values, kxMenuColorName, colour);
        return colour.R;
    };
    EXPECT_EQ(red(race), 0.5f);
    // A child button gets the same colour as its row, so the function has to find the row from the
    // child as well.
    EXPECT_EQ(red(RowChild(*race, 0)), 0.5f);
    EXPECT_EQ(red(valueList.ItemArea.Children[0]), 1.0f);
    auto change = With<kxMenuItemSelectionChanged>({});
    change.List = &valueList;
    change.NewItem = valueList.ItemArea.Children[1];
    Send(values, kxMenuItemSelectionChangedName, change);
    // Row 1 is "Sprint", so the track's selection goes from 2 to 1.
    EXPECT_EQ(OnlineState->sections[2].filters[1].selected, 1);

    // Index texts outside their vectors are ignored.
    kxTextButton stray;
    stray.IntName = u"7";
    EXPECT_EQ(TextOf(filters, u"kept", {}, &stray), "kept");
    // There is no filter 9, and the three rows from the earlier update stay as they are instead of
    // being cleared.
    valueList.IntName = u"9";
    Update(values, valueList, {{u"Template", u"VOX_FilterTemplate.kxMenu"}});
    EXPECT_EQ(valueList.ItemArea.Children.size(), 3u);
    // The list names a real filter again, so the item's index 7, beyond the three values, is now
    // the only thing out of range.
    valueList.IntName = u"1";
    change.NewItem = &stray;
    Send(values, kxMenuItemSelectionChangedName, change);
    EXPECT_EQ(OnlineState->sections[2].filters[1].selected, 1);
    // Used as a list, the stray button names filter 7, which does not exist, so the "x" put in
    // beforehand must come back.
    init.List = &stray;
    init.SelectName = u"x";
    Send(values, kxMenuItemInitSelectionName, init);
    EXPECT_EQ(ToNarrow(init.SelectName), "x");
    // With no room type every handler leaves things as they are.
    OnlineState->currentSection = -1;
    EXPECT_EQ(red(race), 1.0f);
}

} // namespace
