// The projectiles and the explosion in a real scene and collision space: bombs, bullets, rockets.

#include "lighting/effects/Explosion.h"
#include "lighting/effects/SmartDecalRenderer.h"
#include "render/RenderPassContext.h"
#include "render/tests/DeviceTestSupport.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Bomb.h"
#include "vehicles/weapons/Bullet.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/Rocket.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace {

// Spawns bombs, bullets, rockets and explosions into a small game and checks them after frames of
// a chosen length or after a single message. RunCases gives each case its own VehicleTestGame; the
// helpers add a projectile to its scene, Frame moves time on, and the case then reads what the
// target took and which explosions exist. A projectile whose owner is the scene is still in
// flight, and a null owner means it has left. The pools, the explosion kinds, the current maker
// and the decal renderer are reached outside the game object, so a case prepares those it depends
// on.
constexpr Quat IDENTITY{0.0f, 0.0f, 0.0f, 1.0f};

Vec3 PositionOf(PhysicsGeom& geom) {
    const float* p = geom.GetPosition();
    return {p[0], p[1], p[2]};
}

// The list is gathered anew from the scene at each call, so call it again after a frame instead of
// keeping an old result. The scene still owns the objects.
std::vector<kxExplosion*> Explosions(VehicleTestGame& t) {
    std::vector<kxExplosion*> found;
    // The lookup goes by class id, which is what makes the unchecked cast below valid.
    for (MessageHandler* object : t.OfClass(kxExplosionName.id)) {
        found.push_back(static_cast<kxExplosion*>(object));
    }
    return found;
}

// Compares addresses, not contents: the test wants this very bomb back in the pool.
bool Pooled(const std::vector<kxBomb*>& pool, const kxBomb* bomb) {
    return std::find(pool.begin(), pool.end(), bomb) != pool.end();
}

template <typename T>
bool ProjectilesTestInPool(const std::vector<T*>& pool, const T* item) {
    return std::find(pool.begin(), pool.end(), item) != pool.end();
}

struct Case {
    const char* name;
    std::function<void(VehicleTestGame&)> run;
};

// A new game for each case keeps objects and contacts of one from reaching the next. The trace
// puts the case's name into any failure message, since all cases of a table run inside one TEST.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleTestGame t;
        c.run(t);
    }
}

// The scene takes the bomb, so a test keeps the pointer for reading. The default fuse of 10 s is
// far longer than the frames of the contact cases, so there a bomb that goes has hit something.
kxBomb* DropBomb(VehicleTestGame& t, const Vec3& position, const Vec3& velocity, std::uint32_t ownerId = 0,
                 float fuse = 10.0f) {
    return t.Add(kxBomb::Create(t.game, position, IDENTITY, velocity, ownerId, fuse));
}

