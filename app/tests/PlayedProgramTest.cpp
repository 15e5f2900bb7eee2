// The built program on a copy of its demo data in a virtual X server (Xvfb), played from outside with
// xdotool as a person plays it: the mouse moved and clicked, the forward key held, and the program's own
// screenshots (F12 bound to SCREENSHOT) read to see each step arrive. Full screen the mouse moves the
// cursor by relative motion; windowed, the pointer's place in the window is stretched onto the menus'
// 800 x 600.

#include "app/tests/PlayedProgram.h"

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace played_program;

class PlayedProgramTest : public ::testing::TestWithParam<Mode>, public PlayedProgram {
protected:
    void SetUp() override { Launch(GetParam()); }
    // A failed run leaves its log and pictures in the build's test-output folder.
    void TearDown() override {
        if (HasFailure()) {
            KeepRun("PlayedProgram" + std::string(GetParam() == Mode::WINDOWED ? "Windowed" : "FullScreen"));
        }
    }
};

bool ResultPanelShown(const Shot& shot) {
    return FrameAt(shot, 200, 20, 400, 320);
}
bool HighScorePageShown(const Shot& shot) {
    return FrameAt(shot, 100, 40, 600, 520);
}

// Sprint picked on the main menu with the mouse, driven with the forward key held to the result panel,
// whose Continue leads to the high-score page, whose Continue leads back to the main menu.
TEST_P(PlayedProgramTest, SprintFromTheMainMenuToTheHighScoresAndBack) {
    const auto [sprintX, sprintY] = ItemOf("Main.kxMenu", "FileName=\"Scripts\\Demo\\Sprint.kxScript\"");
    const auto [panelX, panelY] = ItemOf("Racing_Finish.kxMenu", "Func=\"kxRaceResultsContinue\"");
    const auto [scoresX, scoresY] = ItemOf("Racing_End.kxMenu", "Func=\"kxHighscoresContinue\"");

    ASSERT_TRUE(WaitUntil(60.0, [&] { return FindWindow(place); }))
        << Report("the window appears") << WindowsOnTheDisplay();
    // The program's default window size (RESX x RESY), full screen at the screen's corner, windowed
    // centred on it.
    EXPECT_EQ(place.width, 1024);
    EXPECT_EQ(place.height, 768);
    if (GetParam() == Mode::FULL_SCREEN) {
        EXPECT_EQ(place.x, 0);
        EXPECT_EQ(place.y, 0);
    } else {
        EXPECT_EQ(place.x, (SCREEN_WIDTH - 1024) / 2);
        EXPECT_EQ(place.y, (SCREEN_HEIGHT - 768) / 2);
    }
    bool focused = false;
    Tool({"windowfocus", "--sync", window}, &focused);
    EXPECT_TRUE(focused) << Report("the window takes the keyboard");

    // The intro film, the load screen, then the backdrop game under the main menu.
    ASSERT_TRUE(WaitUntil(90.0, [&] { return RunningModule() == "Game"; }))
        << Report("the backdrop game runs");
    Shot shot;
    const std::string menu = "the main menu over the backdrop game";
    ASSERT_TRUE(WaitForScreen(menu, 30.0, 0.25, MainMenuShown, shot)) << Report(menu);
    // Upright, whatever the header's origin: the root panel's dark blue inside where a picture upside
    // down would show the dialog's button.
    const std::array<int, 3> inside = shot.AtVirtual(530, 170);
    EXPECT_TRUE(inside[0] < 0x60 && inside[2] > inside[0]) << shot.name << " " << Text(inside);

    ASSERT_TRUE(MoveCursorTo(sprintX, sprintY)) << Report("the cursor in the top-left corner");
    const std::string onSprint =
        "the cursor on Sprint at " + std::to_string(sprintX) + "," + std::to_string(sprintY);
    ASSERT_TRUE(WaitForScreen(
        onSprint, 10.0, 0.0, [&](const Shot& s) { return CursorAt(s, sprintX, sprintY); }, shot))
        << Report(onSprint);
    EXPECT_TRUE(Hovered(shot, sprintX, sprintY)) << shot.name;
    Tool({"click", "1"});
    Tool({"keydown", "Up"});
    const std::string hud = "the race HUD's gauges";
    ASSERT_TRUE(WaitForScreen(hud, 60.0, 0.5, GaugesDrawn, shot)) << Report(hud);
    EXPECT_FALSE(MainMenuShown(shot)) << shot.name;

    // The result panel shows while the other car still races: the cursor waits on its Continue. Pictures
    // stall the game's clock, so while the car drives the log tells when the panel's menu (the HUD's
    // first with a cursor) is made, and a picture now and then stands in should it not.
    ASSERT_TRUE(MoveCursorTo(panelX, panelY));
    MarkLog();
    const std::string panel = "the result panel";
    const auto driving = Clock::now();
    bool shown = false;
    while (!shown && SecondsSince(driving) < 90.0 && program.Running()) {
        if (LogShows("Mouse.KXT created")) {
            shown = WaitForScreen(panel, 10.0, 0.0, ResultPanelShown, shot);
            break;
        }
        const auto taken = Clock::now();
        shown = WaitForScreen(panel, 0.0, 0.0, ResultPanelShown, shot);
        while (!shown && SecondsSince(taken) < 3.0 && !LogShows("Mouse.KXT created")) {
            Pause();
        }
    }
    ASSERT_TRUE(shown) << Report(panel);
    Tool({"keyup", "Up"});
    EXPECT_TRUE(CursorAt(shot, panelX, panelY)) << shot.name;
    EXPECT_TRUE(Hovered(shot, panelX, panelY)) << shot.name;
    Tool({"click", "1"});

    const std::string scores = "the high-score page";
    ASSERT_TRUE(WaitForScreen(scores, 20.0, 0.0, HighScorePageShown, shot)) << Report(scores);
    ASSERT_TRUE(MoveCursorTo(scoresX, scoresY));
    const std::string onScores = "the cursor on the high-score page's Continue";
    ASSERT_TRUE(WaitForScreen(
        onScores, 10.0, 0.0, [&](const Shot& s) { return CursorAt(s, scoresX, scoresY); }, shot))
        << Report(onScores);
    EXPECT_TRUE(HighScorePageShown(shot)) << shot.name;
    EXPECT_TRUE(Hovered(shot, scoresX, scoresY)) << shot.name;
    Tool({"click", "1"});

    const std::string again = "the main menu again";
    ASSERT_TRUE(WaitForScreen(again, 20.0, 0.0, MainMenuShown, shot)) << Report(again);
    EXPECT_TRUE(CursorAt(shot, scoresX, scoresY)) << shot.name;

    Tool({"key", "F11"});
    EXPECT_TRUE(program.WaitForExit(30.0)) << Report("the program ends on EXIT");
    EXPECT_TRUE(WIFEXITED(program.exitStatus) && WEXITSTATUS(program.exitStatus) == 0) << Report("exit");
    std::cerr << "played in " << SecondsSince(start) << " s\n";
}

