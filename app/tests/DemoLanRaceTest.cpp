// Two built programs on loopback, each on an X server of its own, played with the mouse and keys as two
// people play a LAN race: one hosts a LAN game, the other finds it under Find LAN games and joins it,
// marks itself ready, the host starts the race, and both race the demo circuit, each behind its own car
// with the race HUD. The announcements go to the loopback address.

#include "app/tests/PlayedProgram.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

using namespace played_program;

// MP.kxMenu: the page's frame and the Internet host list's frame (the cursor may light the local list's).
bool LobbyPageShown(const Shot& shot) {
    return FrameAt(shot, 20, 20, 760, 560) && FrameAt(shot, 40, 340, 720, 160) && !DialogButtonAt(shot);
}

// MP_Game.kxMenu: the chat list's frame, which the lobby page lacks.
bool GameRoomShown(const Shot& shot) {
    return FrameAt(shot, 40, 390, 460, 110) && !LobbyPageShown(shot);
}

// The world under the HUD changed between two pictures: the car drives.
bool Moved(const Shot& before, const Shot& after) {
    int changed = 0;
    int counted = 0;
    for (int y = 130; y < 380; y += 4) {
        for (int x = 0; x < 800; x += 4) {
            const std::array<int, 3> a = before.AtVirtual(x, y);
            const std::array<int, 3> b = after.AtVirtual(x, y);
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 48 ? 1 : 0;
            ++counted;
        }
    }
    return changed * 10 > counted;
}

// MP_Game.kxMenu's start or ready button (its frame's blue button) lit in the colour the state gives:
// the label's pixels around the button's middle.
int LabelPixels(const Shot& shot, int x, int y, const std::function<bool(const std::array<int, 3>&)>& is) {
    int count = 0;
    for (int v = y - 7; v <= y + 7; ++v) {
        for (int u = x - 40; u <= x + 40; ++u) {
            count += is(shot.AtVirtual(u, v)) ? 1 : 0;
        }
    }
    return count;
}
bool Red(const std::array<int, 3>& c) {
    return c[0] > 0xB0 && c[1] < 0x50 && c[2] < 0x50;
}
bool Green(const std::array<int, 3>& c) {
    return c[1] > 0xB0 && c[0] < 0x50 && c[2] < 0x50;
}

class DemoLanRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LAN announcements to the loopback address only.
        host.Launch(Mode::FULL_SCREEN, {"MPBroadcastAddress=127.0.0.1"});
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        client.Launch(Mode::FULL_SCREEN, {"MPBroadcastAddress=127.0.0.1"});
    }
    void TearDown() override {
        if (HasFailure()) {
            host.KeepRun("DemoLanRaceHost");
            client.KeepRun("DemoLanRaceClient");
        }
    }

    // The window found and focused, the backdrop game running under the main menu.
    void ToMainMenu(PlayedProgram& player, const std::string& who) {
        ASSERT_TRUE(player.WaitUntil(60.0, [&] { return player.FindWindow(player.place); }))
            << who << ": " << player.Report("the window appears");
        bool focused = false;
        player.Tool({"windowfocus", "--sync", player.window}, &focused);
        ASSERT_TRUE(player.WaitUntil(120.0, [&] { return player.RunningModule() == "Game"; }))
            << who << ": " << player.Report("the backdrop game runs");
        Shot shot;
        ASSERT_TRUE(player.WaitForScreen(who + ": the main menu", 30.0, 0.25, MainMenuShown, shot))
            << player.Report("the main menu");
    }

    // The cursor moved onto the virtual x, y and clicked once it shows there.
    void ClickOn(PlayedProgram& player, const std::string& step, std::pair<int, int> at) {
        ASSERT_TRUE(player.MoveCursorTo(at.first, at.second)) << player.Report(step);
        Shot shot;
        ASSERT_TRUE(player.WaitForScreen(
            step, 10.0, 0.0, [&](const Shot& s) { return CursorAt(s, at.first, at.second); }, shot))
            << player.Report(step);
        player.Tool({"click", "1"});
    }

    PlayedProgram host;
    PlayedProgram client;
};

