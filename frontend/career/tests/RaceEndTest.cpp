// A career race ended through the real finish: the result reaches the written profile before the
// results pages' Continue, whose end brings the career's race page; a replay's end changes nothing.

#include "core/game/GameServices.h"
#include "frontend/career/CareerXml.h"
#include "frontend/career/ProfileFile.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/career/tests/CareerFixture.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/GameRoot.h"
#include "game/tests/RaceFixture.h"
#include "triggers/ResetTrigger.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"

#include <gtest/gtest.h>

namespace {

// Its only use is to be present: a replay set in the race context is what marks the race as a
// replay.
class NoReplay : public GameReplay {
public:
    void Restart() override {}
};

class RaceEndTest : public CareerFixture {
protected:
    void SetUp() override {
        CareerFixture::SetUp();
        Script(
            "Cars.XML",
            R"(<Cars><Car Name="Mine"><Price Buy="1" Sell="1"/><Nitro Max="1" Default="1"/></Car></Cars>)");
        // Race T carries the rewards the tests look for: 1000 for a win, and race U, which
        // Available.XML leaves out so that only the unlock can bring it.
        Script("Races.XML", R"(<Races><Race Name="T"><Script Name="Scripts\Test.kxScript" LapCount="1"/>)"
                            R"(<Results Win="1000" Lose="100"/><Unlock Race="U"/></Race>)"
                            R"(<Race Name="U"><Script Name="Scripts\U.kxScript"/></Race></Races>)");
        Script("Available.XML", R"(<Root><AvailableMoney Value="500"/><AvailableRace Name="T"/></Root>)");
        // The odd width of 33 serves as a mark to recognise this page by once it is on the stack.
        Menu("Race.kxMenu", R"(<Menu><kxPanel><Size x="33" y="10"/></kxPanel></Menu>)");
        RegisterTriggersSubsystem();
        RegisterGameSubsystem();
        RegisterGameFlowService();
        InstallRaceEndHooks();
        RecreateProfile(u"Misc\\Default.KRS");
        CareerProfile& p = *CurrentProfile();
        OwnedCar mine;
        // The pointer leads into this profile's own car list, so it is looked up after the profile
        // has been made.
        mine.car = p.FindCareerCar(u"Mine");
        p.ownedCars.push_back(mine);
        p.currentRace = u"T";
        // MainMenu is a global, so the earlier value is kept and put back in TearDown; otherwise
        // it would point at a destroyed fixture member.
        savedMenu = MainMenu;
        MainMenu = &menu;
        StartCareerRace(FindRaceProgress(p.careerRaces, u"T"), RACE_TYPE_CAREER, 1);
        race.Start();
    }
    void TearDown() override {
        // The replay is a local of the test body and is already gone here, so the pointer is
        // cleared before anything can follow it.
        race.context.replay = nullptr;
        MainMenu = savedMenu;
        menu.Stack.clear();
        // These hooks and lists are global too, and anything left in them would reach the next
        // test's race.
        RaceEnded() = nullptr;
        AfterHighscoresContinue() = nullptr;
        FinishList().clear();
        HighscoresContinue() = {};
        if (GetGameFlow() != nullptr) {
            GetGameFlow()->DeleteCurrentGame();
        }
        CareerFixture::TearDown();
    }
    // The local car first past the line, the other second, then the end of the race.
    kxFinish& Race(float at) {
        RaceCar* mine = race.AddCar({}, false);
        RaceCar* other = race.AddCar({}, true);
        // 30 of 120 hitpoints is 0.25, and the boost level is 0.5. The first test finds both
        // numbers in the saved set-up.
        mine->hitpoints = 30.0f;
        mine->maxHitpoints = 120.0f;
        mine->boostLevel = 0.5f;
        race.SetLocal(mine->id);
        RaceProbe* racers = race.AddProbe({mine->id, other->id});
        kxFinish* finish = race.AddFinish();
        finish->racerLinks = {racers->id};
        // With a single lap, one crossing of the line finishes a car. The links and the lap count
        // are set before the reset message, which starts the trigger from them.
        finish->LapCount = 1;
        finish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        // The timer is set by hand before each crossing, so the local car's time is exactly the
        // value passed in and the other car's is one second more.
        finish->GameTimer = at;
        RaceGame::Fire(*finish, mine->id);
        finish->GameTimer = at + 1.0f;
        RaceGame::Fire(*finish, other->id);
        finish->HandleMessage(kxEnterHighScoresName.id, nullptr, 0, 0);
        return *finish;
    }
    // Asks for the current profile each time, because RecreateProfile() replaces it and a kept
    // reference would be left hanging.
    static CareerProfile& P() { return *CurrentProfile(); }

    RaceGame race;
    GameMenu menu{u"None", false};
    GameMenu* savedMenu = nullptr;
};

TEST_F(RaceEndTest, AWonCareerRacePaysAndIsSavedBeforeContinueWhichShowsTheRacePage) {
    Race(42.0f);
    // Belongs to the profile that is current now, so it must not be used after RecreateProfile()
    // below, where the entry is looked up again.
    RaceProgress& entry = FindRaceProgress(P().careerRaces, u"T");
    EXPECT_EQ(entry.wins, 1u);
    EXPECT_EQ(entry.starts, 1u);
    EXPECT_FLOAT_EQ(entry.bestTrackTime, 42.0f);
    // The 500 to start with and the 1000 for the win.
    EXPECT_EQ(P().money, 1500);
    EXPECT_FLOAT_EQ(P().CurrentSetup().scales103[0], 0.25f);
    EXPECT_FLOAT_EQ(P().CurrentSetup().scales103[1], 0.5f);
    EXPECT_NE(FindRaceProgress(P().careerRaces, u"U").race, nullptr);
    // Written before the results pages are left: a crash on them keeps the money.
    EXPECT_FALSE(P().dirty);
    EXPECT_EQ(folder.Read("Misc/Default.KRS"), ProfileBytes(P()));
    // Reads the file back, so the checks that follow see what was written and not what was in
    // memory.
    RecreateProfile(u"Misc\\Default.KRS");
    ASSERT_NE(CurrentProfile(), nullptr);
    EXPECT_FLOAT_EQ(FindRaceProgress(P().careerRaces, u"T").bestTrackTime, 42.0f);
    ASSERT_EQ(CurrentProfile()->money, 1500);

    // Continue brings the race page.
    menu.Stack.clear();
    kxHighscoresContinue next;
    kxMenuClicked click;
    next.OnClicked(click);
    ASSERT_FALSE(menu.Stack.empty());
    FloatRect r;
    static_cast<kxGameMenuItem*>(menu.Stack.back())->GetRect(r);
    EXPECT_FLOAT_EQ(r.right - r.left, 33.0f) << "Race.kxMenu";
    EXPECT_EQ(menu.Visible, 1);
    // A second Continue shows nothing more.
    menu.Stack.clear();
    // The follow-up is used up by the first click, so going on from a later results page does not
    // bring the race page again.
    next.OnClicked(click);
    EXPECT_TRUE(menu.Stack.empty());
}

TEST_F(RaceEndTest, AReplaysEndAppliesNothing) {
    NoReplay replay;
    race.context.replay = &replay;
    Race(42.0f);
    // The same finish as in the won race, yet the starting money is unchanged and no win is
    // counted.
    EXPECT_EQ(P().money, 500);
    EXPECT_EQ(FindRaceProgress(P().careerRaces, u"T").wins, 0u);
}

} // namespace
