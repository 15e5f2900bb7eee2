// The car's effect steps called one by one with a hand-filled frame: speed trails on the null device,
// hinged parts and loose parts, lamp fades, the car lights under "CarLighting", skid smoke into the
// particle ring and scrape sparks into a recording sink.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarSceneFixture.h"
#include "cars/tests/DrivingCarFixture.h"
#include "game/ScriptGame.h"
#include "game/drivers/Player.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/SpeedTrail.h"
#include "lighting/lights/FastLight.h"
#include "lighting/tests/EffectsFixture.h"
#include "platform/win32/Random.h"
#include "render/Model.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"

#include <cmath>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pi over two in single precision. Hinge angles and limits are in radians, so this is a quarter
// turn.
constexpr float HALF_PI = 1.5707964f;
// Quaternions are x, y, z, w with w last, so this is no rotation.
constexpr Quat IDENTITY = {0.0f, 0.0f, 0.0f, 1.0f};

// Keeps a copy of every spark, so a test can look at them after the car's step has returned. The
// lock sizes are listed one per call, which tells one batch of 128 from several smaller ones.
class RecordingSparks : public SparkSink {
public:
    struct Spark {
        Vec3 start;
        float size;
        float alpha;
        Vec3 velocity;
    };
    void LockVertices(std::uint32_t count) override { locks.push_back(count); }
    void Emit(const Vec3& start, float size, float alpha, const Vec3& velocity) override {
        sparks.push_back({start, size, alpha, velocity});
    }
    void UnlockVertices() override { ++unlocks; }

    std::vector<std::uint32_t> locks;
    std::vector<Spark> sparks;
    int unlocks = 0;
};

class CarEffectsTest : public EffectsFixture {
protected:
    // Not zero, because the lighting test writes 0 as the player's current car to mean that he is
    // in some other car or none.
    static constexpr std::uint32_t CAR_ID = 50;

