// The built program with Editor.cfg in a virtual X server, played from outside with xdotool: the game
// shows the town, MISSIONEDITOR opens the editor on the demo editing mission, Ctrl+R in the editor plays
// it (the game is reset on Temp.kxScript beside it), and EXIT from the game ends the program.

#include "app/tests/EditorProgram.h"
#include "app/tests/PlayedProgram.h"
#include "app/tests/ProgramProcess.h"
#include "app/tests/ScreenGrab.h"
#include "app/tests/TwoProgramsRace.h"
#include "cars/CarsSubsystem.h"
#include "cars/commands/CreateCar.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/tests/TempFolder.h"
#include "game/GameSubsystem.h"
#include "platform/mfc/Testing.h"
#include "triggers/LogicTriggers.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/VolumeTrigger.h"
#include "triggers/tests/GameFactoryRead.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace program_process;

class EditorPlayTest : public EditorProgramTest {
protected:
    // F9 logs the camera's place (CAMLOC); the mouse leaves the free camera's view as it is.
    std::string StartLines() const override {
        return EditorProgramTest::StartLines() + "BIND KXK_F9 DOWN CAMLOC\r\nVAR MOUSELOCK 1\r\n";
    }

    // ---- Reading the editor's canvas off the screen
    // A connected patch of one colour family, as the screen shows it.
    struct Blob {
        int left = 0, top = 0, right = 0, bottom = 0;
        int pixels = 0;
        std::pair<int, int> Centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
    };
    using Colours = std::vector<std::uint32_t>;
    // The bodies of unselected and selected nodes: the mission's, the triggers' and the commands'.
    inline static const Colours MISSION_BODY = {0xFF800000u, 0xFFFF0000u};
    inline static const Colours TRIGGER_BODIES = {0xFFFF9B9Bu, 0xFFFF9B00u, 0xFF9B9BFFu, 0xFF009BFFu};
    static Place Below(Place place, int top) {
        place.height -= top - place.y;
        place.y = top;
        return place;
    }
    // The patches of at least 200 pixels of the colours within the place, top to bottom.
    static std::vector<Blob> Blobs(const mfc::scripted::Image& image, const Place& place,
                                   const Colours& colours) {
        std::vector<Blob> found;
        if (image.width == 0) {
            return found;
        }
        const int x0 = std::max(0, place.x), y0 = std::max(0, place.y);
        const int x1 = std::min(image.width, place.x + place.width);
        const int y1 = std::min(image.height, place.y + place.height);
        std::vector<std::uint8_t> seen(static_cast<std::size_t>(image.width) * image.height, 0);
        const auto in = [&](int x, int y) {
            return std::find(colours.begin(), colours.end(), image.At(x, y)) != colours.end();
        };
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (seen[static_cast<std::size_t>(y) * image.width + x] != 0 || !in(x, y)) {
                    continue;
                }
                Blob blob{x, y, x, y, 0};
                std::vector<std::pair<int, int>> stack = {{x, y}};
                seen[static_cast<std::size_t>(y) * image.width + x] = 1;
                while (!stack.empty()) {
                    const auto [px, py] = stack.back();
                    stack.pop_back();
                    ++blob.pixels;
                    blob = Blob{std::min(blob.left, px), std::min(blob.top, py), std::max(blob.right, px),
                                std::max(blob.bottom, py), blob.pixels};
                    for (const auto& [nx, ny] : {std::pair{px + 1, py}, std::pair{px - 1, py},
                                                 std::pair{px, py + 1}, std::pair{px, py - 1}}) {
                        if (nx >= x0 && nx < x1 && ny >= y0 && ny < y1 &&
                            seen[static_cast<std::size_t>(ny) * image.width + nx] == 0 && in(nx, ny)) {
                            seen[static_cast<std::size_t>(ny) * image.width + nx] = 1;
                            stack.push_back({nx, ny});
                        }
                    }
                }
                if (blob.pixels >= 200) {
                    found.push_back(blob);
                }
            }
        }
        std::sort(found.begin(), found.end(), [](const Blob& a, const Blob& b) { return a.top < b.top; });
        return found;
    }
    // Whether a line of the colour crosses the middle of the way from one node to the other: a pixel of
    // it within 8 of the midpoint of their bodies' centres, outside every node (its title above its body
    // and its border included).
    static bool LineBetween(const mfc::scripted::Image& image, const Blob& from, const Blob& to,
                            const std::vector<Blob>& nodes, std::uint32_t colour) {
        const int mx = (from.Centre().first + to.Centre().first) / 2;
        const int my = (from.Centre().second + to.Centre().second) / 2;
        const auto onNode = [&](int x, int y) {
            return std::any_of(nodes.begin(), nodes.end(), [&](const Blob& n) {
                return x >= n.left - 3 && x <= n.right + 3 && y >= n.top - 24 && y <= n.bottom + 3;
            });
        };
        for (int y = my - 8; y <= my + 8; ++y) {
            for (int x = mx - 8; x <= mx + 8; ++x) {
                if (x >= 0 && y >= 0 && x < image.width && y < image.height && image.At(x, y) == colour &&
                    !onNode(x, y)) {
                    return true;
                }
            }
        }
        return false;
    }
    // ---- Editing steps on the canvas
    // The palette's buttons, in its template's dialog units (158 x 433).
    std::pair<int, int> ToolButton(const Place& palette, int x, int y) {
        return DialogPoint(palette, 158, 433, x, y, 18, 14);
    }
    // Ctrl+N in the editor: a second document with its mission node only, below the first.
    bool NewDocument(const Place& editor, Blob& mission) {
        Click(editor.x + editor.width / 2, editor.y + editor.height - 20);
        Tool({"key", "ctrl+n"});
        return WaitUntil(20, [&] {
            const std::vector<Blob> bodies = Blobs(GrabScreen(), editor, MISSION_BODY);
            if (bodies.size() < 2) {
                return false;
            }
            mission = bodies.back();
            return true;
        });
    }
    // A double click on the node with the arrow opens its dialog of that name.
    bool OpenSettings(std::pair<int, int> arrow, const Blob& node, const std::string& name, Place& dialog) {
        Click(arrow.first, arrow.second);
        Tool({"mousemove", std::to_string(node.Centre().first), std::to_string(node.Centre().second)});
        Tool({"click", "--repeat", "2", "--delay", "100", "1"});
        return WaitForWindow(name, dialog);
    }
    // Replaces the text of the dialog's edit at x, y (cx, cy in dialog units) by typing.
    void TypeInto(const Place& dialog, int templateWidth, int templateHeight, int x, int y, int cx,
                  const std::string& text) {
        const auto at = DialogPoint(dialog, templateWidth, templateHeight, x, y, cx, 12);
        Click(at.first, at.second);
        Tool({"key", "ctrl+a"});
        Tool({"type", text});
    }
    // OK at the dialog's right edge, where every node dialog has it; true once the dialog is gone.
    bool ClickOk(const Place& dialog, int templateWidth, int templateHeight, const std::string& name) {
        const auto ok = DialogPoint(dialog, templateWidth, templateHeight, templateWidth - 57, 7, 50, 14);
        Click(ok.first, ok.second);
        Place gone;
        return WaitUntil(10, [&] { return !Find(name, gone); });
    }
    // The game and the editor with its palette shown.
    void WaitForEditor(Place& editor, Place& palette) {
        ASSERT_TRUE(WaitUntil(240, [&] { return Log().find("Using Game") != std::string::npos; }))
            << Report();
        ASSERT_TRUE(WaitForWindow("Editor.kxScript", editor, 60)) << Report();
        ASSERT_TRUE(Find("^Mission editor$", palette)) << Report();
    }
    // New, and the new mission's map typed into its dialog.
    void NewMissionOnTheDemoMap(const Place& editor, std::pair<int, int> arrow, Blob& mission) {
        ASSERT_TRUE(NewDocument(editor, mission)) << Report();
        Place dialog;
        ASSERT_TRUE(OpenSettings(arrow, mission, "^Mission$", dialog)) << Report();
        TypeInto(dialog, 313, 457, 57, 7, 180, "Maps\\Demo.KXW");
        Keep(GrabScreen(), "new-map");
        ASSERT_TRUE(ClickOk(dialog, 313, 457, "^Mission$")) << Report();
    }
    // The Time Trigger's time: 1 s.
    void OneSecond(std::pair<int, int> arrow, const Blob& time) {
        Place dialog;
        ASSERT_TRUE(OpenSettings(arrow, time, "^Time Trigger$", dialog)) << Report();
        TypeInto(dialog, 268, 50, 80, 19, 118, "1");
        ASSERT_TRUE(ClickOk(dialog, 268, 50, "^Time Trigger$")) << Report();
    }

    // A link dragged from node to node with the current link tool.
    void DragLink(const Blob& from, const Blob& to) {
        Tool({"mousemove", std::to_string(from.Centre().first), std::to_string(from.Centre().second)});
        Tool({"mousedown", "1"});
        Tool({"mousemove", std::to_string(to.Centre().first), std::to_string(to.Centre().second)});
        Tool({"mouseup", "1"});
    }

    // The game window's part of the screen, as the program's own screenshot would hold it.
    played_program::Shot GameShot(const Place& game) {
        const mfc::scripted::Image screen = GrabScreen();
        played_program::Shot shot;
        if (screen.width < game.x + game.width || screen.height < game.y + game.height || game.width <= 0) {
            return shot;
        }
        shot.width = game.width;
        shot.height = game.height;
        shot.topDown = true;
        shot.bytes.assign(18, '\0');
        for (int y = 0; y < game.height; ++y) {
            for (int x = 0; x < game.width; ++x) {
                const std::uint32_t c = screen.At(game.x + x, game.y + y);
                shot.bytes += static_cast<char>(c & 0xFF);
                shot.bytes += static_cast<char>(c >> 8 & 0xFF);
                shot.bytes += static_cast<char>(c >> 16 & 0xFF);
            }
        }
        return shot;
    }

    // ---- Playing in the game window while the editor is open
    // The key held in the game window for at least that many of the game's frames.
    bool HoldInGame(const Place& game, const std::string& key, std::size_t frames) {
        if (!FocusGame(game)) {
            return false;
        }
        const std::size_t from = Frames();
        Tool({"keydown", "--window", game.id, key});
        const bool ran = WaitUntil(60, [&] { return Frames() >= from + frames; });
        Tool({"keyup", "--window", game.id, key});
        return ran;
    }
    // F9 in the game window: the camera's position as CAMLOC logs it.
    bool CameraPosition(const Place& game, Vec3& position) {
        if (!FocusGame(game)) {
            return false;
        }
        const std::size_t before = Count(Log(), "Pos = ");
        Tool({"key", "--window", game.id, "F9"});
        std::string log;
        if (!WaitUntil(60, [&] { return Count(log = Log(), "Pos = ") > before; })) {
            return false;
        }
        return std::sscanf(log.c_str() + log.rfind("Pos = "), "Pos = %f, %f, %f", &position.x, &position.y,
                           &position.z) == 3;
    }
    // The node whose body holds the point a little inside the place it was put at.
    static Blob NodeAt(const std::vector<Blob>& nodes, int x, int y) {
        for (const Blob& node : nodes) {
            if (x + 8 >= node.left && x + 8 <= node.right && y + 20 >= node.top - 20 &&
                y + 20 <= node.bottom) {
                return node;
            }
        }
        return Blob{};
    }
    // Ctrl+R in the editor with the node clicked (kept selected): Temp.kxScript written again, read by the
    // game's factories into the scene.
    bool RunAndRead(const Place& editor, const Blob& clicked, PlainHostSpace& scene,
                    std::vector<std::uint32_t>& roots) {
        const std::filesystem::path temp = std::filesystem::path(folder.path) / "Temp.kxScript";
        std::error_code error;
        std::filesystem::remove(temp, error);
        Click(clicked.Centre().first, clicked.Centre().second);
        Tool({"windowfocus", editor.id});
        Tool({"key", "ctrl+r"});
        if (!WaitUntil(30, [&] { return std::filesystem::exists(temp); })) {
            return false;
        }
        RegisterTriggersSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        FolderProvider provider(WidenString(folder.path.c_str()) + u"\\");
        FileProviders.insert(FileProviders.begin(), &provider);
        bool failed = false;
        roots = ReadByGameFactories(u"Temp.kxScript", scene, failed);
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &provider));
        return !failed && !roots.empty();
    }
    template <typename Object>
    static Object* FindIn(PlainHostSpace& scene, const std::vector<std::uint32_t>& ids) {
        for (std::uint32_t id : ids) {
            if (auto* object = dynamic_cast<Object*>(scene.Find(id))) {
                return object;
            }
        }
        return nullptr;
    }
    static bool Near(const Vec3& a, const Vec3& b, float within = 0.01f) {
        return std::fabs(a.x - b.x) <= within && std::fabs(a.y - b.y) <= within &&
               std::fabs(a.z - b.z) <= within;
    }
};

