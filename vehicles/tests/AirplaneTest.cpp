// The airplane: throttle and turning rates, the AI pilot's steering, obstacle climb, wander and fire
// decisions, damage through the damage table's row 3 with the one death explosion and the wreck, the
// target and orientation answers.

#include "vehicles/Airplane.h"

#include "characters/CharacterMessages.h"
#include "core/Math.h"
#include "core/objects/Payloads.h"
#include "core/tests/FolderFixture.h"
#include "game/drivers/HumanDriver.h"
#include "platform/win32/Random.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/ScriptedInput.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Explosion.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/objects/DamageObject.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Sixty updates make one second, and the loop counts below rely on it: 120 updates are 2 s and 299
// are just under 5 s.
constexpr float AIRPLANE_DT = 1.0f / 60.0f;

inline const RegistryName kxTestAirListenerName("kxTestAirListener");

// Counts the killed notices sent to it. The handler table belongs to the class and not to one
// object, so the handler receives the object as self and raises that object's own count.
class KillNotes : public EngineObject<KillNotes, MessageHandler, kxTestAirListenerName> {
public:
    KillNotes() {
        HandlerTable<KillNotes>::Get().FillOnce([](HandlerTable<KillNotes>& table) {
            table.Add(kxEntityKilledName.id,
                      [](KillNotes& self, void*, std::uint32_t, std::uint32_t) { ++self.notices; });
        });
    }
    int notices = 0;
};

// Gives each test a folder with the one airplane type "Test", a new game and scripted keys. The
// helpers send messages straight to one airplane, so a test decides which steps happen and in what
// order.
class AirplaneTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // A filled list is not read again, so records from an earlier test would hide the model
        // written below.
        ReleaseVehicleDefinitions();
        // Only HULL_BODY begins with "HULL", so it alone gives the collision box. GUN and POD
        // carry the entity text from which the airplane gets its two turrets.
        ASSERT_TRUE(
            BoxModel(u"Planes\\Test\\Body.KXM",
                     {{u"HULL_BODY", {0.0f, 0.0f, 0.0f}, {5.0f, 3.0f, 20.0f}},
                      {u"GUN",
                       {0.0f, 0.0f, -22.0f},
                       {0.5f, 0.5f, 2.0f},
                       u"ENTITY kxTurret\nWEAPONID 1\nWEAPON kxChaingun\nWEAPONLOOP Audio\\None*.WAV"},
                      {u"POD",
                       {0.0f, -4.0f, 0.0f},
                       {0.8f, 0.8f, 3.0f},
                       u"ENTITY kxTurret\nWEAPONID 4\nWEAPON kxRocket"}})
                .Save());
        t = std::make_unique<VehicleTestGame>();
        TheInputSystem = &input;
    }
    // The game goes before the definitions, because its airplanes use the models that the
    // definition records own.
    void TearDown() override {
        TheInputSystem = nullptr;
        t.reset();
        ReleaseVehicleDefinitions();
        FolderFixture::TearDown();
    }

    // The one hp value sets both the current and the maximum health, so the airplane starts
    // undamaged.
    kxAirplane* Spawn(const Vec3& at = {}, float hp = 100.0f) {
        VehicleSpawnData spawn;
        spawn.type = u"Test";
        spawn.position = at;
        spawn.hp = hp;
        spawn.maxHp = hp;
        return t->Add(new kxAirplane(t->game, spawn));
    }
    // The step is a parameter so that a test can also pass 0, which runs the decisions without
    // moving the airplane or its timers.
    static void Update(kxAirplane& plane, float dt = AIRPLANE_DT) {
        kxUpdatePayload update{dt};
        plane.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    static void HumanInput(kxAirplane& plane) {
        kxHumanInput human;
        plane.HandleMessage(kxHumanInputName.id, &human, sizeof human, 0);
    }
    static void Target(kxAirplane& plane, std::uint32_t target, std::uint32_t mode = 0) {
        kxAITarget order;
        order.target = target;
        order.mode = mode;
        plane.HandleMessage(kxAITargetName.id, &order, sizeof order, 0);
    }
    // The kind matters to the explosion counts: EXPLOSIVE_DAMAGE_KIND adds an explosion for the
    // hit itself, while kind 2 gives one only when the hit kills.
    static void Damage(kxAirplane& plane, float amount, std::uint32_t kind) {
        kxDamageMessage damage;
        damage.source = 9;
        damage.value = amount;
        damage.kind = kind;
        plane.HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    }
    // Counts what the game holds at this moment, so the tests compare running totals and not the
    // explosions of the last hit.
    std::size_t Explosions() const { return t->OfClass(kxExplosionName.id).size(); }

    ScriptedInput input;
    std::unique_ptr<VehicleTestGame> t;
};