    // The definition must be filled before the car is built from it. Two trail points give two
    // trail slots, and one point in each light list gives one halo per group, which is what the
    // tests index as data[0].
    void SetUp() override {
        context = std::make_unique<kxGameContext>();
        context->scene = new PlainHostSpace();
        context->game = std::make_unique<GameMLP>(*context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context->game.get();
        definition.TrailPoints = {{-6.0f, 3.0f, 20.0f}, {6.0f, 3.0f, 20.0f}};
        definition.BrakeLights = {CarLightPoint{}};
        definition.RearLights = {CarLightPoint{}};
        definition.ThirdBrakeLights = {CarLightPoint{}};
        // Built and spawned before the device exists, as on a server; the effects come with the device.
        car = new kxCar(game, &definition, &block);
        car->SpawnAt({}, IDENTITY, {}, CAR_ID);
        car->hitpoints = car->maxHitpoints = 500.0f;
        car->steerFactor = 1.0f;
        EffectsFixture::SetUp();
        folder.Write("kxSpeedTrail.KXS", EffectKxs(20));
    }
    // The context goes first and takes the game, the scene and the car with it, while the trail
    // pool and the device still stand. The spark sink is a local of its test and is already dead
    // here, so the global pointer to it must be cleared. Console variables are global too and
    // would carry over into the next test.
    void TearDown() override {
        context.reset();
        kxSpeedTrail::DestroyPool();
        PublishedSparks() = nullptr;
        for (const char16_t* name : {u"MinSmoke", u"MaxSmoke", u"CarLighting"}) {
            ConsoleVariables.Set(name, u"");
        }
        EffectsFixture::TearDown();
    }

    // An awake frame with just the given values set; the other fields keep their defaults. The
    // tests write the car's travel along negative z, so a speed of 450 is {0, 0, -450}.
    static CarFrameState Frame(float dt, const Vec3& localVelocity = {}, const Vec3& localAcceleration = {}) {
        CarFrameState frame;
        frame.dt = dt;
        frame.active = true;
        frame.localVelocity = localVelocity;
        frame.localAcceleration = localAcceleration;
        return frame;
    }
    // Expected positions must be computed with the same two flags as the step being checked: the
    // trail and part tests pass true for both, the scooter test false for both.
    Matrix44 RenderMatrix(bool align, bool tilt) {
        Matrix44 m;
        car->GetRenderMatrix(m, align, tilt);
        return m;
    }
    // Doors swing about y and start with 2 hitpoints, other parts swing about x and start with
    // 0.5. The returned reference stays good when more parts are added, because the vector holds
    // pointers and not the parts themselves; clearing the list ends it.
    kxCar::DamageObject& AddPart(std::uint8_t isDoor, float hingeMin, float hingeMax) {
        car->damageObjects.push_back(std::make_unique<kxCar::DamageObject>(car));
        kxCar::DamageObject& part = *car->damageObjects.back();
        part.isDoor = isDoor;
        part.hingeAxis = isDoor != 0 ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
        part.partHitpoints = isDoor != 0 ? 2.0f : 0.5f;
        part.hingeMin = hingeMin;
        part.hingeMax = hingeMax;
        return part;
    }
    // A car skidding on its brakes at speed, drawn this frame.
    void Skid() {
        Body().SetLinearVelocity({0.0f, 0.0f, -150.0f});
        car->controls.brake = 1.0f;
        car->visibleInMainView = 1;
        // Zero air time means that the wheel is on the ground. A wheel with time in the air makes
        // no smoke.
        for (kxCar::Wheel& wheel : car->wheels) {
            wheel.airTime = 0.0f;
        }
    }
    PhysicsBody& Body() { return *car->body; }

    CarHaloGroups halos; // outlives the car
    // Reset by hand in TearDown. The definition and the control block are declared later and so
    // would be destroyed before it, while the car that was given their addresses still lived.
    std::unique_ptr<kxGameContext> context;
    GameMLP* game = nullptr;
    CarDefinition definition = MakeDrivingDefinition();
    ControlBlock block;
    kxCar* car = nullptr; // the scene's
};

// The cases are one story and depend on their order: a trail starts, goes on weaker, ends at 400,
// starts anew, and ends at full speed because the car is no longer drawn. The expected alpha is
// (speed - 400) / 100, so 450 gives 0.5 and 420 gives 0.2.
TEST_F(CarEffectsTest, TrailsShowAboveFourHundredAndEndBelowIt) {
    struct Case {
        float speed;
        bool drawn;
        float alpha; // 0: no trail
    };
    const Case cases[] = {{450.0f, true, 0.5f},
                          {420.0f, true, 0.2f},
                          {400.0f, true, 0.0f},
                          {450.0f, true, 0.5f},
                          {450.0f, false, 0.0f}};
    // The trails seen in the case before. Null means that the next trail may be any object;
    // otherwise it must be the very same one.
    std::vector<kxSpeedTrail*> previous(2, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + (c.drawn ? " drawn" : " not drawn"));
        car->visibleInMainView = c.drawn ? 1 : 0;
        car->UpdateSpeedTrails(Frame(0.02f, {0.0f, 0.0f, -c.speed}));
        ASSERT_EQ(car->trailStates.size(), 2u);
        if (c.alpha == 0.0f) {
            EXPECT_EQ(car->trailStates, (std::vector<kxSpeedTrail*>{nullptr, nullptr}));
            for (kxSpeedTrail* trail : previous) {
                if (trail != nullptr) {
                    // The trail is read after the car has dropped its pointer, so ending a strip
                    // must leave the trail object alive.
                    EXPECT_EQ(trail->continueStrip, 0) << "the strip was ended";
                }
            }
            previous.assign(2, nullptr);
            continue;
        }
        // Taken after the update, which is sound because the car does not move in between.
        const Matrix44 r = RenderMatrix(true, true);
        for (std::size_t i = 0; i < 2; ++i) {
            kxSpeedTrail* trail = car->trailStates[i];
            ASSERT_NE(trail, nullptr);
            EXPECT_EQ(trail->owner, car->owner) << "in the car's scene";
            if (previous[i] != nullptr) {
                EXPECT_EQ(trail, previous[i]) << "the trail goes on";
            }
            previous[i] = trail;
            // The newest ring of vertices starts RING_VERTICES before the next free one. The check
            // keeps that subtraction from going below zero.
            ASSERT_GE(trail->nextVertex, kxSpeedTrail::RING_VERTICES);
            const auto ring = ReadVertices<TrailVertex>(*trail->vertices,
                                                        trail->nextVertex - kxSpeedTrail::RING_VERTICES, 1);
            EXPECT_FLOAT_EQ(ring[0].value1, 2.0f);
            EXPECT_NEAR(ring[0].value2, c.alpha, 1e-5f);
            ExpectVecNear(ring[0].centre, Vec3::TransformCoord(definition.TrailPoints[i], r));
            // Row 2 of the render matrix is the car's own z axis in the world, and the ring is set
            // around it.
            ExpectVecNear(ring[0].axis, {r.At(2, 0), r.At(2, 1), r.At(2, 2)});
        }
    }
}

