// The race standings: the time format, the distance refresh and its rate, the live places, the leader
// history, the HUD's gaps and colours, the end-of-race order and the accessors.

#include "game/race/RaceStandings.h"

#include "core/VarTree.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Finish.h"
#include "game/tests/RaceFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Checks how a finish object ranks racers and reports the ranking. The fixture tests share one
// path: cars are added, Arrange turns them into result entries in the same order, and Stand or
// RefreshDistances fills in their progress where a test needs it. From that progress AssignPlaces
// derives the live places, while RecordLeader samples the leader and UpdateHudValues reads the
// gaps back from those samples, so the samples have to be recorded first. Places count from 0, and
// -1 stands for no place. The time format is tested first on its own, without a race.
TEST(RaceStandingsFormatTest, RaceTimesRoundToHundredthsBeforeTheMinutes) {
    struct Case {
        float seconds;
        const char16_t* text;
    };
    // Rounding comes before the split into minutes, so 59.996 becomes 60.00 and carries over to
    // 1:00.00 instead of showing 0:60.00. Negative input and NaN give zero, and 1e30 comes out as
    // 1,000,000,000 seconds: 16666666 * 60 + 40.
    for (const Case& c : {Case{75.456f, u"1:15.46"}, Case{5.0f, u"0:05.00"}, Case{-2.0f, u"0:00.00"},
                          Case{59.996f, u"1:00.00"}, Case{0.004f, u"0:00.00"}, Case{600.0f, u"10:00.00"},
                          Case{std::nanf(""), u"0:00.00"}, Case{1e30f, u"16666666:40.00"}}) {
        EXPECT_EQ(FormatRaceTime(c.seconds), c.text) << c.seconds;
    }
}

// A straight road from the origin along -z, one node every 100 units, and a checkpoint just before its
// last node, which is the checkpoint's only near node.
class RaceStandingsTest : public RaceFixture {
protected:
    void SetUp() override {
        RaceFixture::SetUp();
        race.UseNet({{0, 0, 0}, {0, 0, -100}, {0, 0, -200}, {0, 0, -300}}, false);
        ConsoleVariables.Set(u"TESTBUILD", u"1");
        // The node at -300 is 10 units away and the one at -200 is 90 units away, so a reach of 50
        // takes in the last node alone.
        checkpoint = race.AddCheckpoint({0, 0, -290}, 50.0f);
        checkpoint->PreCache();
        // The variable is needed just around PreCache; erasing it keeps the rest of the test from
        // running with it set.
        ConsoleVariables.entries.erase(u"TESTBUILD");
    }
    // Builds a new finish whose entry i belongs to the i-th car given. The finish links to a probe
    // that carries the car ids, and the reset message makes the entries from it, so Stand can be
    // used only after this call.
    kxFinish& Arrange(std::initializer_list<RaceCar*> cars) {
        std::vector<std::uint32_t> ids;
        for (RaceCar* car : cars) {
            ids.push_back(car->id);
        }
        finish = race.AddFinish();
        finish->racerLinks = {race.AddProbe(ids)->id};
        finish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        return *finish;
    }
    // An entry's standing as the refresh leaves it.
    void Stand(std::size_t index, std::int32_t place, std::int32_t count, float distance) {
        RaceResultEntry& entry = finish->entries.at(index);
        entry.place = place;
        entry.checkpointCount = count;
        entry.distance = distance;
    }

    // A race driver on the car.
    kxRaceDriver* Drive(RaceCar& car) {
        // The player is given its car before Possess, so the driver already has a current entity
        // when it takes over.
        auto* driver = new kxRaceDriver(race.game);
        kxPlayer* player = driver->GetPlayer();
        player->entities = {car.id};
        player->current = car.id;
        driver->Possess(race.net.get(), 0);
        return driver;
    }

