/*
 * Checks the two events that wait for entities to be killed or damaged. Firing an event makes it a
 * listener of the cars behind the firer and puts them on its watch list. Hurt then sends damage to
 * a fake car, which reports back to its listeners, and the event takes the car off the list and
 * decides whether to fire. The tests follow that path through the watch list, the cars' listener
 * lists, the stored subject and ReceivedLog.
 */
#include "triggers/EntityEvents.h"

#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Just an id to hand on as the source of the damage; these tests need no object behind it.
constexpr std::uint32_t ATTACKER = 77;

class EntityEventsTest : public ::testing::Test {
protected:
    void SetUp() override { ReceivedLog().clear(); }

    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // Goes through the car's message handler, so one call runs the whole chain: the car loses hit
    // points, tells its listeners of the damage and, if it dies, of the kill.
    static void Hurt(FakeCar& car, float amount, std::uint32_t source = ATTACKER) {
        kxDamageMessage damage;
        damage.source = source;
        damage.value = amount;
        car.HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    }
    static std::vector<std::uint32_t> Answer(MessageHandler& trigger) {
        kxGetTriggerTarget ask;
        trigger.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
        return ask.ids;
    }
    // A spawner standing for three new cars.
    FakeSpawner& Spawner(std::vector<FakeCar*>& cars) {
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        for (int i = 0; i < 3; ++i) {
            cars.push_back(&MakeCar(game));
            spawner.entities.push_back(cars.back()->id);
        }
        return spawner;
    }
    // The event of that kind (0 kill event, 1 damage trigger) with its settings.
    kxTrigger& MakeEvent(int kind, std::uint32_t referKiller, std::uint32_t checkAll) {
        // The two classes carry settings of the same names, but each has to be set through its own
        // type, hence the two branches.
        if (kind == 0) {
            auto& event = game.Make<kxEntityKilledEvent>();
            event.ReferKiller = referKiller;
            event.CheckAllEntities = checkAll;
            return event;
        }
        auto& event = game.Make<kxDamageTrigger>();
        event.ReferKiller = referKiller;
        event.CheckAllEntities = checkAll;
        return event;
    }
    // Returns the event's own list, not a copy, so it shows later changes. An event of a third
    // type would make the reference cast throw.
    static std::vector<std::uint32_t>& Watched(kxTrigger& event) {
        if (auto* kill = dynamic_cast<kxEntityKilledEvent*>(&event)) {
            return kill->watched;
        }
        return dynamic_cast<kxDamageTrigger&>(event).watched;
    }

    FakeTriggerGame game;
};

// ReferKiller 0 makes the killed car the subject, 1 its killer, and 2 leaves the subject empty.
// CheckAllEntities 0 fires at each kill, 1 once the watch list has run empty, and 2 not at all.
// With 1 the list shrinks from 3 to 2, 1 and 0, which gives "..x".
TEST_F(EntityEventsTest, KillsAndFatalHitsFireAsTheSettingsSay) {
    struct Case {
        std::uint32_t referKiller;
        std::uint32_t checkAll;
        const char* fires; // one mark per kill of the three cars
        bool subjectIsKiller;
        bool subjectKept;
    };
    const Case cases[] = {
        {0, 0, "xxx", false, false}, {1, 0, "xxx", true, false}, {0, 1, "..x", false, false},
        {1, 1, "..x", true, false},  {2, 0, "xxx", false, true}, {0, 2, "...", false, false},
    };
    for (int kind = 0; kind < 2; ++kind) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << kind << " refer " << c.referKiller << " all " << c.checkAll);
            ReceivedLog().clear();
            std::vector<FakeCar*> cars;
            FakeSpawner& spawner = Spawner(cars);
            kxTrigger& event = MakeEvent(kind, c.referKiller, c.checkAll);
            Recorder& target = game.Make<Recorder>("t");
            event.targets = {target.id};
            Fire(event, spawner.id);
            EXPECT_EQ(Watched(event), spawner.entities);
            std::string marks;
            for (FakeCar* car : cars) {
                EXPECT_EQ(car->listeners, (std::vector<std::uint32_t>{event.id}));
                const std::size_t before = ReceivedLog().size();
                // 150 exceeds the car's 100 hit points, so one hit kills and serves both kinds of
                // event. Adding the car's id gives each kill its own killer, so a subject left
                // over from the car before would be noticed.
                Hurt(*car, 150.0f, ATTACKER + car->id);
                // A mark is set when the log grew during this one hit, which ties each shot to the
                // kill that caused it.
                marks += ReceivedLog().size() > before ? 'x' : '.';
                const std::vector<std::uint32_t> subject = Answer(event);
                if (c.subjectKept) {
                    EXPECT_TRUE(subject.empty());
                } else {
                    EXPECT_EQ(subject,
                              (std::vector<std::uint32_t>{c.subjectIsKiller ? ATTACKER + car->id : car->id}));
                }
            }
            EXPECT_EQ(marks, c.fires);
            // Holds for the "..." row as well: a dead car leaves the list even when the event does
            // not fire.
            EXPECT_TRUE(Watched(event).empty());
            for (const Received& r : ReceivedLog()) {
                EXPECT_EQ(r.value, event.id);
            }
        }
    }
}