TEST_F(CarEffectsTest, TrailsWaitOnSleepingFramesAndAreForgottenOnReset) {
    car->visibleInMainView = 1;
    car->UpdateSpeedTrails(Frame(0.02f, {0.0f, 0.0f, -450.0f}));
    kxSpeedTrail* trail = car->trailStates[0];
    ASSERT_NE(trail, nullptr);
    // The speed here is zero, which would end the trail on an awake frame. That the pointer
    // survives shows that a sleeping frame leaves the trails alone.
    CarFrameState asleep = Frame(0.02f);
    asleep.active = false;
    car->UpdateSpeedTrails(asleep);
    EXPECT_EQ(car->trailStates[0], trail);

    car->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    EXPECT_EQ(car->trailStates, (std::vector<kxSpeedTrail*>{nullptr, nullptr}));

    // A car in no scene draws no trail: nothing would free it.
    EngineVideo* device = std::exchange(Engine.video, nullptr); // built as the fixture's car was
    kxCar loner(game, &definition, &block);
    Engine.video = device;
    loner.visibleInMainView = 1;
    loner.UpdateSpeedTrails(Frame(0.02f, {0.0f, 0.0f, -450.0f}));
    EXPECT_EQ(loner.trailStates, (std::vector<kxSpeedTrail*>{nullptr, nullptr}));
}

