// The Rush start (drivers by their rules, the lock, the countdown's marks and release, the HUD text,
// the routing of a remote car's input) and the Rush end (the success rule, playback, the dead sequence).

#include "game/race/RushStart.h"

#include "core/Engine.h"
#include "core/Language.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/RaceDriver.h"
#include "game/drivers/RemoteDriver.h"
#include "game/tests/LoopbackNet.h"
#include "game/tests/RushFixture.h"
#include "triggers/LogicTriggers.h"
#include "triggers/tests/DumpBytes.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"
#include "world/WorldMessages.h"

#include <gtest/gtest.h>

namespace {

// Runs the Rush start and the Rush end against cars built by the fixture's creators. BuildRace
// fires the players first, so the slots have their cars before a test fires the start. The start
// then gives the cars drivers, and the tests step its countdown by hand through Update, reading
// the outcome from the log, the probe, the drivers and the menu function registry. Network tests
// change only which connections a game has and check which kind of driver each car gets. The end
// is tested through a replaced EndRushRace hook that records the success flag.
class RushStartTest : public RushFixture {
protected:
    // One Rush player and creator per slot, fired, and a Rush start over the creators with a probe as
    // its target.
    kxRushStart* BuildRace(RaceGame& game, std::size_t slots) {
        // Kept in slot order, which lets the tests match the start's driver i with slot i.
        std::vector<std::uint32_t> creators;
        for (std::size_t i = 0; i < slots; ++i) {
            FakeCreator* creator = nullptr;
            kxRushCreatePlayer* player =
                AddPlayer(game, u"Player " + WidenString(std::to_string(i + 1).c_str()), &creator);
            RaceGame::Fire(*player, 0);
            creators.push_back(creator->id);
        }
        auto* start = new kxRushStart();
        start->header.owner = game.game;
        start->Cars = creators;
        // Each call replaces the probe, so the member belongs to the start built last. The start
        // is returned unfired, leaving room for a test to change slots or cars first.
        probe = game.AddProbe();
        start->targets = {probe->id};
        return game.Add(start);
    }
    std::vector<kxDriver*> Drivers(RaceGame& game, const kxRushStart& start) {
        std::vector<kxDriver*> found;
        for (std::uint32_t id : start.drivers) {
            // An id that is gone or is not a driver gives a null entry, so positions still match
            // the start's list.
            found.push_back(dynamic_cast<kxDriver*>(game.scene->Find(id)));
        }
        return found;
    }
    // How many lines of the log are exactly the text.
    static int Lines(const LogCapture& log, const WString& text) {
        int count = 0;
        for (const WString& line : log.lines) {
            // A line counts when the first occurrence of the text runs to the line's end, so a
            // prefix is allowed: for "3", a line "x 3" counts and "33" does not.
            count += line.find(text) != WString::npos && line.size() - line.find(text) == text.size() ? 1 : 0;
        }
        return count;
    }

    RaceProbe* probe = nullptr;
};

TEST_F(RushStartTest, OneHumanAndTwoAISlotsGetLockedDriversUntilTheRelease) {
    race.UseNet({{0, 0, 0}, {0, 0, -100}, {0, 0, -200}}, false);
    race.EchoLog();
    FillSlots(race, 3);
    race.context.slots[1].SetAI(true);
    race.context.slots[2].SetAI(true);
    kxRushStart* start = BuildRace(race, 3);

    RaceGame::Fire(*start, 0);
    EXPECT_EQ(start->countdown, 3.0f);
    EXPECT_EQ(FindMenuFunc(kxRushStartName.id), start);
    const std::vector<kxDriver*> drivers = Drivers(race, *start);
    ASSERT_EQ(drivers.size(), 3u);
    EXPECT_NE(dynamic_cast<kxHumanDriver*>(drivers[0]), nullptr);
    EXPECT_NE(dynamic_cast<kxRaceDriver*>(drivers[1]), nullptr);
    EXPECT_NE(dynamic_cast<kxRaceDriver*>(drivers[2]), nullptr);
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        // Drivers exist from the firing on but stay disabled, which is what holds the cars until
        // the release.
        EXPECT_EQ(drivers[i]->enabled, 0);
        auto* car = dynamic_cast<GameCar*>(race.scene->Find(race.context.slots[i].entityId));
        ASSERT_NE(car, nullptr);
        // The link is checked in both directions: the car names the driver's player, and that
        // player's current entity is the car.
        EXPECT_EQ(car->owningPlayer, drivers[i]->GetPlayer());
        EXPECT_EQ(drivers[i]->GetPlayer()->current, race.context.slots[i].entityId);
    }
    EXPECT_EQ(race.game->scriptGame->CurrentPlayer(), drivers[0]->GetPlayer());
    EXPECT_EQ(race.game->camera->target, race.context.slots[0].entityId);