// The list holds the three cars twice over, and the first report of a death removes both entries
// of that car.
TEST_F(EntityEventsTest, FiredTwiceWatchesTwiceAndOneKillRemovesBoth) {
    std::vector<FakeCar*> cars;
    FakeSpawner& spawner = Spawner(cars);
    auto& event = game.Make<kxEntityKilledEvent>();
    event.CheckAllEntities = 1;
    Recorder& target = game.Make<Recorder>("t");
    event.targets = {target.id};
    Fire(event, spawner.id);
    Fire(event, spawner.id);
    EXPECT_EQ(event.watched.size(), 6u);
    EXPECT_EQ(cars[0]->listeners, (std::vector<std::uint32_t>{event.id, event.id}));
    // Each car now reports its death twice; the second report finds nothing left to remove.
    Hurt(*cars[0], 100.0f);
    EXPECT_EQ(event.watched,
              (std::vector<std::uint32_t>{cars[1]->id, cars[2]->id, cars[1]->id, cars[2]->id}));
    Hurt(*cars[1], 100.0f);
    EXPECT_TRUE(ReceivedLog().empty());
    // The first of the two reports empties the list and fires. The second finds it empty already
    // and fires again, hence two entries for one kill.
    Hurt(*cars[2], 100.0f);
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

// A car has no entities to offer, but it accepts listeners, so the event watches the firer itself.
TEST_F(EntityEventsTest, TheFirerItselfIsWatchedWhenItKeepsListeners) {
    FakeCar& car = MakeCar(game);
    auto& event = game.Make<kxEntityKilledEvent>();
    Fire(event, car.id);
    EXPECT_EQ(event.watched, (std::vector<std::uint32_t>{car.id}));
    EXPECT_EQ(car.listeners, (std::vector<std::uint32_t>{event.id}));
    // A firer that is neither leaves the event idle.
    auto& idle = game.Make<kxDamageTrigger>();
    Fire(idle, game.Make<Recorder>("r").id);
    Fire(idle, 9999);
    EXPECT_TRUE(idle.watched.empty());
}

// The threshold itself counts: 10 against 10 fires, 9.99 does not. The largest hit is 50 of 100
// hit points, so no kill is mixed in.
TEST_F(EntityEventsTest, DamageCountsFromTheThresholdOn) {
    struct Case {
        float threshold;
        float amount;
        bool counts;
    };
    const Case cases[] = {
        {0.0f, 0.0f, true}, {10.0f, 10.0f, true}, {10.0f, 9.99f, false}, {10.0f, 50.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << " " << c.amount);
        ReceivedLog().clear();
        FakeCar& car = MakeCar(game);
        auto& trigger = game.Make<kxDamageTrigger>();
        trigger.Threshold = c.threshold;
        trigger.targets = {game.Make<Recorder>("t").id};
        Fire(trigger, car.id);
        Hurt(car, c.amount);
        EXPECT_EQ(ReceivedLog().size(), c.counts ? 1u : 0u);
        // A hit that is too small must leave the car on the watch list and the subject at 0.
        EXPECT_EQ(trigger.watched.empty(), c.counts);
        EXPECT_EQ(trigger.subject, c.counts ? car.id : 0u);
    }
}

// Hitting the first car twice removes it once, so two cars are left, then one. The third car's hit
// empties the list and fires. After that the list stays empty, the condition holds at each hit,
// and two more hits bring the log to 3.
TEST_F(EntityEventsTest, AnEmptiedCheckAllDamageTriggerFiresAtEveryLaterHit) {
    std::vector<FakeCar*> cars;
    FakeSpawner& spawner = Spawner(cars);
    auto& trigger = game.Make<kxDamageTrigger>();
    trigger.CheckAllEntities = 1;
    trigger.targets = {game.Make<Recorder>("t").id};
    Fire(trigger, spawner.id);
    Hurt(*cars[0], 1.0f);
    Hurt(*cars[0], 1.0f);
    Hurt(*cars[1], 1.0f);
    EXPECT_TRUE(ReceivedLog().empty());
    Hurt(*cars[2], 1.0f);
    EXPECT_EQ(ReceivedLog().size(), 1u);
    Hurt(*cars[0], 1.0f);
    Hurt(*cars[1], 1.0f);
    EXPECT_EQ(ReceivedLog().size(), 3u);
}

// Being disabled does not stop the event from registering and filling its list; it only makes it
// pass over the reports, so the dead car is still watched.
TEST_F(EntityEventsTest, ADisabledEventListensButIgnoresKills) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        ReceivedLog().clear();
        FakeCar& car = MakeCar(game);
        kxTrigger& event = MakeEvent(kind, 0, 0);
        event.targets = {game.Make<Recorder>("t").id};
        event.enabled = 0;
        Fire(event, car.id);
        EXPECT_EQ(car.listeners, (std::vector<std::uint32_t>{event.id}));
        Hurt(car, 100.0f);
        EXPECT_TRUE(ReceivedLog().empty());
        EXPECT_EQ(Watched(event), (std::vector<std::uint32_t>{car.id}));
        event.enabled = 1;
        // The first hit left the car at 0, and a dead car reports no further kill. A positive
        // value lets the second hit count as a death again.
        car.hitPoints = 1.0f;
        Hurt(car, 100.0f);
        EXPECT_EQ(ReceivedLog().size(), 1u);
    }
}

