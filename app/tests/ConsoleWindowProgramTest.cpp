// The built program's console-only mode on a desktop (a virtual X server): Console.cfg opens the
// "kxEngine MFC Console" window, and commands typed into its input line with xdotool run, as a person
// types them; "exit" ends the program.

#include "app/tests/ProgramProcess.h"
#include "core/tests/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace program_process;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ConsoleWindowProgram : public ::testing::Test {
protected:
    // Runs xdotool on the test's display; its standard output, or empty with `ok` false.
    std::string Tool(const std::vector<std::string>& arguments, bool* ok = nullptr) {
        std::vector<std::string> line = {"xdotool"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const std::string output = folder.path + "/xdotool.out";
        Child tool;
        bool done = tool.Start(line, Environment({{"DISPLAY", xserver.display.c_str()}}), {}, output) &&
                    tool.WaitForExit(20.0) && WIFEXITED(tool.exitStatus) && WEXITSTATUS(tool.exitStatus) == 0;
        if (ok != nullptr) {
            *ok = done;
        }
        return ReadText(output);
    }

    XServer xserver{1024, 768};
    TempFolder folder;
    Child program;
};

TEST_F(ConsoleWindowProgram, TheConsoleScriptOpensTheWindowAndRunsTypedCommands) {
    if (xserver.display.empty()) {
        GTEST_SKIP() << "Xvfb could not be started (tools/install-deps installs it)";
    }
    ASSERT_TRUE(xserver.accepting) << xserver.Output();
    std::filesystem::copy_file(std::string(KX_DATA_DIR) + "/Console.cfg", folder.path + "/Console.cfg");
    const std::string leaks = "suppressions=" + std::string(KX_LSAN_SUPPRESSIONS);
    ASSERT_TRUE(program.Start({KX_PROGRAM_PATH, "Console.cfg"},
                              Environment({{"DISPLAY", xserver.display.c_str()},
                                           {"QT_QPA_PLATFORM", nullptr},
                                           {"WAYLAND_DISPLAY", nullptr},
                                           {"LSAN_OPTIONS", leaks.c_str()},
                                           {"INVOCATION_ID", nullptr},
                                           {"NOTIFY_SOCKET", nullptr}}),
                              folder.path, folder.path + "/Program.out"));
    // The window, by its title.
    std::string id;
    const auto start = Clock::now();
    while (id.empty() && SecondsSince(start) < 60.0 && program.Running()) {
        bool ok = false;
        const std::string found = Tool({"search", "--onlyvisible", "--name", "^kxEngine MFC Console$"}, &ok);
        if (ok && !found.empty()) {
            id = found.substr(0, found.find('\n'));
        } else {
            Pause();
        }
    }
    ASSERT_FALSE(id.empty()) << ReadText(folder.path + "/Program.out") << xserver.Output();
    bool ok = false;
    const std::string geometry = Tool({"getwindowgeometry", id}, &ok);
    ASSERT_TRUE(ok) << geometry;
    EXPECT_NE(geometry.find("Geometry:"), std::string::npos) << geometry;

    // Into the input line (left of "Execute", above the hint at the bottom), as a person clicks it.
    std::string size = geometry.substr(geometry.find("Geometry:") + 9);
    const int width = std::stoi(size);
    const int height = std::stoi(size.substr(size.find('x') + 1));
    const int inputX = width / 3;
    const int inputY = height * 300 / 337;
    Tool({"mousemove", "--window", id, std::to_string(inputX), std::to_string(inputY)});
    Tool({"click", "1"});
    Tool({"type", "--delay", "20", "VER"});
    Tool({"key", "Return"});
    Tool({"type", "--delay", "20", "exit"});
    Tool({"key", "Return"});
    const bool ended = program.WaitForExit(60.0);
    const std::string out = ReadText(folder.path + "/Program.out");
    ASSERT_TRUE(ended) << out;
    EXPECT_TRUE(WIFEXITED(program.exitStatus)) << out;
    EXPECT_EQ(WEXITSTATUS(program.exitStatus), 0) << out;
}

} // namespace
