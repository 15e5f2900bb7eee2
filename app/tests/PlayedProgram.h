#pragma once
// The built program on a copy of its demo data in a virtual X server (Xvfb) of its own, played from
// outside with xdotool as a person plays it: the mouse moved and clicked, keys held, and the program's
// own screenshots (F12 bound to SCREENSHOT) read to see each step arrive. Full screen the mouse moves
// the cursor by relative motion; windowed, the pointer's place in the window is stretched onto the
// menus' 800 x 600. A test may play several programs at once.

#include "app/tests/ProgramProcess.h"
#include "core/tests/TempFolder.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace played_program {

using namespace program_process;

// The menus' virtual screen, stretched over the back buffer.
constexpr int VIRTUAL_WIDTH = 800;
constexpr int VIRTUAL_HEIGHT = 600;
// The X screen: larger than the program's default 1024 x 768 window, so that the window sits inside it.
constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 960;
// A picture of the program's SCREENSHOT: an uncompressed 24-bit TGA, its rows in the order its header's
// origin gives.
struct Shot {
    std::string name;
    int width = 0;
    int height = 0;
    bool topDown = false;
    std::string bytes;

    // Red, green and blue of the pixel at x, y counted from the top left.
    std::array<int, 3> At(int x, int y) const {
        const int row = topDown ? y : height - 1 - y;
        const std::size_t at = 18 + (static_cast<std::size_t>(row) * width + x) * 3;
        return {static_cast<unsigned char>(bytes[at + 2]), static_cast<unsigned char>(bytes[at + 1]),
                static_cast<unsigned char>(bytes[at])};
    }
    // The pixel at the menus' virtual x, y.
    std::array<int, 3> AtVirtual(int x, int y) const {
        return At(x * width / VIRTUAL_WIDTH, y * height / VIRTUAL_HEIGHT);
    }
};

// The shot file when it is whole; false while it is missing or still being written.
inline bool ReadShot(const std::string& path, Shot& shot) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[18] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[2] != 2 || header[16] != 24) {
        return false;
    }
    shot.width = header[12] | header[13] << 8;
    shot.height = header[14] | header[15] << 8;
    const std::size_t size = 18u + static_cast<std::size_t>(shot.width) * shot.height * 3u;
    std::error_code error;
    if (shot.width == 0 || shot.height == 0 || std::filesystem::file_size(path, error) != size) {
        return false;
    }
    shot.topDown = (header[17] & 0x20) != 0;
    shot.bytes.resize(size);
    in.seekg(0);
    return static_cast<bool>(in.read(shot.bytes.data(), static_cast<std::streamsize>(size)));
}