TEST_F(DemoLanRaceTest, HostedFoundJoinedReadiedAndRacedByBoth) {
    const auto multiplayer = PlayedProgram::ItemOf("Main.kxMenu", "Link=\"MP.kxMenu\"");
    const auto hostLocal = PlayedProgram::ItemOf("MP.kxMenu", "Func=\"kxHostLocal\"");
    const auto findLocal = PlayedProgram::ItemOf("MP.kxMenu", "Func=\"kxFindHostLocal\"");
    const auto startGame = PlayedProgram::ItemOf("MP_Game.kxMenu", "<Clicked Func=\"kxMPStartGame\"");
    // The local host list (its frame at 40, 150): the first found host in its second row, 30 down.
    const std::pair<int, int> firstHost = {140, 150 + 30 + 14};

    ToMainMenu(host, "host");
    ASSERT_FALSE(HasFatalFailure());
    ToMainMenu(client, "client");
    ASSERT_FALSE(HasFatalFailure());

    // The host opens its game room.
    ClickOn(host, "host: the cursor on Multiplayer", multiplayer);
    ASSERT_FALSE(HasFatalFailure());
    Shot shot;
    ASSERT_TRUE(host.WaitForScreen("host: the lobby page", 20.0, 0.0, LobbyPageShown, shot))
        << host.Report("the lobby page");
    ClickOn(host, "host: the cursor on Host LAN game", hostLocal);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(host.WaitForScreen("host: the game room", 20.0, 0.0, GameRoomShown, shot))
        << host.Report("the game room");

    // The client finds it and joins.
    ClickOn(client, "client: the cursor on Multiplayer", multiplayer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(client.WaitForScreen("client: the lobby page", 20.0, 0.0, LobbyPageShown, shot))
        << client.Report("the lobby page");
    ClickOn(client, "client: the cursor on Find LAN games", findLocal);
    ASSERT_FALSE(HasFatalFailure());
    // The announcement every 2 s fills the list's second row with the host's game.
    const std::string found = "client: the host under the LAN games";
    ASSERT_TRUE(client.WaitForScreen(
        found, 20.0, 0.5,
        [&](const Shot& s) {
            return LabelPixels(s, firstHost.first, firstHost.second,
                               [](const std::array<int, 3>& c) { return IsWhite(c); }) >= 20;
        },
        shot))
        << client.Report(found);
    ClickOn(client, "client: the cursor on the found host", firstHost);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(client.WaitForScreen("client: the game room", 20.0, 0.0, GameRoomShown, shot))
        << client.Report("the client's game room");

    // Not ready: the client's button is red; ready: green.
    const auto labelShows = [&](const std::string& step, bool (*colour)(const std::array<int, 3>&)) {
        return client.WaitForScreen(
            step, 20.0, 0.25,
            [&](const Shot& s) { return LabelPixels(s, startGame.first, startGame.second, colour) >= 20; },
            shot);
    };
    ASSERT_TRUE(labelShows("client: the red Ready", Red)) << client.Report("the red Ready");
    ClickOn(client, "client: the cursor on Ready", startGame);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(labelShows("client: the green Ready", Green)) << client.Report("the green Ready");

    // Every player ready: the host's Start race starts the race for both. The HUD shows only for a car
    // driven here, and with the forward key held the player's own car drives off after the countdown.
    ClickOn(host, "host: the cursor on Start race", startGame);
    ASSERT_FALSE(HasFatalFailure());
    host.Tool({"keydown", "Up"});
    client.Tool({"keydown", "Up"});
    for (PlayedProgram* player : {&host, &client}) {
        const std::string who = player == &host ? "host" : "client";
        const std::string hud = who + ": the race HUD's gauges";
        ASSERT_TRUE(player->WaitForScreen(hud, 120.0, 0.5, GaugesDrawn, shot)) << player->Report(hud);
    }
    for (PlayedProgram* player : {&host, &client}) {
        const std::string who = player == &host ? "host" : "client";
        Shot gauges;
        const std::string race = who + ": a picture of the race";
        ASSERT_TRUE(player->WaitForScreen(race, 30.0, 0.0, GaugesDrawn, gauges)) << player->Report(race);
        const std::string drives = who + ": the car drives off";
        EXPECT_TRUE(player->WaitForScreen(
            drives, 30.0, 0.5, [&](const Shot& s) { return GaugesDrawn(s) && Moved(gauges, s); }, shot))
            << player->Report(drives);
    }
    host.Tool({"keyup", "Up"});
    client.Tool({"keyup", "Up"});

    for (PlayedProgram* player : {&client, &host}) {
        player->Tool({"key", "F11"});
        EXPECT_TRUE(player->program.WaitForExit(30.0)) << player->Report("the program ends on EXIT");
    }
}

} // namespace