    // Steps of 0.5 s: "3" on the first, "2" on the third, "1" on the fifth, the release on the sixth.
    const char* marks[] = {"3", nullptr, "2", nullptr, "1", nullptr};
    // The countdown runs 2.5, 2, 1.5, 1, 0.5, 0. A mark appears on the step that goes below its
    // number, so landing on exactly 2 prints nothing and "2" waits for 1.5, while the release
    // comes at exactly 0.
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        LogCapture log;
        RaceGame::Update(*start, 0.5f);
        for (const char* mark : {"3", "2", "1"}) {
            // All three marks are checked on each step, so an early, late or repeated one fails
            // too. The null test comes first because steps without a mark have no text to read.
            EXPECT_EQ(Lines(log, WidenString(mark)), marks[step] != nullptr && *marks[step] == *mark ? 1 : 0);
        }
        EXPECT_EQ(log.Contains("Releasing player controls"), step == 5);
        EXPECT_EQ(probe->fired.size(), step == 5 ? 1u : 0u);
        for (kxDriver* driver : drivers) {
            EXPECT_EQ(driver->enabled, step == 5 ? 1 : 0);
        }
    }
    // A normal countdown keeps the menu function.
    for (int step = 0; step < 4; ++step) {
        // These steps take the countdown from 0 to -2, after a release that happened at 0.
        RaceGame::Update(*start, 0.5f);
    }
    EXPECT_EQ(FindMenuFunc(kxRushStartName.id), start);

    // A second start appends drivers.
    RaceGame::Fire(*start, 0);
    // Three drivers from each firing: the second start does not clear the first one's list.
    EXPECT_EQ(start->drivers.size(), 6u);
    race.scene->Destroy(start);
    EXPECT_EQ(FindMenuFunc(kxRushStartName.id), nullptr);
}

TEST_F(RushStartTest, OneLongStepPassesEveryMarkAndOnlyBelowMinusOneLeavesTheMenuFunctions) {
    race.UseNet({{0, 0, 0}, {0, 0, -100}}, false);
    race.EchoLog();
    FillSlots(race, 1);
    race.context.slots[0].SetAI(true);
    for (float step : {5.0f, 4.0f}) {
        SCOPED_TRACE(step);
        kxRushStart* start = BuildRace(race, 1);
        RaceGame::Fire(*start, 0);
        LogCapture log;
        RaceGame::Update(*start, step);
        std::vector<WString> order;
        for (const WString& line : log.lines) {
            for (const char16_t* text : {u"3", u"2", u"1", u"Releasing player controls"}) {
                // The length is tested first because the subtraction on the next line is unsigned
                // and would wrap for a line shorter than the text.
                if (line.size() >= WString(text).size() &&
                    line.compare(line.size() - WString(text).size(), WString::npos, text) == 0) {
                    order.push_back(text);
                }
            }
        }
        // The matches are collected in log order, so this proves that a single step prints the
        // skipped marks in sequence before the release.
        EXPECT_EQ(order, (std::vector<WString>{u"3", u"2", u"1", u"Releasing player controls"}));
        EXPECT_EQ(probe->fired.size(), 1u);
        EXPECT_EQ(Drivers(race, *start)[0]->enabled, 1);
        // The releasing step decides: 3 - 4 = -1 keeps the entry, while 3 - 5 = -2 goes below -1
        // and removes it.
        EXPECT_EQ(FindMenuFunc(kxRushStartName.id) == start, step == 4.0f);
        // Each round destroys its start, so the next round's lookup cannot find the previous one.
        start->HandleMessage(kxTriggerDestroyName.id, nullptr, 0, 0);
        race.scene->FlushDestroyed();
        EXPECT_EQ(FindMenuFunc(kxRushStartName.id), nullptr);
    }
}