// The angle between two unit vectors.
float AirplaneAngle(const Vec3& a, const Vec3& b) {
    return std::acos(Clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f));
}

// Row 1 is the up axis and row 2 points backwards along the body, so callers negate row 2 to get
// the direction of the nose.
Vec3 Axis(const Quat& q, int row) {
    const Matrix34 r = QuatToMatrix34(q);
    return {r.At(row, 0), r.At(row, 1), r.At(row, 2)};
}

TEST_F(AirplaneTest, BuiltFromItsTypeWithItsTurretsAndInTheSpace) {
    kxAirplane* plane = Spawn({0.0f, 500.0f, 0.0f});
    ASSERT_TRUE(plane->IsBuilt());
    EXPECT_EQ(plane->turrets.size(), 2u);
    EXPECT_EQ(plane->bodyBox.GetCategoryBits(), 0x10004u);
    EXPECT_EQ(plane->bodyBox.space, t->space) << "the box and the rays go straight into the space";
    EXPECT_EQ(plane->lookAheadRay.space, t->space);
    EXPECT_EQ(plane->Position().y, 500.0f);
    // No input, no AI: it stays where it is.
    for (int i = 0; i < 30; ++i) {
        Update(*plane);
    }
    EXPECT_EQ(plane->Position().y, 500.0f);
    EXPECT_EQ(Vec3::Length(plane->velocity), 0.0f);
}

