// The demo chase the content builder wrote, read back with the engine's reader from the build's data
// folder: who drives what, the Walkers and their change, the gate with its HUD, and the chain of a pass.

#include "cars/commands/CreateCar.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "data/builder/ChaseScript.h"
#include "data/builder/tests/BuiltContent.h"
#include "data/builder/tests/BuiltScript.h"
#include "triggers/DriverSpawning.h"
#include "triggers/EndGame.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/HUDLink.h"
#include "triggers/HurtEntity.h"
#include "triggers/LogicTriggers.h"
#include "triggers/Modifiers.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggerTarget.h"
#include "triggers/VolumeTrigger.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Ids = std::vector<std::uint32_t>;

// Each test gets a fresh fixture and so reads the script anew. The tests start from a trigger that
// is easy to find and follow the ids in its links to the next one.
class ChaseContentTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test's body. It also guarantees exactly one root, which the
    // calls of roots.front() rely on.
    void SetUp() override { ASSERT_TRUE(chase.ok); }

    // Finds a trigger by its class alone, for kinds the script holds once. With several the first
    // is returned and the test still fails; with none the result is null.
    template <typename T>
    T* One() {
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        const std::vector<T*> all = chase.All<T>();
        EXPECT_EQ(all.size(), 1u) << "one of the kind";
        return all.empty() ? nullptr : all.front();
    }
    // The position of the id in the start's targets; -1 when the start does not fire it.
    std::ptrdiff_t StartOrder(std::uint32_t id) {
        auto* start = dynamic_cast<kxStartTrigger*>(chase.scene.Find(chase.roots.front()));
        const auto found = std::find(start->targets.begin(), start->targets.end(), id);
        // The -1 is lower than every real position, so a test that one id comes before another
        // also holds when the first is not fired at all. Test for 0 or more where that matters.
        return found == start->targets.end() ? -1 : found - start->targets.begin();
    }
    // Null also when the object is of another class, so a non-null result confirms the kind of
    // trigger behind the link.
    template <typename T>
    T* Find(std::uint32_t id) {
        return dynamic_cast<T*>(chase.scene.Find(id));
    }

    // Must stay declared before the script: members are built in this order, and the script's
    // constructor already needs the data folder among the file providers.
    BuiltContent content;
    BuiltScript chase{u"Scripts\\Demo\\Chase.kxScript"};
};

TEST_F(ChaseContentTest, ThePlayerOwnsACarAndTheRunnerAndOneCarChasesWhileOneFollowsTheStreets) {
    auto* start = dynamic_cast<kxStartTrigger*>(chase.scene.Find(chase.roots.front()));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->MapPath, u"Maps\\Demo.KXW");

    auto* human = One<kxCreateHumanDriver>();
    ASSERT_NE(human, nullptr);
    // Exactly two entities, whose order counts: the car at index 0, the Runner at index 1.
    ASSERT_EQ(human->EntityLinks.size(), 2u);
    auto* car = Find<kxCreateCar>(human->EntityLinks[0]);
    auto* runner = Find<kxCreateCharacter>(human->EntityLinks[1]);
    ASSERT_NE(car, nullptr) << "the car first: the player starts at the wheel";
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(car->CarType, u"Demo");
    EXPECT_EQ(car->DriverName, u"Rider");
    EXPECT_EQ(runner->spawnData.name, u"Runner");
    // Both are made before the driver takes them.
    EXPECT_GE(StartOrder(car->id), 0);
    EXPECT_LT(StartOrder(car->id), StartOrder(human->id));
    EXPECT_LT(StartOrder(runner->id), StartOrder(human->id));

    const std::vector<kxCreateAIDriver*> drivers = chase.All<kxCreateAIDriver>();
    ASSERT_EQ(drivers.size(), 2u);
    int chasers = 0;
    int followers = 0;
    for (const kxCreateAIDriver* driver : drivers) {
        ASSERT_EQ(driver->CarLinks.size(), 1u);
        auto* driven = Find<kxCreateCar>(driver->CarLinks[0]);
        ASSERT_NE(driven, nullptr);
        EXPECT_NE(driven, car);
        EXPECT_EQ(driven->DriverName, u"Rider");
        EXPECT_LT(StartOrder(driven->id), StartOrder(driver->id));
        // A driver with a path counts as the follower. One without has to target the player's car
        // and nothing else, and the two counts then require one of each.
        if (driver->FollowPath != 0) {
            ++followers;
        } else {
            EXPECT_EQ(driver->TargetLinks, Ids{car->id}) << "it chases the player's car";
            ++chasers;
        }
    }
    EXPECT_EQ(chasers, 1);
    EXPECT_EQ(followers, 1);

    // The car's wreck is watched: the car command fires the kill event.
    auto* wrecked = One<kxEntityKilledEvent>();
    ASSERT_NE(wrecked, nullptr);
    // Compared as a whole list, so a second target on the car command would fail the test.
    EXPECT_EQ(car->targets, Ids{wrecked->id});
    EXPECT_FALSE(wrecked->targets.empty());
}

TEST_F(ChaseContentTest, TheWalkersByTheRoadAreChangedToWatchThePlayer) {
    const std::vector<kxCreatePed*> walkers = chase.All<kxCreatePed>();
    ASSERT_EQ(walkers.size(), 3u);
    auto* watch = One<kxModifyPed>();
    ASSERT_NE(watch, nullptr);
    auto* human = One<kxCreateHumanDriver>();
    EXPECT_EQ(watch->TargetTrigger, human->id);
    EXPECT_EQ(watch->SetMode, 1u);
    EXPECT_EQ(watch->Mode, 0u);
    for (const kxCreatePed* walker : walkers) {
        EXPECT_EQ(walker->pedType, u"Walker");
        // The absolute value allows a Walker on either side of the street.
        EXPECT_GT(std::fabs(walker->position.z), 40.0f) << "off the street";
        // Every Walker has to be among the changed ones; the list may hold others too.
        EXPECT_NE(std::find(watch->Subjects.begin(), watch->Subjects.end(), walker->id),
                  watch->Subjects.end());
        // The Walkers are created before the command that changes them.
        EXPECT_LT(StartOrder(walker->id), StartOrder(watch->id));
    }
    EXPECT_LT(StartOrder(human->id), StartOrder(watch->id)) << "the player is there to be watched";
}

