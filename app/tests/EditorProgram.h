#pragma once
// Test support for the program tests of the mission editor: the built program with Editor.cfg (F11 bound
// to EXIT) on a copy of the data in a 1920 x 1080 virtual X server, xdotool to drive it, its windows found
// by name, points of dialog templates on the screen, and the screen read back.

#include "app/tests/ProgramProcess.h"
#include "app/tests/ScreenGrab.h"
#include "core/tests/TempFolder.h"
#include "platform/mfc/Testing.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

class EditorProgramTest : public ::testing::Test {
protected:
    // A top-level window found by its name, and where it sits.
    struct Place {
        std::string id;
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Lines put before the data's Editor.cfg: F11 ends the program from the game window, as EXIT typed
    // into its console does.
    virtual std::string StartLines() const { return "BIND KXK_F11 DOWN EXIT\r\n"; }

    void SetUp() override {
        using namespace program_process;
        if (xserver.display.empty()) {
            GTEST_SKIP() << "Xvfb could not be started (tools/install-deps installs it)";
        }
        ASSERT_TRUE(xserver.accepting) << xserver.Output();
        std::filesystem::copy(KX_DATA_DIR, folder.path, std::filesystem::copy_options::recursive);
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(folder.path) / "Log.rtf", error);
        folder.Write("Editor.cfg", StartLines() + folder.Read("Editor.cfg"));
        folder.Write("Leaks.supp", "leak:libdbus-1.so\nleak:libfontconfig.so\n");
        const std::string leaks = "suppressions=" + folder.path + "/Leaks.supp";
        tools = Environment({{"DISPLAY", xserver.display.c_str()}});
        // The test runner's QT_QPA_PLATFORM=offscreen would keep the editor's windows off the X server.
        ASSERT_TRUE(program.Start({KX_PROGRAM_PATH, "Editor.cfg"},
                                  Environment({{"DISPLAY", xserver.display.c_str()},
                                               {"SDL_VIDEODRIVER", "x11"},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"LSAN_OPTIONS", leaks.c_str()},
                                               {"INVOCATION_ID", nullptr},
                                               {"NOTIFY_SOCKET", nullptr}}),
                                  folder.path, folder.path + "/Program.out"));
    }

    std::string Log() { return folder.Read("Log.rtf"); }
    std::string Report() {
        const std::string log = Log();
        return "log:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0) + "\noutput:\n" +
               folder.Read("Program.out").substr(0, 3000);
    }
    // xdotool with the arguments: its standard output, empty when it fails.
    std::string Tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> line = {"xdotool"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const std::string output = folder.path + "/xdotool.out";
        program_process::Child tool;
        const bool done = tool.Start(line, tools, {}, output) && tool.WaitForExit(10.0) &&
                          WIFEXITED(tool.exitStatus) && WEXITSTATUS(tool.exitStatus) == 0;
        if (!done) {
            return std::string();
        }
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The first window of that name and where it sits.
    bool Find(const std::string& name, Place& place) {
        std::istringstream ids(Tool({"search", "--name", name}));
        if (!std::getline(ids, place.id) || place.id.empty()) {
            return false;
        }
        std::istringstream geometry(Tool({"getwindowgeometry", "--shell", place.id}));
        for (std::string entry; std::getline(geometry, entry);) {
            const std::size_t equals = entry.find('=');
            const std::string key = entry.substr(0, equals);
            const int value = equals == std::string::npos ? 0 : std::atoi(entry.c_str() + equals + 1);
            place.x = key == "X" ? value : place.x;
            place.y = key == "Y" ? value : place.y;
            place.width = key == "WIDTH" ? value : place.width;
            place.height = key == "HEIGHT" ? value : place.height;
        }
        return place.width > 0 && place.height > 0;
    }
    // Polls `arrived` until it holds or the time is up; once the program ended, its last answer.
    bool WaitUntil(double seconds, const std::function<bool()>& arrived) {
        const auto from = program_process::Clock::now();
        while (program_process::SecondsSince(from) < seconds) {
            if (arrived()) {
                return true;
            }
            if (!program.Running()) {
                return arrived();
            }
            program_process::Pause();
        }
        return false;
    }
    bool WaitForWindow(const std::string& name, Place& place, double seconds = 30) {
        return WaitUntil(seconds, [&] { return Find(name, place); });
    }
    // A dialog's base units from its client size and its template's size in dialog units, and the
    // screen point of the centre of a control at x, y of size cx, cy in dialog units.
    static std::pair<int, int> DialogPoint(const Place& dialog, int templateWidth, int templateHeight, int x,
                                           int y, int cx, int cy) {
        const double baseX = dialog.width * 4.0 / templateWidth;
        const double baseY = dialog.height * 8.0 / templateHeight;
        return {dialog.x + static_cast<int>((x + cx / 2.0) * baseX / 4.0),
                dialog.y + static_cast<int>((y + cy / 2.0) * baseY / 8.0)};
    }
    void Click(int x, int y, int button = 1) {
        Tool({"mousemove", std::to_string(x), std::to_string(y)});
        Tool({"click", std::to_string(button)});
    }
    // F11 (EXIT) in the game window, "No" to saving the changed mission: the program ends.
    void ExitAnsweringNo(const Place& game) {
        Tool({"windowfocus", game.id});
        Tool({"key", "--window", game.id, "F11"});
        Place question;
        ASSERT_TRUE(WaitForWindow("^RelationalEditor$", question)) << Report();
        Tool({"windowfocus", question.id});
        Tool({"key", "--window", question.id, "alt+n"});
        ASSERT_TRUE(program.WaitForExit(60)) << Report();
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }
    // The log's count of game frames run.
    std::size_t Frames() { return Count(Log(), "Using Game"); }
    // The pointer over the game window and the window in front (the keyboard's focus without a window
    // manager), again and again until the game ran that many more frames.
    bool FocusGame(const Place& game, std::size_t frames = 1) {
        Tool(
            {"mousemove", std::to_string(game.x + game.width / 2), std::to_string(game.y + game.height / 2)});
        const std::size_t from = Frames();
        return WaitUntil(60, [&] {
            Tool({"windowfocus", game.id});
            return Frames() >= from + frames;
        });
    }
    mfc::scripted::Image GrabScreen() {
        screen_grab::Picture picture = screen_grab::GrabScreen(xserver.display);
        return mfc::scripted::Image{picture.width, picture.height, std::move(picture.pixels)};
    }
    // Keeps the picture in the build's test-output folder, under the test suite's name, for a person to
    // look at.
    void Keep(const mfc::scripted::Image& image, const std::string& name) {
        const std::filesystem::path kept = std::filesystem::path(KX_TEST_OUTPUT_DIR) /
                                           ::testing::UnitTest::GetInstance()->current_test_suite()->name();
        std::error_code error;
        std::filesystem::create_directories(kept, error);
        mfc::scripted::SavePng(image, (kept / (name + ".png")).string().c_str());
    }

    program_process::XServer xserver{1920, 1080};
    TempFolder folder;
    program_process::Child program;
    std::vector<std::string> tools;
};