// Each part moves 10 x 0.01 = 0.1 rad with only 0.01 rad left, so it would overshoot by 0.09 and
// must be put exactly on its stop. A door stops dead and loses 1 of its 2 hitpoints at either end.
// A hood comes back at 0.6 of its speed, 10 to -6, and loses 0.36 at its open stop but nothing at
// the other.
TEST_F(CarEffectsTest, HingedPartsStopBounceAndWearAtTheirLimits) {
    struct Case {
        const char* what;
        std::uint8_t isDoor;
        float hingeMin, hingeMax, angle, speed;
        Vec3 acceleration; // keeps the swing at its speed
        float endAngle, endSpeed, endHitpoints;
    };
    const Case cases[] = {
        {"door at its open stop",
         1,
         0.0f,
         HALF_PI,
         HALF_PI - 0.01f,
         10.0f,
         {-50.0f, 0, 0},
         HALF_PI,
         0.0f,
         1.0f},
        {"door at its closed stop", 1, 0.0f, HALF_PI, 0.01f, -10.0f, {50.0f, 0, 0}, 0.0f, 0.0f, 1.0f},
        {"hood at its open stop",
         0,
         0.0f,
         HALF_PI,
         HALF_PI - 0.01f,
         10.0f,
         {0, 0, 240.0f},
         HALF_PI,
         -6.0f,
         0.14f},
        {"hood at its closed stop",
         0,
         -HALF_PI,
         0.0f,
         -HALF_PI + 0.01f,
         -10.0f,
         {0, 0, -240.0f},
         -HALF_PI,
         6.0f,
         0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a single new part, so wear from the case before does not add up.
        car->damageObjects.clear();
        kxCar::DamageObject& part = AddPart(c.isDoor, c.hingeMin, c.hingeMax);
        part.hingeAngle = c.angle;
        part.hingeSpeed = c.speed;
        car->UpdateDamageHinges(Frame(0.01f, {}, c.acceleration));
        EXPECT_FLOAT_EQ(part.hingeAngle, c.endAngle);
        EXPECT_NEAR(part.hingeSpeed, c.endSpeed, 1e-4f);
        EXPECT_NEAR(part.partHitpoints, c.endHitpoints, 1e-4f);
    }
}

TEST_F(CarEffectsTest, AHoodFallsBackToRestAndABrokenPartFallsOnItsOwn) {
    kxCar::DamageObject& hood = AddPart(0, 0.0f, HALF_PI);
    hood.hingeAngle = 0.5f;
    car->UpdateDamageHinges(Frame(0.1f));
    EXPECT_NEAR(hood.hingeSpeed, -0.1f, 1e-6f) << "pulled toward rest at 2 rad/s, at a rate of dt / 2";
    EXPECT_NEAR(hood.hingeAngle, 0.49f, 1e-6f);

    kxCar::DamageObject& loose = AddPart(1, 0.0f, HALF_PI);
    // No hitpoints left is what makes a part loose; there is no separate flag to set.
    loose.partHitpoints = 0.0f;
    loose.velocity = {5.0f, 0.0f, 0.0f};
    loose.worldPosition = {0.0f, 100.0f, 0.0f};
    loose.hingeAngle = 0.3f;
    for (int i = 0; i < 10; ++i) {
        // The car's acceleration is strong on purpose of the check: a loose part must ignore it,
        // so x velocity stays 5 and the angle stays 0.3. Gravity alone acts, 98.1 per second
        // squared. Velocity is stepped before position, which makes the steps sum to 55; the other
        // order would give 45 and a fall of 44.145.
        car->UpdateDamageHinges(Frame(0.1f, {}, {-500.0f, 0.0f, 0.0f}));
    }
    ExpectVecNear(loose.velocity, {5.0f, -98.1f, 0.0f}, 1e-3f);
    // Sum over ten steps of the velocity after each step: 5 m along x, 0.1 x 9.81 x 55 down.
    ExpectVecNear(loose.worldPosition, {5.0f, 100.0f - 53.955f, 0.0f}, 1e-3f);
    EXPECT_EQ(loose.hingeAngle, 0.3f) << "a loose part no longer swings";

    CarFrameState asleep = Frame(0.1f);
    asleep.active = false;
    car->UpdateDamageHinges(asleep);
    ExpectVecNear(loose.worldPosition, {5.0f, 46.045f, 0.0f}, 1e-3f);
}

// While a part is attached, its pose comes from the model node and the car, and its geom and
// velocity are kept up to date from them. Once it is off, the flow turns round and the node is
// written from the part's own pose.
TEST_F(CarEffectsTest, PartsArePlacedWithTheCarUntilTheyComeOff) {
    Model chassis(u"None.KXM");
    chassis.nodes.Resize(2, ModelNode{});
    chassis.nodes.data[1].position = {8.0f, 2.0f, -3.0f};
    car->model = &chassis;
    Body().SetLinearVelocity({1.0f, 2.0f, 3.0f});

    kxCar::DamageObject& door = AddPart(1, 0.0f, HALF_PI);
    door.partIndex = 1;
    door.hingeAngle = 0.5f;
    door.geom = std::make_unique<BoxGeom>(Vec3{1.0f, 1.0f, 1.0f});
    // Starts as false so that the check below proves the step has set it.
    chassis.nodes.data[1].followsModel = false;
    car->PlaceDamagePartsAndLights(Frame(0.02f));

    // Taken after the resize, since growing the array could move the nodes. The reference serves
    // both halves of the test.
    const ModelNode& node = chassis.nodes.data[1];
    EXPECT_TRUE(node.followsModel);
    const Quat swung = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.5f);
    // A quaternion and its negative are the same rotation, so only the sizes are compared. This
    // leaves the direction of the swing unchecked.
    EXPECT_NEAR(std::fabs(node.rotation.y), std::fabs(swung.y), 1e-5f);
    EXPECT_NEAR(std::fabs(node.rotation.w), std::fabs(swung.w), 1e-5f);
    const Matrix44 r = RenderMatrix(true, true);
    ExpectVecNear(door.worldPosition, Vec3::TransformCoord(node.position, r));
    // An attached part takes on the body's velocity each time, so it already has the car's motion
    // when it breaks off.
    ExpectVecNear(door.velocity, {1.0f, 2.0f, 3.0f});
    const float* at = door.geom->GetPosition();
    ExpectVecNear({at[0], at[1], at[2]}, door.worldPosition);

    door.partHitpoints = 0.0f;
    door.worldPosition = {40.0f, 50.0f, 60.0f};
    door.worldRotation = {0.0f, 1.0f, 0.0f, 0.0f};
    car->PlaceDamagePartsAndLights(Frame(0.02f));
    EXPECT_FALSE(node.followsModel) << "drawn from its own pose";
    ExpectVecNear(node.position, {40.0f, 50.0f, 60.0f});
    EXPECT_EQ(node.rotation.y, 1.0f);
    ExpectVecNear(door.velocity, {1.0f, 2.0f, 3.0f}, 1e-6f);
    // The model is a local and dies at the end of this test, before TearDown destroys the car.
    car->model = nullptr;
}