// CheckAllEntities is on, so an unknown id kept on the list could not be removed by a kill and the
// event would wait forever. With 9999 and 0 dropped, the one real car is enough to fire.
TEST_F(EntityEventsTest, AnIdTheSceneDoesNotHoldIsNotWatched) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        ReceivedLog().clear();
        FakeCar& car = MakeCar(game);
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        spawner.entities = {9999, car.id, 0};
        kxTrigger& event = MakeEvent(kind, 0, 1);
        event.targets = {game.Make<Recorder>("t").id};
        Fire(event, spawner.id);
        EXPECT_EQ(Watched(event), (std::vector<std::uint32_t>{car.id}));
        Hurt(car, 100.0f);
        EXPECT_EQ(ReceivedLog().size(), 1u);
    }
}

TEST(EntityEventNamesTest, TheTwoClasslessNamesAreRegistered) {
    RegisterTriggersSubsystem();
    for (const RegistryName* name : {&kxKilledTriggerName, &kxEntityDestroyedEventName}) {
        const auto found = NameRegistry().find(name->id);
        // Asserted and not just expected, because the next line would otherwise dereference the
        // end iterator.
        ASSERT_NE(found, NameRegistry().end());
        EXPECT_EQ(found->second, name->name);
    }
}

} // namespace