inline bool IsGold(const std::array<int, 3>& c) {
    return c[0] > 0xC0 && c[1] > 0x90 && c[2] < 0x70;
}
inline bool IsWhite(const std::array<int, 3>& c) {
    return c[0] > 0xE0 && c[1] > 0xE0 && c[2] > 0xE0;
}
inline bool IsBlack(const std::array<int, 3>& c) {
    return c[0] < 0x30 && c[1] < 0x30 && c[2] < 0x30;
}
inline std::string Text(const std::array<int, 3>& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The menu cursor, a white arrow with a black outline, drawn with its tip at the virtual x, y: across
// its tenth row the outline, the white inside and the outline again, and nothing right of it.
inline bool CursorAt(const Shot& shot, int x, int y) {
    return IsBlack(shot.AtVirtual(x, y + 10)) && IsWhite(shot.AtVirtual(x + 3, y + 10)) &&
           IsBlack(shot.AtVirtual(x + 6, y + 10)) && !IsWhite(shot.AtVirtual(x + 9, y + 10));
}

// A panel's frame (Frame.kxMenu over Border.KXT): its gold edge along the top, left and right.
inline bool FrameAt(const Shot& shot, int left, int top, int width, int height) {
    return IsGold(shot.AtVirtual(left + width / 2, top + 1)) &&
           IsGold(shot.AtVirtual(left + 1, top + height / 2)) &&
           IsGold(shot.AtVirtual(left + width - 2, top + height / 2));
}

// The race HUD's two dials (RacingHUD.kxMenu): the light rim of HudDial.KXT on their left, right and
// lower edges, where neither needle nor text reaches.
inline bool GaugesDrawn(const Shot& shot) {
    struct Dial {
        int left, top, size;
    };
    for (const Dial& d : {Dial{420, 440, 144}, Dial{580, 388, 200}}) {
        const int cx = d.left + d.size / 2;
        const int cy = d.top + d.size / 2;
        const int r = d.size / 2 - 2;
        for (const auto& [x, y] : {std::pair{cx - r, cy}, std::pair{cx + r, cy}, std::pair{cx, cy + r}}) {
            const std::array<int, 3> c = shot.AtVirtual(x, y);
            if (!(c[0] > 0xB0 && c[1] > 0xB8 && c[2] > 0xC0)) {
                return false;
            }
        }
    }
    return true;
}

// A menu file's item position: the Pos of the element whose tag holds `marker`, with the Pos of every
// element around it added. False when no tag holds it.
inline bool MenuItemPosition(const std::string& menu, const std::string& marker, int& x, int& y) {
    struct Open {
        std::string name;
        int x = 0;
        int y = 0;
    };
    std::vector<Open> open;
    auto attribute = [](const std::string& tag, const std::string& name) {
        const std::size_t at = tag.find(" " + name + "=\"");
        return at == std::string::npos ? 0 : std::atoi(tag.c_str() + at + name.size() + 3);
    };
    std::size_t at = 0;
    while ((at = menu.find('<', at)) != std::string::npos) {
        if (menu.compare(at, 4, "<!--") == 0) {
            at = menu.find("-->", at);
            continue;
        }
        const std::size_t end = menu.find('>', at);
        if (end == std::string::npos) {
            return false;
        }
        const std::string tag = menu.substr(at, end + 1 - at);
        at = end;
        if (tag[1] == '?') {
            continue;
        }
        if (tag[1] == '/') {
            if (!open.empty()) {
                open.pop_back();
            }
            continue;
        }
        const std::string name = tag.substr(1, tag.find_first_of(" />", 1) - 1);
        if (name == "Pos" && !open.empty()) {
            open.back().x = attribute(tag, "x");
            open.back().y = attribute(tag, "y");
        }
        if (tag.find(marker) != std::string::npos) {
            x = 0;
            y = 0;
            for (const Open& o : open) {
                x += o.x;
                y += o.y;
            }
            return true;
        }
        if (tag[tag.size() - 2] != '/') {
            open.push_back({name});
        }
    }
    return false;
}

// The last lines of Log.rtf as plain text.
inline std::string LastLogLines(const std::string& rtf, std::size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(rtf);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\\cf", 0) != 0) {
            continue;
        }
        line.erase(0, line.find(' ') + 1);
        if (line.size() >= 5 && line.compare(line.size() - 5, 5, "\\par\r") == 0) {
            line.erase(line.size() - 5);
        } else if (line.size() >= 4 && line.compare(line.size() - 4, 4, "\\par") == 0) {
            line.erase(line.size() - 4);
        }
        lines.push_back(line);
    }
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        text += "  " + lines[i] + "\n";
    }
    return text;
}

// The dialog's Quit button in Main.kxMenu, blue as the page's buttons, beside its caption: it shows once
// the load screen is gone.
inline bool DialogButtonAt(const Shot& shot) {
    const std::array<int, 3> c = shot.AtVirtual(470, 430);
    return c[2] > 0xA0 && c[0] < 0x40;
}
inline bool MainMenuShown(const Shot& shot) {
    // Main.kxMenu's root panel with its dialog; the high-score page's frame is further out.
    return FrameAt(shot, 100, 60, 600, 480) && DialogButtonAt(shot) && !IsGold(shot.AtVirtual(400, 41));
}
// A text item under the cursor is drawn in the menu's selected colour: its label around the virtual
// x, y holds orange text pixels instead of white ones.
inline bool Hovered(const Shot& shot, int x, int y) {
    int orange = 0;
    for (int v = y - 7; v <= y + 7; ++v) {
        for (int u = x - 30; u <= x + 30; ++u) {
            const std::array<int, 3> c = shot.AtVirtual(u, v);
            orange += c[0] > 0xB0 && c[0] - c[2] > 0x40 ? 1 : 0;
        }
    }
    return orange >= 20;
}

struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class Mode {
    FULL_SCREEN,
    WINDOWED,
};