    kxCheckpoint* checkpoint = nullptr;
    // The finish of the latest Arrange call. Stand writes into this one, even if a test still
    // holds a reference to an earlier finish.
    kxFinish* finish = nullptr;
};

TEST_F(RaceStandingsTest, TheDistanceRunsAlongTheRoadAndIsRefreshedEveryTenthOfASecond) {
    ASSERT_EQ(checkpoint->nearNodes, std::vector<kxCarNet::Node*>{&race.net->nodes[3]});
    RaceCar* car = race.AddCar({0, 0, -50}, true);
    RaceCar* idle = race.AddCar({0, 0, -150}, true);
    car->checkpointsPassed = 2;
    // Makes this checkpoint the car's pending one. The idle car is left out on purpose, so no
    // route can be measured for it.
    checkpoint->AddEntity(car->id);
    kxFinish& f = Arrange({car, idle});
    f.RefreshDistances(0.05f);
    // The way is measured to the checkpoint's near node, not to the checkpoint itself: from -50 to
    // -300 is 250, where the checkpoint at -290 would give 240.
    EXPECT_FLOAT_EQ(f.entries[0].distance, 250.0f);
    EXPECT_EQ(f.entries[0].checkpointCount, 2);
    EXPECT_EQ(car->routeNodes.size(), 4u);
    // Without a pending checkpoint: no way.
    EXPECT_EQ(f.entries[1].distance, NO_RACE_DISTANCE);

    car->position = {0, 0, -250};
    // The first call refreshed at once; this one comes only 0.05 s later and leaves the old 250.
    // The next call completes 0.1 s, and the distance becomes 300 - 250 = 50.
    f.RefreshDistances(0.05f);
    EXPECT_FLOAT_EQ(f.entries[0].distance, 250.0f);
    f.RefreshDistances(0.05f);
    EXPECT_FLOAT_EQ(f.entries[0].distance, 50.0f);

    // The racer with no checkpoint ahead never gets a live place.
    f.AssignPlaces();
    EXPECT_EQ(f.entries[0].place, 0);
    EXPECT_EQ(f.entries[1].place, -1);
    EXPECT_FLOAT_EQ(car->priority, 1.0f);
}

// A higher checkpoint count beats a shorter distance: B leads with count 4 although it is 900
// away, and C at 200 goes before A at 500 because both have count 3. D has finished with place 0,
// so the live places start at FinishCount, which is 1.
TEST_F(RaceStandingsTest, LivePlacesGoByCountThenDistanceAndFinishersKeepTheirs) {
    RaceCar* a = race.AddCar({}, true);
    RaceCar* b = race.AddCar({}, true);
    RaceCar* c = race.AddCar({}, true);
    RaceCar* d = race.AddCar({}, true);
    kxFinish& f = Arrange({a, b, c, d});
    Stand(0, -1, 3, 500.0f);
    Stand(1, -1, 4, 900.0f);
    Stand(2, -1, 3, 200.0f);
    Stand(3, 0, 9, 0.0f);
    f.entries[3].finished = 1;
    f.FinishCount = 1;
    c->hitpoints = 0.0f;
    f.AssignPlaces();
    EXPECT_EQ(f.entries[1].place, 1);
    EXPECT_EQ(f.entries[2].place, 2);
    EXPECT_EQ(f.entries[0].place, 3);
    EXPECT_EQ(f.entries[3].place, 0);
    // The expected priorities fit 1 - place / entry count: 1 - 1/4 = 0.75 for B and 1 - 3/4 = 0.25
    // for A. The wrecked C keeps its place 2 but gets priority 0.
    EXPECT_FLOAT_EQ(b->priority, 0.75f);
    EXPECT_EQ(c->priority, 0.0f); // wrecked
    EXPECT_FLOAT_EQ(a->priority, 0.25f);
}