TEST_F(EditorPlayTest, EditorOpensPlaysTheMissionAndExitEnds) {
    // The game shows, then the editor with the demo editing mission.
    ASSERT_TRUE(WaitUntil(240, [&] { return Log().find("Using Game") != std::string::npos; })) << Report();
    Place editor, palette;
    ASSERT_TRUE(WaitForWindow("Editor.kxScript", editor, 60)) << Report();
    EXPECT_TRUE(Find("Mission editor", palette)) << Report();
    Keep(GrabScreen(), "demo-opened");

    // Ctrl+R on the canvas: the mission is written beside the document and the game reset on it.
    const std::size_t loadsBefore = Count(Log(), "Using LoadScreen");
    Tool({"mousemove", std::to_string(editor.x + editor.width / 2),
          std::to_string(editor.y + editor.height - 20), "click", "1"});
    Tool({"key", "ctrl+r"});
    const std::filesystem::path temp =
        std::filesystem::path(folder.path) / "Scripts" / "Demo" / "Temp.kxScript";
    ASSERT_TRUE(WaitUntil(30, [&] { return std::filesystem::exists(temp); })) << Report();
    EXPECT_EQ(ReadWholeFile(temp.string()).substr(0, 3), "KX2");

    // The game runs while its window is in front (the keyboard's focus without a window manager): it
    // loads the mission, and F11 there is EXIT, which ends the editor and the program.
    Place game;
    ASSERT_TRUE(Find("^kxEngine Application$", game)) << Report();
    Tool({"mousemove", std::to_string(game.x + game.width / 2), std::to_string(game.y + game.height / 2)});
    Tool({"windowfocus", game.id});
    // The same world: the game was reset on the written mission at once, and runs on.
    EXPECT_EQ(Log().find("Failed loading"), std::string::npos) << Report();
    EXPECT_EQ(Count(Log(), "Using LoadScreen"), loadsBefore) << Report();
    const std::size_t framesBefore = Count(Log(), "Using Game");
    EXPECT_TRUE(WaitUntil(60, [&] { return Count(Log(), "Using Game") > framesBefore + 10; })) << Report();
    Keep(GrabScreen(), "demo-played");
    const bool ended = WaitUntil(60, [&] {
        Tool({"windowfocus", game.id});
        Tool({"key", "--window", game.id, "F11"});
        return !program.Running();
    });
    ASSERT_TRUE(ended) << Report();
    EXPECT_TRUE(WIFEXITED(program.exitStatus) && WEXITSTATUS(program.exitStatus) == 0) << Report();
    EXPECT_NE(Log().find("Shutting down"), std::string::npos) << Report();
}

} // namespace

