/*
 * Loads small world files through a fake game and checks what the server's world takes from the
 * map cache: collision mesh, road nets and world box. Each test writes its files into a folder of
 * its own, then makes games that share one cache holder. Pointers are compared to prove that data
 * is shared, and the log shows whether a file was read again. Other tests run physics and ray
 * casts on the loaded mesh, or load from two threads at once.
 */
#include "world/game/ServerWorld.h"

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "world/ViewRay.h"
#include "world/WorldGeometry.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsSpace.h"
#include "world/roads/CarNet.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/PhysicsTestSupport.h"
#include "world/tests/WorldFixtures.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

class ServerWorldTest : public FolderFixture {
protected:
    // A world file with a 200 × 200 floor and one race node with three links.
    void WriteWorld(const std::string& path, std::uint32_t version = 5) {
        // Version 5 loads; a test passes 4 to get a file that is refused.
        WorldFixture fixture;
        fixture.version = version;
        fixture.race = {RoadNodeAt({0, 0, 0}, {1, 2, 3}), RoadNodeAt({1, 0, 0}, {0}),
                        RoadNodeAt({2, 0, 0}, {0}), RoadNodeAt({3, 0, 0}, {0})};
        folder.Write(path, fixture.Bytes());
    }

    // Shared by the games of one test. Each test gets a new fixture object, so none starts with
    // maps cached by another.
    MapCacheHolder caches;
};

} // namespace

