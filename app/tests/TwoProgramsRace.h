#pragma once
// Test support: two built programs on loopback, a host and a client, each on an X server of its own with
// the local-network announcements sent to the loopback address; the steps both LAN race tests take
// (to the main menu, a click on an item, the race driven off by both and the programs ended).

#include "app/tests/PlayedProgram.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <utility>

namespace played_program {

// The world under the HUD changed between two pictures: the car drives.
inline bool Moved(const Shot& before, const Shot& after) {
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

// The pixels of a label's colour around the virtual x, y (80 by 15).
inline int LabelPixels(const Shot& shot, int x, int y,
                       const std::function<bool(const std::array<int, 3>&)>& is) {
    int count = 0;
    for (int v = y - 7; v <= y + 7; ++v) {
        for (int u = x - 40; u <= x + 40; ++u) {
            count += is(shot.AtVirtual(u, v)) ? 1 : 0;
        }
    }
    return count;
}

class TwoProgramsRaceTest : public ::testing::Test {
protected:
    // The names the runs' logs and pictures are kept under when the test fails.
    TwoProgramsRaceTest(std::string hostRun, std::string clientRun)
        : hostName(std::move(hostRun)), clientName(std::move(clientRun)) {}

    void SetUp() override {
        host.Launch(Mode::FULL_SCREEN, {"MPBroadcastAddress=127.0.0.1"});
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        client.Launch(Mode::FULL_SCREEN, {"MPBroadcastAddress=127.0.0.1"});
    }
    void TearDown() override {
        if (HasFailure()) {
            host.KeepRun(hostName);
            client.KeepRun(clientName);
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

    // The cursor moved onto the virtual x, y and clicked once it shows there. A frame moves the cursor
    // by all the motion it gets before it takes a click, so the next move waits for a picture taken
    // after the click: the frame that took the click is over by then.
    void ClickOn(PlayedProgram& player, const std::string& step, std::pair<int, int> at) {
        ASSERT_TRUE(player.MoveCursorTo(at.first, at.second)) << player.Report(step);
        Shot shot;
        ASSERT_TRUE(player.WaitForScreen(
            step, 10.0, 0.0, [&](const Shot& s) { return CursorAt(s, at.first, at.second); }, shot))
            << player.Report(step);
        player.Tool({"click", "1"});
        const std::string taken = step + ": a picture after the click";
        ASSERT_TRUE(player.WaitForScreen(
            taken, 20.0, 0.0, [](const Shot&) { return true; }, shot))
            << player.Report(taken);
    }

    // After the host's start: the HUD shows only for a car driven here, and with the forward key held the
    // player's own car drives off after the countdown; then EXIT ends both programs.
    void RaceBothAndEnd() {
        DriveOffBoth();
        EndBoth();
    }

    // After the host's start, the forward key held by both: each race's HUD, then each car drives off.
    // The key stays held.
    void DriveOffBoth() {
        Shot shot;
        host.Tool({"keydown", "Up"});
        client.Tool({"keydown", "Up"});
        for (PlayedProgram* player : {&host, &client}) {
            const std::string hud = Who(*player) + ": the race HUD's gauges";
            ASSERT_TRUE(player->WaitForScreen(hud, 120.0, 0.5, GaugesDrawn, shot)) << player->Report(hud);
        }
        // A picture of each race first, then both watched in turn: under load one race can be over
        // before the other player is looked at.
        PlayedProgram* players[] = {&host, &client};
        Shot gauges[2];
        for (int i = 0; i < 2; ++i) {
            const std::string race = Who(*players[i]) + ": a picture of the race";
            ASSERT_TRUE(players[i]->WaitForScreen(race, 30.0, 0.0, GaugesDrawn, gauges[i]))
                << players[i]->Report(race);
        }
        bool drove[2] = {false, false};
        const auto from = Clock::now();
        while (!(drove[0] && drove[1]) && SecondsSince(from) < 30.0) {
            for (int i = 0; i < 2; ++i) {
                if (!drove[i] && players[i]->TakeShot(shot) && GaugesDrawn(shot) && Moved(gauges[i], shot)) {
                    drove[i] = true;
                    std::cerr << "  " << Who(*players[i]) << ": the car drives off (" << shot.name << ")\n";
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(drove[i]) << players[i]->Report(Who(*players[i]) + ": the car drives off");
        }
    }

    // The forward key let go, then EXIT ends both programs.
    void EndBoth() {
        host.Tool({"keyup", "Up"});
        client.Tool({"keyup", "Up"});
        for (PlayedProgram* player : {&client, &host}) {
            player->Tool({"key", "F11"});
            EXPECT_TRUE(player->program.WaitForExit(30.0)) << player->Report("the program ends on EXIT");
        }
    }

    std::string Who(const PlayedProgram& player) const { return &player == &host ? "host" : "client"; }

    PlayedProgram host;
    PlayedProgram client;

private:
    std::string hostName;
    std::string clientName;
};

} // namespace played_program