class PlayedProgram {
public:
    // Copies the data folder, adds the tester's keys to the start script and starts the program with
    // the arguments on its own X server; skips the test without Xvfb.
    void Launch(Mode launchMode, const std::vector<std::string>& arguments = {}) {
        mode = launchMode;
        start = Clock::now();
        if (xserver.display.empty()) {
            GTEST_SKIP() << "Xvfb could not be started (tools/install-deps installs it)";
        }
        ASSERT_TRUE(xserver.accepting) << xserver.Output();
        std::filesystem::copy(KX_DATA_DIR, folder.path, std::filesystem::copy_options::recursive);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path, error)) {
            const std::string name = entry.path().filename().string();
            if (name == "Log.rtf" || name == "Config.cfg" || entry.path().extension() == ".TGA") {
                std::filesystem::remove(entry.path(), error);
            }
        }
        // The keys a tester takes pictures and ends the program with; windowed, the start script's mode.
        std::string head = "BIND KXK_F12 DOWN SCREENSHOT\r\nBIND KXK_F11 DOWN EXIT\r\n";
        if (mode == Mode::WINDOWED) {
            head += "WINDOWED 1\r\n";
        }
        // The steps are read off the debug lines (the module a frame runs, the resources made), which
        // the shipped script's level 1 leaves out.
        std::string script = folder.Read("Autoexec.cfg");
        const std::size_t level = script.find("WARNINGLEVEL 1\r\n");
        ASSERT_NE(level, std::string::npos) << script;
        script.replace(level, std::strlen("WARNINGLEVEL 1"), "WARNINGLEVEL 3");
        folder.Write("Autoexec.cfg", head + script);
        // The X11 video driver's session bus library keeps a buffer to the end.
        folder.Write("Leaks.supp", "leak:libdbus-1.so\n");
        const std::string leaks = "suppressions=" + folder.path + "/Leaks.supp";
        toolEnvironment = Environment({{"DISPLAY", xserver.display.c_str()}});
        std::vector<std::string> line = {KX_PROGRAM_PATH};
        line.insert(line.end(), arguments.begin(), arguments.end());
        ASSERT_TRUE(program.Start(line,
                                  Environment({{"DISPLAY", xserver.display.c_str()},
                                               {"SDL_VIDEODRIVER", "x11"},
                                               {"LSAN_OPTIONS", leaks.c_str()},
                                               {"INVOCATION_ID", nullptr},
                                               {"NOTIFY_SOCKET", nullptr}}),
                                  folder.path, folder.path + "/Program.out"));
    }

    // Leaves the run's log and pictures in the build's test-output folder under the name.
    void KeepRun(const std::string& name) {
        if (folder.path.empty()) {
            return;
        }
        const std::filesystem::path kept = std::filesystem::path(KX_TEST_OUTPUT_DIR) / name;
        std::error_code error;
        std::filesystem::remove_all(kept, error);
        std::filesystem::create_directories(kept, error);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path, error)) {
            const std::string name = entry.path().filename().string();
            if (name == "Log.rtf" || name == "Program.out" || entry.path().extension() == ".TGA") {
                std::filesystem::copy(entry.path(), kept / name, error);
            }
        }
        std::cerr << "the run's log and pictures: " << kept.string() << "\n";
    }

    // What went on: the step, the time, the program's state and the log's last lines.
    std::string Report(const std::string& step) {
        std::string text = "step: " + step + " (after " + std::to_string(SecondsSince(start)) + " s";
        if (!program.Running()) {
            text += ", the program ended with status " + std::to_string(program.exitStatus);
        }
        text += ")\nlast log lines:\n" + LastLogLines(folder.Read("Log.rtf"), 25);
        // The sound library's complaints about the missing sound card left out.
        std::string output;
        std::istringstream lines(folder.Read("Program.out"));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ALSA lib ", 0) != 0) {
                output += line + "\n";
            }
        }
        text += "last output:\n" + output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
        return text + "\n" + xserver.Output();
    }

    // The windows xdotool finds on the display: the program's, the shown ones, and each one's name and
    // geometry.
    std::string WindowsOnTheDisplay() {
        bool ok = false;
        const auto lines = [](const std::string& ids) {
            std::string joined;
            for (char c : ids) {
                joined += c == '\n' ? ' ' : c;
            }
            return joined;
        };
        std::string text =
            "the display's size: " + lines(Tool({"getdisplaygeometry"}, &ok)) +
            "\nwindows of the program's process: " +
            lines(Tool({"search", "--pid", std::to_string(program.pid)}, &ok)) +
            "\nshown windows: " + lines(Tool({"search", "--onlyvisible", "--class", ""}, &ok)) +
            "\nevery window:\n";
        const std::string all = Tool({"search", "--class", ""}, &ok);
        std::size_t at = 0;
        for (int listed = 0; at < all.size() && listed < 20; ++listed) {
            const std::size_t end = std::min(all.find('\n', at), all.size());
            const std::string id = all.substr(at, end - at);
            at = end + 1;
            text += id + " \"" + lines(Tool({"getwindowname", id}, &ok)) + "\" " +
                    lines(Tool({"getwindowgeometry", id}, &ok)) + "\n";
        }
        return text;
    }

    // Runs xdotool with the arguments; its standard output, or empty with `ok` false when it fails.
    std::string Tool(const std::vector<std::string>& arguments, bool* ok = nullptr) {
        std::vector<std::string> line = {"xdotool"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const std::string output = folder.path + "/xdotool.out";
        Child tool;
        bool done = tool.Start(line, toolEnvironment, {}, output) && tool.WaitForExit(10.0);
        done = done && WIFEXITED(tool.exitStatus) && WEXITSTATUS(tool.exitStatus) == 0;
        if (ok != nullptr) {
            *ok = done;
        } else {
            std::string text;
            for (const std::string& a : line) {
                text += a + " ";
            }
            EXPECT_TRUE(done) << text << "failed";
        }
        return done ? ReadWholeFile(output) : std::string();
    }

    // Waits until `arrived` holds, checking every short while up to `seconds`; false when it never does
    // or the program ends.
    bool WaitUntil(double seconds, const std::function<bool()>& arrived) {
        const auto from = Clock::now();
        while (SecondsSince(from) < seconds) {
            if (arrived()) {
                return true;
            }
            if (!program.Running()) {
                return false;
            }
            Pause();
        }
        return false;
    }

    // The program's shown window, told by its process id or, on a display where that property is
    // missing, by the class its file name gives it: the display is the test's own.
    bool FindWindow(WindowPlace& place) {
        bool ok = false;
        std::string ids = Tool({"search", "--onlyvisible", "--pid", std::to_string(program.pid)}, &ok);
        if (!ok || ids.empty()) {
            ids = Tool({"search", "--onlyvisible", "--class", "^karvantis$"}, &ok);
        }
        if (!ok || ids.empty()) {
            return false;
        }
        window = ids.substr(0, ids.find('\n'));
        const std::string geometry = Tool({"getwindowgeometry", "--shell", window}, &ok);
        auto value = [&geometry](const std::string& name) {
            const std::size_t at = geometry.find(name + "=");
            return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size() + 1);
        };
        place = {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
        return ok && place.width > 0 && place.height > 0;
    }

    // Presses the screenshot key and reads the picture the program writes; false when none comes
    // within a short while (a frame that is still loading takes long).
    bool TakeShot(Shot& shot) {
        char name[32];
        std::snprintf(name, sizeof name, "Shot%04d.TGA", shotNumber);
        bool ok = false;
        Tool({"key", "F12"}, &ok);
        if (!ok) {
            return false;
        }
        const std::string path = folder.path + "/" + name;
        if (!WaitUntil(5.0, [&] { return ReadShot(path, shot); })) {
            return false;
        }
        shot.name = name;
        ++shotNumber;
        return true;
    }

    // Takes screenshots, one every `interval` seconds at most (a shot's time does not count as game
    // time), until one shows what `shows` looks for; false at the deadline (after one shot at least).
    bool WaitForScreen(const std::string& step, double seconds, double interval,
                       const std::function<bool(const Shot&)>& shows, Shot& shot) {
        const auto from = Clock::now();
        do {
            const auto taken = Clock::now();
            if (TakeShot(shot) && shows(shot)) {
                std::cerr << "  " << SecondsSince(start) << " s: " << step << " (" << shot.name << ")\n";
                return true;
            }
            while (SecondsSince(taken) < interval) {
                Pause();
            }
        } while (SecondsSince(from) < seconds && program.Running());
        return false;
    }

    // The module the log's last "kxEngine: Using <module> for <time> seconds" line names.
    std::string RunningModule() {
        std::ifstream in(folder.path + "/Log.rtf", std::ios::binary | std::ios::ate);
        const std::streamoff size = in.tellg();
        if (size <= 0) {
            return {};
        }
        const std::streamoff from = size > 4096 ? size - 4096 : 0;
        std::string tail(static_cast<std::size_t>(size - from), '\0');
        in.seekg(from);
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        const std::string marker = "kxEngine: Using ";
        const std::size_t at = tail.rfind(marker);
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t begin = at + marker.size();
        const std::size_t end = tail.find(" for ", begin);
        return end == std::string::npos ? std::string() : tail.substr(begin, end - begin);
    }

    // From now on, LogShows looks at the lines the log gets.
    void MarkLog() {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder.path + "/Log.rtf", error);
        logRead = error ? 0 : static_cast<std::size_t>(size);
        logText.clear();
    }

    // Whether the log's lines since MarkLog hold `text`.
    bool LogShows(const std::string& text) {
        std::ifstream in(folder.path + "/Log.rtf", std::ios::binary | std::ios::ate);
        const std::streamoff size = in.tellg();
        if (size > static_cast<std::streamoff>(logRead)) {
            std::string added(static_cast<std::size_t>(size) - logRead, '\0');
            in.seekg(static_cast<std::streamoff>(logRead));
            in.read(added.data(), static_cast<std::streamsize>(added.size()));
            added.resize(static_cast<std::size_t>(in.gcount()));
            logRead += added.size();
            logText += added;
        }
        return logText.find(text) != std::string::npos;
    }

    // The pointer's place on the X screen for the menus' virtual x, y (windowed).
    std::pair<int, int> PointerFor(int x, int y) const {
        return {place.x + static_cast<int>(std::ceil(x * static_cast<double>(place.width) / VIRTUAL_WIDTH)),
                place.y +
                    static_cast<int>(std::ceil(y * static_cast<double>(place.height) / VIRTUAL_HEIGHT))};
    }

    // Moves the mouse in a few relative steps so that the menu cursor comes to the virtual x, y. Full
    // screen, the cursor follows relative motion one to one, held within the virtual screen; windowed it
    // is the pointer's place in the window, stretched from the window's size onto the virtual screen.
    // The first move starts from the top-left corner, which a menu shows the cursor in.
    bool MoveCursorTo(int x, int y) {
        if (!cursorKnown) {
            // Far up and left: the cursor (and the pointer) stops at the corner. A frame sums the motion it
            // gets before it holds the cursor within the screen, so the way back waits until it is there.
            Tool({"mousemove_relative", "--", "-5000", "-5000"});
            Shot shot;
            if (!WaitForScreen(
                    "the cursor in the top-left corner", 10.0, 0.0,
                    [](const Shot& s) { return CursorAt(s, 0, 0); }, shot)) {
                return false;
            }
            cursorKnown = true;
            cursor = {0, 0};
            if (mode == Mode::WINDOWED) {
                // The pointer at the screen's corner, the window's at the window's.
                Tool({"mousemove_relative", "--", std::to_string(place.x), std::to_string(place.y)});
            }
        }
        int dx = x - cursor.first;
        int dy = y - cursor.second;
        if (mode == Mode::WINDOWED) {
            dx = PointerFor(x, y).first - PointerFor(cursor.first, cursor.second).first;
            dy = PointerFor(x, y).second - PointerFor(cursor.first, cursor.second).second;
        }
        const int steps = 4;
        for (int i = 0; i < steps; ++i) {
            const int stepX = dx * (i + 1) / steps - dx * i / steps;
            const int stepY = dy * (i + 1) / steps - dy * i / steps;
            Tool({"mousemove_relative", "--", std::to_string(stepX), std::to_string(stepY)});
        }
        cursor = {x, y};
        return true;
    }

    // Where the item of the built menu file that holds `marker` sits on the virtual screen.
    static std::pair<int, int> ItemOf(const char* menuFile, const std::string& marker) {
        const std::string menu = ReadWholeFile(std::string(KX_DATA_DIR) + "/Menu/" + menuFile);
        int x = -1;
        int y = -1;
        EXPECT_TRUE(MenuItemPosition(menu, marker, x, y)) << menuFile << " has no " << marker;
        return {x, y};
    }

    Mode mode = Mode::FULL_SCREEN;
    Clock::time_point start;
    XServer xserver{SCREEN_WIDTH, SCREEN_HEIGHT};
    TempFolder folder;
    Child program;
    std::vector<std::string> toolEnvironment;
    std::string window;
    WindowPlace place;
    int shotNumber = 1;
    bool cursorKnown = false;
    std::size_t logRead = 0;
    std::string logText;
    std::pair<int, int> cursor;
};

} // namespace played_program