TEST_F(RaceStandingsTest, TheLeaderHistoryFollowsTheLeadAndTheGapsAreReadFromIt) {
    RaceCar* a = race.AddCar({}, true);
    RaceCar* b = race.AddCar({}, false);
    RaceCar* c = race.AddCar({}, true);
    RaceCar* d = race.AddCar({}, true);
    race.SetLocal(b->id);
    kxFinish& f = Arrange({a, b, c, d});
    f.GameTimer = 10.0f;
    Stand(0, 0, 2, 100.0f);
    Stand(1, 1, 2, 300.0f);
    Stand(2, 2, 2, 350.0f);
    Stand(3, 3, 1, 50.0f);
    f.RecordLeader();
    f.GameTimer = 12.0f;
    Stand(0, 0, 2, 50.0f);
    f.RecordLeader();
    f.RecordLeader(); // the same progress again adds nothing
    ASSERT_EQ(f.leaderHistory.size(), 2u);
    f.UpdateHudValues();
    // The leader's text is the race clock itself; the other lines show a gap with a plus sign.
    EXPECT_EQ(f.entries[0].timeText, u"0:12.00");
    EXPECT_EQ(f.entries[0].colour.y, 1.0f);
    EXPECT_EQ(f.entries[0].colour.z, 1.0f);
    // B and C are nearest the sample of 10 s: 2 s behind the leader's last.
    EXPECT_EQ(f.entries[1].timeText, u"+0:02.00");
    EXPECT_EQ(f.entries[2].timeText, u"+0:02.00");
    // The local player's own line is red, the line behind it green.
    EXPECT_EQ(f.entries[1].colour.x, 1.0f);
    EXPECT_EQ(f.entries[1].colour.y, 0.0f);
    EXPECT_EQ(f.entries[2].colour.x, 0.0f);
    EXPECT_EQ(f.entries[2].colour.y, 1.0f);
    EXPECT_FLOAT_EQ(f.entries[1].lead, -8.0f);
    // B and C were matched to the same leader sample, so their leads are equal and C's lead
    // relative to the local B is 0.
    EXPECT_FLOAT_EQ(f.entries[2].relativeLead, 0.0f);
    // The standings times are the seconds behind the leader that the texts show, the leader's 0.
    EXPECT_EQ(f.entries[0].standingsTime, 0.0f);
    EXPECT_FLOAT_EQ(f.entries[1].standingsTime, 2.0f);
    EXPECT_FLOAT_EQ(f.entries[2].standingsTime, 2.0f);
    // D's progress has no sample yet: it keeps its values.
    EXPECT_TRUE(f.entries[3].timeText.empty());
    EXPECT_EQ(f.entries[3].colour.y, 1.0f);
    EXPECT_EQ(f.entries[3].colour.z, 1.0f);

    // B takes the lead at 14 s: A's last sample is moved to the change.
    f.GameTimer = 14.0f;
    Stand(0, 1, 2, 40.0f);
    Stand(1, 0, 3, 400.0f);
    f.RecordLeader();
    ASSERT_EQ(f.leaderHistory.size(), 3u);
    EXPECT_EQ(f.leaderHistory[1].time, 14.0f);
    EXPECT_EQ(f.leaderHistory[2].id, b->id);
    // A leader behind the last samples drops them.
    f.GameTimer = 15.0f;
    Stand(0, 0, 2, 60.0f);
    Stand(1, 1, 2, 900.0f);
    // A now stands at count 2, distance 60. The samples at count 2, distance 50 and at count 3 lie
    // further on and go; the one at distance 100 stays, and the new one makes two.
    f.RecordLeader();
    ASSERT_EQ(f.leaderHistory.size(), 2u);
    EXPECT_EQ(f.leaderHistory[0].time, 10.0f);
    EXPECT_EQ(f.leaderHistory[1].distance, 60.0f);
}