TEST_F(AirplaneTest, ThrottleKeys) {
    kxAirplane* plane = Spawn();
    // The keys give tenths counted from one: KEY_1 + 4 is 5 / 10 = 0.5 and KEY_1 + 9, the "0" key,
    // is 10 / 10 = 1.0.
    input.held = {kxAirplane::KEY_1 + 4};
    HumanInput(*plane);
    EXPECT_FLOAT_EQ(plane->controls.throttle, 0.5f);
    input.held.clear();
    HumanInput(*plane);
    EXPECT_FLOAT_EQ(plane->controls.throttle, 0.5f) << "no key keeps the throttle";
    for (int i = 0; i < 120; ++i) {
        Update(*plane);
    }
    // The nose points along negative z, hence the sign. After 2 s the speed is about 0.632 * 1250
    // = 790, so the airplane builds up speed gradually and has not yet reached 1250.
    EXPECT_NEAR(-plane->velocity.z, 0.632f * 1250.0f, 5.0f);
    input.held = {kxAirplane::KEY_1, kxAirplane::KEY_1 + 9};
    HumanInput(*plane);
    EXPECT_FLOAT_EQ(plane->controls.throttle, 1.0f) << "the last held in order wins: 0";

    // A respawn moves it and keeps its speed.
    const Vec3 before = plane->velocity;
    kxRespawnMessage respawn({0.0f, 900.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {});
    plane->HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
    EXPECT_EQ(plane->Position().y, 900.0f);
    EXPECT_EQ(plane->velocity.z, before.z);
}

TEST_F(AirplaneTest, HumanTurningRates) {
    struct Case {
        const char* name;
        float roll;
        float yaw;
        int axis; // the body axis it turns about
        float rate;
    } cases[] = {
        {"roll about the nose", 1.0f, 0.0f, 2, 2.5f},
        {"yaw about the up axis", 0.0f, 1.0f, 1, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxAirplane* plane = Spawn();
        plane->controls.roll = c.roll;
        plane->controls.yaw = c.yaw;
        // The smoothed inputs are set to the same values as the raw ones, so the turn runs at its
        // full rate from the first update and the expected angle is simply rate times time.
        plane->smoothedRoll = c.roll;
        plane->smoothedYaw = c.yaw;
        const Quat before = plane->Rotation();
        Update(*plane, 0.1f);
        const Quat after = plane->Rotation();
        EXPECT_LT(AirplaneAngle(Axis(before, c.axis), Axis(after, c.axis)), 1e-3f)
            << "the turn's own axis stays";
        // An axis at right angles to the turn sweeps the whole angle: 2.5 * 0.1 = 0.25 radians for
        // the roll and 0.5 * 0.1 = 0.05 for the yaw.
        const int other = c.axis == 2 ? 0 : 2;
        EXPECT_NEAR(AirplaneAngle(Axis(before, other), Axis(after, other)), c.rate * 0.1f, 2e-3f);
        // Lets go of this case's airplane before the next one is spawned at the same point.
        plane->Release();
    }
}

TEST_F(AirplaneTest, OrientationReportsTheWorldVelocity) {
    kxAirplane* plane = Spawn();
    const float half = std::sqrt(0.5f);
    // Sine and cosine of 45 degrees in y and w make a turn of 90 degrees about the up axis.
    kxRespawnMessage respawn({}, {0.0f, half, 0.0f, half}, {});
    plane->HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
    // Velocity is kept in the airplane's own frame, so -100 on z means 100 along the nose
    // whichever way it points. The answer must be turned into world directions, which moves the
    // 100 onto x.
    plane->velocity = {0.0f, 0.0f, -100.0f};
    kxOrientation asked;
    plane->HandleMessage(kxOrientationName.id, &asked, sizeof asked, 0);
    const Vec3 expected = Vec3Scale(Vec3Negate(Axis(plane->Rotation(), 2)), 100.0f);
    EXPECT_NEAR(asked.vector.x, expected.x, 1e-3f);
    EXPECT_NEAR(std::fabs(asked.vector.x), 100.0f, 1e-3f) << "a quarter turn puts the nose along x";
    EXPECT_NEAR(asked.vector.z, expected.z, 1e-3f);
}

TEST_F(AirplaneTest, PilotSteersAtItsTarget) {
    kxAirplane* plane = Spawn({0.0f, 1000.0f, 0.0f});
    // The target is exactly ahead, so both local offsets are 0. This pins the edge case: the pilot
    // steers fully one way or the other, and 0 counts as right and as below.
    TestBox* ahead = t->Add(new TestBox(nullptr, {0.0f, 1000.0f, -3000.0f}));
    Target(*plane, ahead->id);
    Update(*plane);
    EXPECT_EQ(plane->controls.autopilot, 1u);
    EXPECT_EQ(plane->controls.roll, -1.0f) << "local x is not below 0";
    EXPECT_EQ(plane->controls.pitch, -1.0f) << "local y is not above 0";
    EXPECT_EQ(plane->controls.throttle, 1.0f);

    // The shifts of 500 and 400 are far larger than what one update moves or turns the airplane,
    // so the signs of the local offsets are certain.
    ahead->MoveTo({-500.0f, 1400.0f, -3000.0f});
    Update(*plane);
    EXPECT_EQ(plane->controls.roll, 1.0f) << "to the left";
    EXPECT_EQ(plane->controls.pitch, 1.0f) << "above";

    // A target that is gone: the aim is the origin, below.
    Target(*plane, 12345);
    Update(*plane);
    EXPECT_EQ(plane->controls.pitch, -1.0f);
}

TEST_F(AirplaneTest, AnObstacleAheadClimbs) {
    kxAirplane* plane = Spawn({0.0f, 1000.0f, 0.0f});
    // The target gets no space, which leaves the wall as the box for the look-ahead ray to find.
    TestBox* below = t->Add(new TestBox(nullptr, {0.0f, 0.0f, -3000.0f}));
    TestBox* wall = t->Add(new TestBox(t->space, {0.0f, 1000.0f, -300.0f}, {500.0f, 500.0f, 10.0f}));
    // Set by hand, because updates with a step of 0 never build up speed.
    plane->velocity = {0.0f, 0.0f, -1000.0f};
    Target(*plane, below->id);
    // The first update finds the wall and starts the timer, and the second steers by it. With a
    // step of 0 the timer still reads exactly 0.5 and the airplane has not moved.
    Update(*plane, 0.0f);
    EXPECT_EQ(plane->obstacleTimer, 0.5f);
    Update(*plane, 0.0f);
    EXPECT_EQ(plane->controls.pitch, 1.0f) << "climbs although the target is below";
    (void)wall;
}

TEST_F(AirplaneTest, WanderAfterFiveSecondsPastTheTarget) {
    // The wander point is random, so the seed is fixed here and set again before the twin flies.
    win32::srand(7);
    kxAirplane* plane = Spawn({0.0f, 1000.0f, 0.0f});
    TestBox* behind = t->Add(new TestBox(nullptr, {0.0f, 1000.0f, 5000.0f}));
    Target(*plane, behind->id, 1);
    // 299 updates are 4.98 s, so the timer is still just above -5.
    for (int i = 0; i < 299; ++i) {
        Update(*plane);
    }
    EXPECT_LT(plane->wanderTimer, 0.0f);
    EXPECT_GT(plane->wanderTimer, -5.0f);
    // Two more updates bring the total to 301 / 60 = 5.02 s. The second one leaves room for
    // rounding in the summed steps.
    Update(*plane);
    Update(*plane);
    EXPECT_GT(plane->wanderTimer, 4.9f) << "a wander point is picked";
    // The point is chosen around the target and not around the airplane: roughly 50000 away from
    // it and never lower than it.
    const Vec3 offset = Vec3Sub(plane->wanderPoint, {0.0f, 1000.0f, 5000.0f});
    EXPECT_NEAR(Vec3::Length(offset), 50000.0f, 5000.0f);
    EXPECT_GE(offset.y, 0.0f);
    // The same seed, the same point.
    const Vec3 first = plane->wanderPoint;
    win32::srand(7);
    // The twin starts at the same place, has the same target and flies the same number of updates,
    // so it draws the same random numbers and must pick the same point.
    kxAirplane* twin = Spawn({0.0f, 1000.0f, 0.0f});
    Target(*twin, behind->id, 1);
    for (int i = 0; i < 301; ++i) {
        Update(*twin);
    }
    EXPECT_NEAR(twin->wanderPoint.x, first.x, 1e-2f);
    EXPECT_NEAR(twin->wanderPoint.z, first.z, 1e-2f);
}

TEST_F(AirplaneTest, FireDecisions) {
    kxAirplane* plane = Spawn({0.0f, 1000.0f, 0.0f});
    TestBox* ahead = t->Add(new TestBox(nullptr, {0.0f, 1000.0f, -3000.0f}));
    Target(*plane, ahead->id);
    // Past the first second without an obstacle and with the wander timer at -1.
    bool primary = false;
    int secondaries = 0;
    float firstPrimary = 0.0f;
    float firstSecondary = 0.0f;
    float elapsed = 0.0f;
    for (int i = 0; i < 60 * 5; ++i) {
        Update(*plane);
        elapsed += AIRPLANE_DT;
        // Only the first update with the trigger down is recorded, since primary fire may stay on
        // for many updates.
        if (plane->controls.primaryFire != 0 && !primary) {
            primary = true;
            firstPrimary = elapsed;
        }
        if (plane->controls.secondaryFire != 0) {
            if (++secondaries == 1) {
                firstSecondary = elapsed;
                // The pause is at least 5 s and starts at about 2 s, so a second shot cannot come
                // before 7 s. The loop ends at 5 s, which is why exactly one is expected.
                EXPECT_GE(plane->secondaryCooldown, 5.0f);
                EXPECT_LE(plane->secondaryCooldown, 10.0f);
            }
        }
        // Keep the target straight ahead.
        ahead->MoveTo(Vec3Add(plane->Position(), Vec3Scale(Vec3Negate(Axis(plane->Rotation(), 2)), 3000.0f)));
    }
    ASSERT_TRUE(primary);
    // The wander timer reaches -1 and the obstacle timer -0.5 after 1 s; then 0.5 s and 1 s of clear line.
    EXPECT_NEAR(firstPrimary, 1.5f, 0.05f);
    EXPECT_NEAR(firstSecondary, 2.0f, 0.05f);
    EXPECT_EQ(secondaries, 1) << "then a pause of 5 to 10 s";

    // A wall in the line of fire stops it.
    t->Add(new TestBox(t->space,
                       Vec3Add(plane->Position(), Vec3Scale(Vec3Negate(Axis(plane->Rotation(), 2)), 800.0f)),
                       {400.0f, 400.0f, 10.0f}));
    // The wall stands 800 ahead, between the airplane and its target at 3000. Stopping the
    // airplane keeps that line as it was when the wall was placed.
    plane->velocity = {};
    Update(*plane);
    EXPECT_EQ(plane->controls.primaryFire, 0u);
    EXPECT_EQ(plane->clearTime, 0.0f);
}

TEST_F(AirplaneTest, DamageDeathAndWreck) {
    kxAirplane* plane = Spawn({0.0f, 1000.0f, 0.0f});
    KillNotes* notes = t->Add(new KillNotes());
    // Listeners are registered by object id, so the notes object has to be in the game first.
    kxAddEntityListener add;
    add.listener = notes->id;
    plane->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    kxTargetMessage asked;
    plane->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0);
    EXPECT_EQ(asked.target, plane->id);
    EXPECT_EQ(asked.value.w, 1.0f);
    EXPECT_EQ(asked.position.y, 1000.0f);
    kxGetGeometry geometry;
    plane->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
    EXPECT_EQ(geometry.geometry, &plane->bodyBox);

    Damage(*plane, 60.0f, kxAirplane::EXPLOSIVE_DAMAGE_KIND);
    EXPECT_EQ(plane->hp, 40.0f);
    EXPECT_EQ(Explosions(), 1u) << "a kind-5 hit adds its own";
    // 40 - 60 would be -20, but health stops at 0. This hit is of kind 2, so the one new explosion
    // is the death's.
    Damage(*plane, 60.0f, 2);
    EXPECT_EQ(plane->hp, 0.0f);
    EXPECT_EQ(plane->exploded, 1u);
    EXPECT_EQ(Explosions(), 2u);
    EXPECT_EQ(notes->notices, 1);
    Damage(*plane, 60.0f, kxAirplane::EXPLOSIVE_DAMAGE_KIND);
    EXPECT_EQ(Explosions(), 2u) << "damage at 0 changes nothing";
    EXPECT_EQ(notes->notices, 1);

    // The wreck: no target, no flight, no input.
    plane->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0);
    EXPECT_EQ(asked.value.w, 0.0f);
    // Throttle and speed are forced on, so an airplane that still flew would move about 1000 / 60
    // = 17 units in this update, and the held mouse button would fire its guns.
    plane->controls.throttle = 1.0f;
    plane->velocity = {0.0f, 0.0f, -1000.0f};
    input.held = {kxAirplane::KEY_1 + 2, kxAirplane::KEY_MOUSE0};
    HumanInput(*plane);
    Update(*plane);
    EXPECT_EQ(plane->Position().z, 0.0f);
    EXPECT_EQ(plane->controls.primaryFire, 0u);
}

