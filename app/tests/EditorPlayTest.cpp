// The built program with Editor.cfg in a virtual X server, played from outside with xdotool: the game
// shows the town, MISSIONEDITOR opens the editor on the demo editing mission, Ctrl+R in the editor plays
// it (the game is reset on Temp.kxScript beside it), and EXIT from the game ends the program.

#include "app/tests/ProgramProcess.h"
#include "core/tests/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace program_process;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class EditorPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xserver.display.empty()) {
            GTEST_SKIP() << "Xvfb could not be started (tools/install-deps installs it)";
        }
        ASSERT_TRUE(xserver.accepting) << xserver.Output();
        std::filesystem::copy(KX_DATA_DIR, folder.path, std::filesystem::copy_options::recursive);
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(folder.path) / "Log.rtf", error);
        // F11 ends the program from the game window, as EXIT typed into its console does.
        folder.Write("Editor.cfg", "BIND KXK_F11 DOWN EXIT\r\n" + folder.Read("Editor.cfg"));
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
    std::string Tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> line = {"xdotool"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const std::string output = folder.path + "/xdotool.out";
        Child tool;
        const bool done = tool.Start(line, tools, {}, output) && tool.WaitForExit(10.0) &&
                          WIFEXITED(tool.exitStatus) && WEXITSTATUS(tool.exitStatus) == 0;
        return done ? ReadFile(output) : std::string();
    }
    // The first window of that name: its id, and its geometry's position and size.
    bool FindWindow(const std::string& name, std::string& id, int& x, int& y, int& width, int& height) {
        std::istringstream ids(Tool({"search", "--name", name}));
        if (!std::getline(ids, id) || id.empty()) {
            return false;
        }
        std::istringstream geometry(Tool({"getwindowgeometry", "--shell", id}));
        for (std::string entry; std::getline(geometry, entry);) {
            const std::size_t equals = entry.find('=');
            const std::string key = entry.substr(0, equals);
            const int value = equals == std::string::npos ? 0 : std::atoi(entry.c_str() + equals + 1);
            x = key == "X" ? value : x;
            y = key == "Y" ? value : y;
            width = key == "WIDTH" ? value : width;
            height = key == "HEIGHT" ? value : height;
        }
        return width > 0 && height > 0;
    }
    bool WaitUntil(double seconds, const std::function<bool()>& arrived) {
        const auto from = Clock::now();
        while (SecondsSince(from) < seconds) {
            if (arrived()) {
                return true;
            }
            if (!program.Running()) {
                return arrived();
            }
            Pause();
        }
        return false;
    }

    XServer xserver{1920, 1080};
    TempFolder folder;
    Child program;
    std::vector<std::string> tools;
};

TEST_F(EditorPlayTest, EditorOpensPlaysTheMissionAndExitEnds) {
    // The game shows, then the editor with the demo editing mission.
    ASSERT_TRUE(WaitUntil(240, [&] { return Log().find("Using Game") != std::string::npos; })) << Report();
    std::string editor;
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(WaitUntil(60, [&] { return FindWindow("Editor.kxScript", editor, x, y, width, height); }))
        << Report();
    std::string palette;
    int px = 0, py = 0, pw = 0, ph = 0;
    EXPECT_TRUE(FindWindow("Mission editor", palette, px, py, pw, ph)) << Report();

    // Ctrl+R on the canvas: the mission is written beside the document and the game reset on it.
    const std::size_t loadsBefore = Count(Log(), "Using LoadScreen");
    Tool({"mousemove", std::to_string(x + width / 2), std::to_string(y + height - 20), "click", "1"});
    Tool({"key", "ctrl+r"});
    const std::filesystem::path temp =
        std::filesystem::path(folder.path) / "Scripts" / "Demo" / "Temp.kxScript";
    ASSERT_TRUE(WaitUntil(30, [&] { return std::filesystem::exists(temp); })) << Report();
    EXPECT_EQ(ReadFile(temp.string()).substr(0, 3), "KX2");

    // The game runs while its window is in front (the keyboard's focus without a window manager): it
    // loads the mission, and F11 there is EXIT, which ends the editor and the program.
    std::string game;
    int gx = 0, gy = 0, gw = 0, gh = 0;
    ASSERT_TRUE(FindWindow("^kxEngine Application$", game, gx, gy, gw, gh)) << Report();
    Tool({"mousemove", std::to_string(gx + gw / 2), std::to_string(gy + gh / 2)});
    Tool({"windowfocus", game});
    // The same world: the game was reset on the written mission at once, and runs on.
    EXPECT_EQ(Log().find("Failed loading"), std::string::npos) << Report();
    EXPECT_EQ(Count(Log(), "Using LoadScreen"), loadsBefore) << Report();
    const std::size_t framesBefore = Count(Log(), "Using Game");
    EXPECT_TRUE(WaitUntil(60, [&] { return Count(Log(), "Using Game") > framesBefore + 10; })) << Report();
    const bool ended = WaitUntil(60, [&] {
        Tool({"windowfocus", game});
        Tool({"key", "--window", game, "F11"});
        return !program.Running();
    });
    ASSERT_TRUE(ended) << Report();
    EXPECT_TRUE(WIFEXITED(program.exitStatus) && WEXITSTATUS(program.exitStatus) == 0) << Report();
    EXPECT_NE(Log().find("Shutting down"), std::string::npos) << Report();
}

} // namespace
