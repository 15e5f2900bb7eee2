/*
 * Exercises the functions behind the end-of-game and replay pages: highscores, earned cash, replay
 * speed, pause, progress, the player list and the choice of the next menu. Click and Send deliver
 * menu messages to functions found by name, and the tests then read the game root, the scene,
 * console variables or the main menu's stack. Menu files written by the tests hold one panel with
 * a distinct width, so the width on the stack tells which file was opened. The choices and hooks
 * are globals, so SetUp gives them known values and TearDown clears the hooks, links, mission
 * settings and viewer selection.
 */
#include "frontend/pages/results/HighScoreFunctions.h"
#include "frontend/pages/results/ReplayFunctions.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "frontend/pages/tests/ResultsFixture.h"
#include "game/drivers/EntityCamera.h"
#include "game/race/Finish.h"
#include "game/race/Replay.h"
#include "game/race/RushStart.h"
#include "triggers/StartTrigger.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/Panel.h"
#include "ui/Slider.h"
#include "ui/TextButton.h"

#include <gtest/gtest.h>

namespace {

class ResultsTest : public ResultsFixture {
protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        // The functions are looked up by name in the tests, so they have to be loaded first.
        LoadHighScoreFunctions();
        ReplaySpeedIndex = REPLAY_NORMAL_SPEED;
        ShowReplayAfterGame = 1;
        RevengeAfterGame = 1;
        HighscoresContinue() = HighscoresContinueRecord();
        OnlineRoom() = OnlineRoomHooks();
    }
    void TearDown() override {
        // Some tests install lambdas that hold references to their own locals. Those locals are
        // gone when TearDown runs, so the hooks are dropped before anything else is torn down.
        OnlineRoom() = OnlineRoomHooks();
        HighscoresContinue() = HighscoresContinueRecord();
        PublishMissionSettings(MissionSettings());
        ReplayViewerSelection.clear();
        ResultsFixture::TearDown();
    }

    static MessageHandler& Function(const WString& name) {
        MessageHandler* function = LookupMenuFunc(name);
        EXPECT_NE(function, nullptr) << ToNarrow(name);
        return *function;
    }
    // The stack matters for links that open a page: the exit test passes the main menu's stack,
    // other clicks leave it null.
    void Click(const WString& name, const VarTree& params = VarTree(), MenuStack* stack = nullptr) {
        kxMenuClicked click;
        click.Params = params;
        click.Stack = stack;
        Send(Function(name), kxMenuClickedName, click);
    }
    // A replay of no file, placed in the root, at the time of the length.
    kxReplay& PlaceReplay(float time, float length) {
        auto* replay = new kxReplay(u"Replays\\None.kxReplay", *root);
        replay->time = time;
        replay->finalTime = length;
        // The root holds the replay from here on. The test does not delete it; the exit function
        // or the fixture's ReleaseReplay lets it go.
        root->replay = replay;
        return *replay;
    }
    // The width of the main menu's only stack entry, -1 when it does not hold exactly one panel.
    static float OnlyEntryWidth() {
        if (MainMenu == nullptr || MainMenu->Stack.size() != 1) {
            // The test panels have widths from 1 to 4, so -1 cannot be mistaken for one of them.
            return -1.0f;
        }
        auto* panel = dynamic_cast<kxPanel*>(MenuItemOf(MainMenu->Stack.front()));
        return panel != nullptr ? panel->Size.x : -1.0f;
    }
};

TEST_F(ResultsTest, TheNineteenFunctionsAreRegisteredAndTheReplayViewIsNewAtEachRun) {
    for (const char16_t* name :
         {u"kxTrackScores", u"kxPlayerScores", u"kxHighscoresContinue", u"kxReplayView", u"kxReplayProgress",
          u"kxReplayPause", u"kxReplayIncSpeed", u"kxReplayDecSpeed", u"kxReplayRestart", u"kxRetryGame",
          u"kxExitReplay", u"kxNearMissCount", u"kxNearMissXP", u"kxNearStuntCount", u"kxNearStuntXP",
          u"kxFineCount", u"kxFineXP", u"kxEarnedXP", u"kxEarnedCash"}) {
        EXPECT_NE(LookupMenuFunc(name), nullptr) << ToNarrow(name);
    }
    // Being a push link is what lets the exit function open a page on the stack that comes with
    // the click.
    EXPECT_TRUE(Function(u"kxExitReplay").IsA(kxPushLinkFuncName.id));
    EXPECT_TRUE(static_cast<bool>(EndRushRace()));
}