namespace {

TEST_F(EditorPlayTest, NewMissionLinkedAndPlayedNoAtExit) {
    Place editor, palette;
    ASSERT_NO_FATAL_FAILURE(WaitForEditor(editor, palette));
    const auto arrow = ToolButton(palette, 6, 58);
    const auto normalLink = ToolButton(palette, 6, 75);
    const auto timeTool = ToolButton(palette, 42, 171);
    const auto disableTool = ToolButton(palette, 24, 185);
    const auto countTool = ToolButton(palette, 6, 157);

    Blob mission;
    ASSERT_NO_FATAL_FAILURE(NewMissionOnTheDemoMap(editor, arrow, mission));

    // A Time Trigger right of the mission node, a Disable Trigger below it, a Count Trigger below the
    // mission node.
    const int left = mission.left;
    const int right = mission.right;
    const int bottom = mission.bottom;
    Click(timeTool.first, timeTool.second);
    Click(right + 40, mission.top - 14);
    Click(disableTool.first, disableTool.second);
    Click(right + 40, bottom + 40);
    Click(countTool.first, countTool.second);
    Click(left, bottom + 60);
    std::vector<Blob> triggers;
    ASSERT_TRUE(WaitUntil(10,
                          [&] {
                              triggers = Blobs(GrabScreen(), Below(editor, mission.top - 30), TRIGGER_BODIES);
                              return triggers.size() == 3;
                          }))
        << Report() << "trigger nodes: " << triggers.size();
    Keep(GrabScreen(), "3-placed");
    // In the order of their tops: the Time Trigger, the Disable Trigger, the Count Trigger.
    const Blob time = triggers[0], disable = triggers[1], count = triggers[2];

    ASSERT_NO_FATAL_FAILURE(OneSecond(arrow, time));

    // Normal links: mission to Time, Time to Disable, Disable to Count, each dragged from node to node.
    Click(normalLink.first, normalLink.second);
    DragLink(mission, time);
    DragLink(time, disable);
    DragLink(disable, count);
    Click(arrow.first, arrow.second);
    // A click on free canvas leaves nothing selected, so every link shows in its own colour.
    Click(left, bottom + 140);
    mfc::scripted::Image shot;
    const auto linked = [&](const Blob& from, const Blob& to) {
        return LineBetween(shot, from, to, {mission, time, disable, count}, 0xFF000000u);
    };
    ASSERT_TRUE(WaitUntil(10,
                          [&] {
                              shot = GrabScreen();
                              return linked(mission, time) && linked(time, disable) && linked(disable, count);
                          }))
        << Report() << (Keep(shot, "4-failed"), "");
    Keep(shot, "4-linked");
    // Four nodes, three links and the palette are shown.
    EXPECT_EQ(Blobs(shot, Below(editor, mission.top - 30), TRIGGER_BODIES).size(), 3u);
    EXPECT_EQ(Blobs(shot, Below(editor, mission.top - 30), MISSION_BODY).size(), 1u);
    EXPECT_TRUE(Find("^Mission editor$", palette)) << Report();

    // Ctrl+R: the untitled mission is written into the working folder and the game restarts on it.
    Tool({"key", "ctrl+r"});
    const std::filesystem::path temp = std::filesystem::path(folder.path) / "Temp.kxScript";
    ASSERT_TRUE(WaitUntil(30, [&] { return std::filesystem::exists(temp); })) << Report();
    EXPECT_EQ(ReadWholeFile(temp.string()).substr(0, 3), "KX2");
    // Read by the game's own factories: the mission on the demo map starts the 1-s timer, which
    // fires the Disable Trigger, whose target is the Count Trigger.
    {
        RegisterTriggersSubsystem();
        RegisterGameSubsystem();
        FolderProvider provider(WidenString(folder.path.c_str()) + u"\\");
        FileProviders.insert(FileProviders.begin(), &provider);
        PlainHostSpace scene;
        bool failed = false;
        const std::vector<std::uint32_t> roots = ReadByGameFactories(u"Temp.kxScript", scene, failed);
        EXPECT_FALSE(failed);
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &provider));
        ASSERT_FALSE(roots.empty());
        auto* start = dynamic_cast<kxStartTrigger*>(scene.Find(roots[0]));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->MapPath, u"Maps\\Demo.KXW");
        ASSERT_EQ(start->targets.size(), 1u);
        auto* timer = dynamic_cast<kxTimeTrigger*>(scene.Find(start->targets[0]));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->Time, 1.0f);
        ASSERT_EQ(timer->targets.size(), 1u);
        auto* disable = dynamic_cast<kxDisableTrigger*>(scene.Find(timer->targets[0]));
        ASSERT_NE(disable, nullptr);
        ASSERT_EQ(disable->targets.size(), 1u);
        EXPECT_NE(dynamic_cast<kxCountTrigger*>(scene.Find(disable->targets[0])), nullptr);
    }
    Place game;
    ASSERT_TRUE(Find("^kxEngine Application$", game)) << Report();
    Tool({"mousemove", std::to_string(game.x + game.width / 2), std::to_string(game.y + game.height / 2)});
    Tool({"windowfocus", game.id});
    const std::size_t framesBefore = Count(Log(), "Using Game");
    EXPECT_TRUE(WaitUntil(60, [&] { return Count(Log(), "Using Game") > framesBefore + 10; })) << Report();
    EXPECT_EQ(Log().find("Failed loading"), std::string::npos) << Report();

    // EXIT asks about the changed mission; "No" drops it and the program ends.
    Tool({"key", "--window", game.id, "F11"});
    Place question;
    ASSERT_TRUE(WaitForWindow("^RelationalEditor$", question)) << Report();
    Keep(GrabScreen(), "5-exit");
    Tool({"mousemove", std::to_string(question.x + question.width / 2),
          std::to_string(question.y + question.height / 2)});
    Tool({"windowfocus", question.id});
    Tool({"key", "--window", question.id, "alt+n"});
    ASSERT_TRUE(program.WaitForExit(60)) << Report();
    EXPECT_TRUE(WIFEXITED(program.exitStatus) && WEXITSTATUS(program.exitStatus) == 0) << Report();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path) / "Mission2.kxScript"));
}

