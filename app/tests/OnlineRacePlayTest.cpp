// The online room's race played with the built program as a person plays it: the lobby service on
// loopback (in this process, its data folder the program's Online\ as tools/run-online has it), the
// dedicated server a child process in console mode on the same data, and the program on an X server of
// its own, driven with xdotool. Demo1 logs in, opens the play-money rooms, enters the sprint room, signs
// in, reports ready on the get-ready page, races the game the service ordered on the dedicated server
// with the forward key held to the finish, sees the results, and takes the revenge offered.

#include "app/tests/PlayedProgram.h"
#include "platform/winsock/WinSock.h"
#include "tools/lobby-service/LobbyStore.h"
#include "tools/lobby-service/tests/LobbyTestService.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace played_program;

// A TCP port on loopback that nothing listens on now (through Winsock; AF_INET and SOCK_STREAM are the
// socket header's, of the same values).
int FreeRacePort() {
    winsock::WSADATA data;
    winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
    const winsock::SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    winsock::sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = winsock::htonl(winsock::INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (winsock::bind(s, reinterpret_cast<winsock::sockaddr*>(&address), sizeof address) == 0 &&
        winsock::getsockname(s, reinterpret_cast<winsock::sockaddr*>(&address), &length) == 0) {
        port = winsock::ntohs(address.sin_port);
    }
    winsock::closesocket(s);
    winsock::WSACleanup();
    return port;
}

// The text with every `from` replaced by `to`; false when there is none.
bool ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    bool found = false;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
        found = true;
    }
    return found;
}

// Near the colour: each channel within 24.
bool RoughlyColour(const std::array<int, 3>& c, int rgb) {
    const int want[3] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(c[i] - want[i]) > 24) {
            return false;
        }
    }
    return true;
}

// A page of the online service (760 by 560 at 20, 20) and the get-ready page (560 by 380 at 140, 100).
bool OnlinePageShown(const Shot& shot) {
    return FrameAt(shot, 20, 20, 760, 560);
}
bool GetReadyPageShown(const Shot& shot) {
    return FrameAt(shot, 140, 100, 560, 380);
}
// The light pixels of the rectangle: a label's text.
int LightPixels(const Shot& shot, int left, int top, int width, int height) {
    int count = 0;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            const std::array<int, 3> c = shot.AtVirtual(x, y);
            count += c[0] > 0xC0 && c[1] > 0xC0 && c[2] > 0xC0 ? 1 : 0;
        }
    }
    return count;
}
// The race's end page (600 by 520 at 100, 40) with the service's results: the first row (the list at
// 130, 410) holds a name and the winnings.
bool ResultsPageShown(const Shot& shot) {
    return FrameAt(shot, 100, 40, 600, 520) && LightPixels(shot, 196, 410, 60, 22) >= 40 &&
           LightPixels(shot, 516, 410, 60, 22) >= 20;
}