TEST_F(ResultsTest, SpeedsStopAtBothEndsAndSetTheGamesTimeScale) {
    struct Case {
        std::int32_t start;
        const char16_t* function;
        std::int32_t index;
        float scale;
    };
    // A step past either end keeps the index: 4 stays 4 at scale 3.0 and 0 stays 0 at 0.25. Inside
    // the range it moves by one, so 3 becomes 4 and 2 becomes 1 at scale 0.5.
    for (const Case& c : {Case{4, u"kxReplayIncSpeed", 4, 3.0f}, Case{3, u"kxReplayIncSpeed", 4, 3.0f},
                          Case{0, u"kxReplayDecSpeed", 0, 0.25f}, Case{2, u"kxReplayDecSpeed", 1, 0.5f}}) {
        ReplaySpeedIndex = c.start;
        // 7.0 is none of the expected scales, so a click that leaves the index alone must still
        // write the scale to pass.
        game->SetTimeScale(7.0f);
        Click(c.function);
        EXPECT_EQ(ReplaySpeedIndex, c.index) << ToNarrow(c.function) << " from " << c.start;
        EXPECT_FLOAT_EQ(game->TimeScale(), c.scale);
    }
}

TEST_F(ResultsTest, PauseSetsWithValueAndTogglesWithout) {
    VarTree pause;
    pause.Set(u"Value", u"1");
    Click(u"kxReplayPause", pause);
    EXPECT_EQ(Var(u"INTPause"), "1");
    Click(u"kxReplayPause", pause);
    EXPECT_EQ(Var(u"INTPause"), "1") << "Value 1 always pauses";
    kxMenuImage image;
    // The button's image state is read from the pause state: 1 while paused and 0 while running.
    Send(Function(u"kxReplayPause"), kxMenuImageName, image);
    EXPECT_EQ(image.State, 1);
    // Without a Value the click flips the variable: 1 becomes 0 here, and the next such click
    // makes it 1 again.
    Click(u"kxReplayPause");
    EXPECT_EQ(Var(u"INTPause"), "0");
    Send(Function(u"kxReplayPause"), kxMenuImageName, image);
    EXPECT_EQ(image.State, 0);
    Click(u"kxReplayPause");
    EXPECT_EQ(Var(u"INTPause"), "1");
    pause.Set(u"Value", u"0");
    Click(u"kxReplayPause", pause);
    EXPECT_EQ(Var(u"INTPause"), "0");
}

TEST_F(ResultsTest, ProgressFollowsTheReplayShowsTimeAndSpeedAndLoopsAtTheEnd) {
    MessageHandler& progress = Function(u"kxReplayProgress");
    kxMenuValue value;
    // A value outside the range of a fraction shows whether the function answered at all.
    value.Value = -1.0f;
    Send(progress, kxMenuValueName, value);
    EXPECT_FLOAT_EQ(value.Value, -1.0f) << "no answer without a replay";

    kxReplay& replay = PlaceReplay(65.0f, 130.0f);
    Send(progress, kxMenuValueName, value);
    // The fraction is time over length: 65 / 130 = 0.5.
    EXPECT_FLOAT_EQ(value.Value, 0.5f);
    kxSlider slider;
    kxGameMenuUpdate update;
    update.Item = &slider;
    Send(progress, kxGameMenuUpdateName, update);
    // The update message writes the same fraction straight into the slider. Short of the end it
    // leaves the replay's time alone.
    EXPECT_FLOAT_EQ(slider.Fraction, 0.5f);
    EXPECT_FLOAT_EQ(replay.time, 65.0f);

    // The speed name comes from the text table at REPLAY_SPEED_TEXT plus the speed index, so index
    // 3 finds this entry. The 65 seconds are shown as 1:05.
    Engine.textTable[REPLAY_SPEED_TEXT + 3] = u"Double";
    ReplaySpeedIndex = 3;
    kxMenuText text;
    text.Text = u"%s at %s";
    Send(progress, kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "1:05 at Double");
    // The text table belongs to the global engine, so the added entry is taken out again.
    Engine.textTable.erase(REPLAY_SPEED_TEXT + 3);

    // Reached in this frame: the frame shows the end, the next one starts again.
    replay.time = 130.0f;
    replay.endReachedThisFrame = 1;
    Send(progress, kxGameMenuUpdateName, update);
    EXPECT_FLOAT_EQ(replay.time, 130.0f) << "the frame that reached the end shows it";
    // Starting a new frame clears endReachedThisFrame, and the same update now rewinds from 130 to
    // 0.
    replay.StartFrame();
    Send(progress, kxGameMenuUpdateName, update);
    EXPECT_FLOAT_EQ(replay.time, 0.0f);

    replay.time = 130.0f;
    Send(progress, kxGameMenuUpdateName, update);
    // The slider is set before the rewind, so it shows the full 1.0 although the time is already
    // back at 0.
    EXPECT_FLOAT_EQ(slider.Fraction, 1.0f);
    EXPECT_FLOAT_EQ(replay.time, 0.0f) << "the end starts the replay again";

    // Restart seeks to the start as well.
    replay.time = 40.0f;
    Click(u"kxReplayRestart");
    EXPECT_FLOAT_EQ(replay.time, 0.0f);
}

