/*
 * Sends menu messages straight to the option page functions and checks the effect on the payload,
 * the game root and the engine. The functions work on globals such as OptionsOpen, MainMenu and
 * the engine's module stack, so the fixture creates a game root for each test and the tests put
 * changed globals back. Where the real action would switch pages or finish a recording, a
 * recording subclass or a hook stands in and notes what it was given.
 */
#include "frontend/pages/options/PageFunctions.h"

#include "core/game/GameServices.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/tests/PagesFixture.h"
#include "game/GameRoot.h"
#include "game/race/Replay.h"
#include "render/modules/Movie.h"
#include "ui/MenuFuncRegistry.h"

#include <gtest/gtest.h>

namespace {

// Records the fade start of each switch instead of switching.
class RecordingOptionsOpen : public kxOptionsOpenFunc {
public:
    // Send enters through HandleMessage, so the base class has already written FadeStart into the
    // payload by the time this override reads it.
    void OnLinkClicked(kxMenuClicked& payload) override {
        fades.push_back(ToNarrow(payload.Params.GetString(u"FadeStart", u"<unset>")));
    }
    std::vector<std::string> fades;
};
class RecordingOptionsClose : public kxOptionsCloseFunc {
public:
    void OnLinkClicked(kxMenuClicked& payload) override {
        fades.push_back(ToNarrow(payload.Params.GetString(u"FadeStart", u"<unset>")));
    }
    std::vector<std::string> fades;
};

class PageFunctionsTest : public PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        // The service has to be registered before GetGameFlow is asked for a game root.
        RegisterGameFlowService();
        root = static_cast<kxGameRoot*>(GetGameFlow()->CreateGameRoot());
        OptionsOpen = 0;
    }
    void TearDown() override {
        GetGameFlow()->DeleteCurrentGame();
        // The exit test clears this flag in the global engine, so it is set again for the tests
        // that follow.
        Engine.engineFlags |= kxEngine::ENGINE_RUNNING;
        PagesFixture::TearDown();
    }

    kxGameRoot* root = nullptr;
};

TEST_F(PageFunctionsTest, OptionsLinksFadeFromOutsideThenWithin) {
    RecordingOptionsOpen open;
    RecordingOptionsClose close;
    EXPECT_TRUE(open.IsA(kxPushLinkFuncName.id));
    kxMenuClicked click;
    click.Params.Set(u"FadeStart", u"3.0");
    Send(open, kxMenuClickedName, click);
    kxMenuClicked again;
    Send(open, kxMenuClickedName, again);
    // The first open comes from outside the options and gets 0.0, which also replaces the 3.0 set
    // by the link. The second finds OptionsOpen set and gets -1.0.
    EXPECT_EQ(open.fades, (std::vector<std::string>{"0.0", "-1.0"}));
    EXPECT_EQ(ToNarrow(click.Params.GetString(u"FadeStart", u"")), "0.0") << "the message's own copy";
    Send(close, kxMenuClickedName, again);
    EXPECT_EQ(close.fades, (std::vector<std::string>{"-1.0"}));
    // Two opens and a single close end at 0, so OptionsOpen works as a flag and not as a depth
    // count. The next open therefore fades from 0.0 again.
    EXPECT_EQ(OptionsOpen, 0);
    Send(open, kxMenuClickedName, again);
    EXPECT_EQ(open.fades.back(), "0.0");
}

