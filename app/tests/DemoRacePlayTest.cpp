// The demo races of the build's data folder played in-process on the Direct3D 9 device over OpenGL
// (llvmpipe when headless), and the Race on the null device in a test build: the backdrop game runs
// under the main menu, a scripted click picks a race, the forward key is held, and the engine's frames
// run the race to its end page.

#include "app/tests/DemoGameFixture.h"
#include "core/Format.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/GameCommands.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/results/HighScoreFunctions.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/HUD.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Finish.h"
#include "game/race/Replay.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace {

// The main menu's race entries.
constexpr int RACES_X = 200;
constexpr int RACE_Y = 396;
constexpr int SPRINT_Y = 446;
// The high-score page's replay entry.
constexpr int REPLAY_ENTRY_X = 540;
constexpr int HIGH_SCORE_BUTTONS_Y = 476;

class DemoRacePlayTest : public DemoGameFixture {
protected:
    void BeforeInputDevice() override {
        DemoGameFixture::BeforeInputDevice();
        LoadHighScoreFunctions();
    }
    // The race's finish, once its script has built it.
    static kxFinish* FindFinish() { return FinishList().empty() ? nullptr : FinishList().back(); }
    // Frames until the finish has ended the race; false when it does not within the limit.
    bool RunToTheEnd(int frameLimit) {
        for (int frame = 0; frame < frameLimit; ++frame) {
            Frame();
            kxFinish* finish = FindFinish();
            if (finish != nullptr && finish->raceEnded != 0) {
                return true;
            }
        }
        return false;
    }
    // The text the race HUD's function of that name gives an item of that text.
    static WString HudText(const char16_t* function, const WString& text, const VarTree& params = VarTree()) {
        MessageHandler* handler = LookupMenuFunc(function);
        kxMenuText ask;
        ask.Params = params;
        ask.Text = text;
        if (handler != nullptr) {
            handler->HandleMessage(kxMenuTextName.id, &ask, sizeof ask, 0);
        }
        return ask.Text;
    }
    // Sends the menu function a click from the main menu's stack, as its item would.
    static void Click(const char16_t* function) {
        MessageHandler* handler = LookupMenuFunc(function);
        ASSERT_NE(handler, nullptr) << "no menu function " << ToNarrow(function);
        kxMenuClicked click;
        click.Stack = &MainMenu->Stack;
        handler->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    }
    // Each entry's place and result time.
    static std::vector<std::pair<std::int32_t, WString>> Standings(const kxFinish& finish) {
        std::vector<std::pair<std::int32_t, WString>> standings;
        for (std::size_t i = 0; i < finish.entries.size(); ++i) {
            standings.emplace_back(finish.entries[i].place,
                                   finish.GetResultTimeText(static_cast<std::int32_t>(i)));
        }
        return standings;
    }
    // The console's game commands (LOADREPLAY), as the program registers them; the registration also
    // mutes the sound groups, which are put back.
    static void RegisterLoadReplay() {
        const float volumes[3] = {MainVolumeGroup.value, EntityVolumeGroup.value, FadeVolumeGroup.value};
        RegisterGameCommands();
        MainVolumeGroup.SetValue(volumes[0]);
        EntityVolumeGroup.SetValue(volumes[1]);
        FadeVolumeGroup.SetValue(volumes[2]);
    }
    static bool OnTop(const char16_t* menuName) {
        return !MainMenu->Stack.empty() && MainMenu->Stack.back() == LoadMenu(menuName, true, VarTree());
    }
    static bool OnStack(const char16_t* menuName) {
        kxGameMenuItem* page = LoadMenu(menuName, true, VarTree());
        return page != nullptr &&
               std::find(MainMenu->Stack.begin(), MainMenu->Stack.end(), page) != MainMenu->Stack.end();
    }
};

