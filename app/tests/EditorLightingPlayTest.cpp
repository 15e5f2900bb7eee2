// The built program with Editor.cfg in a virtual X server, played from outside with xdotool: a Global
// lighting node placed in a new mission of the editor, its window opened with a double click and its
// shadow rebuilt, shows the global shadow map as a 128 x 128 square at the top left of the game view;
// closing the window takes the square away.

#include "app/tests/EditorProgram.h"

#include <algorithm>
#include <string>

namespace {

class EditorLightingPlayTest : public EditorProgramTest {
protected:
    // A box of the screen, its edges included.
    struct Box {
        int left = 0, top = 0, right = -1, bottom = -1;
    };

    void Click(std::pair<int, int> at) { EditorProgramTest::Click(at.first, at.second); }
    // The box of every pixel of the colour within the place, below `fromY`.
    static Box ColourBox(const mfc::scripted::Image& screen, const Place& place, int fromY,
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
    static double Share(const mfc::scripted::Image& screen, const Place& game, Box box,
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
        mission = ColourBox(GrabScreen(), editor, lower, MISSION_BODY);
        return mission.right > mission.left;
    })) << Report();

    // A Global lighting node below the mission node, then its window by a double click on it.
    const std::pair<int, int> placed{mission.left + 10, mission.bottom + 60};
    Click(tool(90, 146));
    Click(placed);
    Click(tool(6, 58));
    const int nodeX = placed.first + 60, nodeY = placed.second + 30;
    ASSERT_TRUE(WaitUntil(10, [&] {
        const std::uint32_t c = GrabScreen().At(nodeX, nodeY);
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
    ASSERT_TRUE(FocusGame(game, 11)) << Report();
    mfc::scripted::Image shot = GrabScreen();
    EXPECT_LT(Share(shot, game, square, WHITE), 0.5);
    Click(DialogPoint(window, 190, 300, 7, 197, 60, 14));
    // The game in front again until its frame shows the square (a loaded machine draws slowly).
    const auto shows = [&](bool wanted) {
        return WaitUntil(120, [&] {
            Tool({"mousemove", std::to_string(game.x + game.width / 2),
                  std::to_string(game.y + game.height / 2)});
            Tool({"windowfocus", game.id});
            shot = GrabScreen();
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
    ASSERT_NO_FATAL_FAILURE(ExitAnsweringNo(game));
    EXPECT_TRUE(WIFEXITED(program.exitStatus) && WEXITSTATUS(program.exitStatus) == 0) << Report();
}

} // namespace
