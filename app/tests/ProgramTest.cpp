// Runs the built program in a temporary folder.

#include "core/tests/TempFolder.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

enum class Input {
    OPEN_PIPE,   // a pipe that stays open until the program ends
    CLOSED_PIPE, // a pipe closed after the text
    DEV_NULL,
    CLOSED,
};

struct ProgramRun {
    int exitCode = -1000;
    bool exited = false;
    std::string output;
    double seconds = 0.0;
};

// Runs the program in `folder` with `arguments`, feeding `text` to its standard input. After
// `killAfterSeconds` (when above 0) the program is killed; the run then counts as not exited. With
// `killAfterOutput`, those seconds count from when the output first holds that text (a loaded machine
// can take long to start the program).
ProgramRun RunProgram(const std::string& folder, const std::vector<std::string>& arguments, Input input,
                      const std::string& text = {}, double killAfterSeconds = 0.0,
                      const std::string& killAfterOutput = {}) {
    std::vector<std::string> argStrings = {KX_PROGRAM_PATH};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Not a service run, whatever started the tests.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "INVOCATION_ID=", 14) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) {
            envp.push_back(*e);
        }
    }
    envp.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(outPipe[1], 1);
        ::dup2(outPipe[1], 2);
        if (input == Input::CLOSED) {
            ::close(0);
        } else {
            ::dup2(input == Input::DEV_NULL ? devNull : inPipe[0], 0);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(devNull);
    if (!text.empty()) {
        EXPECT_EQ(::write(inPipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    if (input != Input::OPEN_PIPE) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
    }

    ProgramRun run;
    // Reading ends when the program closes its output; a program that hangs is killed, so the test
    // fails instead of hanging.
    const double limit = killAfterSeconds > 0.0 ? killAfterSeconds : 120.0;
    char buffer[4096];
    bool killed = false;
    bool counting = killAfterOutput.empty();
    auto countFrom = start;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!counting && run.output.find(killAfterOutput) != std::string::npos) {
            counting = true;
            countFrom = now;
        }
        const double sinceStart = std::chrono::duration<double>(now - start).count();
        const double elapsed = std::chrono::duration<double>(now - countFrom).count();
        if (((counting && elapsed >= limit) || sinceStart >= 120.0) && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        pollfd p{outPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = ::read(outPipe[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (inPipe[1] >= 0) {
        ::close(inPipe[1]);
    }
    ::close(outPipe[0]);
    run.exited = !killed && WIFEXITED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The glyph cache files of a data folder, sorted.
std::vector<std::string> CacheFiles(const TempFolder& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path + "/Fonts/Cache", error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of the build's data folder without what runs there left behind (the log, screenshots).
void CopyDemoData(const TempFolder& folder) {
    std::filesystem::copy(KX_DATA_DIR, folder.path, std::filesystem::copy_options::recursive);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path, error)) {
        const std::string name = entry.path().filename().string();
        if (name == "Log.rtf" || (name.rfind("Shot", 0) == 0 && entry.path().extension() == ".TGA")) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

// The demo start script's last lines: the backdrop game, and the hold until it shows.
const char* BACKDROP_START = "CREATESPGAME Demo\\Menu\r\nBLOCK\r\n";

// The screenshot's pixel as red, green, blue, counted from the top.
std::array<int, 3> PixelOf(const std::string& shot, int x, int yFromTop) {
    const std::size_t at = 18 + (static_cast<std::size_t>(599 - yFromTop) * 800 + x) * 3;
    return {static_cast<unsigned char>(shot[at + 2]), static_cast<unsigned char>(shot[at + 1]),
            static_cast<unsigned char>(shot[at])};
}

// The pixels of the rows from `top` to `bottom` that are neither the engine's white nor the game's
// clear colour.
int DrawnPixels(const std::string& shot, int top, int bottom) {
    int drawn = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < 800; ++x) {
            const std::array<int, 3> c = PixelOf(shot, x, y);
            const bool white = c[0] == 255 && c[1] == 255 && c[2] == 255;
            const bool clear =
                std::abs(c[0] - 140) <= 2 && std::abs(c[1] - 178) <= 2 && std::abs(c[2] - 229) <= 2;
            drawn += white || clear ? 0 : 1;
        }
    }
    return drawn;
}

bool Has(const ProgramRun& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

// With no module running, the console logs "kxEngine: No MLP loaded!" every frame: console-mode scripts
// idle between frames so that the output stays small.
const char* CONSOLE_SCRIPT =
    "INITENGINE 0\r\nSLEEPTIME 0.01\r\nVAR KxDemo two words\r\nBLOCK\r\nWAIT 0.5\r\nVER\r\nEXIT\r\n";

TEST(Program, ConsoleModeRunsTheStartScriptToExit) {
    for (Input input : {Input::OPEN_PIPE, Input::DEV_NULL, Input::CLOSED}) {
        TempFolder folder;
        folder.Write("Autoexec.cfg", CONSOLE_SCRIPT);
        ProgramRun run = RunProgram(folder.path, {}, input);
        SCOPED_TRACE(run.output);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_GE(run.seconds, 0.5);
        EXPECT_TRUE(Has(run, "kxEngine [Build 4.8.500]\n"));
        EXPECT_TRUE(Has(run, "Cleaning up..\n"));
        EXPECT_TRUE(Has(run, "Shutting down...\n"));
        EXPECT_LT(run.output.find("kxEngine [Build"), run.output.find("Cleaning up.."));
    }
}

TEST(Program, CommandLineNamesTheScriptAndSetsVariables) {
    TempFolder folder;
    folder.Write("Other.cfg", "INITENGINE 0\r\nSLEEPTIME 0.01\r\nBLOCK\r\nVER\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {"Service=KxNotAService", "Other.cfg"}, Input::DEV_NULL);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Has(run, "kxEngine [Build 4.8.500]"));
}

TEST(Program, TypedLinesRunAsCommands) {
    TempFolder folder;
    folder.Write("Autoexec.cfg", "INITENGINE 0\r\nSLEEPTIME 0.01\r\nBLOCK\r\nVER\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::OPEN_PIPE, "NoSuchCommand\nexit\n");
    SCOPED_TRACE(run.output);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Has(run, "Command not recognized\n"));
    EXPECT_TRUE(Has(run, "Cleaning up..\n"));
}

// Typed lines end at LF, CR LF or CR, as any terminal or pipe sends them.
TEST(Program, TypedLinesEndAtAnyLineEnd) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(end[0] == '\n' ? "LF" : end[1] == '\n' ? "CR LF" : "CR");
        TempFolder folder;
        folder.Write("Autoexec.cfg", "INITENGINE 0\r\nSLEEPTIME 0.01\r\nBLOCK\r\nVER\r\n");
        const std::string typed = std::string("NoSuchCommand") + end + "exit" + end;
        ProgramRun run = RunProgram(folder.path, {}, Input::OPEN_PIPE, typed, 30.0, "kxEngine [Build");
        SCOPED_TRACE(run.output);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(Has(run, "Command not recognized\n"));
        EXPECT_TRUE(Has(run, "Cleaning up..\n"));
    }
}

// The data folder's console script, saved with LF line ends, run as the README gives it: the console
// mode starts and EXIT typed on standard input ends it.
TEST(Program, DemoConsoleScriptRunsTheConsoleMode) {
    TempFolder folder;
    CopyDemoData(folder);
    ASSERT_EQ(folder.Read("Console.cfg").find('\r'), std::string::npos) << "Console.cfg has LF line ends";
    ProgramRun run =
        RunProgram(folder.path, {"Console.cfg"}, Input::OPEN_PIPE, "VER\nEXIT\n", 30.0, "kxEngine [Build");
    SCOPED_TRACE(run.output);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Has(run, "kxEngine [Build 4.8.500]\n"));
    EXPECT_TRUE(Has(run, "Cleaning up..\n"));
    EXPECT_FALSE(Has(run, "Command not recognized"));
    EXPECT_FALSE(folder.Exists("Log.rtf")) << "the full mode's log";
}

// The data folder's script demo in console mode: the sources compile, the Maths results are logged and
// EXIT ends the program.
TEST(Program, ScriptConsoleScriptRunsTheMathsScripts) {
    TempFolder folder;
    CopyDemoData(folder);
    ProgramRun run = RunProgram(folder.path, {"Script.cfg"}, Input::DEV_NULL, {}, 60.0, "kxEngine [Build");
    SCOPED_TRACE(run.output);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Has(run, "Grammar loaded succesfully\n"));
    EXPECT_TRUE(Has(run, "Compiling class Maths\n"));
    EXPECT_TRUE(Has(run, "Script class Maths: Fib/1, Gcd/2, CountPrimes/1\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Maths.Fib: 6765\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Maths.CountPrimes: 168\n"));
    EXPECT_LT(run.output.find("SCRIPTRUN Maths.CountPrimes"), run.output.find("Cleaning up.."));
}

// Scripts that never end: a loop without end and a recursion without end each log their script error,
// the next command still runs, and EXIT is reached in time. A sleeping script in console mode waits.
TEST(Program, RunawayScriptsLogTheirErrorsAndTheProgramStillExits) {
    TempFolder folder;
    CopyDemoData(folder);
    folder.Write("Scripting/Loop.kx", "class Loop {\n"
                                      "    int Spin() { int i = 0; while (1 == 1) { i++; } return i; }\n"
                                      "    int Deep(int n) { return Deep(n + 1); }\n"
                                      "}\n");
    folder.Write("Runaway.cfg",
                 "INITENGINE 0\r\nSLEEPTIME 0.01\r\nBLOCK\r\nSCRIPTRUN Loop Spin\r\n"
                 "SCRIPTRUN Loop Deep 1\r\nSCRIPTRUN Demo Main\r\nSCRIPTRUN Maths Gcd 1071 462\r\n"
                 "SCRIPTRUN Loop Deep\r\nSCRIPTRUN Nobody Main\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {"Runaway.cfg"}, Input::DEV_NULL, {}, 60.0, "kxEngine [Build");
    SCOPED_TRACE(run.output);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Has(run, "Script error: more steps than ScriptStepLimit in Loop::Spin\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Loop.Spin: failed\n"));
    EXPECT_TRUE(Has(run, "Script error: calls nested deeper than 10000 in Loop::Deep\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Loop.Deep: failed\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Demo.Main: sleeping; no module runs, so it waits until one does\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Maths.Gcd: 21\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN Loop.Deep: takes 1 arguments, 0 given\n"));
    EXPECT_TRUE(Has(run, "SCRIPTRUN: no script class Nobody\n"));
    EXPECT_TRUE(Has(run, "Cleaning up..\n"));
}

TEST(Program, EndOfInputDoesNotEndTheProgram) {
    TempFolder folder;
    folder.Write("Autoexec.cfg", "INITENGINE 0\r\nSLEEPTIME 0.01\r\nBLOCK\r\nVER\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::CLOSED_PIPE, "", 1.0, "kxEngine [Build");
    EXPECT_FALSE(run.exited) << run.output;
    EXPECT_TRUE(Has(run, "kxEngine [Build 4.8.500]"));
    EXPECT_FALSE(Has(run, "Cleaning up.."));
}

TEST(Program, FullModeHeadlessRunsToExit) {
    TempFolder folder;
    folder.Write("Autoexec.cfg", "BLOCK\r\nVER\r\nPUSHMLP kxMovie intro\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::DEV_NULL);
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(Program, FullModeScreenshotHoldsTheClearedFrame) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TempFolder folder;
    folder.Write("Autoexec.cfg", "BLOCK\r\nWAIT 0.5\r\nSCREENSHOT\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::DEV_NULL);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The default video mode's size in 24-bit rows; with no module running, every frame is cleared white.
    const std::string shot = folder.Read("Shot0001.TGA");
    ASSERT_EQ(shot.size(), 18u + 800u * 600u * 3u);
    auto u16 = [&shot](std::size_t at) {
        return static_cast<unsigned char>(shot[at]) | (static_cast<unsigned char>(shot[at + 1]) << 8);
    };
    EXPECT_EQ(u16(12), 800);
    EXPECT_EQ(u16(14), 600);
    EXPECT_EQ(shot[16], 24);
    EXPECT_EQ(shot[17], 0) << "the origin at the lower left, which PixelOf reads from";
    EXPECT_EQ(shot.find_first_not_of('\xFF', 18), std::string::npos);
}

// The demo content's start script, ended after its last line: the sprite renderer starts on the demo
// shader definitions, the fonts on their glyph caches, the English texts load.
TEST(Program, DemoContentStartsTheSpriteRenderer) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TempFolder folder;
    CopyDemoData(folder);
    const std::vector<std::string> cacheFiles = CacheFiles(folder);
    EXPECT_FALSE(cacheFiles.empty());
    // The shipped script logs at level 1; the resources' debug lines show at level 3.
    std::string script = folder.Read("Autoexec.cfg");
    const std::size_t level = script.find("WARNINGLEVEL 1\r\n");
    ASSERT_NE(level, std::string::npos) << script;
    script.replace(level, std::strlen("WARNINGLEVEL 1"), "WARNINGLEVEL 3");
    folder.Write("Autoexec.cfg", script + "\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::DEV_NULL);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string log = folder.Read("Log.rtf");
    for (const char* line :
         {"kxLine.KXS created", "kxSprite_Solid.KXS created", "kxSprite_Alpha.KXS created",
          "kxSprite_Add.KXS created", "SpriteRenderer_White created", "kxUnitModel.KXS created"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("not found"), std::string::npos) << log;
    // Without a master server the session's update check logs its failed web request; nothing else fails.
    std::string others;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        if (line.find("Web request http://") == std::string::npos) {
            others += line + "\n";
        }
        start = end + 1;
    }
    EXPECT_EQ(others.find("failed"), std::string::npos) << log;
    // The fonts, their caches and the language are all there: nothing is rasterised, no text missing.
    for (const char* line :
         {"not built", "rasterised anew", "Undefined key", "Font reading error", "NOT a KXL"}) {
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(CacheFiles(folder), cacheFiles);
}

// FPS 1 draws the frame rate in the default font at the top right of the white frame (the main menu
// switched off, no game started).
TEST(Program, DemoContentShowsTheFrameRateInTheDefaultFont) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TempFolder folder;
    CopyDemoData(folder);
    std::string script = folder.Read("Autoexec.cfg");
    const std::size_t game = script.find(BACKDROP_START);
    ASSERT_NE(game, std::string::npos) << script;
    script.erase(game, std::strlen(BACKDROP_START));
    folder.Write("Autoexec.cfg", script + "\r\nMENUENABLED 0\r\nFPS 1\r\nWAIT 1.5\r\nSCREENSHOT\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::DEV_NULL);
    ASSERT_TRUE(run.exited) << run.output;
    const std::string shot = folder.Read("Shot0001.TGA");
    ASSERT_EQ(shot.size(), 18u + 800u * 600u * 3u);
    auto dark = [&](int x, int y) {
        const std::size_t at = 18 + (static_cast<std::size_t>(599 - y) * 800 + x) * 3;
        return static_cast<unsigned char>(shot[at]) < 0x80;
    };
    int text = 0;
    int elsewhere = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const bool line = x >= 600 && y >= 10 && y < 50;
            (line ? text : elsewhere) += dark(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(text, 40);
    EXPECT_EQ(elsewhere, 0);
}

// The demo start script: once the intro film has played, the backdrop game loads behind the loading
// screen and shows the town under the main menu.
TEST(Program, DemoContentShowsTheMainMenuOverTheBackdropGame) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TempFolder folder;
    CopyDemoData(folder);
    // The commands after the script's last BLOCK run once the game shows.
    folder.Write("Autoexec.cfg", folder.Read("Autoexec.cfg") + "\r\nWAIT 2\r\nSCREENSHOT\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::DEV_NULL);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string log = folder.Read("Log.rtf");
    EXPECT_EQ(log.find("is not a valid world"), std::string::npos) << log;
    // The shipped level leaves out the debug lines a frame (the module in use, the cars' sounds).
    EXPECT_EQ(log.find("kxEngine: Using "), std::string::npos);
    const std::string shot = folder.Read("Shot0001.TGA");
    ASSERT_EQ(shot.size(), 18u + 800u * 600u * 3u);
    // The menu's gold frame at the top edge of its root panel.
    const std::array<int, 3> frame = PixelOf(shot, 400, 61);
    EXPECT_TRUE(frame[0] > 0xC0 && frame[1] > 0x90 && frame[2] < 0x70)
        << frame[0] << " " << frame[1] << " " << frame[2];
    // Upright, as the header's lower-left origin reads it: the dialog's blue Quit button low in the
    // panel, the panel's dark blue inside where a picture upside down would put it.
    const std::array<int, 3> button = PixelOf(shot, 470, 430);
    EXPECT_TRUE(button[2] > 0xA0 && button[0] < 0x40) << button[0] << " " << button[1] << " " << button[2];
    const std::array<int, 3> inside = PixelOf(shot, 530, 170);
    EXPECT_TRUE(inside[0] < 0x60 && inside[2] > inside[0])
        << inside[0] << " " << inside[1] << " " << inside[2];
    // Below the panel the town is drawn: neither white nor the clear colour.
    EXPECT_GT(DrawnPixels(shot, 545, 600), 800 * 55 / 2);
}

// World.cfg starts the backdrop game without a menu: the town fills the frame.
TEST(Program, WorldScriptStartsTheBackdropGame) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    TempFolder folder;
    CopyDemoData(folder);
    // The first frame and the load compile the frame renderer's and the lights' shaders, which takes long
    // in a sanitised build on a busy machine.
    folder.Write("World.cfg", folder.Read("World.cfg") + "\r\nBLOCK\r\nWAIT 2\r\nSCREENSHOT\r\nEXIT\r\n");
    ProgramRun run = RunProgram(folder.path, {"World.cfg"}, Input::DEV_NULL);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string log = folder.Read("Log.rtf");
    EXPECT_EQ(log.find("is not a valid world"), std::string::npos) << log;
    const std::string shot = folder.Read("Shot0001.TGA");
    ASSERT_EQ(shot.size(), 18u + 800u * 600u * 3u);
    EXPECT_GT(DrawnPixels(shot, 300, 600), 800 * 300 / 2);
}

TEST(Program, MissingStartScriptRunsNothingAndKeepsRunning) {
    TempFolder folder;
    ProgramRun run = RunProgram(folder.path, {}, Input::DEV_NULL, "", 1.5);
    EXPECT_FALSE(run.exited) << run.output;
}

TEST(Program, BinaryStartScriptDoesNotCrash) {
    TempFolder folder;
    std::mt19937 random(4711);
    std::string bytes = "INITENGINE 0\r\nSLEEPTIME 0.01\r\n";
    for (int i = 0; i < 16384; ++i) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    folder.Write("Autoexec.cfg", bytes + "\r\n");
    ProgramRun run = RunProgram(folder.path, {}, Input::OPEN_PIPE, "EXIT\n");
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The post-exit command: the command text is the program, nothing in it splits into arguments.
TEST(PostExitCommand, StartsTheProgramWithoutWaiting) {
    TempFolder folder;
    folder.Write("a dir/post run.sh", "#!/bin/sh\nsleep 0.2\necho done > \"$(dirname \"$0\")/started\"\n");
    std::filesystem::permissions(folder.path + "/a dir/post run.sh", std::filesystem::perms::owner_all);
    std::u16string command = WidenString((folder.path + "/a dir/post run.sh").c_str());
    win32::PROCESS_INFORMATION information{};
    ASSERT_TRUE(win32::CreateProcessW(command.c_str(), command.c_str(), nullptr, nullptr, win32::FALSE, 0,
                                      nullptr, nullptr, nullptr, &information));
    EXPECT_FALSE(folder.Exists("a dir/started"));
    pid_t child = static_cast<pid_t>(information.dwProcessId);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(folder.Read("a dir/started"), "done\n");

    std::u16string missing = WidenString((folder.path + "/missing program").c_str());
    EXPECT_FALSE(win32::CreateProcessW(missing.c_str(), missing.c_str(), nullptr, nullptr, win32::FALSE, 0,
                                       nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_FILE_NOT_FOUND);
}

} // namespace