TEST_F(CarEffectsTest, LampsAndHalosFadeWithLightsBrakeAndReverse) {
    struct Case {
        std::uint8_t lightsOn;
        float brake;
        std::int32_t gear;
        float lamp, brakeHalo, rearHalo, thirdHalo, brakeLamp;
    };
    // From lamp 0.5, halos at 1 and the brake lamp at 0.8, over 0.05 s.
    const Case cases[] = {
        {1, 0.0f, 1, 1.0f, 1.5f, 0.75f, 0.75f, 0.795f},
        {0, 1.0f, -1, 0.25f, 1.5f, 1.5f, 1.5f, 0.82f},
        {0, 0.05f, 0, 0.25f, 0.75f, 0.75f, 0.75f, 0.795f},
    };
    ASSERT_EQ(car->brakeLightHalos.count, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lightsOn) + " " + std::to_string(c.brake) + " " +
                     std::to_string(c.gear));
        car->lightsOn = c.lightsOn;
        car->controls.brake = c.brake;
        car->controls.gear = c.gear;
        // All levels are put back for each case, so every result is one step from the same start
        // and the order of cases does not matter.
        car->lampLevel = 0.5f;
        car->brakeLampLevel = 0.8f;
        for (auto* halos : {&car->brakeLightHalos, &car->rearLightHalos, &car->thirdBrakeLightHalos}) {
            ASSERT_NE(halos->data[0].set, nullptr);
            halos->data[0].set->colour[3] = 1.0f;
        }
        CarFrameState frame = Frame(0.05f);
        frame.active = false; // every frame, asleep or not
        car->UpdateLightFades(frame);
        EXPECT_NEAR(car->lampLevel, c.lamp, 1e-5f);
        EXPECT_NEAR(car->brakeLightHalos.data[0].set->colour[3], c.brakeHalo, 1e-5f);
        EXPECT_NEAR(car->rearLightHalos.data[0].set->colour[3], c.rearHalo, 1e-5f);
        EXPECT_NEAR(car->thirdBrakeLightHalos.data[0].set->colour[3], c.thirdHalo, 1e-5f);
        EXPECT_NEAR(car->brakeLampLevel, c.brakeLamp, 1e-5f);
    }
}

