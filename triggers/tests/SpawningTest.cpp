/*
 * Covers the commands that bring a boss or pedestrians into the world. A boss firing goes through
 * the CreateBoss hook, which the fixture replaces with one that adds a TestBoss to the scene under
 * the id it is given. A pedestrian firing looks for a path node, tests the place with a sphere,
 * and moves a walker from PedPool to PlacedPeds or leaves it waiting. Both lists hold plain
 * pointers, so the tests also settle who deletes a walker. TearDown puts the hook back and drops
 * the scene while the physics space still stands.
 */
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "triggers/LogicTriggers.h"
#include "triggers/SpawnBoss.h"
#include "triggers/SpawnPedestrians.h"
#include "triggers/TriggerHooks.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/GeomEntities.h"
#include "triggers/tests/Recorder.h"
#include "world/tests/FakeWorldGame.h"

#include <gtest/gtest.h>

namespace {

inline const RegistryName testBossName("kxTestBoss");
inline const RegistryName testPedName("kxTestPed");

// Stands for the boss chopper: keeps what it was spawned with.
class TestBoss : public EngineObject<TestBoss, MessageHandler, testBossName> {
public:
    Vec3 position;
    std::vector<std::uint32_t> subjects;
};

// A pedestrian of the pool, with its kind's box size; counts its deletions.
class TestPed : public EngineObject<TestPed, MessageHandler, testPedName>, public TriggerPed {
public:
    explicit TestPed(Vec3 box, int* deleted = nullptr) : size(box), deletions(deleted) {}
    // The counter is a local of the test, so a walker that counts has to be deleted before that
    // test returns.
    ~TestPed() override {
        if (deletions != nullptr) {
            ++*deletions;
        }
    }
    float PedHealth() const override { return 100.0f; }
    float PedPriority() const override { return 0.5f; }
    void SetPedPriority(float) override {}
    WString PedKind() const override { return u"Walker"; }
    // The spawner sizes its test sphere from this box.
    Vec3 PedBoxSize() const override { return size; }
    Skeleton* PedSkeleton() override { return nullptr; }

    Vec3 size;
    int* deletions;
};

// A game with a world: its path nodes and physics space.
class SpawnGame : public FakeTriggerGame, public FakeWorldGame {};

class SpawningTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
        savedBoss = TriggerCreationHooks().CreateBoss;
        // The lambda holds the fixture's this pointer, so it must not stay installed after the
        // test; TearDown puts the saved hook back.
        TriggerCreationHooks().CreateBoss = [this](TriggerOwner&, const Vec3& position, const Quat&,
                                                   const std::vector<std::uint32_t>& subjects,
                                                   std::uint32_t sceneId) -> MessageHandler* {
            auto* boss = new TestBoss();
            boss->position = position;
            boss->subjects = subjects;
            // The id is chosen by the caller, which lets the tests find the boss through BossId.
            Scene().AddWithId(boss, sceneId);
            return boss;
        };
        // The game only points at the fixture's space. The node list starts empty, and Nodes fills
        // it for each test.
        game.WorldGame::physics = &space.space;
        game.WorldGame::pathNodes = std::make_unique<WorldPathNodeList>();
    }
    void TearDown() override {
        TriggerCreationHooks().CreateBoss = savedBoss;
        // Members are destroyed in reverse order, so space would go before game. Dropping the
        // scene here removes the entities built on that space while it still exists.
        game.FakeTriggerGame::scene.reset();
        FolderFixture::TearDown();
    }
    TestScene& Scene() { return *game.FakeTriggerGame::scene; }
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    kxSpawnBoss& Boss(const char16_t* type) {
        auto& boss = game.Make<kxSpawnBoss>();
        boss.BossType = type;
        boss.Position = {1.0f, 2.0f, 3.0f};
        boss.Subjects = {41, 42};
        boss.targets = {game.Make<Recorder>("t").id};
        return boss;
    }
    void Nodes(const std::vector<Vec3>& positions) {
        for (const Vec3& position : positions) {
            game.WorldGame::pathNodes->nodes.push_back(WorldPathNode{position, {}});
        }
    }
    kxSpawnPedestrians& Spawner() {
        auto& spawner = game.Make<kxSpawnPedestrians>();
        spawner.targets = {game.Make<Recorder>("t").id};
        return spawner;
    }
    // Copies the three floats, so the result does not change when a later firing moves the sphere.
    static Vec3 SpherePosition(kxSpawnPedestrians& spawner) {
        const float* p = spawner.TestSphere.GetPosition();
        return Vec3{p[0], p[1], p[2]};
    }

    // SpawnGame joins two fake games, so the fixture names the base through which it reaches the
    // scene, the physics and the nodes.
    SpawnGame game;
    TestSpace space;
    std::function<MessageHandler*(TriggerOwner&, const Vec3&, const Quat&, const std::vector<std::uint32_t>&,
                                  std::uint32_t)>
        savedBoss;
};