TEST_F(ServerWorldTest, GamesShareTheCachedMapAndNamesIgnoreCase) {
    WriteWorld("Maps/T.KXW");
    LogCapture log;
    FakeWorldGame first(u"Maps\\T.KXW", &caches);
    ServerWorld& world = first.Load<ServerWorld>();
    EXPECT_TRUE(log.Contains("Caching Maps\\T.KXW"));
    ASSERT_NE(world.geometry, nullptr);
    EXPECT_EQ(world.geometry->Triangles().size(), 6u);
    // The floor is 200 wide and centred on the origin, so it ends at 100.
    EXPECT_FLOAT_EQ(world.worldBox[3], 100.0f);
    ASSERT_NE(first.carNets.race, nullptr);
    ASSERT_NE(first.carNets.traffic, nullptr);
    // All three links survive, since they are fewer than any cap seen in the checks here.
    EXPECT_EQ(first.carNets.race->nodes[0].links.size(), 3u);
    // The server gives an empty net one node.
    EXPECT_EQ(first.carNets.traffic->nodes.size(), 1u);
    EXPECT_EQ(first.pathNodes, nullptr);

    // Emptied so that any later line would show that a map was read a second time.
    log.lines.clear();
    for (const char16_t* name : {u"Maps\\T.KXW", u"MAPS\\t.kxw"}) {
        FakeWorldGame second(name, &caches);
        ServerWorld& other = second.Load<ServerWorld>();
        // The same net object, not an equal copy: both spellings of the name lead to one cache
        // entry.
        EXPECT_EQ(second.carNets.race, first.carNets.race);
        EXPECT_EQ(other.geometry->meshData, world.geometry->meshData);
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ServerWorldTest, BadOrMissingFilesLeaveTheWorldEmpty) {
    WriteWorld("Maps/Old.KXW", 4);
    LogCapture log;
    FakeWorldGame old(u"Maps\\Old.KXW", &caches);
    ServerWorld& world = old.Load<ServerWorld>();
    EXPECT_TRUE(log.Contains("Maps\\Old.KXW is not a world"));
    // A file of the wrong version still leaves a geometry object, but without vertices.
    ASSERT_NE(world.geometry, nullptr);
    EXPECT_TRUE(world.geometry->Vertices().empty());
    EXPECT_EQ(old.carNets.race, nullptr);

    FakeWorldGame missing(u"Maps\\None.KXW", &caches);
    // A missing file differs from a refused one: there is no geometry at all, and no cache entry
    // is left behind.
    EXPECT_EQ(missing.Load<ServerWorld>().geometry, nullptr);
    EXPECT_EQ(caches.Get().Find(u"Maps\\None.KXW"), nullptr);
}

TEST_F(ServerWorldTest, SphereComesToRestOnTheLoadedMesh) {
    WriteWorld("Maps/T.KXW");
    FakeWorldGame game(u"Maps\\T.KXW", &caches);
    ServerWorld& world = game.Load<ServerWorld>();
    Recorder owner("ball", nullptr);
    // A soft contact settles instead of popping out of the mesh each step.
    owner.onContact = [](kxContact& c) {
        c.softErp = 0.2f;
        c.softCfm = 0.01f;
    };
    SphereGeom ball(5.0f);
    ball.owner = &owner;
    ball.flags |= GeomActive;
    PhysicsBody body(*world.physics);
    body.flags |= BodyGuarded;
    body.SetGeom(&ball);
    body.SetPosition({0, 20, 0});
    body.Enable();
    ball.AddToSpace(world.physics.get());
    // At most 300 steps of 1/30 second, so ten seconds. The loop ends early once the body is
    // switched off by coming to rest, which is what the first check below requires.
    for (int frame = 0; frame < 300 && body.IsEnabled(); ++frame) {
        world.StepFixedServer(1.0f / 30.0f);
    }
    EXPECT_FALSE(body.IsEnabled());
    // The ball has a radius of 5, so its centre should settle near 5. The soft contact lets it
    // sink in a little, hence the wide range.
    EXPECT_GT(body.GetPosition()[1], 3.0f);
    EXPECT_LT(body.GetPosition()[1], 6.0f);
    EXPECT_GT(owner.contacts, 0);
}

TEST_F(ServerWorldTest, TheGamesViewRayCastsOnTheLoadedMesh) {
    WriteWorld("Maps/T.KXW");
    FakeWorldGame game(u"Maps\\T.KXW", &caches);
    ServerWorld& world = game.Load<ServerWorld>();
    kxViewRay& ray = game.ViewRay();
    EXPECT_EQ(ray.gameSpace, world.physics.get());
    // From a height of 50 straight down, the floor at y = 0 is well within the length of 100.
    ray.Set({10, 50, 10}, {0, -1, 0});
    EXPECT_TRUE(ray.Cast(100.0f));
    EXPECT_EQ(ray.nearestGeom, game.collisionMesh);
    EXPECT_NEAR(ray.hitPoint.y, 0.0f, 1e-3f);
    // Outside the floor, which ends at 100 in x and z, so the ray finds nothing.
    ray.Set({500, 50, 500}, {0, -1, 0});
    EXPECT_FALSE(ray.Cast(100.0f));
}

TEST_F(ServerWorldTest, TwoThreadsLoadUncachedNamesAtOnce) {
    const char16_t* names[] = {u"Maps\\A.KXW", u"Maps\\B.KXW", u"Maps\\C.KXW"};
    WriteWorld("Maps/A.KXW");
    WriteWorld("Maps/B.KXW");
    WriteWorld("Maps/C.KXW");
    // Each thread writes only its own row, so the array needs no lock. It is read after both
    // joins.
    kxCarNet* seen[2][3] = {};
    auto run = [&](int thread) {
        for (int i = 0; i < 3; ++i) {
            // The threads go through the names in opposite directions, A to C and C to A, so they
            // are likely to want B at about the same time.
            const int n = thread == 0 ? i : 2 - i;
            FakeWorldGame game(names[n], &caches);
            game.Load<ServerWorld>();
            // Kept after the game is gone; the net stays valid because the cache owns it.
            seen[thread][n] = game.carNets.race;
        }
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    for (int n = 0; n < 3; ++n) {
        MapData* data = caches.Get().Find(names[n]);
        ASSERT_NE(data, nullptr);
        for (int thread = 0; thread < 2; ++thread) {
            // Both threads must have got the net that the cache holds. If a name had been loaded
            // twice, one pointer would differ.
            EXPECT_EQ(seen[thread][n], data->race.get()) << n;
        }
    }
}

TEST_F(ServerWorldTest, CachingAPatternKeepsTheFolderInItsKeys) {
    WriteWorld("Maps/A.KXW");
    WriteWorld("Maps/B.KXW");
    LogCapture log;
    // The pattern's folder must be put in front of each file found. With a bare file name as key,
    // the load below would miss the entry and log a second caching.
    caches.Get().CacheMatching(u"Maps\\*.KXW", true);
    EXPECT_TRUE(log.Contains("Caching Maps\\A.KXW"));
    EXPECT_TRUE(log.Contains("Caching Maps\\B.KXW"));
    log.lines.clear();
    FakeWorldGame game(u"Maps\\B.KXW", &caches);
    game.Load<ServerWorld>();
    EXPECT_TRUE(log.lines.empty());
    // The lookup in lower case also shows that keys made from a pattern ignore case.
    EXPECT_EQ(game.carNets.race, caches.Get().Find(u"maps\\b.kxw")->race.get());
}
