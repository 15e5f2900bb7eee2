/*
 * Checks the commands that hurt, respawn, remove and hide entities. A test links commands to
 * spawners standing for fake cars, sends a trigger message and compares what the cars recorded
 * with what the command's own targets received in ReceivedLog. Along the way it pins which
 * commands act while disabled, what happens to ids the scene cannot resolve and which value is
 * passed on to the targets.
 */
#include "triggers/EntityCommands.h"

#include "platform/win32/Random.h"
#include "triggers/EntityCache.h"
#include "triggers/HurtEntity.h"
#include "triggers/TriggerTarget.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

class EntityCommandsTest : public ::testing::Test {
protected:
    // The log lives outside the fixture, so without this the entries of an earlier test would be
    // counted.
    void SetUp() override { ReceivedLog().clear(); }

    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // A spawner standing for `count` new cars.
    FakeSpawner& Spawner(std::vector<FakeCar*>& cars, int count) {
        FakeSpawner& spawner = game.Make<FakeSpawner>();
        for (int i = 0; i < count; ++i) {
            cars.push_back(&MakeCar(game));
            spawner.entities.push_back(cars.back()->id);
        }
        return spawner;
    }
    kxTriggerTarget& Marker(const Vec3& position) {
        kxTriggerTarget& marker = game.Make<kxTriggerTarget>();
        marker.Position = position;
        return marker;
    }

    FakeTriggerGame game;
};

// The empty spawner and the unknown id 9999 are skipped, so each car is hit once. The source
// spawner holds 40 and 41, and the last one becomes the damage source. The targets receive the
// command's own id and not the firer's 5.
TEST_F(EntityCommandsTest, HurtSendsOnePayloadFromTheSourcesLastTarget) {
    std::vector<FakeCar*> cars;
    FakeSpawner& subjects = Spawner(cars, 2);
    FakeSpawner& empty = game.Make<FakeSpawner>();
    FakeSpawner& source = game.Make<FakeSpawner>();
    source.entities = {40, 41};
    auto& hurt = game.Make<kxHurtEntity>();
    hurt.Subjects = {empty.id, subjects.id, 9999};
    hurt.SourceTrigger = source.id;
    hurt.DamageType = 3;
    hurt.Damage = 12.5f;
    hurt.targets = {game.Make<Recorder>("t").id};
    Fire(hurt, 5);
    for (FakeCar* car : cars) {
        ASSERT_EQ(car->hits.size(), 1u);
        const kxDamageMessage& hit = car->hits[0];
        EXPECT_EQ(hit.source, 41u);
        EXPECT_EQ(hit.second, 0u);
        EXPECT_EQ(hit.value, 12.5f);
        EXPECT_EQ(hit.kind, 3u);
        EXPECT_EQ(hit.flag1, 1);
        EXPECT_EQ(hit.flag2, 0);
    }
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", hurt.id}}));

    // Without subjects the firer's entities are hurt; without a source trigger the source is 0.
    hurt.Subjects.clear();
    // The link has to be reset too: left in place it would give 41 again.
    hurt.SourceTrigger = 0;
    Fire(hurt, subjects.id);
    ASSERT_EQ(cars[1]->hits.size(), 2u);
    EXPECT_EQ(cars[1]->hits[1].source, 0u);
    // Subjects without entities hurt nothing and still fire; a disabled command does neither.
    hurt.Subjects = {empty.id};
    // The third shot: the log grows to 3 although no car is hit.
    Fire(hurt, 0);
    EXPECT_EQ(ReceivedLog().size(), 3u);
    hurt.enabled = 0;
    Fire(hurt, subjects.id);
    EXPECT_EQ(cars[0]->hits.size(), 2u);
    EXPECT_EQ(ReceivedLog().size(), 3u);
}