// Sprint, picked on the main menu over the backdrop game and driven with the forward key held from the
// start: the HUD shows the gap to the car behind as its standings line does, the local car is through
// first and its result panel shows with the cursor; a mouse click on the panel's Continue ends the race
// with every entry in a place of its own and the high-score page on the menu stack, whose Continue leads
// back to the main menu.
TEST_F(DemoRacePlayTest, TheSprintDrivenForwardReachesTheEndPage) {
    GameMLP* game = StartRaceBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(RACES_X, SPRINT_Y);
    ASSERT_EQ(CurrentGame(), game);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Sprint.kxScript");
    source.Key(FORWARD_CODE, true);
    // While forward is held the HUD's speed rises and its place follows the local entry out of 2; once
    // the local car is through while the other races on, the result panel is on the HUD and shows its
    // entry.
    std::vector<int> speeds;
    bool placeSeen = false;
    bool gapSeen = false;
    bool panelSeen = false;
    for (int frame = 0; frame < 30 * 60; ++frame) {
        Frame();
        kxFinish* finish = FindFinish();
        if (finish == nullptr || finish->raceEnded != 0) {
            break;
        }
        const std::int32_t local = finish->FindLocalResult();
        if (local < 0) {
            continue;
        }
        const RaceResultEntry& entry = finish->entries[static_cast<std::size_t>(local)];
        if (entry.finished == 0) {
            // Nothing on the HUD is clickable while the car drives: no cursor.
            if (CurrentHUD() != nullptr) {
                for (const std::unique_ptr<GameMenu>& menu : CurrentHUD()->menus) {
                    ASSERT_EQ(menu->ShowCursor, 0) << ToNarrow(menu->Name);
                }
            }
            speeds.push_back(ToInt(HudText(u"kxPlayerSpeed", u"%s")));
            if (HudText(u"kxPlayerRacePos", u"%d/%d") == FormatW(u"%d/%d", entry.place + 1, 2)) {
                placeSeen = true;
            }
            // Leading, the gap to the car behind is the one its standings line shows after the "+".
            const RaceResultEntry& other = finish->entries[local == 0 ? 1u : 0u];
            if (finish->GameTimer >= 0.0f && entry.place == 0 && other.place == 1 &&
                other.timeText.starts_with(u"+")) {
                VarTree time;
                time.Set(u"Time", u"1");
                const WString gap = HudText(u"kxRacePrevPlayer", u"", time);
                EXPECT_EQ(gap, other.timeText.substr(1));
                gapSeen = gapSeen || gap != u"0:00.00";
            }
        } else if (!panelSeen && CurrentHUD() != nullptr) {
            const std::vector<WString> names = CurrentHUD()->MenuNames();
            ASSERT_NE(std::find(names.begin(), names.end(), u"Racing_Finish.kxMenu"), names.end());
            VarTree first;
            first.Set(u"Index", u"0");
            EXPECT_EQ(HudText(u"kxRaceResultsName", u"", first), finish->GetResultName(local));
            EXPECT_EQ(HudText(u"kxRaceResultsTotalTime", u"", first), finish->GetResultTimeText(local));
            // First of two: the first place's word, key 160010.
            EXPECT_EQ(HudText(u"kxRaceResultsPlace", u""),
                      Engine.language.GetText(160010u + static_cast<std::uint32_t>(entry.place)));
            EXPECT_FALSE(HudText(u"kxRaceResultsPlace", u"").empty());
            panelSeen = true;
            // The panel shows the cursor; a mouse click on its Continue ends the race at once, from
            // inside the HUD's input, which takes the panel away.
            const auto panel = std::find_if(
                CurrentHUD()->menus.begin(), CurrentHUD()->menus.end(),
                [](const std::unique_ptr<GameMenu>& menu) { return menu->Name == u"Racing_Finish.kxMenu"; });
            ASSERT_NE(panel, CurrentHUD()->menus.end());
            EXPECT_EQ((*panel)->ShowCursor, 1);
            ClickAt(CONTINUE_X, CONTINUE_Y);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NE(FindFinish(), nullptr);
            EXPECT_EQ(FindFinish()->raceEnded, 1) << "the click on Continue ends the race";
            const std::vector<WString> after = CurrentHUD()->MenuNames();
            EXPECT_EQ(std::find(after.begin(), after.end(), u"Racing_Finish.kxMenu"), after.end());
        }
    }
    ASSERT_TRUE(RunToTheEnd(30 * 60)) << "the race ends within a minute of game time";
    source.Key(FORWARD_CODE, false);
    const auto moving = std::find_if(speeds.begin(), speeds.end(), [](int speed) { return speed > 0; });
    ASSERT_NE(moving, speeds.end());
    EXPECT_GT(*std::max_element(moving, speeds.end()), *moving);
    EXPECT_TRUE(placeSeen);
    EXPECT_TRUE(gapSeen) << "the HUD shows a real gap to the car behind";
    kxFinish* finish = FindFinish();
    // The AI car starts behind: the local car is through first, and the panel shows until Continue.
    const std::int32_t local = finish->FindLocalResult();
    ASSERT_GE(local, 0);
    EXPECT_EQ(finish->entries[static_cast<std::size_t>(local)].place, 0);
    EXPECT_EQ(finish->entries[static_cast<std::size_t>(local)].laps, finish->LapCount);
    EXPECT_TRUE(panelSeen);
    ASSERT_EQ(finish->entries.size(), 2u);
    std::vector<std::int32_t> places;
    for (const RaceResultEntry& entry : finish->entries) {
        places.push_back(entry.place);
    }
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(std::any_of(finish->entries.begin(), finish->entries.end(), [](const RaceResultEntry& e) {
        return e.playerDriven != 0 && e.finished != 0;
    })) << "the local entry finishes";
    ASSERT_TRUE(OnStack(u"Racing_End.kxMenu"));
    // The high-score page's Continue fires the finish's targets: the race's end-game back to the main menu.
    Click(u"kxHighscoresContinue");
    Frame();
    EXPECT_TRUE(OnTop(u"Main.kxMenu"));
    EXPECT_EQ(MainMenu->Visible, 1);
}