// Empty or 0 lights even a traffic car, 1 leaves traffic dark even when the player is in it, and 2
// lights just the player's car, traffic or not. Values outside that range, such as 3 and -1, turn
// off even the player's car.
TEST_F(CarEffectsTest, CarLightingChoosesWhichCarsShine) {
    auto* lamp = new kxFastLight(); // the car releases it
    // Off at the start, so the first case passes only if the step turns it on.
    lamp->TurnOff();
    const Quat turn = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.0f);
    car->lights.push_back({u"HeadLight0", lamp, {2.0f, 3.0f, -10.0f}, turn});
    // Away from the origin, so a lamp left at its local offset would fail the position check.
    car->SetTransform({100.0f, 0.0f, 50.0f}, Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.0f));
    struct Case {
        const char16_t* mode;
        std::uint8_t traffic;
        bool player;
        bool on;
    };
    const Case cases[] = {
        {u"", 1, false, true},  {u"0", 1, false, true},  {u"1", 1, true, false},
        {u"1", 0, false, true}, {u"2", 0, false, false}, {u"2", 0, true, true},
        {u"2", 1, true, true},  {u"3", 0, true, false},  {u"-1", 0, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        ConsoleVariables.Set(u"CarLighting", c.mode);
        car->traffic = c.traffic;
        game->scriptGame->currentPlayer->current = c.player ? car->id : 0;
        car->PlaceDamagePartsAndLights(Frame(0.02f));
        EXPECT_EQ(lamp->on != 0, c.on);
    }
    ExpectVecNear(lamp->position, Vec3::TransformCoord({2.0f, 3.0f, -10.0f}, car->GetBodyTransform()));

    // Without a video device the lights are left as they are.
    ConsoleVariables.Set(u"CarLighting", u"3");
    EngineVideo* device = Engine.video;
    Engine.video = nullptr;
    lamp->TurnOn();
    car->PlaceDamagePartsAndLights(Frame(0.02f));
    Engine.video = device;
    EXPECT_NE(lamp->on, 0);
}

// Gives the car a particle ring to smoke into. The wheel spheres are put at the definition's
// positions, so the tests can compare puffs with those positions directly.
class CarSmokeTest : public CarEffectsTest {
protected:
    void SetUp() override {
        CarEffectsTest::SetUp();
        renderer = std::make_unique<kxFastParticleRenderer>(256);
        CurrentFastParticleRenderer = renderer.get();
        ConsoleVariables.Set(u"SpecialFX", u"1");
        for (int i = 0; i < kxCar::WHEELS; ++i) {
            car->wheels[i].sphere->SetPosition(definition.WheelPositions[i]);
        }
    }
    void TearDown() override {
        renderer.reset();
        CarEffectsTest::TearDown();
    }
    std::uint32_t Particles() const { return renderer->slots.LiveCount(); }
    // Counts from the oldest live particle and wraps at the end of the ring. The index must be
    // below Particles(), or a stale slot is read.
    const FastParticle& Particle(std::uint32_t i) const {
        return renderer->ring[(renderer->slots.readIndex + i) % renderer->slots.capacity];
    }

    std::unique_ptr<kxFastParticleRenderer> renderer;
};

// A batch is made while the saved time is above zero and each costs 0.025 s, so the time may end
// below zero: 0.06, 0.035, 0.01, then -0.015 after three batches. Equal limits fix the batch at
// two wheels, without chance.
TEST_F(CarSmokeTest, ASkiddingCarSmokesInBatchesOfItsWheels) {
    Skid();
    ConsoleVariables.Set(u"MinSmoke", u"2");
    ConsoleVariables.Set(u"MaxSmoke", u"2");
    car->UpdateSkidSmoke(Frame(0.06f));
    EXPECT_EQ(Particles(), 6u) << "three batches in 0.06 s, each from the first two wheels";
    EXPECT_NEAR(car->smokeTime, 0.06f - 3 * 0.025f, 1e-5f);
    for (std::uint32_t i = 0; i < Particles(); ++i) {
        const FastParticle& puff = Particle(i);
        const Vec3 wheel = definition.WheelPositions[i % 2];
        EXPECT_NEAR(puff.position.x, wheel.x, 0.5f);
        EXPECT_GE(puff.position.y, wheel.y);
        EXPECT_LE(puff.position.y, wheel.y + 1.0f);
        EXPECT_LE(std::fabs(puff.velocity.x), 12.5f);
        EXPECT_GE(puff.velocity.y, 0.0f);
        EXPECT_EQ(puff.colour1[3], 0.0f);
        EXPECT_EQ(puff.halfSize[0], 7.0f);
        EXPECT_EQ(puff.halfSize[1], 7.0f);
        EXPECT_EQ(puff.value28, 1.0f);
    }

    // A wheel in the air makes none.
    car->wheels[1].airTime = 0.5f;
    // -0.015 + 0.02 leaves 0.005, enough for one batch. Wheel 0 alone adds to it, so 6 becomes 7.
    car->UpdateSkidSmoke(Frame(0.02f));
    EXPECT_EQ(Particles(), 7u);
}