TEST_F(RushStartTest, TheHudTextFollowsTheCountdown) {
    TextTable& texts = *Engine.language.texts;
    // The text table belongs to the global engine, so it is copied here and put back at the end to
    // keep the test keys out of other tests.
    const TextTable saved = texts;
    for (std::uint32_t key = 60000; key <= 60003; ++key) {
        texts[key] = u"key" + WidenString(std::to_string(key).c_str());
    }
    // No slots means a start without cars; the countdown and its text must work all the same.
    FillSlots(race, 0);
    kxRushStart* start = BuildRace(race, 0);
    RaceGame::Fire(*start, 0);
    const auto text = [start] {
        kxMenuText asked;
        // A preset text shows whether the start answered: if "before" comes back, the handler left
        // it alone.
        asked.Text = u"before";
        start->HandleMessage(kxMenuTextName.id, &asked, sizeof asked, 0);
        return asked.Text;
    };
    std::vector<WString> shown;
    shown.push_back(text());
    for (int step = 0; step < 9; ++step) {
        RaceGame::Update(*start, 0.5f);
        shown.push_back(text());
    }
    // Above 0 the key is 60000 plus the whole part of the countdown: 3 gives 60003, 2.5 and 2 give
    // 60002, 0.5 gives 60000. From 0 until just above -1 it is 60003 again, and from -1 on no text
    // is given.
    EXPECT_EQ(shown, (std::vector<WString>{u"key60003", u"key60002", u"key60002", u"key60001", u"key60001",
                                           u"key60000", u"key60003", u"key60003", u"before", u"before"}));
    texts = saved;
}

TEST_F(RushStartTest, OnAServerEveryCarIsRemoteAndTakesItsOwnersInput) {
    LoopbackNet net;
    RaceGame host;
    host.context.server = net.MakeServer();
    host.Start();
    FillSlots(host, 2);
    // The second slot is computer-driven to show that a server without a client of its own gives
    // even that car a remote driver.
    host.context.slots[1].SetAI(true);
    kxRushStart* start = BuildRace(host, 2);
    RaceGame::Fire(*start, 7);
    ASSERT_EQ(start->drivers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto* driver = dynamic_cast<kxRemoteDriver*>(host.scene->Find(start->drivers[i]));
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->enabled, 0);
        ASSERT_EQ(net.admitted.size(), 2u);
        // Each admission ties one connection to one car and to the input message alone: slot 0 has
        // remote id 10 and slot 1 has 11.
        EXPECT_EQ(net.admitted[i].connection, host.context.slots[i].remoteId);
        EXPECT_EQ(net.admitted[i].objectId, host.context.slots[i].entityId);
        EXPECT_EQ(net.admitted[i].messageId, kxCarInputName.id);
    }
    // The start went to the clients.
    const auto forwarded = net.SentWith(kxTriggerMessageName.id);
    ASSERT_FALSE(forwarded.empty());
    // The last trigger message is the one to check, since the players were fired before the start.
    EXPECT_EQ(forwarded.back().target, start->id);
}

