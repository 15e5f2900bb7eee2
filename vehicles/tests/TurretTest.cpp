// The turret's angle step and channel rule, and turrets of an in-memory model in a real scene.

#include "vehicles/tests/TurretRig.h"
#include "vehicles/weapons/Weapons.h"

#include <cmath>
#include <numbers>

namespace {

// Checks turrets at two levels: StepAngle and ChannelMatches as plain functions, then kxTurret
// objects which TurretRig reads from node texts and links to a carrier. The scene tests steer a
// turret with messages and read the outcome from its fields or from the scene. An aim or target
// order shows in the angles after the next FinalFrame, so a frame must stand between order and
// check. Find and ammo queries pass one payload through the list of turrets, so its final content
// is the answer of the whole group.
constexpr float PI = std::numbers::pi_v<float>;

TEST(TurretTest, StepAngleTurnsTheShortWayAndWraps) {
    struct Row {
        float target;
        float current;
        float step;
        float expected;
    };
    // From -3 to 3 the plain difference is 6, but across the seam at PI it is 2 PI - 6, about
    // 0.283. So a step of 0.1 goes down to -3.1, and a step of 1e6 crosses the seam and stops on 3
    // without passing it. The next two rows are the mirror image.
    const Row rows[] = {
        {3.0f, -3.0f, 1e6f, 3.0f}, {3.0f, -3.0f, 0.1f, -3.1f}, {-3.0f, 3.0f, 1e6f, -3.0f},
        {-3.0f, 3.0f, 0.1f, 3.1f}, {1.0f, 0.0f, 0.25f, 0.25f}, {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.target << " from " << row.current << " by " << row.step);
        EXPECT_NEAR(StepAngle(row.target, row.current, row.step), row.expected, 1e-5f);
    }
}

TEST(TurretTest, ChannelRule) {
    for (std::uint32_t channel = 0; channel <= 8; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(ChannelMatches(channel, 0), channel == 0);
        // 6 is binary 110: 2 to 7 share a bit with it, 1 and 8 do not. Channel 0 as the first
        // argument matches in both checks, while a second argument of 0 matches nothing but 0, so
        // the arguments cannot be swapped.
        const bool six = channel == 0 || (channel >= 2 && channel <= 7);
        EXPECT_EQ(ChannelMatches(channel, 6), six);
    }
}

// The default channel 0 reaches a turret whatever its own channel is, so the cases below need no
// WEAPONID.
void Aim(kxTurret& turret, const Vec3& direction, std::uint32_t channel = 0) {
    kxTurretAim aim;
    aim.direction = direction;
    aim.groupMask = channel;
    turret.HandleMessage(kxTurretAimName.id, &aim, sizeof aim, 0);
}

TEST(TurretTest, TurningLimitsAndMounts) {
    {
        SCOPED_TRACE("90 degrees a second turn 45 degrees in a frame of 0.5 s");
        VehicleTestGame t;
        TurretRig rig(t, {{u"Gun", u"ENTITY kxTurret\nLIMITX 180\nVELLIMITX 90", {}}});
        kxTurret& gun = *rig.Turret(0);
        Aim(gun, {1.0f, 0.0f, 0.0f});
        t.FinalFrame(0.5f);
        EXPECT_NEAR(gun.yaw, PI / 4.0f, 1e-5f);
        // The aim was sent once and holds over frames: this half second adds the other 45 degrees
        // and ends on PI / 2, the yaw of +X.
        t.FinalFrame(0.5f);
        EXPECT_NEAR(gun.yaw, PI / 2.0f, 1e-5f);
    }
    {
        SCOPED_TRACE("aim along +Z: yaw and pitch 0; without limits it never turns");
        VehicleTestGame t;
        TurretRig rig(
            t, {{u"Free", u"ENTITY kxTurret\nLIMITX 90\nLIMITY 90", {}}, {u"Fixed", u"ENTITY kxTurret", {}}});
        Aim(*rig.Turret(0), {0.0f, 0.0f, 1.0f});
        // This aim is off the axis in both x and y, so a turret that could turn would show it in
        // yaw and in pitch.
        Aim(*rig.Turret(1), {0.3f, -0.5f, 0.8f});
        t.FinalFrame(0.1f);
        EXPECT_EQ(rig.Turret(0)->yaw, 0.0f);
        EXPECT_EQ(rig.Turret(0)->pitch, 0.0f);
        EXPECT_EQ(rig.Turret(1)->yaw, 0.0f);
        EXPECT_EQ(rig.Turret(1)->pitch, 0.0f);
    }
    {
        SCOPED_TRACE("a child mounts against its parent's placement and turns with it");
        VehicleTestGame t;
        TurretRig rig(t, {{u"Base", u"ENTITY kxTurret\nLIMITX 180", {0.0f, 10.0f, 0.0f}},
                          {u"Barrel", u"ENTITY kxTurret\nPARENT base", {0.0f, 10.0f, 5.0f}}});
        kxTurret& base = *rig.Turret(0);
        kxTurret& barrel = *rig.Turret(1);
        // The node is named Base and the text says base, so the parent is found without regard to
        // case. The mount offset is the difference of the node positions: 5 along z.
        ASSERT_EQ(barrel.parent, &base);
        EXPECT_NEAR(barrel.mountOffset.z, 5.0f, 1e-5f);
        EXPECT_NEAR(barrel.worldPosition.y, 10.0f, 1e-5f);
        Aim(base, {1.0f, 0.0f, 0.0f});
        // Base has no VELLIMITX, so it reaches a yaw of PI / 2 without a rate limit. That turns
        // the barrel's offset (0, 0, 5) into (5, 0, 0).
        t.FinalFrame(0.1f);
        t.FinalFrame(0.1f);
        EXPECT_NEAR(barrel.worldPosition.x, 5.0f, 1e-4f);
        EXPECT_NEAR(barrel.worldPosition.z, 0.0f, 1e-4f);
        // The nodes carry the world placement, drawn as absolute.
        EXPECT_FALSE(rig.model->nodes.data[1].followsModel);
        EXPECT_NEAR(rig.model->nodes.data[1].position.x, 5.0f, 1e-4f);
    }
    {
        SCOPED_TRACE("a target is tracked: the aim points from the target toward the turret");
        VehicleTestGame t;
        TurretRig rig(t, {{u"Gun", u"ENTITY kxTurret\nLIMITX 180\nLIMITY 90", {}}});
        auto* target = t.Add(new TestBox(nullptr, {0.0f, 0.0f, -100.0f}));
        kxTurretTarget order;
        order.target = target->id;
        rig.Turret(0)->HandleMessage(kxTurretTargetName.id, &order, sizeof order, 0);
        t.FinalFrame(0.1f);
        EXPECT_NEAR(rig.Turret(0)->aim.z, 1.0f, 1e-5f);
        // The order is not sent again: the turret follows the target's new position by itself.
        // Turret minus target is now (-100, 0, 0), which gives an aim of -1 in x.
        target->MoveTo({100.0f, 0.0f, 0.0f});
        t.FinalFrame(0.1f);
        EXPECT_NEAR(rig.Turret(0)->aim.x, -1.0f, 1e-5f);
        // Its weapons fire along -Z: that now faces the target.
        EXPECT_NEAR(std::fabs(rig.Turret(0)->yaw), PI / 2.0f, 1e-4f);
    }
}

// Works in two passes. All turrets see the same find payload first, and only then is the winner
// known and sent the fire message. A result of 0 means that no turret answered.
std::uint32_t FireByFind(std::vector<MessageHandler*>& turrets, std::uint32_t channel) {
    kxTurretFind find;
    find.groupMask = channel;
    for (MessageHandler* turret : turrets) {
        turret->HandleMessage(kxTurretFindName.id, &find, sizeof find, 0);
    }
    for (MessageHandler* turret : turrets) {
        if (turret->id == find.found) {
            kxTurretFire fire;
            fire.channel = channel;
            turret->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
        }
    }
    return find.found;
}

TEST(TurretTest, GunsOfOneChannelFireInTurn) {
    VehicleTestGame t;
    TurretRig rig(t, {{u"Left", u"ENTITY kxTurret\nWEAPONID 2\nWEAPON kxChaingun", {}},
                      {u"Right", u"ENTITY kxTurret\nWEAPONID 2\nWEAPON kxChaingun", {}},
                      {u"Bare", u"ENTITY kxTurret\nWEAPONID 2", {}},
                      {u"Other", u"ENTITY kxTurret\nWEAPONID 1\nWEAPON kxChaingun", {}}});
    const std::uint32_t left = rig.Turret(0)->id;
    const std::uint32_t right = rig.Turret(1)->id;
    t.FinalFrame(0.1f);
    // Equal idle times: the first in the list.
    EXPECT_EQ(FireByFind(rig.turrets, 2), left);
    // Left has just fired and Right has not, so Right now has the longer idle time; a frame later
    // the turn goes back to Left. Other is on channel 1, which shares no bit with 2, and stays out
    // of it.
    t.FinalFrame(0.1f);
    EXPECT_EQ(FireByFind(rig.turrets, 2), right);
    t.FinalFrame(0.1f);
    EXPECT_EQ(FireByFind(rig.turrets, 2), left);
    // An unarmed turret never answers.
    std::vector<MessageHandler*> bare{rig.turrets[2]};
    EXPECT_EQ(FireByFind(bare, 2), 0u);
}

TEST(TurretTest, WeaponsGoWithTheirTurrets) {
    VehicleTestGame t;
    TurretRig rig(t, {{u"Gun", u"ENTITY kxTurret\nWEAPON kxChaingun", {}},
                      {u"Pod", u"ENTITY kxTurret\nWEAPON kxRocket", {}}});
    // The ids are noted while the turrets are alive, because afterwards only the scene can tell
    // whether a weapon still exists.
    const std::uint32_t gunWeapon = rig.Turret(0)->weapon;
    const std::uint32_t podWeapon = rig.Turret(1)->weapon;
    ASSERT_NE(t.scene->Find(gunWeapon), nullptr);
    ASSERT_NE(t.scene->Find(podWeapon), nullptr);
    // A carrier leaving releases its turrets: their weapons go too.
    rig.turrets[0]->Release();
    EXPECT_EQ(t.scene->Find(gunWeapon), nullptr);
    // kxGameReset: the weapon first, then the turret itself.
    const std::uint32_t pod = rig.Turret(1)->id;
    // No frame runs between the message and the checks: weapon and turret must be gone from the
    // scene when HandleMessage returns.
    kxGameReset reset;
    rig.turrets[1]->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(t.scene->Find(podWeapon), nullptr);
    EXPECT_EQ(t.scene->Find(pod), nullptr);
}

TEST(TurretTest, AmmoCountsReadyWeaponsOfTheChannel) {
    VehicleTestGame t;
    TurretRig rig(t, {{u"Gun", u"ENTITY kxTurret\nWEAPONID 1\nWEAPON kxChaingun", {}},
                      {u"Pod", u"ENTITY kxTurret\nWEAPONID 2\nWEAPON kxRocketLauncher", {}},
                      {u"Cannon", u"ENTITY kxTurret\nWEAPONID 16\nWEAPON kxTankCannon", {}}});
    // Each call starts with a fresh payload, and each turret with a matching channel and a ready
    // weapon adds one to it. Channel 0 therefore counts all three.
    auto count = [&](std::uint32_t channel) {
        kxWeaponGetAmmo ammo;
        ammo.channel = channel;
        for (MessageHandler* turret : rig.turrets) {
            turret->HandleMessage(kxWeaponGetAmmoName.id, &ammo, sizeof ammo, 0);
        }
        return ammo.count;
    };
    EXPECT_EQ(count(0), 3);
    EXPECT_EQ(count(1), 1);
    EXPECT_EQ(count(2), 1);
    // The cast relies on the third node naming kxTankCannon; keep the index and the node list in
    // step.
    auto* cannon = static_cast<kxTankCannon*>(t.scene->Find(rig.Turret(2)->weapon));
    // No frame follows, so the reload time cannot run down before the counts are taken.
    cannon->reload = 5.0f;
    EXPECT_EQ(count(16), 0);
    EXPECT_EQ(count(0), 2);
}

} // namespace