class OnlineRacePlayTest : public ::testing::Test, public PlayedProgram {
protected:
    void SetUp() override {
        gamePort = FreeRacePort();
        ASSERT_GT(gamePort, 0);
        const std::string onlineFolder = folder.path + "/Online";
        lobby = std::make_unique<lobbytest::TestService>(
            "online-race-play", 2048, [this, onlineFolder](lobby::LobbySettings& settings) {
                settings.dataFolder = onlineFolder;
                settings.gameServerPort = gamePort;
                // A short sign-in count, and time to answer the get-ready page and see the results on loaded
                // cores.
                settings.signInSeconds = 10;
                settings.readySeconds = 60;
                settings.displayResultsSeconds = 20;
                settings.log = [this](const std::string& line) {
                    const std::lock_guard<std::mutex> hold(serviceLogLock);
                    serviceLog += line + "\n";
                };
            });
        ASSERT_TRUE(lobby->started) << lobby->service->Error();
        const std::string service = std::to_string(lobby->service->Port());
        const std::string web = "http://127.0.0.1:" + std::to_string(lobby->service->WebPort());
        // The shipped startScript script with this test's service after Online.cfg, and the keys and log
        // level Launch gives Autoexec.cfg.
        std::string startScript = ReadWholeFile(std::string(KX_DATA_DIR) + "/Autoexec.cfg");
        ASSERT_TRUE(ReplaceAll(startScript, "FILE Online.cfg\r\n",
                               "FILE Online.cfg\r\nVAR VOX_PORT0 " + service + "\r\nVAR VOX_PORT1 " +
                                   service + "\r\nVAR VOX_UPDATEHOST0 " + web + "\r\nVAR VOX_UPDATEHOST1 " +
                                   web + "\r\nVAR JRD_HOST " + web + "\r\n"))
            << startScript;
        ASSERT_TRUE(ReplaceAll(startScript, "WARNINGLEVEL 1\r\n", "WARNINGLEVEL 3\r\n")) << startScript;
        folder.Write("OnlineRace.CFG",
                     "BIND KXK_F12 DOWN SCREENSHOT\r\nBIND KXK_F11 DOWN EXIT\r\n" + startScript);
        Launch(Mode::FULL_SCREEN, {"OnlineRace.CFG"});
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The dedicated server on Server.cfg with the test's ports, without a display: in console mode.
        std::string script = folder.Read("Server.cfg");
        ASSERT_TRUE(ReplaceAll(script, "VAR VOX_PORT0 34700", "VAR VOX_PORT0 " + service)) << script;
        ASSERT_TRUE(ReplaceAll(script, "VAR ListenPort 1055", "VAR ListenPort " + std::to_string(gamePort)))
            << script;
        folder.Write("OnlineServer.CFG", script);
        const std::string leaks = "suppressions=" + folder.path + "/Leaks.supp";
        ASSERT_TRUE(server.Start({KX_PROGRAM_PATH, "OnlineServer.CFG"},
                                 Environment({{"DISPLAY", nullptr},
                                              {"LSAN_OPTIONS", leaks.c_str()},
                                              {"INVOCATION_ID", nullptr},
                                              {"NOTIFY_SOCKET", nullptr}}),
                                 folder.path, folder.path + "/Server.out"));
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "the service's log:\n" << ServiceLog() << "the server's output (last part):\n";
            const std::string out = folder.Read("Server.out");
            std::cerr << out.substr(out.size() > 3000 ? out.size() - 3000 : 0) << "\n";
            KeepRun("OnlineRacePlayTest");
        }
        server.Stop(10.0);
        program.Stop(10.0);
        lobby.reset();
    }

    std::string ServiceLog() {
        const std::lock_guard<std::mutex> hold(serviceLogLock);
        return serviceLog;
    }
    bool ServiceSays(double seconds, const std::string& text) {
        return WaitUntil(seconds, [&] { return ServiceLog().find(text) != std::string::npos; });
    }
    // The cursor on the virtual x, y, seen there, and the first button clicked.
    void ClickOn(const std::string& step, std::pair<int, int> at) {
        ASSERT_TRUE(MoveCursorTo(at.first, at.second)) << Report(step);
        Shot shot;
        ASSERT_TRUE(WaitForScreen(
            step, 15.0, 0.0, [&](const Shot& s) { return CursorAt(s, at.first, at.second); }, shot))
            << Report(step);
        Tool({"click", "1"});
    }
    // The button of the menu file whose tag holds the marker: a point inside it.
    static std::pair<int, int> ButtonOf(const char* menuFile, const std::string& marker) {
        const auto [x, y] = ItemOf(menuFile, marker);
        return {x + 40, y + 15};
    }
    bool LogSays(double seconds, const std::string& text) {
        return WaitUntil(seconds, [&] { return LogShows(text); });
    }
    // Typed into the field and submitted with Return.
    void TypeInto(const std::string& step, std::pair<int, int> field, const std::string& text) {
        ClickOn(step, field);
        if (HasFatalFailure()) {
            return;
        }
        // A picture after each step: the program has taken the step's events before the next come.
        Shot shot;
        ASSERT_TRUE(TakeShot(shot)) << Report(step);
        Tool({"type", "--delay", "60", text});
        ASSERT_TRUE(TakeShot(shot)) << Report(step);
        Tool({"key", "Return"});
        ASSERT_TRUE(TakeShot(shot)) << Report(step);
    }
    std::int64_t PlayMoney(const std::string& name) const {
        return lobby->service->Balance(name, lobby::PLAY_MONEY);
    }

    int gamePort = 0;
    std::unique_ptr<lobbytest::TestService> lobby;
    std::mutex serviceLogLock;
    std::string serviceLog;
    Child server;
};