// The upper limit is not reached: 3 and 4 always give 3. An upper limit below the lower one gives
// the lower one, and the result is held between 0 and the four wheels, so 6 to 9 gives 4 and -1
// gives none.
TEST_F(CarSmokeTest, BatchSizesStayWithinTheFourWheels) {
    struct Case {
        const char16_t* minSmoke;
        const char16_t* maxSmoke;
        std::uint32_t least, most;
    };
    const Case cases[] = {
        {u"", u"", 2, 3},   {u"3", u"4", 3, 3},  {u"6", u"9", 4, 4},
        {u"3", u"1", 3, 3}, {u"-2", u"5", 0, 4}, {u"-1", u"-1", 0, 0},
    };
    Skid();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        ConsoleVariables.Set(u"MinSmoke", c.minSmoke);
        ConsoleVariables.Set(u"MaxSmoke", c.maxSmoke);
        // The count is random, so each pair of limits is tried many times.
        for (int batch = 0; batch < 20; ++batch) {
            const std::uint32_t before = Particles();
            // From zero, 0.01 s pays for exactly one batch, so the particles made are the size of
            // that batch.
            car->smokeTime = 0.0f;
            car->UpdateSkidSmoke(Frame(0.01f));
            const std::uint32_t made = Particles() - before;
            EXPECT_GE(made, c.least);
            EXPECT_LE(made, c.most);
            // Empties the ring. All cases together may make up to 340 puffs, more than its 256
            // slots.
            renderer->slots.readIndex = renderer->slots.writeIndex;
        }
    }
}

// Four wheels are asked for but two puffs come, one for each pair, set on the middle line. In a
// wheelie wheel 0 drops out and only wheel 2 smokes.
TEST_F(CarSmokeTest, AScooterSmokesFromItsCentreLine) {
    car->isScooter = 1;
    Skid();
    ConsoleVariables.Set(u"MinSmoke", u"4");
    ConsoleVariables.Set(u"MaxSmoke", u"4");
    const Matrix44 r = RenderMatrix(false, false);
    const Matrix44 inverse = InvertRigidTransform(r);
    // Goes into car space, clears the sideways offset and comes back, so the middle line is the
    // car's own and not the world's x = 0.
    auto centred = [&](int wheel) {
        Vec3 local = Vec3::TransformCoord(definition.WheelPositions[wheel], inverse);
        local.x = 0.0f;
        return Vec3::TransformCoord(local, r);
    };
    struct Case {
        float wheelie;
        std::vector<int> wheels;
    };
    const Case cases[] = {{0.0f, {0, 2}}, {0.5f, {2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wheelie));
        renderer->slots.readIndex = renderer->slots.writeIndex;
        car->scooterWheelie = c.wheelie;
        car->smokeTime = 0.0f;
        car->UpdateSkidSmoke(Frame(0.01f));
        ASSERT_EQ(Particles(), c.wheels.size());
        for (std::size_t i = 0; i < c.wheels.size(); ++i) {
            const Vec3 expected = centred(c.wheels[i]);
            EXPECT_NEAR(Particle(i).position.x, expected.x, 0.5f);
            EXPECT_NEAR(Particle(i).position.z, expected.z, 0.5f);
        }
    }
}