TEST_F(RushStartTest, OnAHostThatIsItsOwnClientTheLoopBackCarIsDrivenHereAndTheOthersAreRemote) {
    LoopbackNet net;
    RaceGame host;
    host.context.server = net.MakeServer();
    // 10 is the remote id FillSlots gives to slot 0, which makes that slot the host's own.
    host.context.client = net.MakeClient(10);
    host.context.client->OpenChannel(10);
    host.Start();
    FillSlots(host, 3);
    kxRushStart* start = BuildRace(host, 3);
    RaceGame::Fire(*start, 0);
    ASSERT_EQ(start->drivers.size(), 3u);
    EXPECT_NE(dynamic_cast<kxHumanDriver*>(host.scene->Find(start->drivers[0])), nullptr);
    EXPECT_NE(dynamic_cast<kxRemoteDriver*>(host.scene->Find(start->drivers[1])), nullptr);
    EXPECT_NE(dynamic_cast<kxRemoteDriver*>(host.scene->Find(start->drivers[2])), nullptr);
    EXPECT_EQ(host.game->camera->target, host.context.slots[0].entityId);
    // Only the other players' inputs are admitted.
    ASSERT_EQ(net.admitted.size(), 2u);
    EXPECT_EQ(net.admitted[0].connection, host.context.slots[1].remoteId);
    EXPECT_EQ(net.admitted[1].connection, host.context.slots[2].remoteId);
}

TEST_F(RushStartTest, OnAClientOnlyItsOwnCarIsDrivenHereAndAReplayedGhostIsRemote) {
    LoopbackNet net;
    RaceGame client;
    client.context.client = net.MakeClient(11);
    client.context.client->OpenChannel(11);
    client.Start();
    client.UseNet({{0, 0, 0}, {0, 0, -100}}, false);
    FillSlots(client, 3);
    kxRushStart* start = BuildRace(client, 3);
    // A client fires no creators: the host's cars arrive, owned by connections 10, 11 and 12.
    for (std::size_t i = 0; i < 3; ++i) {
        auto* creator = static_cast<FakeCreator*>(client.scene->Find(start->Cars[i]));
        // The creators have no server space here, so Spawn builds a car locally and sends nothing.
        creator->Spawn(0);
        // The owner ids become 10, 11 and 12; only the second matches this client's connection 11,
        // so only that car gets a human driver.
        static_cast<RushCar*>(client.scene->Find(creator->spawned.back()))->ownerId = 10 + i;
    }
    LogCapture log;
    client.EchoLog();
    RaceGame::Fire(*start, 0);
    ASSERT_EQ(start->drivers.size(), 3u);
    EXPECT_NE(dynamic_cast<kxRemoteDriver*>(client.scene->Find(start->drivers[0])), nullptr);
    EXPECT_NE(dynamic_cast<kxHumanDriver*>(client.scene->Find(start->drivers[1])), nullptr);
    EXPECT_NE(dynamic_cast<kxRemoteDriver*>(client.scene->Find(start->drivers[2])), nullptr);
    EXPECT_TRUE(log.Contains("ClientID = 11"));
    EXPECT_TRUE(log.Contains("OwnerID = 12"));

    RaceGame local;
    local.Start();
    FillSlots(local, 1);
    kxRushStart* replayed = BuildRace(local, 1);
    // Set after the players were fired and before the start is, so the flag has to take effect
    // when the start picks its driver. Without it, a human slot in a game without a network gets a
    // human driver.
    local.context.slots[0].ghostFlag = 1;
    RaceGame::Fire(*replayed, 0);
    ASSERT_EQ(replayed->drivers.size(), 1u);
    EXPECT_NE(dynamic_cast<kxRemoteDriver*>(local.scene->Find(replayed->drivers[0])), nullptr);
}