TEST_F(OnlineRacePlayTest, RoomRaceOnTheDedicatedServerToTheResultsAndTheRevenge) {
    const auto online = ButtonOf("Main.kxMenu", "Link=\"Login.kxMenu\"");
    const auto nameField = ButtonOf("Login.kxMenu", "<Clicked Func=\"kxLoginName\"");
    const auto passField = ButtonOf("Login.kxMenu", "<Clicked Func=\"kxLoginPass\"");
    const auto logIn = ButtonOf("Login.kxMenu", "<Clicked Func=\"kxVOXLogin\"");
    const auto playMoney = ButtonOf("Messages.kxMenu", "Link=\"PlayMoney_Lobby.kxMenu\"");
    const auto enterRoom = ButtonOf("PlayMoney_Lobby.kxMenu", "<Clicked Func=\"kxVOXEnterRoom\"");
    const auto signIn = ButtonOf("GameRoom.kxMenu", "<Clicked Func=\"kxVOXRoomSignIn\"");
    const auto ready = ButtonOf("GameRoom_Tuning.kxMenu", "<Clicked Func=\"kxVOXRoomReady\"");
    const auto revenge = ButtonOf("HUD/MP_Racing_Revenge.kxMenu", "<Clicked Func=\"kxVOXRevenge\"");
    // The play-money room list's first row: the sprint room.
    const std::pair<int, int> firstRoom = {100, 115};

    ASSERT_TRUE(ServiceSays(60.0, "takes games")) << ServiceLog() << folder.Read("Server.out");
    std::string password;
    {
        const std::string logins = folder.Read("Online/DemoLogins.txt");
        const std::size_t at = logins.find("\nDemo1 ");
        ASSERT_NE(at, std::string::npos) << logins;
        password = logins.substr(at + 7, logins.find('\n', at + 1) - at - 7);
    }
    ASSERT_TRUE(WaitUntil(60.0, [&] { return FindWindow(place); })) << Report("the window appears");
    bool focused = false;
    Tool({"windowfocus", "--sync", window}, &focused);
    ASSERT_TRUE(WaitUntil(120.0, [&] { return RunningModule() == "Game"; })) << Report("the backdrop game");
    Shot shot;
    ASSERT_TRUE(WaitForScreen("the main menu", 30.0, 0.25, MainMenuShown, shot)) << Report("the main menu");

    // Logged in as Demo1.
    MarkLog();
    ClickOn("the cursor on Online", online);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForScreen(
        "the login page", 20.0, 0.0, [](const Shot& s) { return FrameAt(s, 150, 90, 500, 420); }, shot))
        << Report("the login page");
    TypeInto("the login name", nameField, "Demo1");
    ASSERT_FALSE(HasFatalFailure());
    TypeInto("the password", passField, password);
    ASSERT_FALSE(HasFatalFailure());
    ClickOn("the cursor on Log in", logIn);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(LogSays(30.0, "Online page Messages.kxMenu")) << Report("logged in");
    const std::int64_t before = PlayMoney("Demo1");
    EXPECT_EQ(before, 10000);

    // The sprint room entered: its own picture and the track's.
    ASSERT_TRUE(WaitForScreen("the account page", 20.0, 0.0, OnlinePageShown, shot)) << Report("account");
    ClickOn("the cursor on Play money", playMoney);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(LogSays(30.0, "Received VOX message: OnSearchRooms")) << Report("the play-money rooms");
    ClickOn("the cursor on the sprint room", firstRoom);
    ASSERT_FALSE(HasFatalFailure());
    ClickOn("the cursor on Enter room", enterRoom);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(LogSays(30.0, "Online page GameRoom.kxMenu")) << Report("the room page");
    ASSERT_TRUE(ServiceSays(10.0, "Demo1 entered room PM1")) << ServiceLog();
    ASSERT_TRUE(WaitForScreen(
        "the room's pictures", 20.0, 0.25,
        [](const Shot& s) {
            return OnlinePageShown(s) && RoughlyColour(s.AtVirtual(630, 45), 0x2E6B3A) &&
                   RoughlyColour(s.AtVirtual(630, 115), 0x203040);
        },
        shot))
        << Report("the room page's pictures") << " " << Text(shot.AtVirtual(630, 45)) << " "
        << Text(shot.AtVirtual(630, 115));

    // Signed in; the service's count ends in the get-ready page, where Ready is clicked.
    ClickOn("the cursor on Sign in", signIn);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(LogSays(30.0, "Received VOX message: OnSignIn")) << Report("signed in");
    ASSERT_TRUE(LogSays(60.0, "Online page GameRoom_Tuning.kxMenu")) << Report("the get-ready page");
    ASSERT_TRUE(WaitForScreen("the get-ready page", 20.0, 0.25, GetReadyPageShown, shot))
        << Report("the get-ready page");
    ClickOn("the cursor on Ready", ready);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(LogSays(30.0, "Received VOX message: OnSetReady")) << Report("ready");

    // The service orders the game on the dedicated server; the program joins it and races it.
    Tool({"keydown", "Up"});
    ASSERT_TRUE(ServiceSays(90.0, " in room PM1 with 1 players on game server Server")) << ServiceLog();
    ASSERT_TRUE(LogSays(60.0, "Connected to 127.0.0.1 at port " + std::to_string(gamePort)))
        << Report("connected to the game server");
    ASSERT_TRUE(WaitForScreen("the race HUD's gauges", 120.0, 0.5, GaugesDrawn, shot)) << Report("racing");
    EXPECT_EQ(PlayMoney("Demo1"), before - 100); // the bet
    ASSERT_TRUE(LogSays(180.0, "Receiving game results")) << Report("the results");
    MarkLog();
    Tool({"keyup", "Up"});
    ASSERT_TRUE(WaitForScreen("the results page", 20.0, 0.0, ResultsPageShown, shot))
        << Report("the results page");
    EXPECT_TRUE(ServiceSays(10.0, "results saved, pot 1.00")) << ServiceLog();
    EXPECT_TRUE(server.Running()) << folder.Read("Server.out");

    // The revenge offered, and the balance the service pushes with it: the winner took the pot of one
    // bet, so it is the one before the race.
    ASSERT_TRUE(LogSays(60.0, "MP_Racing_Revenge.kxMenu")) << Report("the revenge offer");
    EXPECT_TRUE(LogSays(30.0, "Received VOX message: OnGetAccount")) << Report("the new balance");
    EXPECT_EQ(PlayMoney("Demo1"), before);
    ClickOn("the cursor on Revenge", revenge);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(LogSays(30.0, "Received VOX message: OnRevenge")) << Report("the revenge");

    Tool({"key", "F11"});
    EXPECT_TRUE(program.WaitForExit(30.0)) << Report("the program ends on EXIT");
    // An operator's SIGTERM ends the server in console mode.
    ASSERT_TRUE(server.Running()) << folder.Read("Server.out");
    ::kill(server.pid, SIGTERM);
    ASSERT_TRUE(server.WaitForExit(20.0)) << folder.Read("Server.out");
    EXPECT_TRUE((WIFSIGNALED(server.exitStatus) && WTERMSIG(server.exitStatus) == SIGTERM) ||
                (WIFEXITED(server.exitStatus) && WEXITSTATUS(server.exitStatus) == 0))
        << server.exitStatus;
    std::cerr << "played in " << SecondsSince(start) << " s\n";
}

} // namespace