// An End Game ("Succes" ticked, menu "Main.kxMenu") behind a 1-s Time Trigger and a Create Text Message
// from the mission: after Ctrl+R the game ends the mission on the main menu.
TEST_F(EditorPlayTest, EndGameBehindATimerEndsOnTheMainMenu) {
    Place editor, palette;
    ASSERT_NO_FATAL_FAILURE(WaitForEditor(editor, palette));
    const auto arrow = ToolButton(palette, 6, 58);
    const auto normalLink = ToolButton(palette, 6, 75);
    const auto timeTool = ToolButton(palette, 42, 171);
    const auto textTool = ToolButton(palette, 97, 315);
    const auto endTool = ToolButton(palette, 97, 343);

    Blob mission;
    ASSERT_NO_FATAL_FAILURE(NewMissionOnTheDemoMap(editor, arrow, mission));

    // The timer right of the mission node, the end below it, the message below the mission node.
    Click(timeTool.first, timeTool.second);
    Click(mission.right + 40, mission.top - 14);
    Click(endTool.first, endTool.second);
    Click(mission.right + 40, mission.bottom + 40);
    Click(textTool.first, textTool.second);
    Click(mission.left, mission.bottom + 60);
    std::vector<Blob> nodes;
    ASSERT_TRUE(WaitUntil(10,
                          [&] {
                              nodes = Blobs(GrabScreen(), Below(editor, mission.top - 30), TRIGGER_BODIES);
                              return nodes.size() == 3;
                          }))
        << Report() << "nodes: " << nodes.size();
    const Blob time = nodes[0], end = nodes[1], text = nodes[2];

    ASSERT_NO_FATAL_FAILURE(OneSecond(arrow, time));
    Place dialog;
    ASSERT_TRUE(OpenSettings(arrow, end, "^Dialog$", dialog)) << Report();
    const auto success = DialogPoint(dialog, 180, 108, 7, 23, 60, 10);
    Click(success.first, success.second);
    TypeInto(dialog, 180, 108, 7, 39, 110, "Main.kxMenu");
    Keep(GrabScreen(), "end-dialog");
    ASSERT_TRUE(ClickOk(dialog, 180, 108, "^Dialog$")) << Report();
    ASSERT_TRUE(OpenSettings(arrow, text, "^Create Text Message$", dialog)) << Report();
    TypeInto(dialog, 259, 76, 50, 27, 60, "60003");
    ASSERT_TRUE(ClickOk(dialog, 259, 76, "^Create Text Message$")) << Report();

    Click(normalLink.first, normalLink.second);
    DragLink(mission, time);
    DragLink(time, end);
    DragLink(mission, text);
    Click(arrow.first, arrow.second);
    Click(mission.left, mission.bottom + 140);
    Keep(GrabScreen(), "end-linked");

    Place game;
    ASSERT_TRUE(Find("^kxEngine Application$", game)) << Report();
    // The menu's look: its panels' gold frames and its blue buttons over the game.
    const auto menuShown = [&] {
        const played_program::Shot shot = GameShot(game);
        int gold = 0, blue = 0;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const std::array<int, 3> c = shot.At(x, y);
                gold += played_program::IsGold(c) ? 1 : 0;
                blue += c[2] > 0xA0 && c[0] < 0x40 ? 1 : 0;
            }
        }
        return gold >= 400 && blue >= 8000;
    };
    EXPECT_FALSE(menuShown());

    // Ctrl+R in the editor (its frame given the keyboard), then the game in front: a second later the
    // mission ends on the main menu.
    Tool({"windowfocus", editor.id});
    Tool({"key", "ctrl+r"});
    const std::filesystem::path temp = std::filesystem::path(folder.path) / "Temp.kxScript";
    ASSERT_TRUE(WaitUntil(30, [&] { return std::filesystem::exists(temp); })) << Report();
    Tool({"mousemove", std::to_string(game.x + game.width / 2), std::to_string(game.y + game.height / 2)});
    Tool({"windowfocus", game.id});
    const bool menu = WaitUntil(90, menuShown);
    Keep(GrabScreen(), "end-menu");
    ASSERT_TRUE(menu) << Report();

    ASSERT_NO_FATAL_FAILURE(ExitAnsweringNo(game));
}

} // namespace

