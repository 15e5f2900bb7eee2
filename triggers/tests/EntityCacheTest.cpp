/*
 * Fires an entity cache, a compare trigger, a control item and the destroy commands inside a fake
 * game and checks what each leaves behind. A test makes objects in the game's scene, links them by
 * id, sends a trigger message through Fire and then reads the results. Those show up in the shared
 * ReceivedLog, in the fake cars' own records, in the game's aim and peer logs, or in what the
 * scene can still find. Two tests start from a hand-written dump instead, to pin the values an
 * older format version leaves in the object.
 */
#include "triggers/EntityCache.h"

#include "core/tests/FolderFixture.h"
#include "triggers/DestroyCommands.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

class EntityCacheTest : public FolderFixture {
protected:
    // The base SetUp has to be called by hand because this override hides it. ReceivedLog is
    // reached through a free function and not through the fixture, so it is emptied here to keep
    // one test's entries out of the next.
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
    }

    // The payload is the sender's id. It is passed by the address of the parameter, so whatever a
    // handler writes into it is lost when Fire returns.
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // The answer is complete when HandleMessage returns, because the handler fills this local
    // payload during the call.
    static std::vector<std::uint32_t> Answer(MessageHandler& trigger) {
        kxGetTriggerTarget ask;
        trigger.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
        return ask.ids;
    }
    FakeSpawner& Spawner(const std::vector<std::uint32_t>& ids) {
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        spawner.entities = ids;
        return spawner;
    }
    // Appends the new cars to the caller's list and to the spawner in the same order, so the last
    // pointer and the last entity are the same car. The pointers do not own the cars and dangle
    // once a command destroys them.
    FakeSpawner& CarSpawner(std::vector<FakeCar*>& cars, int count) {
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        for (int i = 0; i < count; ++i) {
            cars.push_back(&MakeCar(game));
            spawner.entities.push_back(cars.back()->id);
        }
        return spawner;
    }
    // The one trigger of a dump, read into the game's scene.
    template <typename T>
    T* Read(const std::string& bytes) {
        // Returns null when no root was read or when the root is of another type, so callers
        // assert on the pointer before they use it. The flag starts as true so that a read which
        // never sets it counts as failed.
        folder.Write("Fixture.kxScript", bytes);
        bool failed = true;
        std::vector<std::uint32_t> roots =
            ReadDump(u"Fixture.kxScript", *game.scene, static_cast<TriggerOwner*>(&game), &failed);
        EXPECT_FALSE(failed);
        return roots.empty() ? nullptr : dynamic_cast<T*>(game.scene->Find(roots[0]));
    }

    FakeTriggerGame game;
};

// Firing twice with a spawner of 5 and 9 stores 5, 9, 5, 9, so duplicates stay. The unknown id
// 9999 stores nothing but still fires, which makes three log entries, and the recorder gets the
// cache's id and not the firer's.
TEST_F(EntityCacheTest, TheCacheKeepsEverythingUntilResetOrRemoved) {
    FakeSpawner& spawner = Spawner({5, 9});
    auto& cache = game.Make<kxEntityCache>();
    cache.targets = {game.Make<Recorder>("t").id};
    Fire(cache, spawner.id);
    Fire(cache, spawner.id);
    Fire(cache, 9999);
    EXPECT_EQ(Answer(cache), (std::vector<std::uint32_t>{5, 9, 5, 9}));
    EXPECT_EQ(ReceivedLog().size(), 3u);
    EXPECT_EQ(ReceivedLog()[0].value, cache.id);
    // A disabled cache neither collects nor fires: both counts stay at 4 and 3.
    cache.enabled = 0;
    Fire(cache, spawner.id);
    EXPECT_EQ(cache.cache.size(), 4u);
    EXPECT_EQ(ReceivedLog().size(), 3u);
    // The reset is sent while the cache is still disabled and empties it all the same.
    std::uint8_t byte = 0;
    cache.HandleMessage(kxTriggerResetName.id, &byte, 1, 0);
    EXPECT_TRUE(Answer(cache).empty());
}