// The profile page: the frame, the blue Create button, and no main-menu button (Profiles) at the left.
bool ProfilePageShown(const Shot& shot) {
    const std::array<int, 3> create = shot.AtVirtual(470, 316);
    const std::array<int, 3> left = shot.AtVirtual(200, 247);
    return FrameAt(shot, 100, 60, 600, 480) && create[2] > 0xA0 && create[0] < 0x40 &&
           !(left[2] > 0xA0 && left[0] < 0x40);
}

// The profile page opened from the main menu offers the account name; Create makes its profile file
// in the program's folder and shows the main menu again.
TEST_P(PlayedProgramTest, ProfileCreatedFromTheMainMenu) {
    const auto [profilesX, profilesY] = ItemOf("Main.kxMenu", "Link=\"Profiles.kxMenu\"");
    const auto [createX, createY] = ItemOf("Profiles.kxMenu", "Func=\"kxCreateProfile\"");
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    const std::string file = std::string("Misc/") + user->pw_name + ".KRS";

    ASSERT_TRUE(WaitUntil(60.0, [&] { return FindWindow(place); }))
        << Report("the window appears") << WindowsOnTheDisplay();
    bool focused = false;
    Tool({"windowfocus", "--sync", window}, &focused);
    ASSERT_TRUE(WaitUntil(90.0, [&] { return RunningModule() == "Game"; }))
        << Report("the backdrop game runs");
    Shot shot;
    const std::string menu = "the main menu over the backdrop game";
    ASSERT_TRUE(WaitForScreen(menu, 30.0, 0.25, MainMenuShown, shot)) << Report(menu);
    EXPECT_FALSE(folder.Exists(file));

    ASSERT_TRUE(MoveCursorTo(profilesX, profilesY)) << Report("the cursor in the top-left corner");
    const std::string onProfiles = "the cursor on Profiles";
    ASSERT_TRUE(WaitForScreen(
        onProfiles, 10.0, 0.0, [&](const Shot& s) { return CursorAt(s, profilesX, profilesY); }, shot))
        << Report(onProfiles);
    Tool({"click", "1"});
    const std::string page = "the profile page";
    ASSERT_TRUE(WaitForScreen(page, 20.0, 0.0, ProfilePageShown, shot)) << Report(page);

    ASSERT_TRUE(MoveCursorTo(createX, createY));
    const std::string onCreate = "the cursor on Create";
    ASSERT_TRUE(WaitForScreen(
        onCreate, 10.0, 0.0, [&](const Shot& s) { return CursorAt(s, createX, createY); }, shot))
        << Report(onCreate);
    Tool({"click", "1"});
    const std::string again = "the main menu after Create";
    ASSERT_TRUE(WaitForScreen(again, 20.0, 0.0, MainMenuShown, shot)) << Report(again);
    ASSERT_TRUE(WaitUntil(10.0, [&] { return folder.Exists(file); })) << Report("the profile file");
    EXPECT_EQ(folder.Read(file).substr(0, 4), "KX2A");

    Tool({"key", "F11"});
    EXPECT_TRUE(program.WaitForExit(30.0)) << Report("the program ends on EXIT");
}