TEST_F(SpawningTest, AChopperInAnyCaseSpawnsOneMoreBossInTheSceneAtEachFiring) {
    kxSpawnBoss& boss = Boss(u"cHoPpEr");
    Fire(boss);
    const std::uint32_t first = boss.BossId;
    auto* spawned = dynamic_cast<TestBoss*>(Scene().Find(first));
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(spawned->position.z, 3.0f);
    EXPECT_EQ(spawned->subjects, (std::vector<std::uint32_t>{41, 42}));
    Fire(boss);
    EXPECT_NE(boss.BossId, first);
    EXPECT_NE(Scene().Find(first), nullptr); // the first one stays
    // Only the latest boss is answered, though both are still in the scene.
    EXPECT_EQ(AskLink(&Scene(), boss.id).ids, std::vector<std::uint32_t>{boss.BossId});
    EXPECT_EQ(ReceivedLog().size(), 2u);

    // Any other type takes an id, spawns nothing and fires.
    kxSpawnBoss& tank = Boss(u"Tank");
    const std::uint32_t before = Scene().NewId();
    Fire(tank);
    EXPECT_EQ(tank.BossId, 0u);
    // NewId itself takes an id. If before is n, the firing takes n + 1 and this call returns n +
    // 2; without the firing it would return n + 1.
    EXPECT_EQ(Scene().NewId(), before + 2);
    // The answer is a list with a single 0, not an empty list.
    EXPECT_EQ(AskLink(&Scene(), tank.id).ids, std::vector<std::uint32_t>{0});
    EXPECT_EQ(ReceivedLog().size(), 3u);

    // Disabled: nothing at all.
    tank.enabled = 0;
    // The type is now one that spawns, so only the disabled state can hold the command back.
    tank.BossType = u"Chopper";
    Fire(tank);
    EXPECT_EQ(tank.BossId, 0u);
    EXPECT_EQ(ReceivedLog().size(), 3u);
}

TEST_F(SpawningTest, TheSpawnMessageUsesItsSecondWordAndDoesNotFire) {
    kxSpawnBoss& boss = Boss(u"Chopper");
    // The two words differ, so the id under which the boss appears shows that the second one is
    // used.
    std::uint32_t message[2] = {7, 0x30000};
    boss.HandleMessage(kxSpawnBossMessageName.id, message, 4, 0); // shorter than two words
    EXPECT_EQ(boss.BossId, 0u);
    boss.HandleMessage(kxSpawnBossMessageName.id, message, sizeof message, 0);
    EXPECT_EQ(boss.BossId, 0x30000u);
    EXPECT_NE(dynamic_cast<TestBoss*>(Scene().Find(0x30000)), nullptr);
    // The id is now taken: no second boss under it.
    boss.BossId = 0;
    boss.HandleMessage(kxSpawnBossMessageName.id, message, sizeof message, 0);
    EXPECT_EQ(boss.BossId, 0u);
    EXPECT_TRUE(ReceivedLog().empty());
}

