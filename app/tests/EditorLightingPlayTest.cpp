// The built program with Editor.cfg in a virtual X server, played from outside with xdotool: a Global
// lighting node placed in a new mission of the editor, its window opened with a double click and its
// shadow rebuilt, shows the global shadow map as a 128 x 128 square at the top left of the game view;
// closing the window takes the square away.

#include "app/tests/ProgramProcess.h"
#include "app/tests/ScreenGrab.h"
#include "core/tests/TempFolder.h"
#include "platform/mfc/Testing.h"

#include <algorithm>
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

std::size_t CountIn(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class EditorLightingPlayTest : public ::testing::Test {
protected:
    // A top-level window and where it sits.
    struct Place {
        std::string id;
        int x = 0, y = 0, width = 0, height = 0;
    };
    // A box of the screen, its edges included.
    struct Box {
        int left = 0, top = 0, right = -1, bottom = -1;
    };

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
        if (!done) {
            return std::string();
        }
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
    bool WaitForWindow(const std::string& name, Place& place, double seconds = 30) {
        return WaitUntil(seconds, [&] { return Find(name, place); });
    }
    // The screen point of the centre of a control at x, y of size cx, cy in dialog units of a window
    // whose template is templateWidth x templateHeight.
    static std::pair<int, int> DialogPoint(const Place& window, int templateWidth, int templateHeight, int x,
                                           int y, int cx, int cy) {
        const double baseX = window.width * 4.0 / templateWidth;
        const double baseY = window.height * 8.0 / templateHeight;
        return {window.x + static_cast<int>((x + cx / 2.0) * baseX / 4.0),
                window.y + static_cast<int>((y + cy / 2.0) * baseY / 8.0)};
    }
    void Click(std::pair<int, int> at) {
        Tool({"mousemove", std::to_string(at.first), std::to_string(at.second)});
        Tool({"click", "1"});
    }
    screen_grab::Picture Screen() { return screen_grab::GrabScreen(xserver.display); }
    // The box of every pixel of the colour within the place, below `fromY`.
    static Box ColourBox(const screen_grab::Picture& screen, const Place& place, int fromY,
                         std::uint32_t colour) {
        Box box{place.x + place.width, place.y + place.height, -1, -1};
        for (int y = std::max(fromY, 0); y < std::min(place.y + place.height, screen.height); ++y) {
            for (int x = std::max(place.x, 0); x < std::min(place.x + place.width, screen.width); ++x) {
                if (screen.At(x, y) == colour) {
                    box = Box{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                              std::max(box.bottom, y)};
                }
            }
        }
        return box;
    }
    // The share of the game view's pixels in the box (game coordinates) that have the colour.
    static double Share(const screen_grab::Picture& screen, const Place& game, Box box,
                        std::uint32_t colour) {
        int hits = 0, all = 0;
        for (int y = box.top; y <= box.bottom; ++y) {
            for (int x = box.left; x <= box.right; ++x) {
                const int sx = game.x + x, sy = game.y + y;
                if (sx < screen.width && sy < screen.height) {
                    ++all;
                    hits += screen.At(sx, sy) == colour ? 1 : 0;
                }
            }
        }
        return all == 0 ? 0.0 : static_cast<double>(hits) / all;
    }
    // Keeps the picture in the build's test-output folder for a person to look at.
    void Keep(const screen_grab::Picture& screen, const std::string& name) {
        const std::filesystem::path kept =
            std::filesystem::path(KX_TEST_OUTPUT_DIR) / "EditorLightingPlayTest";
        std::error_code error;
        std::filesystem::create_directories(kept, error);
        mfc::scripted::SavePng(mfc::scripted::Image{screen.width, screen.height, screen.pixels},
                               (kept / (name + ".png")).string().c_str());
    }
    // The game window in front, and a few frames of it drawn.
    bool GameFrames(const Place& game) {
        Tool(
            {"mousemove", std::to_string(game.x + game.width / 2), std::to_string(game.y + game.height / 2)});
        Tool({"windowfocus", game.id});
        const std::size_t before = CountIn(Log(), "Using Game");
        return WaitUntil(60, [&] { return CountIn(Log(), "Using Game") > before + 10; });
    }

    XServer xserver{1920, 1080};
    TempFolder folder;
    Child program;
    std::vector<std::string> tools;
};

TEST_F(EditorLightingPlayTest, TheShadowMapShowsAtTheTopLeftWhileTheWindowIsOpen) {
    ASSERT_TRUE(WaitUntil(240, [&] { return Log().find("Using Game") != std::string::npos; })) << Report();
    Place editor, palette, game;
    ASSERT_TRUE(WaitForWindow("Editor.kxScript", editor, 60)) << Report();
    ASSERT_TRUE(Find("^Mission editor$", palette)) << Report();
    ASSERT_TRUE(Find("^kxEngine Application$", game)) << Report();
    // The palette's buttons in its template's dialog units (158 x 433).
    const auto tool = [&](int x, int y) { return DialogPoint(palette, 158, 433, x, y, 18, 14); };

    // Ctrl+N: a new mission below the demo one, its mission node in the lower part of the frame.
    constexpr std::uint32_t MISSION_BODY = 0xFF800000u;
    const int lower = editor.y + 330;
    Click({editor.x + editor.width / 2, editor.y + editor.height - 20});
    Tool({"key", "ctrl+n"});
    Box mission;
    ASSERT_TRUE(WaitUntil(20, [&] {
        mission = ColourBox(Screen(), editor, lower, MISSION_BODY);
        return mission.right > mission.left;
    })) << Report();

    // A Global lighting node below the mission node, then its window by a double click on it.
    const std::pair<int, int> placed{mission.left + 10, mission.bottom + 60};
    Click(tool(90, 146));
    Click(placed);
    Click(tool(6, 58));
    const int nodeX = placed.first + 60, nodeY = placed.second + 30;
    ASSERT_TRUE(WaitUntil(10, [&] {
        const std::uint32_t c = Screen().At(nodeX, nodeY);
        return c == 0xFF009BFFu || c == 0xFF9B9BFFu;
    })) << Report();
    Tool({"mousemove", std::to_string(nodeX), std::to_string(nodeY)});
    Tool({"click", "--repeat", "2", "--delay", "100", "1"});
    Place window;
    ASSERT_TRUE(WaitForWindow("^Global lighting$", window)) << Report();

    // Its template is 190 x 300; "Rebuild shadow" makes the shadow map, the game shows it.
    constexpr std::uint32_t WHITE = 0xFFFFFFFFu;
    const Box square{0, 0, 127, 127};
    const Box right{128, 0, 159, 127};
    const Box below{0, 128, 127, 159};
    ASSERT_TRUE(GameFrames(game)) << Report();
    screen_grab::Picture shot = Screen();
    EXPECT_LT(Share(shot, game, square, WHITE), 0.5);
    Click(DialogPoint(window, 190, 300, 7, 197, 60, 14));
    // The game in front again until its frame shows the square (a loaded machine draws slowly).
    const auto shows = [&](bool wanted) {
        return WaitUntil(120, [&] {
            Tool({"mousemove", std::to_string(game.x + game.width / 2),
                  std::to_string(game.y + game.height / 2)});
            Tool({"windowfocus", game.id});
            shot = Screen();
            return (Share(shot, game, square, WHITE) > 0.95) == wanted;
        });
    };
    const bool shown = shows(true);
    Keep(shot, "preview-open");
    ASSERT_TRUE(shown) << Report();
    EXPECT_LT(Share(shot, game, right, WHITE), 0.5);
    EXPECT_LT(Share(shot, game, below, WHITE), 0.5);

    // "Close": the window goes and so does the square.
    Click(DialogPoint(window, 190, 300, 7, 215, 60, 14));
    Place gone;
    ASSERT_TRUE(WaitUntil(10, [&] { return !Find("^Global lighting$", gone); })) << Report();
    const bool hidden = shows(false);
    Keep(shot, "preview-closed");
    EXPECT_TRUE(hidden) << Report();
    EXPECT_LT(Share(shot, game, square, WHITE), 0.5);

    // EXIT asks about the new mission; "No" drops it and the program ends.
    Tool({"key", "--window", game.id, "F11"});
    Place question;
    ASSERT_TRUE(WaitForWindow("^RelationalEditor$", question)) << Report();
    Tool({"mousemove", std::to_string(question.x + question.width / 2),
          std::to_string(question.y + question.height / 2)});
    Tool({"windowfocus", question.id});
    Tool({"key", "--window", question.id, "alt+n"});
    ASSERT_TRUE(program.WaitForExit(60)) << Report();
    EXPECT_TRUE(WIFEXITED(program.exitStatus) && WEXITSTATUS(program.exitStatus) == 0) << Report();
}

} // namespace
