// The weapons on their own in a real scene and space: cannon, chain gun, rocket weapons, bomb launcher.

#include "vehicles/weapons/Weapons.h"

#include "lighting/effects/Explosion.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Bomb.h"
#include "vehicles/weapons/Bullet.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/Rocket.h"

#include <cmath>

namespace {

// The carrier is set before the weapon enters the scene, so it is already in place when the scene
// adds the weapon. The scene owns the weapon afterwards; tests hold only a borrowed pointer.
template <typename T>
T* WeaponsTestArm(VehicleTestGame& t, MessageHandler* carrier) {
    auto* weapon = new T(t.game);
    weapon->carrier = carrier;
    t.scene->Add(weapon);
    return weapon;
}

// A fire order from the origin along -Z (identity rotation).
void WeaponsTestFire(MessageHandler& weapon, const Vec3& position = {},
                     const Quat& rotation = {0.0f, 0.0f, 0.0f, 1.0f}, const Vec3& velocity = {}) {
    // The order goes in as a message, just as any other sender would give it, so the tests run the
    // weapon's real handler. Its effects can be checked as soon as this returns, without a frame
    // in between.
    kxTurretFire fire;
    fire.position = position;
    fire.rotation = rotation;
    fire.velocity = velocity;
    weapon.HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
}

std::size_t CountOf(VehicleTestGame& t, NameId classId) {
    return t.OfClass(classId).size();
}

TEST(TankCannonTest, ReloadNearestHitAndMiss) {
    {
        SCOPED_TRACE("two entities on the ray: only the nearer takes 500 of kind 5");
        VehicleTestGame t;
        // The carrier's box reaches 10 units around the origin, so the shot starts inside it. The
        // empty carrier->taken below shows that the cannon passes over its own carrier.
        auto* carrier = t.Add(new TestArmour(t.space, {}));
        auto* near = t.Add(new TestArmour(t.space, {0.0f, 0.0f, -300.0f}));
        auto* far = t.Add(new TestArmour(t.space, {0.0f, 0.0f, -600.0f}));
        auto* cannon = WeaponsTestArm<kxTankCannon>(t, carrier);
        WeaponsTestFire(*cannon);
        ASSERT_EQ(near->taken.size(), 1u);
        // The hit arrives as kxDamageMessage, the one damage message TestArmour has a handler for.
        EXPECT_EQ(near->taken[0].record.value, 500.0f);
        EXPECT_EQ(near->taken[0].record.kind, 5u);
        EXPECT_EQ(near->taken[0].record.source, carrier->id);
        EXPECT_TRUE(far->taken.empty());
        EXPECT_TRUE(carrier->taken.empty());
        // Damage that was taken replaces the explosion; the next block covers the other outcome
        // with a box that has no damage handler.
        EXPECT_EQ(CountOf(t, kxExplosionName.id), 0u);
        EXPECT_EQ(cannon->reload, 5.0f);
        // 4.9 s later it does not fire; at 5.0 s it does.
        t.Frame(4.9f);
        WeaponsTestFire(*cannon);
        EXPECT_EQ(near->taken.size(), 1u);
        t.Frame(0.1f);
        WeaponsTestFire(*cannon);
        EXPECT_EQ(near->taken.size(), 2u);
    }
    {
        SCOPED_TRACE("an entity without a damage handler gets an explosion at the hit point");
        VehicleTestGame t;
        auto* plain = t.Add(new TestBox(t.space, {0.0f, 0.0f, -300.0f}));
        WeaponsTestFire(*WeaponsTestArm<kxTankCannon>(t, nullptr));
        auto explosions = t.OfClass(kxExplosionName.id);
        ASSERT_EQ(explosions.size(), 1u);
        // The cast holds because OfClass returned only objects that answer IsA for
        // kxExplosionName.
        auto* explosion = static_cast<kxExplosion*>(explosions[0]);
        EXPECT_EQ(explosion->attached, plain->id);
        // The box is centred at z = -300 with half extent 10, so a ray from the origin along -Z
        // enters it at -290.
        EXPECT_NEAR(explosion->localPosition.z, -290.0f, 1e-2f);
    }
    {
        SCOPED_TRACE("a miss plays, reloads and does nothing else");
        VehicleTestGame t;
        auto* cannon = WeaponsTestArm<kxTankCannon>(t, nullptr);
        WeaponsTestFire(*cannon);
        EXPECT_EQ(CountOf(t, kxExplosionName.id), 0u);
        EXPECT_EQ(cannon->reload, 5.0f);
    }
    {
        SCOPED_TRACE("the world (no owner) explodes at the hit point");
        VehicleTestGame t;
        // This box has no owner and lives on the stack, so no entity takes it out of the space. It
        // is removed by hand at the end of the block, before it is destroyed.
        BoxGeom wall({100.0f, 100.0f, 10.0f});
        wall.SetCategoryBits(1);
        wall.SetPosition({0.0f, 0.0f, -500.0f});
        wall.AddToSpace(t.space);
        WeaponsTestFire(*WeaponsTestArm<kxTankCannon>(t, nullptr));
        auto explosions = t.OfClass(kxExplosionName.id);
        ASSERT_EQ(explosions.size(), 1u);
        // An attached id of 0 means the explosion belongs to no entity and stays at a fixed point.
        // The wall's near face lies at -500 + 10 = -490.
        EXPECT_EQ(static_cast<kxExplosion*>(explosions[0])->attached, 0u);
        EXPECT_NEAR(static_cast<kxExplosion*>(explosions[0])->localPosition.z, -490.0f, 1e-2f);
        wall.RemoveFromSpace(t.space);
    }
}

TEST(ChainGunTest, RateSpreadAndSpin) {
    {
        SCOPED_TRACE("BPS 10 held for one frame of 0.35 s after a pause fires four bullets");
        VehicleTestGame t;
        auto* gun = WeaponsTestArm<kxChainGun>(t, nullptr);
        // Without spread the bullet directions can be compared exactly instead of within a
        // tolerance.
        gun->spread = 0.0f;
        WeaponsTestFire(*gun);
        t.Frame(0.35f);
        const auto bullets = t.OfClass(kxNewBulletName.id);
        // At 10 bullets a second the shots are due at 0, 0.1, 0.2 and 0.3 s, which makes four. The
        // timer ends at 4 * 0.1 - 0.35 = 0.05 s until the next one.
        ASSERT_EQ(bullets.size(), 4u);
        EXPECT_NEAR(gun->shotTimer, 0.05f, 1e-5f);
        // SPREAD 0: exactly along the muzzle's -Z.
        Vec3 start;
        Vec3 direction;
        static_cast<kxNewBullet*>(bullets[0])->ray.Get(start, direction);
        EXPECT_EQ(direction.x, 0.0f);
        EXPECT_EQ(direction.y, 0.0f);
        EXPECT_EQ(direction.z, -1.0f);
        // Without orders the timer runs down to 0 and rests there: the next order fires at once.
        t.Frame(0.02f);
        t.Frame(0.5f);
        EXPECT_EQ(gun->shotTimer, 0.0f);
        // Only frames with a fire order spin the barrels: the 0.35 s of the first and the 0.001 s
        // that follows give the 0.351 s in the check below. The idle frames of 0.02 and 0.5 s add
        // nothing.
        WeaponsTestFire(*gun);
        t.Frame(0.001f);
        // The first four bullets still count. They have lost about 50 * 0.521 = 26 of their 1500
        // speed, well above the minimum of 1250, and there is nothing in the space to hit.
        EXPECT_EQ(CountOf(t, kxNewBulletName.id), 5u);
        // The barrels spin 19.25 turns a second while firing; the turret's nodes roll with them.
        EXPECT_NEAR(gun->spin, 2.0f * std::numbers::pi_v<float> * 19.25f * 0.351f, 1e-3f);
        // A roll by an angle about Z is a quaternion whose z is the sine of half that angle, hence
        // spin / 2 in the check.
        kxOrientation offset;
        gun->HandleMessage(kxOrientationName.id, &offset, sizeof offset, 0);
        EXPECT_NEAR(offset.rotation.z, std::sin(gun->spin / 2.0f), 1e-5f);
    }
    {
        SCOPED_TRACE("a long frame fires at most 64 bullets");
        VehicleTestGame t;
        auto* gun = WeaponsTestArm<kxChainGun>(t, nullptr);
        // One second at this rate would ask for about a thousand bullets. The timer check shows
        // that the shots over the limit are dropped, not carried into the next frame.
        gun->bps = 1000.0f;
        WeaponsTestFire(*gun);
        t.Frame(1.0f);
        EXPECT_EQ(CountOf(t, kxNewBulletName.id), 64u);
        EXPECT_EQ(gun->shotTimer, 0.0f);
    }
    {
        SCOPED_TRACE("a shooter that moves adds its speed to the bullets'");
        VehicleTestGame t;
        auto* gun = WeaponsTestArm<kxChainGun>(t, nullptr);
        // The velocity has length 50 (30, 40) and no part of it points along -Z, yet the bullet
        // gets 1500 + 50. It is the amount of speed that counts, not its direction.
        WeaponsTestFire(*gun, {}, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 30.0f, 40.0f});
        t.Frame(0.01f);
        const auto bullets = t.OfClass(kxNewBulletName.id);
        ASSERT_EQ(bullets.size(), 1u);
        // Exact equality works because a bullet added during a frame is first updated in the next
        // one, so it has not slowed down yet.
        EXPECT_EQ(static_cast<kxNewBullet*>(bullets[0])->speed, 1550.0f);
    }
}