TEST_F(SpawningTest, ABossRecordBelowVersion29HoldsOneSubject) {
    const NameId dummy = HashName("kxDummyTrigger");
    for (std::uint32_t version : {28u, 29u}) {
        DumpBytes dump;
        dump.Header(version, 1).Object(1, kxSpawnBossName.id).Str("Chopper").F32(1).F32(2).F32(3);
        // The last four floats are the rotation with w at the end; 0.6 and 0.8 make a unit
        // quaternion, as 0.36 + 0.64 = 1.
        dump.F32(0).F32(0).F32(0.6f).F32(0.8f).Empty(2);
        if (version >= 29) {
            // From version 29 on, a count stands ahead of the subjects. Below that a single
            // subject follows directly, with no count to read.
            dump.U32(2).Object(3, dummy).Base(0).Object(4, dummy).Base(0);
        } else {
            dump.Object(3, dummy).Base(0);
        }
        dump.Base(0);
        folder.Write("Boss.kxScript", dump.bytes);
        // A new scene for each version keeps the ids of the two reads apart.
        TestScene read;
        const std::vector<std::uint32_t> roots = ReadDump(u"Boss.kxScript", read);
        ASSERT_EQ(roots.size(), 1u);
        auto* boss = dynamic_cast<kxSpawnBoss*>(read.Find(roots[0]));
        ASSERT_NE(boss, nullptr);
        EXPECT_EQ(boss->Subjects.size(), version >= 29 ? 2u : 1u);
        EXPECT_EQ(boss->Position.y, 2.0f);
        EXPECT_EQ(boss->Rotation.w, 0.8f);
        EXPECT_EQ(boss->header.rect[2], 3);
    }
}

TEST_F(SpawningTest, PedestriansComeFromTheRingAroundTheCameraAndABlockedPointKeepsThem) {
    // Seen from this camera the nodes lie 50, 2000 and 5000 away. The outer radius is 3000, so
    // only the middle one, at x = 2100, is left.
    game.cameraPosition = {100.0f, 0.0f, 0.0f};
    // Too close, inside the ring, too far.
    Nodes({{150.0f, 0.0f, 0.0f}, {2100.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 5000.0f}});
    kxSpawnPedestrians& spawner = Spawner();
    int deleted = 0;
    auto* walker = new TestPed({1.0f, 2.0f, 2.0f}, &deleted);
    // The walker is never added to the scene, so the test gives it the id that the link answer
    // must contain.
    walker->id = 77;
    spawner.PedPool = {walker};

    // Something stands on the only point in the ring: the walker stays in the pool.
    auto* obstacle = new GeomEntity(space.space, true);
    Scene().Add(obstacle);
    obstacle->Place({2100.0f, 0.0f, 0.0f});
    Fire(spawner);
    EXPECT_EQ(spawner.PedPool.size(), 1u);
    EXPECT_TRUE(spawner.PlacedPeds.empty());
    EXPECT_GT(spawner.BlockedCount, 0u);
    // The length is the square root of 1 + 4 + 4, which is 3, and three times that is 9.
    EXPECT_EQ(spawner.TestSphere.GetRadius(), 9.0f); // 3 x the box size's length
    EXPECT_EQ(SpherePosition(spawner).x, 2100.0f);
    EXPECT_EQ(spawner.SpawnRings.size(), 1u);
    // The ring keeps its outer radius squared, so it has to be compared with squared distances.
    EXPECT_EQ(spawner.SpawnRings[0].outerSquared, 3000.0f * 3000.0f);
    // The targets are fired although nobody was placed.
    EXPECT_EQ(ReceivedLog().size(), 1u);

    // Once the point is free the walker is placed there.
    obstacle->Place({-9000.0f, 0.0f, 0.0f});
    Fire(spawner);
    EXPECT_TRUE(spawner.PedPool.empty());
    EXPECT_EQ(spawner.PlacedPeds, std::vector<MessageHandler*>{walker});
    // The count starts over, so it does not carry the blocked attempts of the first firing.
    EXPECT_EQ(spawner.BlockedCount, 0u);
    EXPECT_EQ(AskLink(&Scene(), spawner.id).ids, std::vector<std::uint32_t>{77});
    // The spawner does not free placed walkers. The test takes this one off the list before
    // deleting it, so that no dead pointer stays behind.
    spawner.PlacedPeds.clear();
    delete walker;
    EXPECT_EQ(deleted, 1);
}