TEST_F(RushStartTest, TheRushEndWinsOnlyWithARewardAndDoesNothingDuringPlayback) {
    std::vector<bool> ends;
    // The hook holds a reference to the local list, so it must be cleared before the test returns.
    EndRushRace() = [&ends](kxGameContext* context, bool success) {
        EXPECT_NE(context, nullptr);
        ends.push_back(success);
    };
    struct Case {
        const char* label;
        std::int32_t money, respect, contacts;
        std::vector<WString> earn, lose;
        bool success;
    };
    // Money, respect or an earned car each make a success alone; contacts and lost cars do not
    // count towards it.
    const Case cases[] = {
        {"nothing", 0, 0, 0, {}, {}, false},
        {"contacts and lost cars", 0, 0, 5, {}, {u"Demo"}, false},
        {"money", 10, 0, 0, {}, {}, true},
        {"respect", 0, 1, 0, {}, {}, true},
        {"earned car", 0, 0, 0, {u"DemoCop"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* end = race.Add(new kxRushEndGame());
        end->header.owner = race.game;
        end->Money = c.money;
        end->Respect = c.respect;
        end->Contacts = c.contacts;
        end->EarnCars = c.earn;
        end->LoseCars = c.lose;
        end->targets = {race.AddProbe()->id};
        ends.clear();
        RaceGame::Fire(*end, 0);
        EXPECT_EQ(ends, (std::vector<bool>{c.success}));
        // The end does not pass the firing on to its targets.
        EXPECT_TRUE(static_cast<RaceProbe*>(race.scene->Find(end->targets[0]))->fired.empty());
    }

    auto* end = race.Add(new kxRushEndGame());
    end->header.owner = race.game;
    end->Money = 1;
    // The dead sequence sets the scene's next id and ends.
    ends.clear();
    kxDeadSequence sequence;
    sequence.nextId = 0x30000;
    end->HandleMessage(kxDeadSequenceName.id, &sequence, sizeof sequence, 0);
    EXPECT_EQ(ends, (std::vector<bool>{true}));
    // The next id handed out is exactly the one the message carried.
    EXPECT_EQ(race.scene->NewId(), 0x30000u);

    // A replay that does nothing is enough, because its presence in the context is what holds the
    // end back.
    class StillReplay : public GameReplay {
    public:
        void Restart() override {}
    } replay;
    race.context.replay = &replay;
    ends.clear();
    RaceGame::Fire(*end, 0);
    EXPECT_TRUE(ends.empty());
    // Cleared before the last check so that only the disabled flag can explain why nothing ends,
    // and so the context does not keep a pointer to a local object.
    race.context.replay = nullptr;
    end->enabled = 0;
    RaceGame::Fire(*end, 0);
    EXPECT_TRUE(ends.empty());
    EndRushRace() = nullptr;
}

TEST_F(RushStartTest, RecordsRoundTrip) {
    // This trigger is reachable only through the start's Cars and is not passed to the writer, so
    // finding it after the read proves that linked objects are written too.
    auto* linked = race.Add(new kxDummyTrigger());
    auto* start = race.Add(new kxRushStart());
    start->Cars = {linked->id};
    auto* end = race.Add(new kxRushEndGame());
    end->Respect = 3;
    // A negative amount checks that the sign survives the round trip.
    end->Money = -4;
    end->Contacts = 5;
    end->EarnCars = {u"Demo", u"DemoCop"};
    end->LoseCars = {u"Old"};
    SerialWriter writer;
    writer.scene = race.scene;
    ASSERT_TRUE(writer.Write(u"Rush.kxScript", {start->id, end->id}));
    TestScene scene;
    const std::vector<std::uint32_t> roots =
        ReadDump(u"Rush.kxScript", scene, static_cast<TriggerOwner*>(race.game));
    ASSERT_EQ(roots.size(), 2u);
    auto* readStart = dynamic_cast<kxRushStart*>(scene.Find(roots[0]));
    auto* readEnd = dynamic_cast<kxRushEndGame*>(scene.Find(roots[1]));
    ASSERT_NE(readStart, nullptr);
    ASSERT_NE(readEnd, nullptr);
    ASSERT_EQ(readStart->Cars.size(), 1u);
    // The link is followed in the new scene instead of comparing ids with the original.
    EXPECT_NE(scene.Find(readStart->Cars[0]), nullptr);
    EXPECT_EQ(readEnd->Respect, 3);
    EXPECT_EQ(readEnd->Money, -4);
    EXPECT_EQ(readEnd->Contacts, 5);
    EXPECT_EQ(readEnd->EarnCars, end->EarnCars);
    EXPECT_EQ(readEnd->LoseCars, end->LoseCars);
}

} // namespace