// The placements flatten to three markers in list order: the direct one, then the two of the
// group; the unknown 8888 adds none. A pick is therefore a random number modulo 3. The recorder
// gets the firer's value 3, and being disabled does not stop the command.
TEST_F(EntityCommandsTest, RespawnSpreadsEntitiesOverATriggersMarkers) {
    std::vector<FakeCar*> cars;
    FakeSpawner& source = Spawner(cars, 4);
    source.entities.insert(source.entities.begin() + 1, 9999); // draws, but nobody goes
    const Vec3 spots[] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
    FakeSpawner& group = game.Make<FakeSpawner>();
    group.entities = {Marker(spots[1]).id, Marker(spots[2]).id};
    auto& respawn = game.Make<kxRespawnEntity>();
    respawn.Sources = {source.id};
    respawn.Placements = {Marker(spots[0]).id, group.id, 8888};
    respawn.targets = {game.Make<Recorder>("t").id};
    respawn.enabled = 0; // acts all the same

    // The expected picks are drawn first and the same seed is set again, so the command must draw
    // the same numbers in the same order. An extra or missing draw would shift the later cars.
    win32::srand(7);
    std::vector<int> picks;
    for (int i = 0; i < 5; ++i) {
        picks.push_back(win32::rand() % 3);
    }
    win32::srand(7);
    Fire(respawn, 3);
    // The unknown id sits at index 1 of the source and uses up picks[1], so the second car takes
    // picks[2].
    const int carPicks[] = {picks[0], picks[2], picks[3], picks[4]};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cars[i]->respawns, 1);
        EXPECT_EQ(cars[i]->position.x, spots[carPicks[i]].x);
    }
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", 3}}));
}

// None of the three links yields a place: one spawner is empty, one id is unknown and the recorder
// offers no marker. The command gives up before moving the car or firing its targets.
TEST_F(EntityCommandsTest, RespawnWithoutPlacementsStopsWithoutFiring) {
    std::vector<FakeCar*> cars;
    FakeSpawner& source = Spawner(cars, 1);
    FakeSpawner& nothing = game.Make<FakeSpawner>();
    auto& respawn = game.Make<kxRespawnEntity>();
    respawn.Placements = {nothing.id, 9999, game.Make<Recorder>("r").id};
    respawn.targets = {game.Make<Recorder>("t").id};
    Fire(respawn, source.id);
    EXPECT_EQ(cars[0]->respawns, 0);
    EXPECT_TRUE(ReceivedLog().empty());
    // An empty placement list is the same.
    respawn.Placements.clear();
    Fire(respawn, source.id);
    EXPECT_TRUE(ReceivedLog().empty());
}

// With 5, 6 and 9999 to remove, {5, 7, 5, 9999} becomes {7, 5} and {6, 6} becomes {6}. Ids are
// compared as plain numbers, so 9999 goes although the scene does not hold it. The unknown cache
// link 1234 is skipped.
TEST_F(EntityCommandsTest, RemoveTakesTheFirstOccurrenceOutOfEachCache) {
    FakeSpawner& source = game.Make<FakeSpawner>();
    source.entities = {5, 6, 9999};
    auto& first = game.Make<kxEntityCache>();
    auto& second = game.Make<kxEntityCache>();
    first.cache = {5, 7, 5, 9999};
    second.cache = {6, 6};
    auto& remove = game.Make<kxRemoveEntity>();
    remove.Caches = {first.id, 1234, second.id};
    remove.targets = {game.Make<Recorder>("t").id};
    Fire(remove, source.id);
    EXPECT_EQ(first.cache, (std::vector<std::uint32_t>{7, 5}));
    EXPECT_EQ(second.cache, (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"t", "fire", source.id}}));
}

// The first shot relies on Hide being on by default. The second runs disabled and still shows the
// cars again and fires its target.
TEST_F(EntityCommandsTest, HideHidesAndShowsTheFirersEntities) {
    std::vector<FakeCar*> cars;
    FakeSpawner& source = Spawner(cars, 2);
    auto& hide = game.Make<kxHideEntity>();
    hide.targets = {game.Make<Recorder>("t").id};
    Fire(hide, source.id);
    hide.Hide = 0;
    hide.enabled = 0;
    Fire(hide, source.id);
    for (FakeCar* car : cars) {
        EXPECT_EQ(car->hidden, (std::vector<std::uint8_t>{1, 0}));
    }
    EXPECT_EQ(ReceivedLog().size(), 2u);
}

} // namespace