// In these rows op 0 picks the true list when the two sets share an id, and op 1 picks it when
// they share none. With {5, 9} against {9}, op 0 fires "t" and op 1 fires "f". The sender's
// entities stand in for an empty first set but not for an empty second one: {5} against nothing
// with sender {5} still gives "f". Op 7 gives "t" for equal sets, as op 0 would.
TEST_F(EntityCacheTest, CompareFiresOneOfItsTwoLists) {
    struct Case {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> second;
        // Entities of the spawner whose id is sent as the firer.
        std::vector<std::uint32_t> sender;
        std::uint32_t op;
        const char* fired; // "t", "f" or ""
    };
    const Case cases[] = {
        {{5, 9}, {9}, {}, 0, "t"}, {{5, 9}, {9}, {}, 1, "f"}, {{}, {9}, {9}, 0, "t"}, {{}, {9}, {}, 0, "f"},
        {{}, {9}, {}, 1, "t"},     {{5}, {6}, {9}, 1, "t"},   {{5}, {}, {5}, 0, "f"}, {{5}, {5}, {}, 7, "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " first " << c.first.size());
        ReceivedLog().clear();
        auto& compare = game.Make<kxCompareTrigger>();
        // The first set comes from two links, the second from one.
        compare.firstLinks = {Spawner({}).id, Spawner(c.first).id};
        compare.secondLinks = {Spawner(c.second).id};
        compare.targets = {game.Make<Recorder>("t").id};
        compare.falseTargets = {game.Make<Recorder>("f").id};
        compare.op = c.op;
        Fire(compare, Spawner(c.sender).id);
        const std::string fired = ReceivedLog().empty() ? "" : ReceivedLog()[0].who;
        EXPECT_EQ(fired, c.fired);
        EXPECT_LE(ReceivedLog().size(), 1u);
        if (!ReceivedLog().empty()) {
            EXPECT_EQ(ReceivedLog()[0].value, compare.id);
        }
        // The enabled run left one entry, so the bound of one would break if the disabled compare
        // fired either list.
        compare.enabled = 0;
        Fire(compare, 0);
        EXPECT_LE(ReceivedLog().size(), 1u);
    }
}

// Both sets are empty and op is 1, so the true list is chosen; it has no targets, hence the empty
// log.
TEST_F(EntityCacheTest, AVersion5CompareHasNoFalseTargets) {
    DumpBytes v5;
    v5.Header(5, 1).Object(0, kxCompareTriggerName.id).U32(1).U32(0).U32(0).Base(0);
    auto* compare = Read<kxCompareTrigger>(v5.bytes);
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->op, 1u);
    EXPECT_TRUE(compare->falseTargets.empty());
    EXPECT_EQ(compare->header.rect[2], 3);
    Fire(*compare, 0);
    EXPECT_TRUE(ReceivedLog().empty());
}

// Item 0 passes the state to the boost sound and item 3 passes it twice to the special switch,
// while items 1 and 2 leave both records empty. The missing car link 9999 is skipped. Targets get
// the firer's value 33, not the control's id.
TEST_F(EntityCacheTest, ControlItemSwitchesCarsAndRetargetsTheirDrivers) {
    struct Case {
        std::uint32_t item;
        std::uint32_t state;
        std::uint8_t lastOnly;
        // False leaves the link at 0, and then no driver may be given an aim.
        bool targetLink;
        std::vector<std::uint8_t> boosts;                           // per car
        std::vector<std::pair<std::uint8_t, std::uint8_t>> special; // per car
    };
    const Case cases[] = {
        {0, 1, 0, true, {1}, {}},      {0, 0, 1, true, {0}, {}}, {3, 1, 0, false, {}, {{1, 1}}},
        {3, 0, 0, true, {}, {{0, 0}}}, {1, 1, 0, true, {}, {}},  {2, 5, 1, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "item " << c.item << " state " << c.state << " last " << int(c.lastOnly));
        ReceivedLog().clear();
        game.aims.clear();
        std::vector<FakeCar*> cars;
        FakeSpawner& spawner = CarSpawner(cars, 2);
        auto& control = game.Make<kxControlItem>();
        control.carLinks = {spawner.id, 9999};
        control.item = c.item;
        control.state = c.state;
        control.lastOnly = c.lastOnly;
        control.targetLink = c.targetLink ? Spawner({50, 51}).id : 0;
        control.targets = {game.Make<Recorder>("t").id};
        Fire(control, 33);
        for (std::size_t i = 0; i < cars.size(); ++i) {
            // With two cars and lastOnly set, i = 0 gives 1 == 2 and is left alone, while i = 1
            // gives 2 == 2 and acts.
            const bool acts = c.lastOnly == 0 || i + 1 == cars.size();
            EXPECT_EQ(cars[i]->boosts, acts ? c.boosts : std::vector<std::uint8_t>{});
            using Switches = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
            EXPECT_EQ(cars[i]->specials, acts ? c.special : Switches{});
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> aims;
        // Starting at 1 is right for lastOnly because there are exactly two cars. Without a target
        // link the loop ends at once and no aims are expected.
        for (std::size_t i = c.lastOnly != 0 ? 1 : 0; c.targetLink && i < cars.size(); ++i) {
            // The target spawner holds 50 and 51, and its last entity is the one aimed at.
            aims.emplace_back(cars[i]->driverId, 51u);
        }
        EXPECT_EQ(game.aims, aims);
        EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 33}}));
    }
}