TEST(BombTest, FlightContactsFuseAndPool) {
    RunCases({
        {"dropped at rest, dt 0.1: the velocity falls first, then the position",
         [](VehicleTestGame& t) {
             kxBomb* bomb = DropBomb(t, {3.0f, 5000.0f, -4.0f}, {});
             t.Frame(0.1f);
             // The fall adds 353.16 a second: 353.16 x 0.1 = 35.316 after one step.
             EXPECT_NEAR(bomb->velocity.y, -35.316f, 1e-3f);
             const Vec3 p = PositionOf(bomb->box);
             // The drop is 35.316 x 0.1 = 3.5316, so the step uses the new velocity. With the old
             // one, which was 0, the bomb would still be at 5000.
             EXPECT_NEAR(p.y, 5000.0f - 3.5316f, 1e-2f);
             EXPECT_EQ(p.x, 3.0f);
             EXPECT_EQ(p.z, -4.0f);
         }},
        {"horizontal speed 100 keeps 100 x (1 - 0.3 dt); the fall has no drag",
         [](VehicleTestGame& t) {
             kxBomb* bomb = DropBomb(t, {0.0f, 5000.0f, 0.0f}, {100.0f, 0.0f, 0.0f});
             t.Frame(0.1f);
             // 100 x (1 - 0.3 x 0.1) = 97.
             EXPECT_NEAR(bomb->velocity.x, 97.0f, 1e-4f);
             t.Frame(0.1f);
             // Twice 35.316. If the drag also acted on the fall, the second step would give 35.316
             // x 0.97 + 35.316, about 69.57.
             EXPECT_NEAR(bomb->velocity.y, -70.632f, 1e-3f);
         }},
        {"a fuse of 10 s explodes in the first update after 10 s, with no hit",
         [](VehicleTestGame& t) {
             kxBomb* bomb = DropBomb(t, {0.0f, 1e6f, 0.0f}, {});
             // Ten steps of 1 s use up exactly the 10 s of the fuse, and the bomb must survive
             // that. The eleventh step goes past it.
             for (int i = 0; i < 10; ++i) {
                 t.Frame(1.0f);
             }
             EXPECT_EQ(bomb->owner, t.scene);
             EXPECT_TRUE(Explosions(t).empty());
             t.Frame(1.0f);
             EXPECT_EQ(bomb->owner, nullptr);
             ASSERT_EQ(Explosions(t).size(), 1u);
             // No entity was hit, so the explosion stands free, which is written as id 0.
             EXPECT_EQ(Explosions(t)[0]->attached, 0u);
             EXPECT_TRUE(Pooled(kxBomb::Pool(), bomb));
         }},
        {"its own carrier is passed through",
         [](VehicleTestGame& t) {
             auto* carrier = t.Add(new TestArmour(t.space, {0.0f, 0.0f, 0.0f}));
             // Bomb and carrier start at the same place, so they overlap in the first frame. The
             // carrier's id, passed as the owner, is what must let the bomb through.
             kxBomb* bomb = DropBomb(t, {0.0f, 0.0f, 0.0f}, {}, carrier->id);
             t.Frame(0.01f);
             EXPECT_EQ(bomb->owner, t.scene);
             EXPECT_TRUE(carrier->taken.empty());
             EXPECT_TRUE(Explosions(t).empty());
         }},
        {"an entity that takes damage gets 100 of kind 5 and no explosion",
         [](VehicleTestGame& t) {
             auto* target = t.Add(new TestArmour(t.space, {0.0f, 0.0f, 0.0f}));
             // The owner id 77 has to come back as the source of the damage record, so that the
             // target can tell who dropped the bomb.
             kxBomb* bomb = DropBomb(t, {0.0f, 0.0f, 0.0f}, {}, 77);
             t.Frame(0.01f);
             ASSERT_EQ(target->taken.size(), 1u);
             EXPECT_EQ(target->taken[0].message, kxDamageMessageName.id);
             EXPECT_EQ(target->taken[0].record.value, 100.0f);
             EXPECT_EQ(target->taken[0].record.kind, 5u);
             EXPECT_EQ(target->taken[0].record.source, 77u);
             // Damage and explosion exclude each other here: a target that handles the damage
             // message gets the record, and one without a handler gets the explosion in the next
             // case.
             EXPECT_TRUE(Explosions(t).empty());
             EXPECT_EQ(bomb->owner, nullptr);
             // The next drop reuses it.
             EXPECT_EQ(kxBomb::Create(t.game, {}, IDENTITY, {}, 0, 10.0f), bomb);
             // The bomb was taken out of the pool again by Create but was not added to a scene, so
             // the test has to delete it.
             delete bomb;
         }},
        {"an entity without a damage handler gets an explosion attached to it",
         [](VehicleTestGame& t) {
             // TestBox stands for an entity that does not handle damage, unlike TestArmour in the
             // case before.
             auto* target = t.Add(new TestBox(t.space, {0.0f, 0.0f, 0.0f}));
             DropBomb(t, {0.0f, 0.0f, 0.0f}, {}, 77);
             t.Frame(0.01f);
             ASSERT_EQ(Explosions(t).size(), 1u);
             EXPECT_EQ(Explosions(t)[0]->attached, target->id);
         }},
        {"the world (a geometry without an owner) explodes it",
         [](VehicleTestGame& t) {
             // A bare geometry with no entity behind it, which is why it is put into the space by
             // hand. One step of 0.1 s brings the bomb from 11.5 down to about 7.97 and into
             // contact.
             BoxGeom ground({1000.0f, 10.0f, 1000.0f});
             ground.SetCategoryBits(1);
             ground.AddToSpace(t.space);
             kxBomb* bomb = DropBomb(t, {0.0f, 11.5f, 0.0f}, {}, 77);
             t.Frame(0.1f);
             EXPECT_EQ(bomb->owner, nullptr);
             ASSERT_EQ(Explosions(t).size(), 1u);
             EXPECT_EQ(Explosions(t)[0]->attached, 0u);
             // The ground ends with this case while the space lives on in t, so it is taken out
             // first.
             ground.RemoveFromSpace(t.space);
         }},
        {"kxGameReset takes it out without an explosion, into the pool",
         [](VehicleTestGame& t) {
             kxBomb* bomb = DropBomb(t, {0.0f, 1e6f, 0.0f}, {});
             kxGameReset reset;
             // The message goes straight to the bomb and no frame follows, so the handler itself
             // must take it out of the scene and put it into the pool.
             bomb->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
             EXPECT_EQ(bomb->owner, nullptr);
             EXPECT_TRUE(Explosions(t).empty());
             EXPECT_TRUE(Pooled(kxBomb::Pool(), bomb));
         }},
    });
}

