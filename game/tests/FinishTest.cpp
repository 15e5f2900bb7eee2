// The finish: its record by revision, laps and the last-lap message, arrival places, the time limits,
// the ghost of a human racer, the end of the race (places, log, results, menus, Continue), the HUD
// message's alpha and the host's forwarding to a client.

#include "game/race/Finish.h"

#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/tests/LoopbackNet.h"
#include "game/tests/RaceFixture.h"
#include "render/tests/FakeVideoDevice.h"
#include "triggers/ResetTrigger.h"
#include "triggers/tests/DumpBytes.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Keeps the latest finish and its two probes as members, so that Cross, Places and the tests share
// them. A second Arrange points all three at new objects.
class FinishTest : public RaceFixture {
protected:
    // A finish over the cars, which a probe stands for; a second probe is its lap link.
    kxFinish& Arrange(std::initializer_list<RaceCar*> cars, std::uint32_t laps = 1) {
        std::vector<std::uint32_t> ids;
        for (RaceCar* car : cars) {
            ids.push_back(car->id);
        }
        racers = race.AddProbe(ids);
        lap = race.AddProbe();
        finish = race.AddFinish();
        // The links and the lap count must be in place before the reset message, because the reset
        // builds the entries from the linked racers. The count passed here can still be replaced
        // by the context's race selection.
        finish->racerLinks = {racers->id};
        finish->lapLinks = {lap->id};
        finish->LapCount = laps;
        finish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        return *finish;
    }
    void Cross(MessageHandler& car, float at) {
        // The clock is set by hand, so a split is exactly the time given and no updates are needed
        // to get there.
        finish->GameTimer = at;
        RaceGame::Fire(*finish, car.id);
    }
    // Places come in the order of the entries, which is the order the cars were given to Arrange,
    // not the order of arrival. -1 means no place; the first place is 0.
    std::vector<std::int32_t> Places() const {
        std::vector<std::int32_t> places;
        for (const RaceResultEntry& entry : finish->entries) {
            places.push_back(entry.place);
        }
        return places;
    }
    // A human driver on the car, recording (the context has a ghost file).
    kxHumanDriver* DriveByHand(RaceCar& car) {
        // The ghost file is named before Possess, so that the driver has it when it takes the car.
        // Player and car are linked both ways: the player lists the car's id and the car points
        // back at its owning player.
        race.context.ghostFile = u"Race_1.kxGhost";
        auto* player = race.Add(new kxPlayer(race.game));
        player->entities = {car.id};
        player->current = car.id;
        car.owningPlayer = player;
        auto* driver = race.Add(new kxHumanDriver(race.game));
        driver->Possess(player, race.game->camera);
        return driver;
    }

    RaceProbe* racers = nullptr;
    RaceProbe* lap = nullptr;
    kxFinish* finish = nullptr;
};

TEST_F(FinishTest, ResetMakesOneEntryPerRacerAndTakesTheContextsValues) {
    RaceCar* ai = race.AddCar({}, true);
    RaceCar* human = race.AddCar({}, false);
    // Arrange passes the default of one lap, so the 3 expected below shows that the context's
    // selection wins over the finish's own count.
    race.context.raceSelection[0] = 3;
    race.context.maxGameTime = 500.0f;
    race.context.finishWaitTime = 60.0f;
    race.EchoLog();
    // The capture has to exist before Arrange, since the reset inside it writes the lines checked
    // at the end.
    LogCapture log;
    kxFinish& f = Arrange({ai, human});
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(f.entries[0].playerDriven, 0);
    EXPECT_EQ(f.entries[1].playerDriven, 1);
    EXPECT_EQ(f.LapCount, 3u);
    EXPECT_EQ(f.MaxGameTime, 500.0f);
    EXPECT_EQ(f.FinishWaitTime, 60.0f);
    // The clock starts three seconds below zero, so a race of 500 seconds takes 503 seconds of
    // updates to reach its limit.
    EXPECT_EQ(f.GameTimer, -3.0f);
    EXPECT_EQ(f.raceRunning, 1);
    EXPECT_TRUE(log.Contains("MaxGameTime = 500.00"));
    EXPECT_TRUE(log.Contains("FinishWaitTime = 60.00"));
}

