// The process-wide projectile pools across games: a scene destroyed with projectiles flying and pooled,
// a second game reusing the pools, and two server games firing on two threads at once. Run under the
// sanitizers, these catch a pooled object that outlives its scene or a game that fires into another's.

#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Bomb.h"
#include "vehicles/weapons/Bullet.h"
#include "vehicles/weapons/Rocket.h"
#include "vehicles/weapons/Weapons.h"

#include <algorithm>
#include <thread>

namespace {

template <typename T>
bool InPool(const std::vector<T*>& pool, const T* item) {
    return std::find(pool.begin(), pool.end(), item) != pool.end();
}

template <typename T>
T* Arm(VehicleTestGame& t, MessageHandler* carrier) {
    auto* weapon = new T(t.game);
    weapon->carrier = carrier;
    t.scene->Add(weapon);
    return weapon;
}

void Fire(MessageHandler& weapon, const Vec3& position) {
    kxTurretFire fire;
    fire.position = position;
    fire.velocity = {0.0f, 0.0f, -20.0f};
    weapon.HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
}

// Weapons of every kind over a wall of plating that takes their shots.
struct Range {
    explicit Range(VehicleTestGame& game) : t(game) {
        carrier = t.Add(new TestBox(nullptr, {}));
        wall = t.Add(new TestPlating(t.space, {0.0f, 0.0f, -400.0f}));
        wall->box.SetHalfExtents({2000.0f, 2000.0f, 10.0f});
        gun = Arm<kxChainGun>(t, carrier);
        launcher = Arm<kxRocketLauncher>(t, carrier);
        bombs = Arm<kxBombLauncher>(t, carrier);
        cannon = Arm<kxTankCannon>(t, carrier);
    }
    void Frame(float dt) {
        Fire(*gun, {});
        Fire(*launcher, {100.0f, 0.0f, 0.0f});
        Fire(*bombs, {-100.0f, 0.0f, -390.0f});
        Fire(*cannon, {0.0f, 100.0f, 0.0f});
        t.Frame(dt);
    }

    VehicleTestGame& t;
    TestBox* carrier;
    TestPlating* wall;
    kxChainGun* gun;
    kxRocketLauncher* launcher;
    kxBombLauncher* bombs;
    kxTankCannon* cannon;
};

TEST(PoolsAcrossGamesTest, ASceneDestroyedWithProjectilesFlyingAndPooled) {
    kxNewBullet* flying = nullptr;
    kxNewBullet* pooled = nullptr;
    kxNewRocket* flyingRocket = nullptr;
    kxBomb* flyingBomb = nullptr;
    {
        VehicleTestGame first;
        pooled = first.Add(SpawnBullet(first.game, {}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, BulletParams{}));
        flying = first.Add(SpawnBullet(first.game, {}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, BulletParams{}));
        ASSERT_NE(flying, pooled);
        kxGameReset reset;
        pooled->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
        ASSERT_TRUE(InPool(kxNewBullet::Pool(), pooled));
        flyingRocket =
            first.Add(SpawnRocket(first.game, {0.0f, 1e6f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f,
                                  {0.0f, 0.0f, 1.0f}, 0, 0, 10.0f, std::make_shared<RocketParams>()));
        flyingBomb =
            first.Add(kxBomb::Create(first.game, {0.0f, 1e6f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0, 10.0f));
        first.Frame(0.01f);
    }
    // The flying ones went with their scene and left no trace in the pools; the pooled one stays.
    EXPECT_FALSE(InPool(kxNewBullet::Pool(), flying));
    EXPECT_FALSE(InPool(kxNewRocket::Pool(), flyingRocket));
    EXPECT_FALSE(InPool(kxBomb::Pool(), flyingBomb));
    EXPECT_TRUE(InPool(kxNewBullet::Pool(), pooled));

    // A second game takes the pooled bullet, bound to its own game now.
    VehicleTestGame second;
    kxNewBullet* reused = SpawnBullet(second.game, {}, {0.0f, 0.0f, -1.0f}, 0.0f, 0, BulletParams{});
    EXPECT_EQ(reused, pooled);
    EXPECT_EQ(reused->game, second.game);
    second.Add(reused);
    auto* target = second.Add(new TestPlating(second.space, {0.0f, 0.0f, -50.0f}));
    second.Frame(0.1f);
    EXPECT_EQ(target->taken.size(), 1u);
}

TEST(PoolsAcrossGamesTest, TwoServerGamesFireOnTwoThreads) {
    VehicleTestGame a;
    VehicleTestGame b;
    Range rangeA(a);
    Range rangeB(b);
    auto run = [](Range& range) {
        for (int i = 0; i < 120; ++i) {
            range.Frame(1.0f / 60.0f);
        }
    };
    std::thread first(run, std::ref(rangeA));
    std::thread second(run, std::ref(rangeB));
    first.join();
    second.join();
    for (VehicleTestGame* t : {&a, &b}) {
        SCOPED_TRACE(t == &a ? "first" : "second");
        for (const auto& [id, object] : t->scene->idMap) {
            if (object->IsA(kxNewBulletName.id)) {
                EXPECT_EQ(static_cast<kxNewBullet*>(object)->game, t->game);
            } else if (object->IsA(kxNewRocketName.id)) {
                EXPECT_EQ(static_cast<kxNewRocket*>(object)->game, t->game);
            } else if (object->IsA(kxBombName.id)) {
                EXPECT_EQ(static_cast<kxBomb*>(object)->game, t->game);
            }
        }
    }
    EXPECT_FALSE(rangeA.wall->taken.empty());
    EXPECT_FALSE(rangeB.wall->taken.empty());
}

} // namespace