// SetLocal is not called here, so there is no local lead to subtract and no line that could be the
// local player's red one.
TEST_F(RaceStandingsTest, WithoutALocalEntryTheRelativeLeadIsTheLeadAndLinesAreGreen) {
    RaceCar* a = race.AddCar({}, true);
    RaceCar* b = race.AddCar({}, true);
    kxFinish& f = Arrange({a, b});
    f.GameTimer = 5.0f;
    Stand(0, 0, 1, 10.0f);
    Stand(1, 1, 1, 20.0f);
    f.RecordLeader();
    f.UpdateHudValues();
    EXPECT_EQ(f.entries[1].relativeLead, f.entries[1].lead);
    EXPECT_EQ(f.entries[1].colour.y, 1.0f);
    EXPECT_EQ(f.entries[1].colour.x, 0.0f);
}

// D comes first with one checkpoint passed, then B with 150 to go. A and C both have 250 left, so
// the lower entry index decides. E received no input and is left out of the order.
TEST_F(RaceStandingsTest, TheEndOrderPlacesEveryRacerWithInputEqualDistancesByEntry) {
    RaceCar* a = race.AddCar({0, 0, -50}, true);
    RaceCar* b = race.AddCar({0, 0, -150}, true);
    RaceCar* c = race.AddCar({0, 0, -50}, true);
    RaceCar* d = race.AddCar({0, 0, -50}, true);
    RaceCar* e = race.AddCar({0, 0, -50}, true);
    for (RaceCar* car : {a, b, c, d}) {
        car->inputReceived = 1;
        checkpoint->AddEntity(car->id);
    }
    d->checkpointsPassed = 1;
    checkpoint->AddEntity(e->id);
    kxFinish& f = Arrange({a, b, c, d, e});
    EXPECT_EQ(f.EndOrder(), (std::vector<std::size_t>{3, 1, 0, 2}));
    // The message writes the same order into the entries. EndOrder lists entry indexes by place,
    // while the places are listed by entry, so {3, 1, 0, 2} turns into {2, 1, 3, 0}, with -1 for
    // E.
    f.HandleMessage(kxEnterHighScoresName.id, nullptr, 0, 0);
    std::vector<std::int32_t> places;
    for (const RaceResultEntry& entry : f.entries) {
        places.push_back(entry.place);
    }
    EXPECT_EQ(places, (std::vector<std::int32_t>{2, 1, 3, 0, -1}));
}

TEST_F(RaceStandingsTest, APlayerInGearReleasesTheRaceDriversStart) {
    RaceCar* ai = race.AddCar({0, 0, -50}, true);
    RaceCar* human = race.AddCar({0, 0, -50}, false);
    kxRaceDriver* driver = Drive(*ai);
    ASSERT_GT(driver->startDelay, 0.0f);
    kxFinish& f = Arrange({ai, human});
    // The human car is not in gear yet, so this call has to leave the start delay running.
    f.ReleaseStart();
    EXPECT_GT(driver->startDelay, 0.0f);
    human->controls.gear = 1;
    f.ReleaseStart();
    EXPECT_EQ(driver->startDelay, 0.0f);
}