TEST_F(AirplaneTest, TwoKillingHitsOneDeathExplosion) {
    kxAirplane* plane = Spawn({}, 10.0f);
    Damage(*plane, 50.0f, 2);
    // The second hit finds the health already at 0 and must not set off the death again.
    Damage(*plane, 50.0f, 2);
    EXPECT_EQ(Explosions(), 1u);
    kxAirplane* other = Spawn({}, 10.0f);
    // The total goes from 1 to 3, because this single hit both kills and explodes by its own kind.
    Damage(*other, 50.0f, kxAirplane::EXPLOSIVE_DAMAGE_KIND);
    EXPECT_EQ(Explosions(), 3u) << "the death and the kind-5 hit";
}

TEST_F(AirplaneTest, ACollisionCostsTheDamageTablesShare) {
    // The huge health keeps every contact from killing the airplane, so none is cut off at 0. A
    // float near 1e9 moves in steps of 64, which is why the hit count is compared with a
    // tolerance.
    kxAirplane* plane = Spawn({0.0f, 0.0f, 0.0f}, 1e9f);
    t->Add(new TestBox(t->space, {0.0f, 0.0f, 0.0f}, {50.0f, 50.0f, 50.0f}));
    plane->bodyBox.Collide();
    // Each contact point of the pass is a hit of its own.
    const float share = DamageFactor(1000000.0f, 1, 3);
    ASSERT_GT(share, 0.0f);
    const float hits = (1e9f - plane->hp) / share;
    EXPECT_GE(hits, 1.0f);
    EXPECT_NEAR(hits, std::round(hits), 1e-2f);
}

TEST_F(AirplaneTest, AnotherEntitysQueryIsNoCollision) {
    kxAirplane* plane = Spawn({0.0f, 0.0f, 0.0f}, 100.0f);
    TestBox* searcher = t->Add(new TestBox(nullptr, {0.0f, 0.0f, 0.0f}));
    SphereGeom search{1000.0f};
    search.owner = searcher;
    search.SetCategoryBits(0);
    // This bit is part of the airplane's category 0x10004, so the sphere does find the airplane;
    // the test is that being found costs no health.
    search.SetCollideBits(0x10000);
    search.Disable();
    search.AddToSpace(t->space);
    search.Collide();
    // The sphere is a local while the space lives on in the fixture, so it is taken out before it
    // goes out of scope.
    search.RemoveFromSpace(t->space);
    EXPECT_EQ(plane->hp, 100.0f) << "a chopper's search sphere over the airplane";
}

} // namespace