TEST_F(ResultsTest, ThePlayerListHasARowPerSlotNamesThePlayersAndTheCameraFollowsTheChoice) {
    WriteMenu("EndGame_ListboxTemplate.kxMenu",
              "<kxPanel><Size x=\"100\" y=\"20\"/><kxTextButton><Text Key=\"1\"/></kxTextButton></kxPanel>");
    // Slots 1 and 3 stay without a player, which puts an empty row between two named ones and
    // another at the end.
    root->slots.assign(4, PlayerSlot());
    root->slots[0].name = u"Anna";
    root->slots[0].entityId = 0x20001;
    root->slots[2].name = u"Bert";
    root->slots[2].entityId = 0x20002;
    MessageHandler& view = Function(u"kxReplayView");
    std::vector<kxGameMenuItem*> rows;
    kxMenuItemUpdateItems items;
    // The function fills this vector with rows made from the template file written above.
    items.Children = &rows;
    Send(view, kxMenuItemUpdateItemsName, items);
    ASSERT_EQ(rows.size(), 4u);
    const auto rowText = [&rows](std::size_t n) {
        auto* panel = dynamic_cast<kxPanel*>(rows[n]);
        auto* text = panel != nullptr && !panel->Children.empty()
                         ? dynamic_cast<kxTextButton*>(panel->Children.front())
                         : nullptr;
        return text != nullptr ? ToNarrow(text->Text) : std::string("<none>");
    };
    EXPECT_EQ(rowText(0), "Anna");
    EXPECT_EQ(rowText(2), "Bert");
    EXPECT_NE(rowText(1), "Player") << "a slot without a player keeps its row";
    // A row's IntName carries its slot index as text, and this is how a later selection finds the
    // player. An empty slot gives an empty name.
    EXPECT_EQ(ToNarrow(rows[2]->IntName), "2");
    EXPECT_TRUE(rows[1]->IntName.empty());
    // Rows are stacked by the template's height of 20, so row 3 sits at 3 * 20 = 60.
    EXPECT_FLOAT_EQ(dynamic_cast<kxPanel*>(rows[3])->Pos.y, 60.0f);

    ASSERT_NE(game->camera, nullptr);
    // Starting from no target shows that the selection itself sets the camera to the entity of
    // slot 2.
    game->camera->target = 0;
    kxMenuItemSelectionChanged changed;
    changed.NewItem = rows[2];
    Send(view, kxMenuItemSelectionChangedName, changed);
    EXPECT_EQ(game->camera->target, 0x20002u);
    kxMenuItemInitSelection selection;
    Send(view, kxMenuItemInitSelectionName, selection);
    // The earlier choice is given back as the row name to select, so a list that is opened again
    // can start on the same player.
    EXPECT_EQ(ToNarrow(selection.SelectName), "2");
    // Index 9 lies beyond the four slots, so the camera has to keep its target.
    rows[3]->IntName = u"9";
    changed.NewItem = rows[3];
    Send(view, kxMenuItemSelectionChangedName, changed);
    EXPECT_EQ(game->camera->target, 0x20002u) << "an index beyond the slots is not acted on";

    kxMenuEnabled enabled;
    // The list is disabled while replayView is 1 and enabled when it is 0.
    root->replayView = 1;
    Send(view, kxMenuEnabledName, enabled);
    EXPECT_EQ(enabled.Enabled, 0);
    root->replayView = 0;
    Send(view, kxMenuEnabledName, enabled);
    EXPECT_EQ(enabled.Enabled, 1);

    root->slots.resize(2);
    // The vector still holds the four old rows. Ending with two shows that an update brings the
    // list to the slot count and does not append to it.
    Send(view, kxMenuItemUpdateItemsName, items);
    EXPECT_EQ(rows.size(), 2u);
    // No parent item takes the rows in this test, so they are deleted here.
    for (kxGameMenuItem* row : rows) {
        delete row;
    }
}