// Each case runs one TuneRaceDrivers call for a computer car and a human car. Behind the best
// player, rampStart moves a tenth of the way to rampBehind: 0.5 + (0.9 - 0.5) * 0.1 = 0.54. Ahead
// of the player it takes rampAhead directly and rampTime stays 7.
TEST_F(RaceStandingsTest, TheStandingsTuneTheRaceDrivers) {
    struct Case {
        const char* name;
        float gameTimer;
        std::int32_t oldPlace;
        std::int32_t aiPlace;
        std::int32_t humanPlace;
        float rampStart;
        float rampTime;
        float boost;
        float lookAhead;
    };
    // The driver's ramp values before each case: start 0.5, time 7, behind 0.9, ahead 0.2.
    const Case cases[] = {
        {"the countdown holds the ramp", 2.0f, 0, 0, 1, 1.0f, 0.0f, 0.0f, 1.0f},
        {"behind the best player: blends toward ramp behind", 33.0f, 1, 1, 0, 0.5f + 0.4f * 0.1f, 0.0f, 0.0f,
         1.0f},
        {"ahead of the best player: ramp ahead", 40.0f, 0, 0, 1, 0.2f, 7.0f, 0.0f, 1.0f},
        {"a place lost to a player: boost and look-ahead", 40.0f, 0, 1, 0, 0.5f + 0.4f * 0.1f, 0.0f, 1.0f,
         2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New cars, a new driver and a new finish for each case keep the boost and look-ahead of
        // one case out of the next.
        RaceCar* ai = race.AddCar({0, 0, -50}, true);
        RaceCar* human = race.AddCar({0, 0, -50}, false);
        kxRaceDriver* driver = Drive(*ai);
        kxFinish& f = Arrange({ai, human});
        f.aiLookAheadTime = 2.5f;
        f.GameTimer = c.gameTimer;
        driver->rampStart = 0.5f;
        driver->rampTime = 7.0f;
        driver->rampBehind = 0.9f;
        driver->rampAhead = 0.2f;
        // The driver's own place is the one from the previous tuning. Old place 0 against entry
        // place 1 is a place lost, which brings the boost; in the second case both are 1, so there
        // is none.
        driver->place = c.oldPlace;
        f.entries[0].place = c.aiPlace;
        f.entries[0].relativeLead = 6.0f;
        f.entries[1].place = c.humanPlace;
        f.TuneRaceDrivers(3.0f);
        EXPECT_EQ(driver->standingsValue, 6.0f);
        EXPECT_EQ(driver->place, c.aiPlace);
        EXPECT_FLOAT_EQ(driver->rampStart, c.rampStart);
        EXPECT_EQ(driver->rampTime, c.rampTime);
        EXPECT_EQ(driver->boostCountdown, c.boost);
        EXPECT_EQ(driver->lookAheadFactor, c.lookAhead);
    }
}

TEST_F(RaceStandingsTest, TheAccessorsReadTheEntries) {
    RaceCar* a = race.AddCar({}, true);
    RaceCar* b = race.AddCar({}, false);
    b->displayName = u"Bea";
    race.game->camera->target = b->id;
    kxFinish& f = Arrange({a, b});
    EXPECT_EQ(f.BestPlayerPlace(), -1);
    EXPECT_EQ(f.FindLeader(), -1);
    // With no places given yet the lookup falls back to the index. Once Stand has given entry 0
    // place 1, the same call returns 0.
    EXPECT_EQ(f.FindResultByPlace(1), 1);
    EXPECT_EQ(f.FindCameraResult(), 1);
    EXPECT_EQ(f.FindLocalResult(), -1);
    EXPECT_EQ(f.GetResultName(1), u"Bea");
    EXPECT_EQ(f.GetBestLap(0), 0.0f);
    f.GameTimer = 30.0f;
    f.entries[0].splits = {20.0f, 28.0f};
    // The current lap runs from the last split, 30 - 28 = 2, and the best lap is the time between
    // the splits, 28 - 20 = 8.
    EXPECT_EQ(f.GetCurrentLap(0), 2.0f);
    EXPECT_EQ(f.GetBestLap(0), 8.0f);
    EXPECT_EQ(f.GetResultTime(0), 30.0f);
    Stand(0, 1, 0, 0.0f);
    Stand(1, 0, 0, 0.0f);
    EXPECT_EQ(f.FindLeader(), 1);
    EXPECT_EQ(f.FindResultByPlace(1), 0);
    EXPECT_EQ(f.BestPlayerPlace(), 0);
    // Out of range.
    EXPECT_EQ(f.GetResultTime(5), 0.0f);
    EXPECT_TRUE(f.GetResultTimeText(-1).empty());
    // No player-driven entry: the entry count.
    kxFinish& computers = Arrange({a});
    EXPECT_EQ(computers.BestPlayerPlace(), 1);
}

} // namespace