TEST_F(PageFunctionsTest, ContinueFollowsItsParametersAndTheRunUnderMenusFlag) {
    GameMenu menu(u"None.kxMenu", false);
    menu.Visible = 1;
    MainMenu = &menu;
    struct Case {
        const char16_t* parameter;
        std::uint8_t flagBefore;
        std::uint8_t flagAfter;
        std::uint8_t visibleAfter;
    };
    for (const Case& c :
         {Case{u"DisableMenu", 1, 0, 1}, Case{u"EnableMenu", 0, 1, 1}, Case{nullptr, 0, 0, 0}}) {
        root->menuEnabled = c.flagBefore;
        menu.Visible = 1;
        kxMenuClicked click;
        if (c.parameter != nullptr) {
            click.Params.Set(c.parameter, u"1");
        }
        Send(ContinueFunc(), kxMenuClickedName, click);
        EXPECT_EQ(root->menuEnabled, c.flagAfter);
        EXPECT_EQ(menu.Visible, c.visibleAfter);
    }
    kxMenuEnabled enabled;
    kxMenuColor colour;
    colour.R = colour.G = colour.B = 1.0f;
    colour.A = 0.25f;
    root->menuEnabled = 0;
    Send(ContinueFunc(), kxMenuEnabledName, enabled);
    Send(ContinueFunc(), kxMenuColorName, colour);
    EXPECT_EQ(enabled.Enabled, 1);
    EXPECT_FLOAT_EQ(colour.R, 1.0f);
    // With menuEnabled at 1 the continue item is disabled and its colour dimmed: R goes from 1.0
    // to 0.5, while alpha rises from 0.25 to 1.0.
    root->menuEnabled = 1;
    Send(ContinueFunc(), kxMenuEnabledName, enabled);
    Send(ContinueFunc(), kxMenuColorName, colour);
    EXPECT_EQ(enabled.Enabled, 0);
    EXPECT_FLOAT_EQ(colour.R, 0.5f);
    EXPECT_FLOAT_EQ(colour.A, 1.0f);
    // The menu is a local of this test, so the global pointer must not outlive it.
    MainMenu = nullptr;
}

TEST_F(PageFunctionsTest, ContinueAndExitAreRegisteredForTheProgramAndExitEndsTheLoop) {
    EXPECT_EQ(LookupMenuFunc(u"kxContinueFunc"), &ContinueFunc());
    EXPECT_EQ(LookupMenuFunc(u"kxExitFunc"), &ExitFunc());
    Engine.engineFlags |= kxEngine::ENGINE_RUNNING;
    kxMenuClicked click;
    Send(ExitFunc(), kxMenuClickedName, click);
    EXPECT_FALSE(Engine.IsRunning());
}

TEST_F(PageFunctionsTest, StartReplayHandsTheRecordingOverOnTheNextFrame) {
    static kxGameContext* finishedFor = nullptr;
    static kxReplay* made = nullptr;
    kxStartReplay startReplay;
    startReplay.finish = [](kxGameContext& context) -> kxReplay* {
        finishedFor = &context;
        context.recorder = nullptr;
        made = new kxReplay(u"Replays\\None.kxReplay", context);
        // Looping is switched on here so that the later check for 0 proves OnFrame switched it
        // off.
        made->loop = 1;
        context.replay = made;
        return made;
    };
    finishedFor = nullptr;
    kxMenuClicked click;
    // Without a recording nothing is pending.
    Send(startReplay, kxMenuClickedName, click);
    EXPECT_EQ(startReplay.pending, 0);

    kxGameMenuItem fakeRecorder;
    // Any non-null recorder makes the click pending; the hook above drops the pointer without
    // using it.
    root->recorder = &fakeRecorder;
    Send(startReplay, kxMenuActivateName, click);
    EXPECT_EQ(startReplay.pending, 1);
    EXPECT_EQ(finishedFor, nullptr) << "not inside the menu's message";
    startReplay.OnFrame(0.02f);
    EXPECT_EQ(startReplay.pending, 0);
    EXPECT_EQ(finishedFor, root);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->loop, 0);
    startReplay.OnFrame(0.02f);
    EXPECT_EQ(finishedFor, root);
    // The root must let go of the replay before it is deleted, because TearDown still deletes the
    // game that holds this pointer.
    root->replay = nullptr;
    delete made;
}

TEST_F(PageFunctionsTest, MovieFuncPushesAMovieModule) {
    LoadOptionsFunctions();
    MessageHandler* movie = LookupMenuFunc(u"kxMovieFunc");
    ASSERT_NE(movie, nullptr);
    MLP* before = Engine.currentModule;
    kxMenuClicked click;
    click.Params.Set(u"FileName", u"Movies\\Missing.avi");
    Send(*movie, kxMenuClickedName, click);
    auto* pushed = dynamic_cast<kxMovie*>(Engine.currentModule);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->fileName, u"Movies\\Missing.avi");
    // The module is pushed even though the file is missing, and it is the first Update that
    // restores the previous module.
    pushed->Update(0.0f); // a film that did not open hands back at once
    EXPECT_EQ(Engine.currentModule, before);
    Engine.moduleStack.clear();
}

} // namespace
