// The pedestrian modifier and the player-car trigger over real pedestrians, cars and characters.

#include "triggers/Modifiers.h"

#include "characters/tests/SpawnCommandFixture.h"
#include "core/UpdatePayload.h"
#include "core/tests/LogCapture.h"
#include "render/Animation.h"
#include "triggers/PlayerCarTrigger.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

// Adds to the spawning fixture a way to drive a trigger by hand. Firing goes through Fire, while
// time passes only when a test calls Update, which sends the trigger one update message of STEP
// seconds. A test can thus set a speed, let exactly one step pass and count what fired.
class ModifiersTest : public SpawnCommandFixture {
protected:
    static void Update(MessageHandler& trigger) {
        kxUpdatePayload update{STEP};
        trigger.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
};

TEST_F(ModifiersTest, LivePedestriansAreChangedAndKeptDeadOnesAndOthersAreSkipped) {
    kxScriptPed* first = SpawnPed();
    kxScriptPed* dead = SpawnPed({50.0f, 0.0f, 0.0f});
    kxScriptPed* second = SpawnPed({100.0f, 0.0f, 0.0f});
    dead->health = 0.0f;
    kxCar* car = SpawnCar({300.0f, 0.0f, 0.0f});
    kxCharacterImpl* runner = SpawnCharacter({0.0f, 0.0f, 200.0f});
    // Two live pedestrians stand among a car, a dead pedestrian and an id that the test gave to
    // nothing. The command has to pass over the last three and still reach the pedestrian listed
    // after them.
    TestSpawner* subjects = AddSpawner({first->id, car->id, dead->id, second->id, 99999});
    // The car comes first on purpose: both pedestrians must end up with the runner as target, so
    // the command looks past ids that are no character.
    TestSpawner* aim = AddSpawner({car->id, runner->id});
    TestCounter* after = AddCounter();
    auto* command = AddCommand(new kxModifyPed());
    command->Subjects = {subjects->id};
    command->TargetTrigger = aim->id;
    command->SetMode = 1;
    command->Mode = 1;
    command->HP = 30.0f;
    command->MaxHP = 40.0f;
    command->Priority = 0.9f;
    command->targets = {after->id};

    Fire(*command);

    for (kxScriptPed* pedestrian : {first, second}) {
        // Both hit-point flags are always set: the maximum comes last and stays.
        EXPECT_FLOAT_EQ(pedestrian->health, 40.0f);
        EXPECT_FLOAT_EQ(pedestrian->priority, 0.9f);
        EXPECT_EQ(pedestrian->targetId, runner->id);
        EXPECT_EQ(pedestrian->mode, 1u);
        EXPECT_EQ(pedestrian->customAnimation, nullptr);
    }
    EXPECT_FLOAT_EQ(dead->health, 0.0f);
    // The dead pedestrian keeps its 0.1 instead of taking the 0.9 of the command, so it is skipped
    // as a whole and not just left without hit points.
    EXPECT_FLOAT_EQ(dead->priority, 0.1f);
    EXPECT_EQ(command->PedAnimation, nullptr);
    EXPECT_EQ(after->fired, 1);
    // The list keeps the order of the subjects and holds only those that were changed.
    EXPECT_EQ(command->ModifiedPeds, (std::vector<std::uint32_t>{first->id, second->id}));

    // A second firing appends them again; one that left the scene leaves the answer.
    Fire(*command);
    // Copied first, because the pedestrian that holds the id is gone after the next line.
    const std::uint32_t secondId = second->id;
    scene->DestroyById(secondId);
    // After two firings the list reads first, second, first, second. Dropping the destroyed one
    // leaves first twice: repeats are not merged.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{first->id, first->id}));
    EXPECT_EQ(after->fired, 2);
}

TEST_F(ModifiersTest, WithoutSubjectsTheFirersPedestriansAreChanged) {
    kxScriptPed* pedestrian = SpawnPed();
    TestSpawner* firer = AddSpawner({pedestrian->id});
    auto* command = AddCommand(new kxModifyPed());
    // Subjects is left empty, so the command falls back on what the trigger that fired it holds.
    Fire(*command, firer->id);
    EXPECT_EQ(command->ModifiedPeds, (std::vector<std::uint32_t>{pedestrian->id}));
    // The test sets no priority on the command, yet the pedestrian ends at 0.35, where the skipped
    // one in the test above kept 0.1. A command thus writes its priority even when nobody chose
    // one.
    EXPECT_FLOAT_EQ(pedestrian->priority, 0.35f);
    EXPECT_EQ(pedestrian->targetId, 0u);
}

TEST_F(ModifiersTest, TheAnimationComesFromThePedestriansFolderAndAPathOutOfItIsRefused) {
    const struct {
        // Only a plain file name is accepted. A path into a subfolder is refused just like one
        // that climbs out, with either kind of slash.
        const char16_t* name;
        bool loads;
    } cases[] = {{u"Wave.KXA", true}, {u"..\\x.KXA", false}, {u"Sub\\x.KXA", false}, {u"a/b.KXA", false}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(WString(entry.name).size());
        kxScriptPed* pedestrian = SpawnPed();
        TestSpawner* firer = AddSpawner({pedestrian->id});
        auto* command = AddCommand(new kxModifyPed());
        command->Animation = entry.name;
        command->SetAnimation = 1;
        LogCapture log;
        Fire(*command, firer->id);
        EXPECT_EQ(command->PedAnimation != nullptr, entry.loads);
        // Holds in both outcomes: the pedestrian plays the very object the command keeps, or both
        // pointers are null after a refusal.
        EXPECT_EQ(pedestrian->customAnimation, command->PedAnimation);
        EXPECT_EQ(log.Contains("kxModifyPed: refused animation name"), !entry.loads);
        // Still changed, without the animation.
        EXPECT_EQ(command->ModifiedPeds, (std::vector<std::uint32_t>{pedestrian->id}));
    }
}

// Server games fire their commands on their own threads: commands fired on two threads at once each
// keep the animation they loaded, which their pedestrians play.
TEST_F(ModifiersTest, CommandsFiredOnTwoThreadsEachKeepTheirAnimation) {
    constexpr int PER_THREAD = 40;
    struct Firing {
        kxModifyPed* command;
        std::uint32_t firer;
        kxScriptPed* pedestrian;
    };
    // Everything is spawned here on the test's own thread, one list for each firing thread, so
    // that the threads do nothing but fire and share no command or pedestrian.
    std::vector<Firing> firings[2];
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < PER_THREAD; ++i) {
            kxScriptPed* pedestrian =
                SpawnPed({10.0f * static_cast<float>(i), 0.0f, 100.0f * static_cast<float>(t)});
            TestSpawner* firer = AddSpawner({pedestrian->id});
            auto* command = AddCommand(new kxModifyPed());
            command->Animation = u"Wave.KXA";
            command->SetAnimation = 1;
            firings[t].push_back({command, firer->id, pedestrian});
        }
    }
    const auto fire = [](const std::vector<Firing>& list) {
        for (const Firing& firing : list) {
            Fire(*firing.command, firing.firer);
        }
    };
    // A thread copies its arguments, so the list is passed by reference wrapper. It outlives both
    // threads because they are joined before the test goes on.
    std::thread first(fire, std::cref(firings[0]));
    std::thread second(fire, std::cref(firings[1]));
    first.join();
    second.join();
    // Collects the distinct pointers. Had two commands ended up with the same animation, the set
    // would hold fewer than 2 * 40 = 80 entries.
    std::set<const Animation*> animations;
    for (const auto& list : firings) {
        for (const Firing& firing : list) {
            ASSERT_NE(firing.command->PedAnimation, nullptr);
            EXPECT_EQ(firing.pedestrian->customAnimation, firing.command->PedAnimation);
            animations.insert(firing.command->PedAnimation);
        }
    }
    EXPECT_EQ(animations.size(), 2u * PER_THREAD) << "one animation of its own per command";
}

