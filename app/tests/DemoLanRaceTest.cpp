// Two built programs on loopback, each on an X server of its own, played with the mouse and keys as two
// people play a LAN race: one hosts a LAN game, the other finds it under Find LAN games and joins it,
// marks itself ready, the host starts the race, and both race the demo circuit, each behind its own car
// with the race HUD. The announcements go to the loopback address.

#include "app/tests/TwoProgramsRace.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

using namespace played_program;

// MP.kxMenu: the page's frame and one of the host lists' frames (the cursor may light the other's).
bool LobbyPageShown(const Shot& shot) {
    return FrameAt(shot, 20, 20, 760, 560) &&
           (FrameAt(shot, 40, 340, 720, 160) || FrameAt(shot, 40, 150, 720, 160)) && !DialogButtonAt(shot);
}

// MP_Game.kxMenu: the chat list's frame, which the lobby page lacks.
bool GameRoomShown(const Shot& shot) {
    return FrameAt(shot, 40, 390, 460, 110) && !LobbyPageShown(shot);
}

// Racing_Finish.kxMenu: the result panel laid over the race once the player's own car has finished.
bool FinishPanelShown(const Shot& shot) {
    return FrameAt(shot, 200, 20, 400, 320);
}

bool Red(const std::array<int, 3>& c) {
    return c[0] > 0xB0 && c[1] < 0x50 && c[2] < 0x50;
}
bool Green(const std::array<int, 3>& c) {
    return c[1] > 0xB0 && c[0] < 0x50 && c[2] < 0x50;
}

class DemoLanRaceTest : public TwoProgramsRaceTest {
protected:
    DemoLanRaceTest() : TwoProgramsRaceTest("DemoLanRaceHost", "DemoLanRaceClient") {}
};

TEST_F(DemoLanRaceTest, HostedFoundJoinedReadiedAndRacedByBoth) {
    const auto multiplayer = PlayedProgram::ItemOf("Main.kxMenu", "Link=\"MP.kxMenu\"");
    const auto hostLocal = PlayedProgram::ItemOf("MP.kxMenu", "Func=\"kxHostLocal\"");
    const auto findLocal = PlayedProgram::ItemOf("MP.kxMenu", "Func=\"kxFindHostLocal\"");
    const auto startGame = PlayedProgram::ItemOf("MP_Game.kxMenu", "<Clicked Func=\"kxMPStartGame\"");
    // The local host list (its frame at 40, 150): the first found host in its second row, 30 down.
    const std::pair<int, int> firstHost = {140, 150 + 30 + 14};
    const std::pair<int, int> sprintRow = {580, 330 + 20 + 10};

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
    // The track's races (the list at 520, 330, rows 20 high): the Sprint in the second row, which
    // holding the forward key drives to the finish.
    ClickOn(host, "host: the cursor on the Sprint", sprintRow);
    ASSERT_FALSE(HasFatalFailure());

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

    // Every player ready: the host's Start race starts the race for both.
    ClickOn(host, "host: the cursor on Start race", startGame);
    ASSERT_FALSE(HasFatalFailure());
    DriveOffBoth();
    ASSERT_FALSE(HasFailure());
    // Each car driven to the line shows its result panel; once both have finished the race is over and
    // the host's Continue (in the panel at 400, 309) ends it: its server closes and both players are
    // back on the lobby page.
    for (PlayedProgram* player : {&host, &client}) {
        const std::string finished = Who(*player) + ": the result panel";
        ASSERT_TRUE(player->WaitForScreen(finished, 60.0, 0.5, FinishPanelShown, shot))
            << player->Report(finished);
    }
    ClickOn(host, "host: the cursor on Continue", {400, 309});
    ASSERT_FALSE(HasFatalFailure());
    for (PlayedProgram* player : {&host, &client}) {
        const std::string back = Who(*player) + ": back on the lobby page";
        EXPECT_TRUE(player->WaitForScreen(back, 60.0, 0.5, LobbyPageShown, shot)) << player->Report(back);
    }
    EndBoth();
}

} // namespace