// The console opened with the grave key over the main menu takes SCRIPTRUN Demo Main typed in it: the
// demo script counts down in the log, a Debug line every half second, while the backdrop game runs.
TEST_P(PlayedProgramTest, DemoScriptRunFromTheConsole) {
    ASSERT_TRUE(WaitUntil(60.0, [&] { return FindWindow(place); }))
        << Report("the window appears") << WindowsOnTheDisplay();
    bool focused = false;
    Tool({"windowfocus", "--sync", window}, &focused);
    ASSERT_TRUE(WaitUntil(90.0, [&] { return RunningModule() == "Game"; }))
        << Report("the backdrop game runs");
    Shot shot;
    const std::string menu = "the main menu over the backdrop game";
    ASSERT_TRUE(WaitForScreen(menu, 30.0, 0.25, MainMenuShown, shot)) << Report(menu);

    MarkLog();
    // The console key is held for a few frames, as a person presses it; on a loaded machine a frame
    // can still miss it, and then the typing reaches no console: the console's echo of the command
    // tells, and the key is pressed again.
    // The typed characters are queued, but a key is read once a frame: Return is held too, and when
    // the line is not echoed it is pressed again before anything is typed anew (the field would hold
    // the command twice).
    const auto hold = [&](const char* key) {
        Tool({"keydown", key});
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Tool({"keyup", key});
    };
    const auto echoed = [&](double seconds) {
        return WaitUntil(seconds, [&] { return LogShows("SCRIPTRUN Demo Main"); });
    };
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        Tool({"windowfocus", "--sync", window}, &focused);
        hold("grave");
        // The console slides down over a second.
        const auto opened = Clock::now();
        while (SecondsSince(opened) < 1.5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Tool({"type", "--delay", "30", "SCRIPTRUN Demo Main"});
        hold("Return");
        typed = echoed(15.0);
        if (!typed) {
            hold("Return");
            typed = echoed(15.0);
        }
    }
    ASSERT_TRUE(typed) << Report("the command typed in the console");
    ASSERT_TRUE(WaitUntil(20.0, [&] { return LogShows("SCRIPTRUN Demo.Main: sleeping"); }))
        << Report("the script starts");
    EXPECT_TRUE(LogShows("Compiling class Demo"));
    EXPECT_TRUE(LogShows("Debug (5)"));
    ASSERT_TRUE(WaitUntil(20.0, [&] { return LogShows("Debug (0)"); })) << Report("the countdown ends");
    for (const char* line : {"Debug (4)", "Debug (3)", "Debug (2)", "Debug (1)"}) {
        EXPECT_TRUE(LogShows(line)) << line;
    }
    EXPECT_FALSE(LogShows("no module runs"));
    // The console still holds the typing: the fixture ends the program.
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayedProgramTest, ::testing::Values(Mode::FULL_SCREEN, Mode::WINDOWED),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::FULL_SCREEN ? "FullScreen" : "Windowed";
                         });

} // namespace