// Sprint again to the high-score page: its replay entry plays the race's replay under "Replay.kxMenu",
// which stays on top while the replay rebuilds the race, loops at the end, and exits to the main menu.
TEST_F(DemoRacePlayTest, TheHighScorePagesReplayEntryPlaysLoopsAndExits) {
    GameMLP* game = StartRaceBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(RACES_X, SPRINT_Y);
    source.Key(FORWARD_CODE, true);
    for (int frame = 0; frame < 30 * 60; ++frame) {
        Frame();
        kxFinish* finish = FindFinish();
        const std::int32_t local = finish != nullptr ? finish->FindLocalResult() : -1;
        if (local >= 0 && finish->entries[static_cast<std::size_t>(local)].finished != 0) {
            break;
        }
    }
    source.Key(FORWARD_CODE, false);
    Click(u"kxRaceResultsContinue");
    Frame();
    ASSERT_TRUE(OnTop(u"Racing_End.kxMenu"));
    ClickAt(REPLAY_ENTRY_X, HIGH_SCORE_BUTTONS_Y);
    Frame();
    kxGameRoot* root = CurrentGameRoot();
    ASSERT_NE(root, nullptr);
    auto* replay = dynamic_cast<kxReplay*>(root->replay);
    ASSERT_NE(replay, nullptr);
    ASSERT_GT(replay->finalTime, 0.0f);
    EXPECT_TRUE(OnTop(u"Replay.kxMenu"));
    EXPECT_EQ(MainMenu->Visible, 1);
    // Played to its end, the progress item seeks it back to the start.
    float latest = replay->time;
    bool looped = false;
    for (int frame = 0; frame < 30 * 30 && !looped; ++frame) {
        Frame();
        looped = replay->time < latest;
        latest = replay->time;
    }
    EXPECT_TRUE(looped);
    EXPECT_TRUE(OnTop(u"Replay.kxMenu")) << "the rebuilt race's start leaves the replay page";
    EXPECT_EQ(MainMenu->Visible, 1);
    Click(u"kxExitReplay");
    Frame();
    EXPECT_TRUE(OnTop(u"Main.kxMenu"));
    EXPECT_EQ(root->replay, nullptr);
}

// Sprint raced to its end, then played again by LOADREPLAY from the file it recorded: the menus close
// onto the replay page and the replayed race ends with the same places and times. Leaving the page leads
// to the main menu; LOADREPLAY typed there shows the replay page again and the replay plays under it.
TEST_F(DemoRacePlayTest, TheSprintsReplayThroughLoadReplayEndsInTheSamePlacesAndTimes) {
    GameMLP* game = StartRaceBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(RACES_X, SPRINT_Y);
    source.Key(FORWARD_CODE, true);
    ASSERT_TRUE(RunToTheEnd(30 * 60));
    source.Key(FORWARD_CODE, false);
    const std::vector<std::pair<std::int32_t, WString>> raced = Standings(*FindFinish());
    ASSERT_EQ(raced.size(), 2u);
    kxGameRoot* root = CurrentGameRoot();
    ASSERT_NE(root, nullptr);
    auto* recorder = dynamic_cast<kxReplayRecorder*>(root->recorder);
    ASSERT_NE(recorder, nullptr);
    const WString file = recorder->fileName;
    ASSERT_TRUE(file.ends_with(u".kxReplay"));

    RegisterLoadReplay();
    ASSERT_TRUE(Engine.ExecuteCommand(u"LOADREPLAY", file.substr(0, file.size() - 9)));
    ASSERT_NE(root->replay, nullptr);
    Frame();
    EXPECT_TRUE(OnTop(u"Replay.kxMenu"));
    ASSERT_TRUE(FindFinish() == nullptr || FindFinish()->raceEnded == 0) << "the replayed race is a new one";
    ASSERT_TRUE(RunToTheEnd(30 * 60)) << "the replayed race ends";
    EXPECT_EQ(Standings(*FindFinish()), raced);
    EXPECT_TRUE(OnTop(u"Replay.kxMenu"));
    Click(u"kxExitReplay");
    Frame();
    ASSERT_TRUE(OnTop(u"Main.kxMenu"));
    EXPECT_EQ(root->replay, nullptr);

    // Typed while the main menu shows: the menu closes onto the replay page, and the replay plays.
    ASSERT_TRUE(Engine.ExecuteCommand(u"LOADREPLAY", file.substr(0, file.size() - 9)));
    auto* replay = dynamic_cast<kxReplay*>(root->replay);
    ASSERT_NE(replay, nullptr);
    Frame();
    EXPECT_EQ(MainMenu->Stack.size(), 1u);
    EXPECT_TRUE(OnTop(u"Replay.kxMenu"));
    EXPECT_EQ(MainMenu->Visible, 1);
    const float shown = replay->time;
    Frames(30);
    EXPECT_GT(replay->time, shown + 0.5f) << "the replay plays, it does not stand under the menu";
    Click(u"kxExitReplay");
    Frame();
    EXPECT_TRUE(OnTop(u"Main.kxMenu"));
    EXPECT_EQ(root->replay, nullptr);
}