// The defaults of the block are what the expected numbers below are built on: a muzzle speed of
// 1500, a base damage of 2 and an additional damage of 2.5.
BulletParams ChainGunParams() {
    return BulletParams{};
}

TEST(BulletTest, FlightHitsAndPool) {
    RunCases({
        {"the speed falls below 1250 after 5 s: spent in that update",
         [](VehicleTestGame& t) {
             kxNewBullet* bullet = t.Add(
                 SpawnBullet(t.game, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, ChainGunParams()));
             // The bullet loses 50 a second: 1500 - 10 x 0.5 x 50 = 1250. Exactly 1250 still
             // flies; the next step gives 1225 and ends it.
             for (int i = 0; i < 10; ++i) {
                 t.Frame(0.5f);
             }
             EXPECT_EQ(bullet->owner, t.scene);
             EXPECT_FLOAT_EQ(bullet->speed, 1250.0f);
             t.Frame(0.5f);
             EXPECT_EQ(bullet->owner, nullptr);
             EXPECT_TRUE(ProjectilesTestInPool(kxNewBullet::Pool(), bullet));
         }},
        {"dt 0: the ray has length 0, the bullet stays and keeps its speed",
         [](VehicleTestGame& t) {
             kxNewBullet* bullet = t.Add(
                 SpawnBullet(t.game, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, ChainGunParams()));
             t.Frame(0.0f);
             Vec3 start;
             Vec3 direction;
             // Get fills both variables; the start of the ray serves as the bullet's position.
             bullet->ray.Get(start, direction);
             EXPECT_EQ(start.z, 3.0f);
             EXPECT_EQ(bullet->speed, 1500.0f);
             EXPECT_EQ(bullet->ray.GetLength(), 0.0f);
         }},
        {"a frame moves it speed x dt x 5.75",
         [](VehicleTestGame& t) {
             // The 100 is the speed of the shooter, which is added to the muzzle speed: 1500 + 100
             // = 1600.
             kxNewBullet* bullet = t.Add(
                 SpawnBullet(t.game, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 100.0f, 0, ChainGunParams()));
             EXPECT_EQ(bullet->speed, 1600.0f);
             t.Frame(0.01f);
             Vec3 start;
             Vec3 direction;
             bullet->ray.Get(start, direction);
             // 1600 x 0.01 x 5.75 = 92 along -Z. The speed is lowered after the move: with 1599.5
             // the way would be about 91.97, outside the tolerance.
             EXPECT_NEAR(start.z, -1600.0f * 0.01f * 5.75f, 1e-3f);
             EXPECT_FLOAT_EQ(bullet->speed, 1599.5f);
         }},
        {"a hit on an entity with kxExtDamageMessage: 48 bytes with the point and normal",
         [](VehicleTestGame& t) {
             // TestPlating handles kxExtDamageMessage, the longer of the two records. Its front
             // face lies 10 before its centre, at -40, and the ray of this frame is 1800 x 0.1 x
             // 5.75 = 1035 long, so it reaches the face in one step.
             auto* target = t.Add(new TestPlating(t.space, {0.0f, 0.0f, -50.0f}));
             kxNewBullet* bullet = t.Add(
                 SpawnBullet(t.game, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 300.0f, 9, ChainGunParams()));
             t.Frame(0.1f);
             ASSERT_EQ(target->taken.size(), 1u);
             const TakenDamage& taken = target->taken[0];
             EXPECT_EQ(taken.message, kxExtDamageMessageName.id);
             EXPECT_EQ(taken.size, 48u);
             EXPECT_EQ(taken.record.source, 9u);
             EXPECT_EQ(taken.record.kind, 3u);
             // The record also names the geometry that was hit, not just the entity.
             EXPECT_EQ(taken.record.second, DamageGeomWord(&target->box));
             EXPECT_NEAR(taken.record.position.z, -40.0f, 1e-3f);
             // The normal points back at the shooter, against the flight along -Z.
             EXPECT_NEAR(taken.record.normal.z, 1.0f, 1e-3f);
             EXPECT_EQ(taken.record.extra, 0.0f);
             // A shooter that moved makes it hit harder than base + additional x r.
             const float r = kxNewBullet::RandomFactor(taken.record.position);
             // The speed factor is 1800 / 1500 = 1.2 and uses the speed before this frame's loss.
             // A factor r of 0.5 would give (2 + 1.25) x 1.2 = 3.9.
             EXPECT_FLOAT_EQ(taken.record.value, (2.0f + 2.5f * r) * 1800.0f / 1500.0f);
             EXPECT_EQ(bullet->owner, nullptr);
             EXPECT_TRUE(ProjectilesTestInPool(kxNewBullet::Pool(), bullet));
         }},
        {"an entity with only kxDamageMessage gets the 20-byte record",
         [](VehicleTestGame& t) {
             auto* target = t.Add(new TestArmour(t.space, {0.0f, 0.0f, -50.0f}));
             t.Add(SpawnBullet(t.game, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 9, ChainGunParams()));
             t.Frame(0.1f);
             ASSERT_EQ(target->taken.size(), 1u);
             EXPECT_EQ(target->taken[0].message, kxDamageMessageName.id);
             // The short record is sent at its own size, without the point and normal of the
             // 48-byte one.
             EXPECT_EQ(target->taken[0].size, 20u);
         }},
        {"the shooter's own geometry neither damages nor stops it",
         [](VehicleTestGame& t) {
             // The shooter stands 50 ahead in its own line of fire, well inside the 862.5 that the
             // ray covers in this frame, so its id alone must keep it from being hit.
             auto* shooter = t.Add(new TestPlating(t.space, {0.0f, 0.0f, -50.0f}));
             kxNewBullet* bullet = t.Add(SpawnBullet(t.game, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 0.0f,
                                                     shooter->id, ChainGunParams()));
             t.Frame(0.1f);
             EXPECT_TRUE(shooter->taken.empty());
             EXPECT_EQ(bullet->owner, t.scene);
         }},
        {"a hit leaves a hole in the game's decal renderer, which goes with its scene",
         [](VehicleTestGame& t) {
             // The renderer's buffers need a device.
             std::unique_ptr<D3D9Video> device = MakeNullDevice(nullptr);
             kxSmartDecalRenderer* holes = nullptr;
             {
                 // The scope makes the device the engine's video device while the renderer is
                 // constructed.
                 EngineVideoScope video(device.get());
                 holes = t.Add(new kxSmartDecalRenderer(nullptr, 0));
             }
             // Bullet hits leave their holes through this global, so it has to be set before the
             // frame in which the bullet strikes.
             BulletDecals = holes;
             t.Add(new TestBox(t.space, {0.0f, 0.0f, -50.0f}));
             t.Add(SpawnBullet(t.game, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 9, ChainGunParams()));
             t.Frame(0.1f);
             EXPECT_EQ(holes->LiveCount(), 1u);
             // The renderer is destroyed here while the local device still exists; t outlives the
             // device, so leaving it to the scene's end would be too late. The check after it
             // shows that the global does not keep a dangling pointer.
             t.scene->Destroy(holes);
             EXPECT_EQ(BulletDecals, nullptr);
         }},
    });
}