TEST_F(ResultsTest, EarnedCashIsTheMissionsUnlessAContinueLinkIsARushEnd) {
    MissionSettings settings;
    settings.MissionMoney = 150;
    PublishMissionSettings(settings);
    auto* probe = new ResultsProbe();
    game->scene->Add(probe);
    const std::uint32_t probeId = probe->id;
    // Neither link leads to a Rush end: one is the probe and 4242 is an id the test gives to no
    // object. The mission's 150 is therefore shown.
    HighscoresContinue().links = {probeId, 4242};
    kxMenuText text;
    text.Text = u"Cash: %s";
    Send(Function(u"kxEarnedCash"), kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "Cash: 150");

    auto* rushEnd = new kxRushEndGame();
    rushEnd->Money = 500;
    game->scene->Add(rushEnd);
    // One link to a Rush end is enough, even behind two others, for its Money of 500 to replace
    // the mission's 150.
    HighscoresContinue().links.push_back(rushEnd->id);
    // The answer is written over the format in the same field, so the format has to be set again
    // before each request.
    text.Text = u"Cash: %s";
    Send(Function(u"kxEarnedCash"), kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "Cash: 500");

    // The counters show their format with an empty value; retry does nothing.
    text.Text = u"Near misses: %s.";
    Send(Function(u"kxNearMissCount"), kxMenuTextName, text);
    EXPECT_EQ(ToNarrow(text.Text), "Near misses: .");
    Click(u"kxRetryGame");
    // The probe is among the continue links, so an empty list shows that neither the cash text nor
    // the retry click fired them.
    EXPECT_TRUE(probe->values.empty());
}

TEST_F(ResultsTest, ContinueChoosesTheNextPagesAndFiresTheContinueLinksWithTheSender) {
    GameMenu menu(u"None.kxMenu", false);
    MainMenu = &menu;
    auto* probe = new ResultsProbe();
    // This value travels as the payload of the trigger message, which is what the probe records.
    HighscoresContinue().value = 77;
    game->scene->Add(probe);
    HighscoresContinue().links = {probe->id, 4242};
    struct Case {
        const char16_t* replay;
        const char16_t* revenge;
        std::uint8_t showReplay;
        std::uint8_t revengeAfter;
    };
    // Without parameters the replay is shown and revenge is off, which also clears the 1 that
    // SetUp gave to revenge. A Replay of 2 is stored as 1.
    for (const Case& c : {Case{nullptr, nullptr, 1, 0}, Case{u"0", u"1", 0, 1}, Case{u"2", u"0", 1, 0}}) {
        VarTree params;
        if (c.replay != nullptr) {
            params.Set(u"Replay", c.replay);
        }
        if (c.revenge != nullptr) {
            params.Set(u"Revenge", c.revenge);
        }
        // Both are raised before each click so that every round proves the click lowers them.
        root->menuEnabled = 1;
        menu.Visible = 1;
        Click(u"kxHighscoresContinue", params);
        EXPECT_EQ(ShowReplayAfterGame, c.showReplay);
        EXPECT_EQ(RevengeAfterGame, c.revengeAfter);
        EXPECT_EQ(root->menuEnabled, 0);
        EXPECT_EQ(menu.Visible, 0);
    }
    // Three clicks give three messages to the probe; the unknown id 4242 adds nothing.
    EXPECT_EQ(probe->values, (std::vector<std::uint32_t>{77, 77, 77}));
}