TEST_F(ModifiersTest, TheModifyCharacterCommandNeverFires) {
    TestCounter* after = AddCounter();
    auto* command = AddCommand(new kxModifyCharacter());
    command->targets = {after->id};
    // The command has a target, so a counter still at 0 shows that firing it passes nothing on.
    Fire(*command);
    EXPECT_EQ(after->fired, 0);
}

TEST_F(ModifiersTest, TheWatchFiresForACarFasterThanTheLimitOncePerWatch) {
    kxCar* car = SpawnCar();
    kxCharacterImpl* runner = SpawnCharacter({0.0f, 0.0f, 200.0f});
    TestSpawner* carSpawner = AddSpawner({car->id});
    TestSpawner* walkers = AddSpawner({runner->id});
    TestCounter* after = AddCounter();
    auto* watch = AddCommand(new kxPlayerCarTrigger());
    watch->Speed = 36.0f;
    watch->targets = {after->id};
    // Speed is divided by the trigger's own unit to get the scene velocity at which the watch is
    // exactly met, so the test follows the constant if it changes.
    const float limit = watch->Speed / kxPlayerCarTrigger::SPEED_UNIT;

    // One watch on the walkers and two on the same car trigger. Repeats are kept, which is why
    // three entries are expected and why the car later fires twice.
    Fire(*watch, walkers->id);
    Fire(*watch, carSpawner->id);
    Fire(*watch, carSpawner->id);
    // Exactly at the limit: nothing.
    car->SetLinearVelocity({limit, 0.0f, 0.0f});
    Update(*watch);
    EXPECT_EQ(after->fired, 0);
    EXPECT_EQ(watch->WatchedTriggers.size(), 3u);

    // Faster: once for each watch of the car's trigger, in one update, even while disabled; the
    // character's trigger stays watched.
    watch->enabled = 0;
    // The velocity now points along negative z, where before it lay along x: the length counts,
    // not the direction or the sign.
    car->SetLinearVelocity({0.0f, 0.0f, -(limit + 1.0f)});
    Update(*watch);
    EXPECT_EQ(after->fired, 2);
    EXPECT_EQ(watch->WatchedTriggers, (std::vector<std::uint32_t>{walkers->id}));
    // The two watches that fired were removed in the same update, so the car, still too fast, adds
    // nothing to the count.
    Update(*watch);
    EXPECT_EQ(after->fired, 2);

    // A disabled command watches nothing new.
    Fire(*watch, carSpawner->id);
    EXPECT_EQ(watch->WatchedTriggers, (std::vector<std::uint32_t>{walkers->id}));
}