// Follows the chain link by link: volume, enter event, damage, then respawn and pass count,
// last-pass count and end game. The pointers found on the way are asserted before they are used,
// so a broken link ends the test instead of crashing it.
TEST_F(ChaseContentTest, APassThroughTheGateHurtsRespawnsAndCountsAndTheThirdEndsTheGame) {
    auto* volume = One<kxVolumeTrigger>();
    ASSERT_NE(volume, nullptr);
    auto* car = Find<kxCreateCar>(One<kxCreateHumanDriver>()->EntityLinks[0]);
    // Only the player's car is a source, so the computer cars do not make a pass.
    EXPECT_EQ(volume->SourceLinks, Ids{car->id});
    ASSERT_EQ(volume->AttachLinks.size(), 1u);
    // The same marker is what the HUD arrow has to point at below.
    auto* gate = Find<kxTriggerTarget>(volume->AttachLinks[0]);
    ASSERT_NE(gate, nullptr) << "the volume stands at a marker";
    EXPECT_LT(StartOrder(car->id), StartOrder(volume->id));

    // The HUD: an arrow toward the gate and the pass count.
    int arrows = 0;
    kxHUDLink* countShown = nullptr;
    for (kxHUDLink* link : chase.All<kxHUDLink>()) {
        EXPECT_GE(StartOrder(link->id), 0);
        if (link->DisplayKind == kxHUDLink::KIND_ARROW) {
            EXPECT_EQ(link->Links, Ids{gate->id});
            ++arrows;
        } else {
            // Whatever is not an arrow lands here; its link to the pass count is checked once that
            // count has been found.
            countShown = link;
        }
    }
    EXPECT_EQ(arrows, 1);
    ASSERT_NE(countShown, nullptr);

    ASSERT_EQ(volume->EnterLinks.size(), 1u);
    auto* entered = Find<kxEnterEvent>(volume->EnterLinks[0]);
    ASSERT_NE(entered, nullptr);
    ASSERT_EQ(entered->targets.size(), 1u);
    auto* hurt = Find<kxHurtEntity>(entered->targets[0]);
    ASSERT_NE(hurt, nullptr);
    // The subject is the enter event itself and not the car's id, so the damage is aimed through
    // the event. The respawn below names its source the same way.
    EXPECT_EQ(hurt->Subjects, Ids{entered->id});
    // Three passes wreck a car of 1000 hit points (damage kind 2 counts in full), two do not.
    EXPECT_EQ(car->HitPoints, 1000.0f);
    EXPECT_EQ(hurt->DamageType, 2u);
    // Together the two bounds hold the damage between about 333.4 and 499.9 for 1000 hit points.
    // At 400, say, two passes leave 200 and the third wrecks the car.
    EXPECT_GE(3.0f * hurt->Damage, car->HitPoints);
    EXPECT_LT(2.0f * hurt->Damage, car->HitPoints - 0.1f);

    // The order is part of the check: the respawn is linked first, the count second.
    ASSERT_EQ(hurt->targets.size(), 2u);
    auto* back = Find<kxRespawnEntity>(hurt->targets[0]);
    auto* passes = Find<kxCountTrigger>(hurt->targets[1]);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(passes, nullptr);
    EXPECT_EQ(back->Sources, Ids{entered->id});
    ASSERT_EQ(back->Placements.size(), 1u);
    auto* startMarker = Find<kxTriggerTarget>(back->Placements[0]);
    ASSERT_NE(startMarker, nullptr);
    // Only x and z are compared, so the marker's height may differ from the car's.
    EXPECT_EQ(startMarker->Position.x, car->Position.x) << "back where the car starts";
    EXPECT_EQ(startMarker->Position.z, car->Position.z);

    // "n/3" on the HUD; the count passes every firing on to the last-pass count, which fires at the third.
    EXPECT_EQ(countShown->Links, Ids{passes->id});
    EXPECT_EQ(countShown->TextFormat, 2u);
    EXPECT_EQ(passes->MaxCount, CHASE_PASSES);
    ASSERT_EQ(passes->targets.size(), 1u);
    auto* last = Find<kxCountTrigger>(passes->targets[0]);
    ASSERT_NE(last, nullptr);
    std::vector<bool> fired;
    // Plays the passes through both counts, where count is the number of earlier firings: the
    // third pass is tried with 2. A firing reaches the end only if both comparisons hold.
    for (std::int32_t count = 0; count < CHASE_PASSES + 1; ++count) {
        fired.push_back(CountCompare(passes->Mode, count, passes->MaxCount) &&
                        CountCompare(last->Mode, count, last->MaxCount));
    }
    // The one true stands at index 2, the third pass, and the fourth must not fire again. The list
    // has four entries, so it has to change along with CHASE_PASSES.
    EXPECT_EQ(fired, (std::vector<bool>{false, false, true, false}));
    ASSERT_EQ(last->targets.size(), 1u);
    auto* toMenu = Find<kxEndGame>(last->targets[0]);
    ASSERT_NE(toMenu, nullptr);
    EXPECT_EQ(toMenu->MenuName, u"Main.kxMenu");
    EXPECT_EQ(toMenu->Success, 1u);
}

} // namespace