TEST_F(FinishTest, LapsFireTheLapLinksAndTheLastLapIsAnnounced) {
    RaceCar* car = race.AddCar({}, false);
    race.SetLocal(car->id);
    kxFinish& f = Arrange({car}, 2);
    Cross(*car, 40.0f);
    // The lap link fires for the first of the two crossings; the size is still 1 after the second,
    // which ends the race for this car instead of completing a lap.
    EXPECT_EQ(lap->fired, std::vector<std::uint32_t>{car->id});
    EXPECT_EQ(f.entries[0].laps, 1u);
    EXPECT_EQ(f.entries[0].finished, 0);
    EXPECT_EQ(f.messageTimer, 1.0f);
    EXPECT_EQ(f.messageText, Engine.language.GetText(kxFinish::LAST_LAP_TEXT));
    Cross(*car, 75.0f);
    EXPECT_EQ(lap->fired.size(), 1u);
    EXPECT_EQ(f.entries[0].finished, 1);
    EXPECT_EQ(f.entries[0].splits, (std::vector<float>{40.0f, 75.0f}));
    EXPECT_EQ(f.messageTimer, 0.0f);
    // Splits are clock times and not lap lengths: 40 and 75 give laps of 40 and 75 - 40 = 35, so
    // the second lap is both the best and the current one.
    EXPECT_EQ(f.GetBestLap(0), 35.0f);
    EXPECT_EQ(f.GetCurrentLap(0), 35.0f);

    // One lap: the first crossing finishes, no lap link, no announcement.
    RaceCar* other = race.AddCar({}, false);
    race.SetLocal(other->id);
    kxFinish& single = Arrange({other}, 1);
    Cross(*other, 20.0f);
    // Arrange has replaced the probe, so this list is the new finish's and does not carry over the
    // firing from the first half.
    EXPECT_TRUE(lap->fired.empty());
    EXPECT_EQ(single.entries[0].finished, 1);
    EXPECT_EQ(single.messageTimer, 0.0f);
}

TEST_F(FinishTest, ALapLinkThatResetsTheRaceLeavesItAfresh) {
    RaceCar* car = race.AddCar({}, false);
    race.SetLocal(car->id);
    kxFinish& f = Arrange({car}, 3);
    auto* reset = race.Add(new kxResetTrigger());
    reset->targets = {f.id};
    // The reset trigger takes the probe's place as lap link, so the finish receives its own reset
    // while it is still handling the crossing.
    f.lapLinks = {reset->id};
    Cross(*car, 30.0f);
    ASSERT_EQ(f.entries.size(), 1u);
    // The split at 30 must not survive, nor be written into the rebuilt entry after the link
    // returns. The clock is back at -3 for the same reason.
    EXPECT_TRUE(f.entries[0].splits.empty());
    EXPECT_EQ(f.GameTimer, -3.0f);
}

TEST_F(FinishTest, FinishersArePlacedByArrivalAndTheirCarsStopped) {
    RaceCar* a = race.AddCar({}, true);
    RaceCar* b = race.AddCar({}, true);
    RaceCar* c = race.AddCar({}, true);
    kxFinish& f = Arrange({a, b, c});
    // Controls and checkpoints start at values that differ from the stopped state; otherwise the
    // checks after the crossing would pass on an untouched car.
    b->controls.throttle = 1.0f;
    b->controls.steer = 0.5f;
    b->pendingCheckpoints = {7, 8};
    b->priority = 0.8f;
    Cross(*b, 30.0f);
    Cross(*c, 31.0f);
    // The first car has not crossed and keeps -1, while the other two get 0 and 1 in order of
    // arrival.
    EXPECT_EQ(Places(), (std::vector<std::int32_t>{-1, 0, 1}));
    EXPECT_EQ(f.FinishCount, 2u);
    EXPECT_EQ(b->controls.throttle, 0.0f);
    EXPECT_EQ(b->controls.brake, 1.0f);
    EXPECT_EQ(b->controls.handbrake, 1.0f);
    EXPECT_EQ(b->controls.steer, 0.0f);
    EXPECT_EQ(b->inputEnabled, 0);
    EXPECT_TRUE(b->pendingCheckpoints.empty());
    // An id without an entry changes nothing.
    FinishEvent stray;
    stray.id = 999;
    finish->HandleMessage(kxFinishMessageName.id, &stray, sizeof stray, 0);
    EXPECT_EQ(f.FinishCount, 2u);
}