// The dump has no car links, so the cars come from the spawner that fires. lastOnly reads as 0,
// which is why all three cars switch and not just the third.
TEST_F(EntityCacheTest, AVersion16ControlItemActsOnEveryIdOfItsFirer) {
    DumpBytes v16;
    v16.Header(16, 1).Object(0, kxControlItemName.id).U32(0).U32(0).U32(1).Empty(1).Base(0);
    auto* control = Read<kxControlItem>(v16.bytes);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->lastOnly, 0);
    EXPECT_EQ(control->item, 0u);
    EXPECT_EQ(control->header.rect[0], 1);
    std::vector<FakeCar*> cars;
    FakeSpawner& spawner = CarSpawner(cars, 3);
    Fire(*control, spawner.id);
    for (FakeCar* car : cars) {
        EXPECT_EQ(car->boosts, (std::vector<std::uint8_t>{1}));
    }
    EXPECT_TRUE(game.aims.empty());
}

// The second car has no driver id but must still go when cars are not kept. The spawner holding an
// unknown id is passed over, and the recorder in the target list is not fired.
TEST_F(EntityCacheTest, DestroyAIDriverTakesTheDriversAndTheCarsUnlessKept) {
    for (std::uint8_t keep : {0, 1}) {
        SCOPED_TRACE(int(keep));
        std::vector<FakeCar*> cars;
        FakeSpawner& spawner = CarSpawner(cars, 2);
        cars[1]->driverId = 0;
        FakeSpawner& other = Spawner({9999});
        // The ids are copied before firing because the car pointers may be dangling afterwards;
        // from then on the scene is asked by id.
        std::vector<std::uint32_t> carIds = spawner.entities;
        const std::uint32_t driverId = cars[0]->driverId;
        auto& destroy = game.Make<kxDestroyAIDriver>();
        destroy.KeepCar = keep;
        destroy.targets = {other.id, spawner.id, game.Make<Recorder>("t").id};
        Fire(destroy, 0);
        EXPECT_EQ(game.scene->Find(driverId), nullptr);
        for (std::uint32_t carId : carIds) {
            EXPECT_EQ(game.scene->Find(carId) != nullptr, keep != 0);
        }
        EXPECT_TRUE(ReceivedLog().empty());
    }
}

// The driver command goes first, so if it forwarded, its entry would take index 0 and the count
// would be 3.
TEST_F(EntityCacheTest, DestroyEntityAndSoundForwardWhileDestroyAIDriverDoesNot) {
    game.host = true;
    std::vector<FakeCar*> cars;
    FakeSpawner& spawner = CarSpawner(cars, 2);
    const std::uint32_t carId = cars[0]->id;
    const std::uint32_t driverId = cars[0]->driverId;
    Recorder& own = game.Make<Recorder>("t");
    auto& entity = game.Make<kxDestroyEntity>();
    auto& driver = game.Make<kxDestroyAIDriver>();
    auto& sound = game.Make<kxDestroySound>();
    entity.targets = {spawner.id, own.id};
    driver.targets = {own.id};
    sound.targets = {own.id, 9999};
    for (kxTrigger* command : std::vector<kxTrigger*>{&driver, &entity, &sound}) {
        Fire(*command, 21);
    }
    ASSERT_EQ(game.peerLog.size(), 2u);
    EXPECT_EQ(game.peerLog[0].objectId, entity.id);
    EXPECT_EQ(game.peerLog[1].objectId, sound.id);
    EXPECT_EQ(game.peerLog[1].messageId, kxTriggerMessageName.id);
    // The forwarded payload is the sender id 21 as four bytes, lowest byte first.
    EXPECT_EQ(game.peerLog[1].payload, (std::vector<std::uint8_t>{21, 0, 0, 0}));
    EXPECT_EQ(game.scene->Find(carId), nullptr);
    // Destroying the car as an entity leaves its driver in the scene.
    EXPECT_NE(game.scene->Find(driverId), nullptr);
    EXPECT_TRUE(ReceivedLog().empty());
    // Disabled, nothing is forwarded.
    entity.enabled = 0;
    Fire(entity, 21);
    EXPECT_EQ(game.peerLog.size(), 2u);
}

} // namespace