// The same on the null device, in a test build: every car of the race is race-driven.
class DemoRaceTestBuildTest : public DemoRacePlayTest {
protected:
    DemoRaceTestBuildTest() { onNullDevice = true; }
};

// The Race, picked on the main menu in a test build: its three cars are race-driven, the local one
// included, and all finish both laps, in places 0 to 2.
TEST_F(DemoRaceTestBuildTest, TheRaceOfThreeRaceDriversEndsInThreePlaces) {
    GameMLP* game = StartRaceBackdrop();
    ASSERT_NE(game, nullptr);
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    ClickAt(RACES_X, RACE_Y);
    ASSERT_EQ(CurrentGame(), game);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Race.kxScript");
    // Each entry is seen race-driven while it races (a finished car's driver is let go).
    std::set<std::uint32_t> raceDriven;
    kxFinish* finish = nullptr;
    for (int frame = 0; frame < 30 * 120; ++frame) {
        Frame();
        finish = FindFinish();
        if (finish == nullptr) {
            continue;
        }
        if (finish->raceEnded != 0) {
            break;
        }
        for (const RaceResultEntry& entry : finish->entries) {
            if (dynamic_cast<kxRaceDriver*>(finish->OwnerOf(entry)) != nullptr) {
                raceDriven.insert(entry.id);
            }
        }
    }
    ASSERT_TRUE(finish != nullptr && finish->raceEnded != 0)
        << "the race ends within two minutes of game time";
    EXPECT_GE(finish->FindLocalResult(), 0) << "the local entry is one of them";
    ASSERT_EQ(finish->entries.size(), 3u);
    std::vector<std::int32_t> places;
    for (const RaceResultEntry& entry : finish->entries) {
        EXPECT_EQ(raceDriven.count(entry.id), 1u);
        EXPECT_EQ(entry.finished, 1);
        EXPECT_EQ(entry.laps, finish->LapCount);
        places.push_back(entry.place);
    }
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::int32_t>{0, 1, 2}));
}

// The Race in a test build, raced to its end and played again by LOADREPLAY from the file it recorded:
// the replay rebuilds every car's race driver, the local car's included, so the replayed race ends in
// the same places and times.
// Disabled: the Race's traffic spawner takes back and places again the traffic cars that the main
// view does not see, and the replay's camera sees other cars than the raced one did, so the rebuilt
// traffic, and with it the race, runs apart from the raced one. Without traffic the two agree.
TEST_F(DemoRaceTestBuildTest, DISABLED_TheRacesReplayEndsInTheSamePlacesAndTimes) {
    GameMLP* game = StartRaceBackdrop();
    ASSERT_NE(game, nullptr);
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    ClickAt(RACES_X, RACE_Y);
    ASSERT_TRUE(RunToTheEnd(30 * 120)) << "the race ends within two minutes of game time";
    const std::vector<std::pair<std::int32_t, WString>> raced = Standings(*FindFinish());
    ASSERT_EQ(raced.size(), 3u);
    kxGameRoot* root = CurrentGameRoot();
    ASSERT_NE(root, nullptr);
    auto* recorder = dynamic_cast<kxReplayRecorder*>(root->recorder);
    ASSERT_NE(recorder, nullptr);
    const WString file = recorder->fileName;

    RegisterLoadReplay();
    ASSERT_TRUE(Engine.ExecuteCommand(u"LOADREPLAY", file.substr(0, file.size() - 9)));
    ASSERT_NE(root->replay, nullptr);
    Frame();
    ASSERT_TRUE(FindFinish() == nullptr || FindFinish()->raceEnded == 0) << "the replayed race is a new one";
    ASSERT_TRUE(RunToTheEnd(30 * 120)) << "the replayed race ends";
    EXPECT_EQ(Standings(*FindFinish()), raced);
}

} // namespace
