// Turrets and weapons read from the property texts of an in-memory model's nodes.

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "vehicles/tests/TurretRig.h"
#include "vehicles/weapons/Rocket.h"
#include "vehicles/weapons/Weapons.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

namespace {

// Builds turrets and weapons from node property texts and checks the values that come out. Each
// ConfigCase gives the nodes and a check; the loop creates a game, a log capture and a TurretRig,
// which reads the texts, and then runs the check on all three. A turret refers to its weapon by
// id, so WeaponOf looks it up in the scene. The last test uses a real folder instead, because
// sound patterns are matched against files.
constexpr float DEGREE = std::numbers::pi_v<float> / 180.0f;

// Counts lines, not occurrences: a line that holds the text twice counts once. The search is
// case-sensitive.
std::size_t CountLines(const LogCapture& log, const char* part) {
    std::size_t count = 0;
    for (const WString& line : log.lines) {
        if (line.find(WidenString(part)) != WString::npos) {
            ++count;
        }
    }
    return count;
}

// Gives null when the turret is unarmed or its weapon is of another class, so a check must test
// the result before using it.
template <typename T>
T* WeaponOf(VehicleTestGame& t, const kxTurret& turret) {
    MessageHandler* weapon = t.scene->Find(turret.weapon);
    return weapon != nullptr && weapon->IsA(T::ClassName().id) ? static_cast<T*>(weapon) : nullptr;
}

struct ConfigCase {
    const char* name;
    std::vector<NodeSpec> nodes;
    std::function<void(VehicleTestGame&, TurretRig&, const LogCapture&)> check;
};

TEST(TurretConfigTest, NodeTexts) {
    const std::vector<ConfigCase> cases = {
        {"LIMITX 30 wins over MINX and MAXX; MINY and MAXY without LIMITY",
         {{u"Gun", u"ENTITY kxTurret\nLIMITX 30\nMINX -5\nMAXX 80\nMINY -10\nMAXY 20", {}}},
         [](VehicleTestGame&, TurretRig& rig, const LogCapture&) {
             ASSERT_EQ(rig.turrets.size(), 1u);
             // LIMITX sets both sides at once, -30 and 30, and the -5 and 80 are ignored. Angles
             // are written in degrees and kept in radians.
             EXPECT_FLOAT_EQ(rig.Turret(0)->minYaw, -30.0f * DEGREE);
             EXPECT_FLOAT_EQ(rig.Turret(0)->maxYaw, 30.0f * DEGREE);
             EXPECT_FLOAT_EQ(rig.Turret(0)->minPitch, -10.0f * DEGREE);
             EXPECT_FLOAT_EQ(rig.Turret(0)->maxPitch, 20.0f * DEGREE);
         }},
        {"no limits: every angle 0, the rates 1e11 degrees a second",
         {{u"Gun", u"ENTITY kxTurret", {}}},
         [](VehicleTestGame&, TurretRig& rig, const LogCapture&) {
             const kxTurret& gun = *rig.Turret(0);
             EXPECT_EQ(gun.minYaw, 0.0f);
             EXPECT_EQ(gun.maxYaw, 0.0f);
             EXPECT_EQ(gun.minPitch, 0.0f);
             EXPECT_EQ(gun.maxPitch, 0.0f);
             // A rate this large puts no practical limit on the turning.
             EXPECT_FLOAT_EQ(gun.yawRate, 1e11f * DEGREE);
             EXPECT_EQ(gun.weapon, 0u);
         }},
        {"VELLIMITX 90 is pi/2 a second; WEAPONID is the channel mask",
         {{u"Gun", u"ENTITY kxTurret\nVELLIMITX 90\nWEAPONID 6", {}}},
         [](VehicleTestGame&, TurretRig& rig, const LogCapture&) {
             EXPECT_FLOAT_EQ(rig.Turret(0)->yawRate, std::numbers::pi_v<float> / 2.0f);
             // A mask of 6 is 4 + 2, so this turret answers to two weapon groups.
             EXPECT_EQ(rig.Turret(0)->channelMask, 6u);
         }},
        {"HOMINGLIMIT absent is cos 45 degrees; the rocket keys and their defaults",
         {{u"Pod", u"ENTITY kxTurret\nWEAPON kxRocketLauncher\nBASEDAMAGE 50\nTTL 3", {}}},
         [](VehicleTestGame& t, TurretRig& rig, const LogCapture&) {
             auto* launcher = WeaponOf<kxRocketLauncher>(t, *rig.Turret(0));
             ASSERT_NE(launcher, nullptr);
             // The limit is kept as a cosine, cos 45 degrees being about 0.7071.
             EXPECT_NEAR(launcher->params->homingLimitCos, 0.7071f, 1e-4f);
             EXPECT_EQ(launcher->params->damage, 50.0f);
             EXPECT_EQ(launcher->params->timeToLive, 3.0f);
             EXPECT_EQ(launcher->params->maxVelocity, 11500.0f);
             EXPECT_EQ(launcher->params->id, launcher->id);
             // The block can be found by the launcher's id, and the lookup returns the very same
             // block, not a copy.
             EXPECT_EQ(FindRocketParams(launcher->id), launcher->params);
             EXPECT_EQ(launcher->carrier, rig.carrier);
         }},
        {"ENTITY and WEAPON in capitals",
         {{u"Gun", u"ENTITY KXTURRET\nWEAPON KXCHAINGUN", {}}},
         [](VehicleTestGame& t, TurretRig& rig, const LogCapture&) {
             ASSERT_EQ(rig.turrets.size(), 1u);
             EXPECT_NE(WeaponOf<kxChainGun>(t, *rig.Turret(0)), nullptr);
         }},
        {"Laser is logged once and leaves the turret unarmed",
         {{u"Gun", u"ENTITY kxTurret\nWEAPON Laser", {}}, {u"Lamp", u"ENTITY None\nWEAPON Laser", {}}},
         [](VehicleTestGame&, TurretRig& rig, const LogCapture& log) {
             ASSERT_EQ(rig.turrets.size(), 1u);
             EXPECT_EQ(rig.Turret(0)->weapon, 0u);
             // The node Lamp also names Laser, but its ENTITY is not a turret, so its weapon is
             // not read. A second line here would mean that it was.
             EXPECT_EQ(CountLines(log, "Invalid weapon Laser"), 1u);
         }},
        {"GUN twice is one turret of two nodes; GUN2 with PARENT gun is its child",
         {{u"GUN", u"ENTITY kxTurret\nWEAPON kxRocket", {}},
          {u"GUN", u"ENTITY kxTurret", {}},
          {u"GUN2", u"ENTITY kxTurret\nPARENT gun", {}}},
         [](VehicleTestGame& t, TurretRig& rig, const LogCapture&) {
             // Three nodes give two turrets, because nodes of the same name are joined into one.
             ASSERT_EQ(rig.turrets.size(), 2u);
             EXPECT_EQ(rig.Turret(0)->nodes.size(), 2u);
             // PARENT gun finds GUN, so names are matched without regard to case.
             EXPECT_EQ(rig.Turret(1)->parent, rig.Turret(0));
             ASSERT_EQ(rig.Turret(0)->children.size(), 1u);
             // The pod's copy of the nodes was taken with the first node only.
             auto* pod = WeaponOf<kxRocket>(t, *rig.Turret(0));
             ASSERT_NE(pod, nullptr);
             EXPECT_EQ(pod->nodes.size(), 1u);
         }},
        {"a cycle of parents is refused at the link that closes it",
         {{u"A", u"ENTITY kxTurret\nPARENT B", {}},
          {u"B", u"ENTITY kxTurret\nPARENT A", {}},
          {u"C", u"ENTITY kxTurret\nPARENT C", {}}},
         [](VehicleTestGame& t, TurretRig& rig, const LogCapture& log) {
             // A is linked to B first, which is still allowed. B naming A would then close the
             // loop, so B stays on the carrier. C names itself, a loop of one, and is refused as
             // well, which makes two log lines.
             EXPECT_EQ(rig.Turret(0)->parent, rig.Turret(1));
             EXPECT_EQ(rig.Turret(1)->parent, rig.carrier);
             EXPECT_EQ(rig.Turret(2)->parent, rig.carrier);
             EXPECT_EQ(CountLines(log, "would close a cycle"), 2u);
             // Runs the resulting tree once, which has to come to an end with the refused links
             // left out.
             t.FinalFrame(0.1f);
         }},
        {"LIMITX abc reads 0",
         {{u"Gun", u"ENTITY kxTurret\nLIMITX abc\nMINX -20", {}}},
         [](VehicleTestGame&, TurretRig& rig, const LogCapture&) {
             // The unreadable LIMITX still counts as present: it gives 0 for both sides and keeps
             // MINX -20 from being used.
             EXPECT_EQ(rig.Turret(0)->minYaw, 0.0f);
             EXPECT_EQ(rig.Turret(0)->maxYaw, 0.0f);
         }},
        {"BPS -1 never fires; BPS nan reads the default 10; each logged once",
         {{u"Stuck", u"ENTITY kxTurret\nWEAPON kxChaingun\nBPS -1", {}},
          {u"Odd", u"ENTITY kxTurret\nWEAPON kxChaingun\nBPS nan\nSPREAD nan", {}}},
         [](VehicleTestGame& t, TurretRig& rig, const LogCapture& log) {
             auto* stuck = WeaponOf<kxChainGun>(t, *rig.Turret(0));
             auto* odd = WeaponOf<kxChainGun>(t, *rig.Turret(1));
             ASSERT_NE(stuck, nullptr);
             ASSERT_NE(odd, nullptr);
             EXPECT_EQ(odd->bps, 10.0f);
             // A NaN falls back to the default of its own key, 10 for BPS and 0.001 for SPREAD.
             EXPECT_EQ(odd->spread, 0.001f);
             EXPECT_EQ(CountLines(log, "Turret node Stuck"), 1u);
             // This node has two bad values but still gives one line.
             EXPECT_EQ(CountLines(log, "Turret node Odd"), 1u);
             kxTurretFire fire;
             // Three fire messages over 1.5 s would be plenty for a gun with the default rate of
             // 10 a second. Only the gun with BPS -1 gets them, so a bullet in the scene could
             // only be its own.
             for (int i = 0; i < 3; ++i) {
                 stuck->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
                 t.Frame(0.5f);
             }
             EXPECT_TRUE(t.OfClass(kxNewBulletName.id).empty());
         }},
        {"a model without turret nodes adds nothing and logs nothing",
         {{u"Body", u"", {}}, {u"Wheel", u"PARENT Body\nWEAPON kxChaingun", {}}},
         [](VehicleTestGame&, TurretRig& rig, const LogCapture& log) {
             // Wheel names a weapon but no ENTITY, and without a turret the weapon text is passed
             // over silently.
             EXPECT_TRUE(rig.turrets.empty());
             EXPECT_EQ(CountLines(log, "Turret"), 0u);
             EXPECT_EQ(CountLines(log, "weapon"), 0u);
         }},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        VehicleTestGame t;
        // The capture must exist before the rig, because the messages are logged while the rig
        // reads the nodes.
        LogCapture log;
        TurretRig rig(t, c.nodes);
        c.check(t, rig, log);
    }
}

class TurretSoundsTest : public FolderFixture {};

TEST_F(TurretSoundsTest, WeaponLoopPatternListsEveryMatch) {
    std::filesystem::create_directories(folder.path + "/Audio");
    for (const char* name : {"Gun_Fire1.WAV", "Gun_Fire2.WAV", "Other.WAV"}) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the rig looks for it. Its content is no real sound; the test relies on the names.
        std::ofstream(folder.path + "/Audio/" + name) << "x";
    }
    VehicleTestGame t;
    TurretRig rig(t, {{u"Two", u"ENTITY kxTurret\nWEAPON kxChaingun\nWEAPONLOOP Audio\\Gun_Fire*.WAV", {}},
                      {u"None", u"ENTITY kxTurret\nWEAPON kxChaingun\nWEAPONLOOP Audio\\Nothing*.WAV", {}}});
    auto* two = WeaponOf<kxChainGun>(t, *rig.Turret(0));
    auto* none = WeaponOf<kxChainGun>(t, *rig.Turret(1));
    ASSERT_NE(two, nullptr);
    ASSERT_NE(none, nullptr);
    // The pattern takes Gun_Fire1 and Gun_Fire2 and leaves out Other.
    ASSERT_EQ(two->fireSounds.size(), 2u);
    EXPECT_TRUE(none->fireSounds.empty());
    // A silent gun still fires.
    kxTurretFire fire;
    // One fire message and one short frame give one bullet, even though the pattern of this gun
    // matched no file.
    none->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
    t.Frame(0.01f);
    EXPECT_EQ(t.OfClass(kxNewBulletName.id).size(), 1u);
}

} // namespace