TEST(RocketWeaponsTest, ReloadsAndHiddenNodes) {
    {
        SCOPED_TRACE("launcher orders 0.2 s apart give one rocket, 0.3 s apart two");
        VehicleTestGame t;
        auto* launcher = WeaponsTestArm<kxRocketLauncher>(t, nullptr);
        WeaponsTestFire(*launcher, {0.0f, 1e6f, 0.0f});
        t.Frame(0.2f);
        WeaponsTestFire(*launcher, {0.0f, 1e6f, 0.0f});
        // The early order is dropped, not kept for later, and does not restart the reload: 0.1 s
        // more is enough for the second rocket.
        EXPECT_EQ(CountOf(t, kxNewRocketName.id), 1u);
        t.Frame(0.1f);
        WeaponsTestFire(*launcher, {0.0f, 1e6f, 0.0f});
        EXPECT_EQ(CountOf(t, kxNewRocketName.id), 2u);
    }
    {
        SCOPED_TRACE("the pod hides its nodes for one second after each rocket");
        VehicleTestGame t;
        MeshBuildResult built(u"Pod.KXM");
        built.nodes.resize(1);
        built.nodes[0].name = u"Pod";
        Model model(built, WString());
        auto* pod = new kxRocket(t.game);
        pod->nodes = {&model.nodes.data[0]};
        t.scene->Add(pod);
        WeaponsTestFire(*pod, {0.0f, 1e6f, 0.0f});
        EXPECT_TRUE(model.nodes.data[0].hidden);
        t.Frame(0.5f);
        EXPECT_TRUE(model.nodes.data[0].hidden);
        // The two halves add up to exactly 1 s in floating point, so the nodes must be back at the
        // limit itself.
        t.Frame(0.5f);
        EXPECT_FALSE(model.nodes.data[0].hidden);
        // The pod keeps a pointer into the model, which is declared after the game and so
        // destroyed before it. The pod has to go while the node still exists.
        t.scene->Destroy(pod);
    }
    {
        SCOPED_TRACE("a rocket flies on after its weapon is destroyed");
        VehicleTestGame t;
        auto* launcher = WeaponsTestArm<kxRocketLauncher>(t, nullptr);
        WeaponsTestFire(*launcher, {0.0f, 1e6f, 0.0f});
        // The weapon goes before the rocket's first frame, so both updates below run without it.
        t.scene->Destroy(launcher);
        t.Frame(0.1f);
        t.Frame(0.1f);
        auto rockets = t.OfClass(kxNewRocketName.id);
        ASSERT_EQ(rockets.size(), 1u);
        EXPECT_GT(static_cast<kxNewRocket*>(rockets[0])->speed, 1000.0f);
    }
}

TEST(BombLauncherTest, BombsStartWithTheCarriersVelocity) {
    VehicleTestGame t;
    auto* launcher = WeaponsTestArm<kxBombLauncher>(t, nullptr);
    WeaponsTestFire(*launcher, {0.0f, 1e6f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {70.0f, 0.0f, 0.0f});
    // This order comes with no frame in between, while the launcher still reloads, so there is one
    // bomb and not two.
    WeaponsTestFire(*launcher, {0.0f, 1e6f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {70.0f, 0.0f, 0.0f});
    const auto bombs = t.OfClass(kxBombName.id);
    ASSERT_EQ(bombs.size(), 1u);
    // No frame has run, so drag has not touched the velocity and the comparison can be exact.
    EXPECT_EQ(static_cast<kxBomb*>(bombs[0])->velocity.x, 70.0f);
    EXPECT_EQ(launcher->reload, 0.25f);
}

} // namespace