TEST_F(SpawningTest, SubjectsLetAnyPointQualifyAndFullStartClearOnlyFires) {
    Nodes({{150.0f, 0.0f, 0.0f}});
    kxSpawnPedestrians& spawner = Spawner();
    int deleted = 0;
    auto* placed = new TestPed({0.5f, 0.5f, 0.5f}, &deleted);
    auto* waiting = new TestPed({0.5f, 0.5f, 0.5f}, &deleted);
    placed->id = 5;
    waiting->id = 6;

    spawner.PedPool = {placed};
    Fire(spawner); // the only point lies inside the inner radius
    EXPECT_EQ(spawner.PedPool.size(), 1u);

    // With a subject set the distance no longer matters: the node that was refused a moment ago
    // now serves, and no ring is kept.
    spawner.Subjects = {123};
    spawner.FullStart = 0;
    Fire(spawner);
    // FullStart is 0, so the walker stays in the pool even though the node would qualify; setting
    // it to 1 is all that changes before the next firing.
    EXPECT_EQ(spawner.PedPool.size(), 1u);
    spawner.FullStart = 1;
    Fire(spawner);
    EXPECT_TRUE(spawner.SpawnRings.empty());
    EXPECT_EQ(spawner.PlacedPeds, std::vector<MessageHandler*>{placed});
    // Each of the three firings reached the target, whether or not it placed anyone.
    EXPECT_EQ(ReceivedLog().size(), 3u);

    // The answer lists the placed, then the pool; destroying the command frees the pool only.
    spawner.PedPool = {waiting};
    EXPECT_EQ(AskLink(&Scene(), spawner.id).ids, (std::vector<std::uint32_t>{5, 6}));
    spawner.Release();
    // Only the waiting walker went with the command. The placed one is still alive, and the test
    // has to delete it.
    EXPECT_EQ(deleted, 1);
    delete placed;
}

TEST_F(SpawningTest, TheSpawnerRecordKeepsItsSettings) {
    kxSpawnPedestrians& spawner = Spawner();
    spawner.targets.clear(); // the recorders are no creatable class
    // The subject is of a class that the reader can make again, so the copy can hold it too. It
    // does not count as a root of its own.
    spawner.Subjects = {game.Make<kxDummyTrigger>().id};
    spawner.SpawnIn = 50.0f;
    spawner.SpawnCount = 3;
    spawner.PedType = 2;
    spawner.FullStart = 0;
    spawner.InstantEmpty = 0;
    SerialWriter writer;
    writer.scene = &Scene();
    ASSERT_TRUE(writer.WriteOne(u"Peds.kxScript", spawner.id));
    TestScene read;
    const std::vector<std::uint32_t> roots = ReadDump(u"Peds.kxScript", read);
    ASSERT_EQ(roots.size(), 1u);
    auto* copy = dynamic_cast<kxSpawnPedestrians*>(read.Find(roots[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Subjects.size(), 1u);
    EXPECT_EQ(copy->SpawnIn, 50.0f);
    // SpawnOut and RemoveDistance were never set above, so these two lines check that the default
    // values come through the record unchanged.
    EXPECT_EQ(copy->SpawnOut, 1000.0f);
    EXPECT_EQ(copy->RemoveDistance, 3500.0f);
    EXPECT_EQ(copy->SpawnCount, 3u);
    EXPECT_EQ(copy->PedType, 2u);
    EXPECT_EQ(copy->FullStart, 0);
    EXPECT_EQ(copy->InstantEmpty, 0);
}

} // namespace