TEST_F(ResultsTest, TheEndOfGameMenusFollowTheChoiceWithAndWithoutAnOnlineRoom) {
    WritePanelMenu("Main.kxMenu", 1);
    WritePanelMenu("HUD/SP_Replay.kxMenu", 2);
    WritePanelMenu("GameRoom.kxMenu", 3);
    WritePanelMenu("Room.kxMenu", 4);
    GameMenu menu(u"Main.kxMenu", false);
    MainMenu = &menu;
    // The replay page's name is built from this prefix, so it leads to the file
    // HUD/SP_Replay.kxMenu of width 2.
    root->hudPrefix = u"HUD\\SP_";
    std::vector<int> leaves;
    const auto withRoom = [&leaves]() {
        // The flag passed to the hook is recorded as 1 or 0, so the cases can check both whether
        // the room was left and how.
        OnlineRoom().leaveCurrentRoom = [&leaves](bool clear) { leaves.push_back(clear ? 1 : 0); };
        OnlineRoom().roomTypeMenu = []() { return WString(u"Room.kxMenu"); };
    };
    struct Case {
        std::uint8_t showReplay;
        std::uint8_t revenge;
        bool online;
        float width;
        std::vector<int> leaves;
    };
    // Showing the replay wins over revenge and, online, leaves the room with true. Revenge without
    // a replay opens GameRoom and stays in the room. With neither, an online game leaves with
    // false and opens the room type page, while an offline one returns to Main.
    for (const Case& c :
         {Case{1, 1, true, 2.0f, {1}}, Case{0, 1, true, 3.0f, {}}, Case{0, 0, true, 4.0f, {0}},
          Case{0, 0, false, 1.0f, {}}, Case{1, 0, false, 2.0f, {}}}) {
        // The hooks start empty in each round, since an offline case must not see those of an
        // online case before it.
        OnlineRoom() = OnlineRoomHooks();
        if (c.online) {
            withRoom();
        }
        leaves.clear();
        ShowReplayAfterGame = c.showReplay;
        RevengeAfterGame = c.revenge;
        root->menuEnabled = 0;
        menu.Visible = 0;
        ShowEndOfGameMenus(*game);
        EXPECT_FLOAT_EQ(OnlyEntryWidth(), c.width) << int(c.showReplay) << int(c.revenge) << c.online;
        EXPECT_EQ(leaves, c.leaves);
        EXPECT_EQ(root->menuEnabled, 1);
        EXPECT_EQ(menu.Visible, 1);
    }

    // The recording becomes a replay that does not loop; the Rush end opens the same pages.
    auto* recorder = new kxReplayRecorder(u"Replays\\Results.kxReplay", *root);
    game->scene->Add(recorder);
    root->recorder = recorder;
    ShowReplayAfterGame = 0;
    RevengeAfterGame = 1;
    // The last case left the room hooks empty, yet GameRoom of width 3 is expected, so revenge
    // alone decides for that page.
    EndRushRace()(root, false);
    EXPECT_FLOAT_EQ(OnlyEntryWidth(), 3.0f);
    // The recorder is gone from the root and a replay stands in its place, so finishing the
    // recording is part of this call.
    EXPECT_EQ(root->recorder, nullptr);
    auto* replay = dynamic_cast<kxReplay*>(root->replay);
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(replay->loop, 0);

    // A missing menu leaves the stack as it was.
    OpenEndGameMenu(*game, u"Missing.kxMenu");
    EXPECT_FLOAT_EQ(OnlyEntryWidth(), 3.0f);
}

TEST_F(ResultsTest, ExitGoesToTheRoomTypePageResetsScaleSpeedAndPauseAndEndsTheReplay) {
    WritePanelMenu("Main.kxMenu", 1);
    WritePanelMenu("Room.kxMenu", 4);
    GameMenu menu(u"Main.kxMenu", false);
    MainMenu = &menu;
    std::vector<int> leaves;
    for (const bool online : {false, true}) {
        if (online) {
            OnlineRoom().leaveCurrentRoom = [&leaves](bool clear) { leaves.push_back(clear ? 1 : 0); };
            OnlineRoom().roomTypeMenu = []() { return WString(u"Room.kxMenu"); };
        }
        // Speed, scale, pause and menuEnabled all start away from their expected end values, so
        // each check below proves a reset.
        ReplaySpeedIndex = 4;
        game->SetTimeScale(3.0f);
        ConsoleVariables.Set(u"INTPause", u"1");
        menu.Stack.clear();
        PlaceReplay(1.0f, 2.0f);
        root->menuEnabled = 1;
        // The stack was emptied above and is passed with the click, so the entry found on top
        // afterwards was pushed by this exit.
        Click(u"kxExitReplay", VarTree(), &menu.Stack);
        // The replay is released and the world stands still under the menu.
        EXPECT_EQ(root->replay, nullptr);
        EXPECT_EQ(root->menuEnabled, 0);
        EXPECT_FLOAT_EQ(game->TimeScale(), 1.0f);
        EXPECT_EQ(ReplaySpeedIndex, REPLAY_NORMAL_SPEED);
        EXPECT_EQ(Var(u"INTPause"), "0");
        ASSERT_FALSE(menu.Stack.empty());
        auto* top = dynamic_cast<kxPanel*>(MenuItemOf(menu.Stack.back()));
        ASSERT_NE(top, nullptr);
        // Offline the exit opens Main of width 1; with the room hooks set it opens the page they
        // name, of width 4.
        EXPECT_FLOAT_EQ(top->Size.x, online ? 4.0f : 1.0f);
    }
    // Of the two rounds just the online one leaves a room, and it passes false.
    EXPECT_EQ(leaves, (std::vector<int>{0}));
}

} // namespace