// Turning the effects off keeps the saved time, while a car that is not drawn, is traffic or does
// not skid loses it, so no burst is waiting when it next smokes. The kept 0.02 plus 0.01 makes two
// batches: 0.03, 0.005, then -0.02.
TEST_F(CarSmokeTest, SmokeNeedsASkidADrawnCarAndSpecialFx) {
    Skid();
    car->smokeTime = 0.02f;
    ConsoleVariables.Set(u"SpecialFX", u"0");
    car->UpdateSkidSmoke(Frame(0.01f));
    EXPECT_EQ(Particles(), 0u);
    EXPECT_EQ(car->smokeTime, 0.02f) << "the time is kept while the effects are off";
    ConsoleVariables.Set(u"SpecialFX", u"1");
    ConsoleVariables.Set(u"MinSmoke", u"1");
    ConsoleVariables.Set(u"MaxSmoke", u"1");
    car->UpdateSkidSmoke(Frame(0.01f));
    EXPECT_EQ(Particles(), 2u) << "the saved time comes out in one frame";

    struct Case {
        const char* what;
        std::uint8_t drawn;
        std::uint8_t traffic;
        float brake;
    };
    const Case quiet[] = {{"not drawn", 0, 0, 1.0f}, {"traffic", 1, 1, 1.0f}, {"no skid", 1, 0, 0.0f}};
    for (const Case& c : quiet) {
        SCOPED_TRACE(c.what);
        const std::uint32_t before = Particles();
        car->smokeTime = 0.02f;
        // All three conditions are written each time, so just one of them is wrong in each case.
        car->visibleInMainView = c.drawn;
        car->traffic = c.traffic;
        car->controls.brake = c.brake;
        car->UpdateSkidSmoke(Frame(0.01f));
        EXPECT_EQ(Particles(), before);
        EXPECT_EQ(car->smokeTime, 0.0f);
    }
}

// Scrapes gather as a box in car space, a sum of normals and a count. The sum {0, 3, 0} over three
// scrapes has a mean of straight up. The gathered data waits for a drawn frame, is spent in one
// batch of 128 and is then cleared.
TEST_F(CarEffectsTest, ScrapesThrowSparksOnceTheCarIsDrawn) {
    RecordingSparks sink;
    PublishedSparks() = &sink;
    car->boundsMin = {-2.0f, 0.0f, 5.0f};
    car->boundsMax = {2.0f, 1.0f, 6.0f};
    car->scrapeNormalSum = {0.0f, 3.0f, 0.0f};
    car->scrapeCount = 3;

    car->visibleInMainView = 0;
    car->UpdateScrapeSparks(Frame(0.02f));
    EXPECT_TRUE(sink.sparks.empty());
    EXPECT_EQ(car->scrapeCount, 3) << "kept until the car is drawn";

    car->visibleInMainView = 1;
    car->UpdateScrapeSparks(Frame(0.02f));
    EXPECT_EQ(sink.locks, (std::vector<std::uint32_t>{128}));
    EXPECT_EQ(sink.unlocks, 1);
    ASSERT_EQ(sink.sparks.size(), 128u);
    const Matrix44 m = car->GetBodyTransform();
    for (const RecordingSparks::Spark& spark : sink.sparks) {
        // Along the mean normal (up) and up: 4 x (10 d + 10 + 10) on y, d a unit vector.
        EXPECT_GE(spark.velocity.y, 40.0f - 1e-3f);
        EXPECT_LE(spark.velocity.y, 120.0f + 1e-3f);
        EXPECT_GE(spark.size, 0.0025f - 1e-6f);
        EXPECT_LE(spark.size, 0.0625f + 1e-6f);
        EXPECT_EQ(spark.alpha, 1.0f);
        const Vec3 low = Vec3::TransformCoord({-2.0f, 0.0f, 5.0f}, m);
        // The start lies in the box, moved on along the velocity for up to 0.1 s.
        EXPECT_GE(spark.start.y, low.y - 1e-3f);
        EXPECT_LE(spark.start.y, low.y + 1.0f + 0.1f * spark.velocity.y + 1e-3f);
    }
    EXPECT_EQ(car->scrapeCount, 0);
    ExpectVecNear(car->scrapeNormalSum, {});
    // An inside-out box is the empty state: the first point gathered is below the minimum and
    // above the maximum, so it sets both.
    ExpectVecNear(car->boundsMin, {1e7f, 1e7f, 1e7f});
    ExpectVecNear(car->boundsMax, {-1e7f, -1e7f, -1e7f});

    car->UpdateScrapeSparks(Frame(0.02f));
    EXPECT_EQ(sink.sparks.size(), 128u) << "nothing gathered, nothing thrown";
}

} // namespace