namespace {

std::string Text(const Vec3& v) {
    return std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z);
}

// A Volume Trigger, a Create Car with a human driver and a Create Text Message in a new mission. In the
// game's free camera (X held, then W), Enter places the selected car and then the selected volume where
// the camera is, as Ctrl+R writes them; Backspace puts the volume on what lies below the camera, and Home
// brings the camera to it.
TEST_F(EditorPlayTest, NodesPlacedFromTheFreeCameraAndPlayed) {
    Place editor, palette;
    ASSERT_NO_FATAL_FAILURE(WaitForEditor(editor, palette));
    const auto arrow = ToolButton(palette, 6, 58);
    const auto normalLink = ToolButton(palette, 6, 75);
    const auto subjectLink = ToolButton(palette, 24, 74);
    const auto volumeTool = ToolButton(palette, 79, 262);
    const auto carTool = ToolButton(palette, 10, 253);
    const auto driverTool = ToolButton(palette, 10, 378);
    const auto textTool = ToolButton(palette, 97, 315);

    Blob mission;
    ASSERT_NO_FATAL_FAILURE(NewMissionOnTheDemoMap(editor, arrow, mission));
    const std::pair<int, int> volumeAt = {mission.right + 40, mission.top - 14};
    const std::pair<int, int> carAt = {mission.right + 40, mission.bottom + 20};
    const std::pair<int, int> driverAt = {mission.left - 60, mission.bottom + 20};
    const std::pair<int, int> textAt = {mission.left - 60, mission.bottom + 80};
    for (const auto& [tool, at] :
         {std::pair{volumeTool, volumeAt}, {carTool, carAt}, {driverTool, driverAt}, {textTool, textAt}}) {
        Click(tool.first, tool.second);
        Click(at.first, at.second);
    }
    std::vector<Blob> nodes;
    ASSERT_TRUE(WaitUntil(10,
                          [&] {
                              nodes = Blobs(GrabScreen(), Below(editor, mission.top - 30), TRIGGER_BODIES);
                              return nodes.size() == 4;
                          }))
        << Report() << "nodes: " << nodes.size() << (Keep(GrabScreen(), "placed-failed"), "");
    const Blob volume = NodeAt(nodes, volumeAt.first, volumeAt.second);
    const Blob car = NodeAt(nodes, carAt.first, carAt.second);
    const Blob driver = NodeAt(nodes, driverAt.first, driverAt.second);
    const Blob text = NodeAt(nodes, textAt.first, textAt.second);
    for (const Blob* node : {&volume, &car, &driver, &text}) {
        ASSERT_GT(node->pixels, 0) << "a node is not where it was put"
                                   << (Keep(GrabScreen(), "placed-failed"), "");
    }

    Place dialog;
    ASSERT_TRUE(OpenSettings(arrow, car, "^Create Car$", dialog)) << Report();
    TypeInto(dialog, 230, 175, 55, 9, 100, "Demo");
    ASSERT_TRUE(ClickOk(dialog, 230, 175, "^Create Car$")) << Report();
    ASSERT_TRUE(OpenSettings(arrow, text, "^Create Text Message$", dialog)) << Report();
    TypeInto(dialog, 259, 76, 50, 27, 60, "60003");
    ASSERT_TRUE(ClickOk(dialog, 259, 76, "^Create Text Message$")) << Report();
    Click(normalLink.first, normalLink.second);
    for (const Blob* to : {&volume, &car, &driver, &text}) {
        DragLink(mission, *to);
    }
    Click(subjectLink.first, subjectLink.second);
    DragLink(driver, car);
    Click(arrow.first, arrow.second);
    Keep(GrabScreen(), "placing-linked");

    // The car selected; in the game X turns the camera free and W moves it forward.
    Place game;
    ASSERT_TRUE(Find("^kxEngine Application$", game)) << Report();
    Click(car.Centre().first, car.Centre().second);
    Vec3 start, moved;
    ASSERT_TRUE(CameraPosition(game, start)) << Report();
    ASSERT_TRUE(HoldInGame(game, "x", 3)) << Report();
    ASSERT_TRUE(HoldInGame(game, "w", 5)) << Report();
    ASSERT_TRUE(CameraPosition(game, moved)) << Report();
    ASSERT_FALSE(Near(start, moved, 1.0f)) << "the free camera did not move: " << Text(start);
    ASSERT_TRUE(HoldInGame(game, "Return", 3)) << Report();
    // Then the volume, at the same place.
    Click(volume.Centre().first, volume.Centre().second);
    ASSERT_TRUE(HoldInGame(game, "Return", 3)) << Report();

    {
        PlainHostSpace scene;
        std::vector<std::uint32_t> roots;
        ASSERT_TRUE(RunAndRead(editor, volume, scene, roots)) << Report();
        auto* start = dynamic_cast<kxStartTrigger*>(scene.Find(roots[0]));
        ASSERT_NE(start, nullptr);
        auto* written = FindIn<kxCreateCar>(scene, start->targets);
        ASSERT_NE(written, nullptr);
        EXPECT_TRUE(Near(written->Position, moved))
            << "car placed at " << Text(written->Position) << ", camera at " << Text(moved);
        auto* sphere = FindIn<kxVolumeTrigger>(scene, start->targets);
        ASSERT_NE(sphere, nullptr);
        EXPECT_TRUE(Near(sphere->Position, moved))
            << "volume placed at " << Text(sphere->Position) << ", camera at " << Text(moved);
        auto* message = FindIn<kxCreateTextMessage>(scene, start->targets);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->Key, 60003u);
    }
    // The message's "Go!" on the HUD (RacingHUD.kxMenu, light grey at 400, 150) with the game in front:
    // the reset cleared the old messages, so it is the new mission's. The camera stands inside the car
    // placed at it, whose body hides the line; S backs the free camera out first.
    ASSERT_TRUE(HoldInGame(game, "s", 10)) << Report();
    const int lit = played_program::LabelPixels(GameShot(game), 400, 150, [](const std::array<int, 3>& c) {
        const int low = std::min({c[0], c[1], c[2]});
        return low > 0x90 && std::max({c[0], c[1], c[2]}) - low < 0x10;
    });
    EXPECT_GE(lit, 20) << "no \"Go!\" on the HUD after the run"
                       << (Keep(GrabScreen(), "message-missing"), "");
    // Backspace: the volume on what lies below the camera; Home: the camera there.
    Vec3 above, home;
    ASSERT_TRUE(CameraPosition(game, above)) << Report();
    ASSERT_TRUE(HoldInGame(game, "BackSpace", 3)) << Report();
    ASSERT_TRUE(HoldInGame(game, "w", 3)) << Report();
    ASSERT_TRUE(HoldInGame(game, "Home", 3)) << Report();
    ASSERT_TRUE(CameraPosition(game, home)) << Report();
    {
        PlainHostSpace scene;
        std::vector<std::uint32_t> roots;
        ASSERT_TRUE(RunAndRead(editor, volume, scene, roots)) << Report();
        auto* start = dynamic_cast<kxStartTrigger*>(scene.Find(roots[0]));
        ASSERT_NE(start, nullptr);
        auto* sphere = FindIn<kxVolumeTrigger>(scene, start->targets);
        ASSERT_NE(sphere, nullptr);
        const Vec3 ground = sphere->Position;
        EXPECT_TRUE(std::fabs(ground.x - above.x) <= 0.01f && std::fabs(ground.z - above.z) <= 0.01f &&
                    ground.y < above.y - 1.0f)
            << "volume at " << Text(ground) << " after Backspace from " << Text(above);
        EXPECT_TRUE(Near(home, ground))
            << "Home took the camera to " << Text(home) << ", the volume is at " << Text(ground);
    }

    ASSERT_NO_FATAL_FAILURE(ExitAnsweringNo(game));
}

} // namespace