TEST_F(FinishTest, TheRaceEndsByItsLimits) {
    // Each case is one set of limits and the expected outcome after six seconds of updates;
    // finishers is how many of the two cars cross before the clock runs.
    struct Case {
        const char* name;
        bool networked;
        float maxGameTime;
        float finishWait;
        int finishers;
        bool ends;
    };
    const Case cases[] = {
        {"no limit reached", false, 10.0f, 1000.0f, 0, false},
        {"single player ignores the game time", false, 1.0f, 1000.0f, 0, false},
        {"networked: the game time ends it", true, 1.0f, 1000.0f, 0, true},
        {"the wait after the first finisher", false, 1000.0f, 2.0f, 1, true},
        {"every racer finished", false, 1000.0f, 1000.0f, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackNet net;
        RaceGame local;
        if (c.networked) {
            // Server and client go into the context before Start, so the game starts as a
            // networked one.
            local.context.server = net.MakeServer();
            local.context.client = net.MakeClient(1);
        }
        local.Start();
        // The limits are set before the reset message below, because the reset copies them from
        // the context into the finish.
        local.context.maxGameTime = c.maxGameTime;
        local.context.finishWaitTime = c.finishWait;
        RaceCar* a = local.AddCar({}, true);
        RaceCar* b = local.AddCar({}, true);
        RaceProbe* probe = local.AddProbe({a->id, b->id});
        kxFinish* f = local.AddFinish();
        f->racerLinks = {probe->id};
        f->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        for (int i = 0; i < c.finishers; ++i) {
            RaceGame::Fire(*f, i == 0 ? a->id : b->id);
        }
        // Sixty steps of 0.1 take the clock from -3 to about 3. That passes a game time of 1 but
        // not 10, and leaves room for a wait of 2 seconds after a finisher.
        for (int i = 0; i < 60; ++i) {
            RaceGame::Update(*f, 0.1f);
        }
        EXPECT_EQ(f->raceEnded, c.ends ? 1 : 0);
        EXPECT_EQ(f->raceRunning, c.ends ? 0 : 1);
    }
}

TEST_F(FinishTest, AHostThatPlaysAdmitsItsOwnContinue) {
    // The host's own player is a client like the others, so its Continue message needs an
    // admission for its connection. A case passes when that admission exists exactly when server,
    // client and a confirmed id come together.
    struct Case {
        const char* name;
        bool server;
        bool client;
        std::uint32_t clientId;
        bool admitted;
    };
    const Case cases[] = {
        {"host with its own client", true, true, 4, true},
        {"client not yet confirmed", true, true, 0, false},
        {"dedicated server", true, false, 0, false},
        {"plain client", false, true, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackNet net;
        RaceGame local;
        if (c.server) {
            local.context.server = net.MakeServer();
        }
        if (c.client) {
            local.context.client = net.MakeClient(c.clientId);
        }
        local.Start();
        if (c.client && c.clientId != 0) {
            // The confirmation comes before the finish is created and reset, so the client's id is
            // settled by then. The case with id 0 skips it.
            local.context.client->OpenChannel(c.clientId); // the confirmation
        }
        RaceCar* car = local.AddCar({}, true);
        RaceProbe* probe = local.AddProbe({car->id});
        kxFinish* f = local.AddFinish();
        f->racerLinks = {probe->id};
        f->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
        // An admission counts when connection, object and message all match; one for another
        // object or message would not let this finish's Continue through.
        const auto admitted = [&] {
            for (const LoopbackNet::Admission& a : net.admitted) {
                if (a.connection == c.clientId && a.objectId == f->id &&
                    a.messageId == kxEnterHighScoresName.id) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_EQ(admitted(), c.admitted);
    }
}

TEST_F(FinishTest, WithNoEntriesTheRaceEndsAtTheFirstUpdate) {
    kxFinish& f = Arrange({});
    // The step is tiny and the clock is still below zero, so neither the game time nor a finisher
    // can be what ends the race.
    RaceGame::Update(f, 0.01f);
    EXPECT_EQ(f.raceEnded, 1);
    // An empty race still reports once, with finished at 0 and no lines, so whoever reads the
    // results need not treat it as a missing report.
    ASSERT_EQ(race.context.results.size(), 1u);
    EXPECT_EQ(race.context.results[0].finished, 0);
    EXPECT_TRUE(race.context.results[0].results.empty());
}

TEST_F(FinishTest, EndRacePlacesLogsAndReportsTheResults) {
    // All four cars stand on the same spot, so distance cannot order them and the checkpoint
    // counts decide.
    RaceCar* winner = race.AddCar({0, 0, 0}, true);
    RaceCar* ahead = race.AddCar({0, 0, 0}, true);
    RaceCar* behind = race.AddCar({0, 0, 0}, true);
    RaceCar* idle = race.AddCar({0, 0, 0}, true);
    // The idle car is left without received input. That keeps it out of the placing: it ends with
    // -1 and a time of 0:00.00, although it has an entry like the others.
    ahead->inputReceived = behind->inputReceived = 1;
    ahead->checkpointsPassed = 5;
    behind->checkpointsPassed = 4;
    ahead->controls.steer = -0.3f;
    race.EchoLog();
    kxFinish& f = Arrange({winner, ahead, behind, idle});
    Cross(*winner, 61.5f);
    // Racers who are placed without finishing get the clock as their time: 75.456 is one minute
    // and 15.456 seconds, shown rounded as 1:15.46. The winner keeps the 61.5 of its crossing.
    f.GameTimer = 75.456f;
    LogCapture log;
    f.HandleMessage(kxEnterHighScoresName.id, nullptr, 0, 0);
    EXPECT_EQ(Places(), (std::vector<std::int32_t>{0, 1, 2, -1}));
    // The end of the race turns the steering of unfinished cars to full lock. The sign of the old
    // value picks the side, so -0.3 becomes -1, and a steer of 0 becomes 1.
    EXPECT_EQ(ahead->controls.steer, -1.0f);
    EXPECT_EQ(behind->controls.steer, 1.0f);
    EXPECT_EQ(idle->inputEnabled, 0);
    EXPECT_EQ(f.raceRunning, 0);
    for (const char* line :
         {"Sending game results", "GameTimer = 75.46, MaxGameTime = 24000000.00",
          "FinishCount = 1, EntityCount = 4", "Game results:", "Player 0 Position = 0",
          "Player 0 Time = 1:01.50", "Player 1 Time = 1:15.46", "Player 3 Position = -1"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    ASSERT_EQ(race.context.results.size(), 1u);
    const RaceResults& results = race.context.results[0];
    EXPECT_EQ(results.finishId, f.id);
    EXPECT_EQ(results.finished, 1);
    ASSERT_EQ(results.results.size(), 4u);
    EXPECT_EQ(results.results[0].timeText, u"1:01.50");
    EXPECT_EQ(results.results[1].timeText, u"1:15.46");
    EXPECT_EQ(results.results[1].place, 1);
    EXPECT_EQ(results.results[3].timeText, u"0:00.00");
    EXPECT_EQ(results.results[3].place, -1);
}

TEST_F(FinishTest, EndRaceSwitchesTheMenuAndFillsContinue) {
    // Both cars finish in the cases that have cars, so the choice of links depends on who came
    // first and not on whether a human finished at all.
    struct Case {
        const char* name;
        int cars; // 0: no entries
        bool humanWins;
        bool toTargets;
    };
    for (const Case& c : {Case{"a player-driven racer won", 2, true, true},
                          Case{"an AI racer won", 2, false, false}, Case{"no entries", 0, false, false}}) {
        SCOPED_TRACE(c.name);
        // MainMenu is global, so each case drops the menu of the one before and builds a new one;
        // the call after the loop leaves none for later tests.
        FreeMenus();
        CreateMainMenuOnFile(u"Menu\\Test.kxMenu");
        ASSERT_NE(MainMenu, nullptr);
        // Cleared so that the 1 expected below is known to come from the end of this race and not
        // from the previous case.
        race.context.menuEnabled = 0;
        RaceCar* ai = race.AddCar({}, true);
        RaceCar* human = race.AddCar({}, false);
        kxFinish& f = c.cars == 0 ? Arrange({}) : Arrange({ai, human});
        // The two lists hold different ids, which lets the Continue item's links show which of
        // them was taken: 11 for a human winner, 22 otherwise, also when there are no entries.
        f.targets = {11};
        f.alternateTargets = {22};
        if (c.cars != 0) {
            Cross(c.humanWins ? *human : *ai, 10.0f);
            Cross(c.humanWins ? *ai : *human, 12.0f);
        }
        f.HandleMessage(kxEnterHighScoresName.id, nullptr, 0, 0);
        EXPECT_EQ(MainMenu->Visible, 1);
        EXPECT_EQ(race.context.menuEnabled, 1);
        // The Continue item carries the id of the finish as its value, next to the links it is to
        // fire.
        EXPECT_EQ(HighscoresContinue().value, f.id);
        EXPECT_EQ(HighscoresContinue().links, std::vector<std::uint32_t>{c.toTargets ? 11u : 22u});
    }
    FreeMenus();
}

TEST_F(FinishTest, AHumanRacersGhostIsSavedOnlyWhenBetter) {
    // The new run takes 50 seconds in each case. It replaces a stored 90, but not a stored 40 or
    // 50: a tie keeps the old ghost.
    struct Case {
        const char* name;
        const char* stored; // null: no file; "damaged": bytes that are no recording
        float storedTime;
        bool saved;
    };
    const Case cases[] = {
        {"no file", nullptr, 0.0f, true},
        {"a slower stored ghost", "ghost", 90.0f, true},
        {"an equal stored ghost", "ghost", 50.0f, false},
        {"a faster stored ghost", "ghost", 40.0f, false},
        {"a damaged file", "damaged", 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file from the previous case is removed first, since a saved ghost would otherwise
        // decide the next case.
        std::filesystem::remove(folder.path + "/Race_1.kxGhost");
        if (c.stored != nullptr && std::string(c.stored) == "damaged") {
            folder.Write("Race_1.kxGhost", "KX1 broken bytes");
        } else if (c.stored != nullptr) {
            GhostHeader stored;
            stored.time = c.storedTime;
            stored.name = u"Old";
            ASSERT_TRUE(stored.Write(u"Race_1.kxGhost"));
        }
        RaceCar* car = race.AddCar({}, false);
        kxHumanDriver* driver = DriveByHand(*car);
        ASSERT_NE(driver->recording, nullptr);
        // Only a weak pointer and the id are kept, so the test itself does not hold the recording
        // alive and can see both driver and recording go at the finish.
        const std::weak_ptr<GhostHeader> recording = driver->recording;
        const std::uint32_t driverId = driver->id;
        driver->recording->time = 50.0f;
        // The name marks which ghost is on disk afterwards: New for this run, Old for the stored
        // one.
        driver->recording->name = u"New";
        kxFinish& f = Arrange({car}, 2);
        Cross(*car, 20.0f);
        Cross(*car, 50.0f);
        EXPECT_EQ(race.scene->Find(driverId), nullptr); // released at its finish
        EXPECT_TRUE(recording.expired());
        EXPECT_EQ(car->priority, 0.0f);
        GhostHeader onDisk;
        const bool read = onDisk.Read(u"Race_1.kxGhost");
        if (c.saved) {
            ASSERT_TRUE(read);
            EXPECT_EQ(onDisk.name, u"New");
            // Crossings at 20 and 50 make laps of 20 and 30 seconds, so the best lap written is
            // 20.
            EXPECT_EQ(onDisk.bestLap, 20.0f);
        } else {
            EXPECT_EQ(onDisk.name, u"Old");
        }
        (void)f;
    }
}

TEST_F(FinishTest, TheMessagesAlphaFadesInHoldsAndFadesOut) {
    kxFinish& f = Arrange({});
    struct Case {
        float timer;
        float alpha;
    };
    // The timer runs down from 1 to 0. Alpha rises between 1 and 0.9, so 0.95 gives 0.05 / 0.1 =
    // 0.5; it holds at 1 down to 0.75; then it falls in proportion, so 0.375 gives 0.375 / 0.75 =
    // 0.5. Below zero it stays 0 and does not turn negative.
    for (const Case& c : {Case{1.0f, 0.0f}, Case{0.95f, 0.5f}, Case{0.9f, 1.0f}, Case{0.8f, 1.0f},
                          Case{0.75f, 1.0f}, Case{0.375f, 0.5f}, Case{0.0f, 0.0f}, Case{-0.2f, 0.0f}}) {
        SCOPED_TRACE(c.timer);
        f.messageTimer = c.timer;
        kxMenuColor colour;
        // The HUD gets colour and text by sending the finish a message whose payload it fills in,
        // so the test asks the same way.
        f.HandleMessage(kxMenuColorName.id, &colour, sizeof colour, 0);
        EXPECT_NEAR(colour.A, c.alpha, 1e-5f);
    }
    f.messageText = u"Last lap";
    kxMenuText text;
    f.HandleMessage(kxMenuTextName.id, &text, sizeof text, 0);
    EXPECT_EQ(text.Text, u"Last lap");
    // The timer falls over 3 seconds.
    f.messageTimer = 1.0f;
    // An update of 1.5 seconds takes off 1.5 / 3 = 0.5.
    RaceGame::Update(f, 1.5f);
    EXPECT_NEAR(f.messageTimer, 0.5f, 1e-6f);
}

TEST_F(FinishTest, RecordsReadByRevision) {
    struct Case {
        std::uint32_t revision;
        std::uint32_t direction;
        float lookAhead;
    };
    // Revision 43 has neither optional field, 44 adds the direction and 45 the look-ahead time; 64
    // checks that a later revision keeps that layout. A field that is absent leaves its default, 1
    // for the direction and 1.0 for the time.
    for (const Case& c : {Case{43, 1, 1.0f}, Case{44, 2, 1.0f}, Case{45, 2, 0.5f}, Case{64, 2, 0.5f}}) {
        SCOPED_TRACE(c.revision);
        DumpBytes bytes;
        bytes.Header(c.revision, 1).Object(0, kxFinishName.id).U32(3);
        if (c.revision >= 44) {
            bytes.U32(2);
        }
        if (c.revision >= 45) {
            bytes.F32(0.5f);
        }
        // Three link lists follow, each a count and then its objects: one alternate target, no lap
        // links, two racers. A field read at the wrong revision would shift these counts, so the
        // sizes checked below also guard the revision tests.
        bytes.U32(1).Empty(1).U32(0).U32(2).Empty(2).Empty(3).Base(0);
        folder.Write("Finish.kxScript", bytes.bytes);
        TestScene scene;
        // Starts as true, so the check also catches a reader that never reports success.
        bool failed = true;
        const std::vector<std::uint32_t> roots = ReadDump(u"Finish.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        auto* read = dynamic_cast<kxFinish*>(scene.Find(roots.at(0)));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->LapCount, 3u);
        EXPECT_EQ(read->trackDirection, c.direction);
        EXPECT_EQ(read->aiLookAheadTime, c.lookAhead);
        EXPECT_EQ(read->alternateTargets.size(), 1u);
        EXPECT_TRUE(read->lapLinks.empty());
        EXPECT_EQ(read->racerLinks.size(), 2u);
    }
}

TEST_F(FinishTest, AClientIgnoresTriggersUntilItsResetAndFollowsTheHost) {
    LoopbackNet net;
    RaceGame host;
    host.context.server = net.MakeServer();
    host.Start();
    RaceGame client;
    client.context.client = net.MakeClient(2);
    client.Start();
    // Both sides create their objects under the same fixed ids, because a forwarded message has to
    // find its counterpart on the client by id.
    constexpr std::uint32_t CAR = 0x10001;
    constexpr std::uint32_t RACERS = 0x10002;
    constexpr std::uint32_t FINISH = 0x10003;
    for (RaceGame* side : {&host, &client}) {
        side->AddCar({}, false, CAR);
        side->AddProbe({CAR}, RACERS);
        side->AddFinish(FINISH)->racerLinks = {RACERS};
    }
    auto* hostFinish = static_cast<kxFinish*>(host.scene->Find(FINISH));
    auto* clientFinish = static_cast<kxFinish*>(client.scene->Find(FINISH));
    RaceGame::Fire(*clientFinish, CAR);
    // Before its reset the client's finish does not react to a trigger, so nothing has been sent
    // at this point.
    EXPECT_TRUE(net.SentWith(kxFinishMessageName.id).empty());
    // The client is reset too, as it needs an entry for the car before the host's message arrives.
    clientFinish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    hostFinish->HandleMessage(kxTriggerResetName.id, nullptr, 0, 0);
    hostFinish->GameTimer = 42.0f;
    RaceGame::Fire(*hostFinish, CAR);
    net.Deliver();
    ASSERT_EQ(clientFinish->entries.size(), 1u);
    EXPECT_EQ(clientFinish->entries[0].finished, 1);
    // The split is the host's 42. The client's clock was never set to that, so the time must have
    // come with the message.
    EXPECT_EQ(clientFinish->entries[0].splits, std::vector<float>{42.0f});
    // A short payload from a peer is dropped.
    std::uint8_t shortEvent[8] = {};
    clientFinish->HandleMessage(kxFinishMessageName.id, shortEvent, sizeof shortEvent, 0);
    EXPECT_EQ(clientFinish->entries[0].splits.size(), 1u);
}

TEST_F(FinishTest, OnADisplayTheFinishIsListedServesTheHudAndRunsTheStandings) {
    // The device is a local that Engine.video points to, so the pointer has to be cleared before
    // the test returns.
    fake::Device device;
    Engine.video = &device;
    race.UseNet({{0, 0, 0}, {0, 0, -100}, {0, 0, -200}}, false);
    RaceCar* a = race.AddCar({0, 0, -150}, true);
    RaceCar* b = race.AddCar({0, 0, -50}, false);
    race.SetLocal(b->id);
    kxCheckpoint* gate = race.AddCheckpoint({0, 0, -190}, 50.0f);
    gate->PreCache();
    // With a display the checkpoint makes its marker and loads its texture.
    EXPECT_NE(gate->model, nullptr);
    EXPECT_NE(gate->markerTexture, nullptr);
    // Both cars have the same gate ahead. It stands at z -190, which puts A at -150 a distance of
    // 40 away and B at -50 a distance of 140, so A leads although B is the local car.
    gate->AddEntity(a->id);
    gate->AddEntity(b->id);
    kxFinish* older = race.AddFinish();
    older->HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    kxFinish& f = Arrange({a, b});
    f.HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
    // Finishes are listed in the order of their precache message, while the menu function belongs
    // to the one that came last.
    EXPECT_EQ(FinishList(), (std::vector<kxFinish*>{older, &f}));
    EXPECT_EQ(FindMenuFunc(kxFinishName.id), &f);
    RaceGame::Update(*older, 0.1f);
    // An update moves a finish to the back of the list, so the back is the one updated most
    // recently.
    EXPECT_EQ(FinishList().back(), older);
    // The live standings: A is nearer its checkpoint and leads; the clock runs.
    RaceGame::Update(f, 0.1f);
    EXPECT_EQ(FinishList().back(), &f);
    EXPECT_EQ(Places(), (std::vector<std::int32_t>{0, 1}));
    // One step of 0.1 from -3. The update of the older finish does not advance this one's clock.
    EXPECT_FLOAT_EQ(f.GameTimer, -2.9f);
    EXPECT_EQ(f.entries[0].timeText, FormatRaceTime(f.GameTimer));
    EXPECT_EQ(f.leaderHistory.size(), 1u);
    // Destroyed, it leaves the list and the menu functions.
    f.HandleMessage(kxTriggerDestroyName.id, nullptr, 0, 0);
    EXPECT_EQ(FinishList(), std::vector<kxFinish*>{older});
    // The menu function is removed outright and does not fall back to the older finish, which is
    // still listed.
    EXPECT_EQ(FindMenuFunc(kxFinishName.id), nullptr);
    // The checkpoint's textures go before their device.
    race.scene->Destroy(gate);
    Engine.video = nullptr;
}

} // namespace