TEST(BulletTest, RandomFactorOfTheContactPosition) {
    struct Row {
        Vec3 position;
        float factor;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The factor is (n x 1664525 + 1013904223) modulo 2^32, divided by 2^32, where n is a whole
    // number from the squared coordinates. For (3, 4, 0) n is 25, which gives 1055517348 /
    // 4294967296, about 0.2458. 65536 squared is 2^32, whose low 32 bits are 0, so it shares the
    // origin's factor of about 0.2361. NaN and a square too large for an integer must give that
    // factor too.
    const Row rows[] = {
        {{0.0f, 0.0f, 0.0f}, 1013904223.0f / 4294967296.0f},
        {{3.0f, 4.0f, 0.0f}, static_cast<float>((25u * 1664525u + 1013904223u) / 4294967296.0)},
        // 2^32 + 25: only the low 32 bits count.
        {{65536.0f, 0.0f, 0.0f}, 1013904223.0f / 4294967296.0f},
        {{nan, 0.0f, 0.0f}, 1013904223.0f / 4294967296.0f},
        {{1e30f, 0.0f, 0.0f}, 1013904223.0f / 4294967296.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position.x);
        EXPECT_FLOAT_EQ(kxNewBullet::RandomFactor(row.position), row.factor);
        // Two calls must agree exactly: the factor depends on the position and on no running
        // random state.
        EXPECT_EQ(kxNewBullet::RandomFactor(row.position), kxNewBullet::RandomFactor(row.position));
    }
}

// Returns a new block at each call, so the case that changes the damage does not disturb the
// others.
std::shared_ptr<RocketParams> Params() {
    auto params = std::make_shared<RocketParams>();
    return params;
}

// The rocket starts unrotated and so flies along -Z. Passing 0 as the target fires it without one.
kxNewRocket* FireRocket(VehicleTestGame& t, const Vec3& position, float speed, std::uint32_t target,
                        std::uint32_t ownerId, float ttl, const std::shared_ptr<RocketParams>& params) {
    return t.Add(
        SpawnRocket(t.game, position, IDENTITY, speed, {0.0f, 0.0f, 1.0f}, target, ownerId, ttl, params));
}

TEST(RocketTest, HomingTimeAndHits) {
    RunCases({
        {"from a standing launcher it homes from the second update on",
         [](VehicleTestGame& t) {
             // The target to the side, inside the cone (along -Z and a little +X).
             auto* target = t.Add(new TestBox(nullptr, {300.0f, 0.0f, -3000.0f}));
             kxNewRocket* rocket = FireRocket(t, {}, 0.0f, target->id, 0, 10.0f, Params());
             t.Frame(0.01f);
             Quat rotation;
             rocket->box.GetRotation(rotation);
             // The launch speed is 0 and the first update does not turn the rocket at all: w is
             // exactly 1 for no rotation.
             EXPECT_EQ(rotation.w, 1.0f);
             // One step from rest reaches 11500 x 0.9 x 0.01 = 103.5, so the second update starts
             // with a speed and can steer.
             EXPECT_NEAR(rocket->speed, 11500.0f * 0.009f, 1e-2f);
             t.Frame(0.01f);
             rocket->box.GetRotation(rotation);
             EXPECT_LT(rotation.w, 1.0f);
         }},
        {"a target straight behind is never followed",
         [](VehicleTestGame& t) {
             auto* target = t.Add(new TestBox(nullptr, {0.0f, 0.0f, 1e6f}));
             kxNewRocket* rocket = FireRocket(t, {}, 1000.0f, target->id, 0, 10.0f, Params());
             for (int i = 0; i < 5; ++i) {
                 t.Frame(0.01f);
             }
             Quat rotation;
             rocket->box.GetRotation(rotation);
             // The exact comparison also rules out a slight turn. The rocket must simply fly on,
             // away from the target at +Z.
             EXPECT_EQ(rotation.w, 1.0f);
             EXPECT_LT(PositionOf(rocket->box).z, 0.0f);
         }},
        {"a moving target is led by min(distance / speed, 1) seconds",
         [](VehicleTestGame& t) {
             auto* target = t.Add(new TestBox(nullptr, {0.0f, 0.0f, -2000.0f}));
             target->velocity = {100.0f, 0.0f, 0.0f};
             kxNewRocket* rocket = FireRocket(t, {}, 1000.0f, target->id, 0, 10.0f, Params());
             // The very short step hardly moves the rocket, so the distance can be taken as 2000.
             t.Frame(0.001f);
             // 2000 / 1000 is capped at 1 s: the aim point is (100, 0, -2000).
             Vec3 expected{-100.0f, 0.0f, 2000.0f};
             Vec3Normalize(expected);
             EXPECT_NEAR(rocket->homingVector.x, expected.x, 1e-4f);
             EXPECT_NEAR(rocket->homingVector.z, expected.z, 1e-4f);
         }},
        {"time to live exactly 0 after an update keeps it one more update; below 0 it vanishes",
         [](VehicleTestGame& t) {
             auto* target = t.Add(new TestArmour(nullptr, {}));
             kxNewRocket* rocket = FireRocket(t, {0.0f, 1e6f, 0.0f}, 0.0f, target->id, 0, 0.5f, Params());
             // 0.5 - 0.5 is exactly 0, and 0.25 has no rounding error in a float either, so the
             // limit itself is tested. The next frame brings the time to -0.25.
             t.Frame(0.5f);
             EXPECT_EQ(rocket->owner, t.scene);
             t.Frame(0.25f);
             EXPECT_EQ(rocket->owner, nullptr);
             // Running out of time is silent: no explosion and no damage, only the return to the
             // pool.
             EXPECT_TRUE(Explosions(t).empty());
             EXPECT_TRUE(target->taken.empty());
             EXPECT_TRUE(ProjectilesTestInPool(kxNewRocket::Pool(), rocket));
         }},
        {"a hit deals the block's damage of kind 5; an entity without a handler gets an explosion",
         [](VehicleTestGame& t) {
             auto* armour = t.Add(new TestArmour(t.space, {0.0f, 0.0f, -60.0f}));
             auto params = Params();
             params->damage = 123.0f;
             kxNewRocket* first = FireRocket(t, {}, 5000.0f, 0, 4, 10.0f, params);
             // At a speed of 5000 a step of 0.01 s covers about 50, enough to touch the armour
             // centred 60 ahead.
             t.Frame(0.01f);
             ASSERT_EQ(armour->taken.size(), 1u);
             EXPECT_EQ(armour->taken[0].record.value, 123.0f);
             EXPECT_EQ(armour->taken[0].record.kind, 5u);
             EXPECT_EQ(armour->taken[0].record.source, 4u);
             EXPECT_EQ(first->owner, nullptr);
             EXPECT_TRUE(Explosions(t).empty());
             // Placed 500 to the side because the armour is still in the space and must not catch
             // the second rocket.
             auto* plain = t.Add(new TestBox(t.space, {500.0f, 0.0f, -60.0f}));
             FireRocket(t, {500.0f, 0.0f, 0.0f}, 5000.0f, 0, 4, 10.0f, params);
             t.Frame(0.01f);
             ASSERT_EQ(Explosions(t).size(), 1u);
             EXPECT_EQ(Explosions(t)[0]->attached, plain->id);
         }},
        {"its own owner is passed through",
         [](VehicleTestGame& t) {
             auto* carrier = t.Add(new TestArmour(t.space, {}));
             // A launch speed of 0 inside the carrier makes them overlap in the first frame, the
             // hardest start for the owner check.
             kxNewRocket* rocket = FireRocket(t, {}, 0.0f, 0, carrier->id, 10.0f, Params());
             t.Frame(0.01f);
             EXPECT_EQ(rocket->owner, t.scene);
             EXPECT_TRUE(carrier->taken.empty());
         }},
        {"a rocket whose weapon's block was dropped flies on with its own reference",
         [](VehicleTestGame& t) {
             auto params = Params();
             kxNewRocket* rocket = FireRocket(t, {0.0f, 1e6f, 0.0f}, 0.0f, 0, 0, 10.0f, params);
             // Drops the test's own reference. The rocket holds a share of the block, so the
             // parameters must stay alive for the frames below.
             params.reset();
             t.Frame(0.1f);
             t.Frame(0.1f);
             EXPECT_EQ(rocket->owner, t.scene);
             EXPECT_GT(rocket->speed, 0.0f);
         }},
    });
}

// A kind with one template of the given duration and a maker to take sets from, while it lives.
class ExplosionKindsFixture {
public:
    // The list of kinds is global, so it is cleared before the test's kind goes in as the only
    // one. Its id 0 matches the kind that the cases ask SpawnExplosion for.
    explicit ExplosionKindsFixture(float duration, bool withMaker = true) {
        ExplosionKinds().clear();
        ExplosionKind kind;
        kind.id = 0;
        auto animation = std::make_unique<ExplosionAnimation>();
        animation->duration = duration;
        kind.animations.push_back(std::move(animation));
        ExplosionKinds().push_back(std::move(kind));
        if (withMaker) {
            maker = std::make_unique<kxExplosionMaker>();
            // A plain pointer to an object that the fixture owns: it is usable only as long as the
            // fixture lives.
            CurrentExplosionMaker = maker.get();
        }
    }
    // The maker goes first, while the kinds it was made with are still in the list.
    ~ExplosionKindsFixture() {
        maker.reset();
        ExplosionKinds().clear();
    }
    std::unique_ptr<kxExplosionMaker> maker;
};

TEST(ExplosionTest, TimeFollowingAndNone) {
    RunCases({
        {"a template of 2 s in frames of 0.5 s ends in the update that brings it to 0",
         [](VehicleTestGame& t) {
             ExplosionKindsFixture kinds(2.0f);
             kxExplosion* explosion = t.Add(SpawnExplosion({1.0f, 2.0f, 3.0f}, 0, 0, 0, 0));
             // The C++ type is kxExplosion, but the name it reports is kxNewExplosion.
             EXPECT_EQ(explosion->GetClassName(), u"kxNewExplosion");
             ASSERT_NE(explosion->set, nullptr);
             EXPECT_EQ(explosion->timeLeft, 2.0f);
             // On spawning, the set is placed 14.375 above the given point.
             EXPECT_NEAR(explosion->set->position.y, 2.0f + 14.375f, 1e-4f);
             // Three steps leave 2 - 1.5 = 0.5 s. The fourth brings the time to exactly 0 and ends
             // the explosion at once, unlike the rocket, which lives on at 0.
             for (int i = 0; i < 3; ++i) {
                 t.Frame(0.5f);
             }
             EXPECT_EQ(Explosions(t).size(), 1u);
             t.Frame(0.5f);
             EXPECT_TRUE(Explosions(t).empty());
         }},
        {"attached to a moving entity it follows at every render",
         [](VehicleTestGame& t) {
             ExplosionKindsFixture kinds(2.0f);
             auto* carrier = t.Add(new TestBox(nullptr, {100.0f, 0.0f, 0.0f}));
             // For an attached explosion the position is an offset in the carrier's own axes.
             kxExplosion* explosion = t.Add(SpawnExplosion({0.0f, 10.0f, 0.0f}, carrier->id, 0, 0, 0));
             carrier->MoveTo({200.0f, 0.0f, 0.0f});
             carrier->rotation = Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, std::numbers::pi_v<float> / 2.0f);
             RenderPassContext pass;
             // No frame is run: the render message alone must fetch the carrier's new position and
             // rotation.
             explosion->HandleMessage(kxRenderName.id, &pass, sizeof pass, 0);
             // A quarter turn about Z takes the offset (0, 10, 0) to (-10, 0, 0), so the place is
             // 200 - 10 = 190 across and 0 up. The set is then drawn 5 above it.
             EXPECT_NEAR(explosion->worldPosition.x, 190.0f, 1e-3f);
             EXPECT_NEAR(explosion->worldPosition.y, 0.0f, 1e-3f);
             EXPECT_NEAR(explosion->set->position.x, 190.0f, 1e-3f);
             EXPECT_NEAR(explosion->set->position.y, 5.0f, 1e-3f);
         }},
        {"without a maker (a server world) it ends at its first update, never drawn",
         [](VehicleTestGame& t) {
             ExplosionKindsFixture kinds(2.0f, false);
             CurrentExplosionMaker = nullptr;
             kxExplosion* explosion = t.Add(SpawnExplosion({}, 0, 0, 0, 0));
             EXPECT_EQ(explosion->set, nullptr);
             RenderPassContext pass;
             // Rendering before the first update must cope with the missing set.
             explosion->HandleMessage(kxRenderName.id, &pass, sizeof pass, 0);
             // A step of 0 s shows that the explosion ends because it has no set, not because its
             // time ran out.
             t.Frame(0.0f);
             EXPECT_TRUE(Explosions(t).empty());
         }},
    });
}

} // namespace
