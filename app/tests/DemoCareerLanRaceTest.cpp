// Two built programs on loopback, each on an X server of its own, played with the mouse and keys as two
// people play a LAN race from their careers: the client looks for games on the LAN, the other hosts one
// from its career's multiplayer page, the client finds and joins it, both game rooms list the two
// players, the host picks the Sprint card and starts, and both race it, each behind its own car with the
// race HUD. The announcements go to the loopback address; the finder listens before the host's server
// takes the announcements' port.

#include "app/tests/TwoProgramsRace.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace played_program;

// Career.kxMenu's panel, higher than the main menu's.
bool CareerPageShown(const Shot& shot) {
    return FrameAt(shot, 100, 30, 600, 530);
}

// Host_Game.kxmenu: the lap list's and the chat window's frames (a frame under the cursor is lit).
bool HostGamePageShown(const Shot& shot) {
    return FrameAt(shot, 40, 230, 110, 100) && FrameAt(shot, 40, 366, 480, 140);
}

// Multiplayer.kxMenu: the server list's frame, which the game room lacks.
bool MultiplayerPageShown(const Shot& shot) {
    return FrameAt(shot, 50, 150, 540, 300) && !HostGamePageShown(shot);
}

class DemoCareerLanRaceTest : public TwoProgramsRaceTest {
protected:
    DemoCareerLanRaceTest() : TwoProgramsRaceTest("DemoCareerLanRaceHost", "DemoCareerLanRaceClient") {}

    // Main menu, Career, Multiplayer.
    void ToMultiplayerPage(PlayedProgram& player, const std::string& who) {
        ClickOn(player, who + ": the cursor on Career",
                PlayedProgram::ItemOf("Main.kxMenu", "Link=\"Career.kxMenu\""));
        ASSERT_FALSE(HasFatalFailure());
        Shot shot;
        ASSERT_TRUE(player.WaitForScreen(who + ": the career page", 20.0, 0.0, CareerPageShown, shot))
            << player.Report("the career page");
        ClickOn(player, who + ": the cursor on Multiplayer",
                PlayedProgram::ItemOf("Career.kxMenu", "Link=\"Multiplayer.kxMenu\""));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(
            player.WaitForScreen(who + ": the multiplayer page", 20.0, 0.0, MultiplayerPageShown, shot))
            << player.Report("the multiplayer page");
    }
};

TEST_F(DemoCareerLanRaceTest, FoundJoinedAndTheSprintRacedByBoth) {
    const auto findLocal =
        PlayedProgram::ItemOf("Multiplayer.kxMenu", "Local=\"1\" Func=\"kxMPFindServers\"");
    const auto hostLocal =
        PlayedProgram::ItemOf("Multiplayer.kxMenu", "Live=\"0\" Link=\"Host_Game.kxmenu\"");
    const auto join = PlayedProgram::ItemOf("Multiplayer.kxMenu", "Func=\"kxMPJoinServer\"");
    const auto start = PlayedProgram::ItemOf("Host_Game.kxmenu", "<Clicked MP=\"1\" Func=\"kxRaceStart\"");
    // The server list's first row (its frame at 50, 150) and the player list's second (at 540, 96).
    const std::pair<int, int> firstServer = {120, 165};
    const std::pair<int, int> secondPlayer = {586, 132};
    // The track cards at 40, 96, 160 wide: the Sprint's first.
    const std::pair<int, int> sprintCard = {110, 140};

    ToMainMenu(host, "host");
    ASSERT_FALSE(HasFatalFailure());
    ToMainMenu(client, "client");
    ASSERT_FALSE(HasFatalFailure());
    ToMultiplayerPage(client, "client");
    ASSERT_FALSE(HasFatalFailure());
    ToMultiplayerPage(host, "host");
    ASSERT_FALSE(HasFatalFailure());

    ClickOn(client, "client: the cursor on Find on LAN", findLocal);
    ASSERT_FALSE(HasFatalFailure());
    ClickOn(host, "host: the cursor on Host on LAN", hostLocal);
    ASSERT_FALSE(HasFatalFailure());
    Shot shot;
    ASSERT_TRUE(host.WaitForScreen("host: the game room", 20.0, 0.0, HostGamePageShown, shot))
        << host.Report("the host's game room");

    // The announcement once a second fills the list's first row with the host's game.
    const std::string found = "client: the host's game in the server list";
    ASSERT_TRUE(client.WaitForScreen(
        found, 20.0, 0.5,
        [&](const Shot& s) { return LabelPixels(s, firstServer.first, firstServer.second, IsWhite) >= 20; },
        shot))
        << client.Report(found);
    // A click on the row while the list is filled again can miss it, and Join then joins nothing: the
    // row is chosen again until the client's game room shows.
    bool joined = false;
    for (int attempt = 0; attempt < 3 && !joined; ++attempt) {
        ClickOn(client, "client: the cursor on the host's game", firstServer);
        ASSERT_FALSE(HasFatalFailure());
        ClickOn(client, "client: the cursor on Join game", join);
        ASSERT_FALSE(HasFatalFailure());
        joined = client.WaitForScreen("client: the game room", 10.0, 0.5, HostGamePageShown, shot);
    }
    ASSERT_TRUE(joined) << client.Report("the client's game room");
    for (PlayedProgram* player : {&host, &client}) {
        const std::string two = Who(*player) + ": two players in the room";
        ASSERT_TRUE(player->WaitForScreen(
            two, 20.0, 0.5,
            [&](const Shot& s) {
                return HostGamePageShown(s) &&
                       LabelPixels(s, secondPlayer.first, secondPlayer.second, IsWhite) >= 20;
            },
            shot))
            << player->Report(two);
    }

    // The host picks the Sprint and starts the race for both.
    ClickOn(host, "host: the cursor on the Sprint card", sprintCard);
    ASSERT_FALSE(HasFatalFailure());
    ClickOn(host, "host: the cursor on Start race", start);
    ASSERT_FALSE(HasFatalFailure());
    RaceBothAndEnd();
}

} // namespace
