// The car's per-frame update and handling model on the flat fixture world, at fixed steps of 1/75 s,
// with the controls set directly as the traffic driver sets them.

#include "cars/commands/BoostEffect.h"
#include "cars/tests/CarWorldFixture.h"
#include "game/drivers/Driver.h"
#include "game/drivers/Player.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// The heading of the nose (local -z) in the ground plane, in radians from -z toward -x.
float Heading(const Quat& q) {
    // Row 2 is the body's local +z, which points out of the tail. A nose along -z puts the tail at
    // +z, so atan2(0, 1) gives 0; a nose along -x puts it at +x, so atan2(1, 0) gives +pi/2.
    const Vec3 back = RowOf(q, 2);
    return std::atan2(back.x, back.z);
}

// The cases set the car's state by hand, then call Update for one car or Frame, Frames and RunFor
// for the whole world. Update leaves out the physics step, so velocities that the car writes
// itself show at once, while forces show only after whole frames.
class CarDrivingTest : public CarWorldFixture {};

TEST_F(CarDrivingTest, AFrameWithoutAPositiveFiniteTimeChangesNothing) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    SetControls(*car, 1.0f, 0.0f, 0.5f, 0.0f, 1);
    SetLocalVelocity(*car, {5.0f, 0.0f, -80.0f});
    // Ten real frames give the engine, wheels and lagged velocity values of their own, so that a
    // wrong reset to zero would show. They also change the speed, which is why it is set again
    // before the snapshot.
    Frames(10);
    SetLocalVelocity(*car, {5.0f, 0.0f, -80.0f});
    const Vec3 position = Position(*car);
    const Vec3 velocity = Velocity(*car);
    const float rpm = car->engineRpm;
    const float steer = car->steerAngle;
    const float air = car->wheels[2].airTime;
    const float spin = car->wheels[2].spinAngle;
    const float lagged = car->laggedVelocity.z;
    const float age = car->netStateAge;

    // NaN fails every comparison, so a plain test for dt <= 0 would let it through, and infinity
    // is positive. A single update with either would spoil the state for good, hence the
    // comparison with a tolerance of 0.
    for (float dt :
         {0.0f, -STEP, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        kxUpdatePayload update{dt};
        car->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        car->HandleMessage(kxUpdateName.id, &update, 2, 0); // too short to carry a time
        ExpectVecNear(Position(*car), position, 0.0f);
        ExpectVecNear(Velocity(*car), velocity, 0.0f);
        EXPECT_EQ(car->engineRpm, rpm);
        EXPECT_EQ(car->steerAngle, steer);
        EXPECT_EQ(car->wheels[2].airTime, air);
        EXPECT_EQ(car->wheels[2].spinAngle, spin);
        EXPECT_EQ(car->laggedVelocity.z, lagged);
        EXPECT_EQ(car->netStateAge, age);
    }
}

TEST_F(CarDrivingTest, EngineSpeedFreeRevsInNeutralAndInTheAir) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    constexpr int FRAMES = 30;
    // 30 frames at 1/75 s are 0.4 s, so the first case ends at 5000 - 1600 = 3400. The third would
    // reach -100 and stops at 1000; the fourth would reach 9400 and stops at 8000, which at 500 a
    // value means sixteen torque values.
    const float seconds = FRAMES * STEP;
    const struct {
        Hold hold;
        std::int32_t gear;
        float throttle;
        float start;
        float expected;
    } cases[] = {
        {Hold::GROUND, 0, 0.0f, 5000.0f, 5000.0f - 4000.0f * seconds}, // neutral falls at 4000 per second
        {Hold::GROUND, 0, 1.0f, 2000.0f, 2000.0f + 6000.0f * seconds}, // and climbs at 6000
        {Hold::GROUND, 0, 0.0f, 1500.0f, 1000.0f},                     // down to 1000
        {Hold::GROUND, 0, 1.0f, 7000.0f, 8000.0f},                     // up to 500 per torque value
        {Hold::AIR, 2, 0.0f, 5000.0f, 5000.0f - 2000.0f * seconds},    // in gear off the ground: 2000
        {Hold::AIR, 2, 1.0f, 3000.0f, 3000.0f + 2000.0f * seconds},
    };
    // One car serves all the cases, so each sets the wheel hold, the controls and the starting rpm
    // again; nothing may carry over from the case before.
    for (const auto& c : cases) {
        HoldWheels(*car, c.hold);
        SetControls(*car, c.throttle, 0.0f, 0.0f, 0.0f, c.gear);
        car->engineRpm = c.start;
        Frames(FRAMES);
        EXPECT_NEAR(car->engineRpm, c.expected, 1.0f) << "gear " << c.gear << " throttle " << c.throttle;
        EXPECT_EQ(car->wheelRpm, car->engineRpm);
    }
}

TEST_F(CarDrivingTest, FirstGearPast8000RpmSpinsOut) {
    // 350 forward gives about 9600 rpm in first gear and 6200 in second.
    for (std::int32_t gear : {1, 2}) {
        // Puts the cars at x = -1000 and x = 1000. The first is still in the world while the
        // second drives, and the distance keeps them apart.
        kxCar* car = SpawnCar({gear * 2000.0f - 3000.0f, 20.0f, 0.0f});
        HoldWheels(*car, Hold::GROUND);
        // Steer and handbrake are both 0 here, so any handbrake level or steer angle found later
        // was set by the car itself.
        SetControls(*car, 1.0f, 0.0f, 0.0f, 0.0f, gear);
        SetLocalVelocity(*car, {0.0f, 0.0f, -350.0f});
        // One update works out the wheel rpm from the speed, so the 8000 limit is compared before
        // the spin-out has slowed or turned the car.
        Update(*car);
        if (gear == 1) {
            EXPECT_GT(car->wheelRpm, 8000.0f);
        } else {
            EXPECT_LT(car->wheelRpm, 8000.0f);
        }
        RunFor(1.0f);
        const float turned = std::fabs(Heading(Rotation(*car)));
        if (gear == 1) {
            // A full handbrake and a half steer to the positive side.
            EXPECT_GT(car->handbrakeLevel, 0.9f);
            EXPECT_GT(car->driftAmount, 0.9f);
            EXPECT_GT(car->steerAngle, 0.0f);
            EXPECT_GT(turned, 0.5f);
        } else {
            EXPECT_EQ(car->handbrakeLevel, 0.0f);
            EXPECT_EQ(car->driftAmount, 0.0f);
            EXPECT_LT(turned, 1e-3f);
        }
    }
}

// At 8, below the limit of 10, one update takes the brake's share of the speed directly. A brake
// of 0.5 with no throttle takes 0.5 + 0.125 and leaves 8 * 0.375 = 3; a brake of 0.25 under full
// throttle leaves 6. The full brake with the released throttle adds up to 1.125, yet the speed
// ends at 0 and does not turn backward.
TEST_F(CarDrivingTest, BrakeAtAStandstillTakesTheSpeedAwayAtOnce) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    const struct {
        float brake;
        float throttle;
        float kept; // the share of the forward speed left after one update
    } cases[] = {
        {1.0f, 0.0f, 0.0f},
        {0.5f, 0.0f, 1.0f - (0.5f + 0.125f)}, // the released throttle brakes an eighth
        {0.25f, 1.0f, 1.0f - 0.25f},
    };
    for (const auto& c : cases) {
        SetControls(*car, c.throttle, c.brake, 0.0f, 0.0f, 0);
        SetLocalVelocity(*car, {0.0f, 0.0f, -8.0f});
        Update(*car);
        EXPECT_NEAR(ForwardSpeed(*car), 8.0f * c.kept, 1e-4f) << "brake " << c.brake;
    }
    // Above 10 the brake is a force for the physics step: the update leaves the speed.
    SetControls(*car, 0.0f, 1.0f, 0.0f, 0.0f, 0);
    SetLocalVelocity(*car, {0.0f, 0.0f, -200.0f});
    Update(*car);
    EXPECT_NEAR(ForwardSpeed(*car), 200.0f, 1e-3f);
    // 30 frames are 0.4 s, in which the brake force has to take more than 50 off the speed.
    Frames(30);
    EXPECT_LT(ForwardSpeed(*car), 150.0f);
}

TEST_F(CarDrivingTest, SpinAndSpeedAreCapped) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::AIR);
    // Any control wakes a sleeping car, so this slight steer makes sure that the update runs its
    // driving steps. Other cases with a steer of 0.1 use it the same way.
    SetControls(*car, 0.0f, 0.0f, 0.1f, 0.0f, 0);
    // Both signs are run so that the lower and the upper limits are met: 8 for the spin on an
    // axis, 500 for the sideways and vertical speed, 1500 along the car. The spin of 5 about z
    // lies under its limit, so only the damping can lower it.
    for (float sign : {1.0f, -1.0f}) {
        car->body->SetAngularVelocity({20.0f * sign, -30.0f * sign, 5.0f});
        SetLocalVelocity(*car, {900.0f * sign, 700.0f * sign, -2000.0f * sign});
        Update(*car);
        const float* w = car->body->GetAngularVelocity();
        EXPECT_FLOAT_EQ(w[0], 8.0f * sign);
        EXPECT_FLOAT_EQ(w[1], -8.0f * sign);
        EXPECT_LT(w[2], 5.0f); // damped, not capped
        ExpectVecNear(LocalVelocity(*car), {500.0f * sign, 500.0f * sign, -1500.0f * sign}, 0.05f);
    }
}

TEST_F(CarDrivingTest, AnalogWheelsJumpAndDigitalWheelsTurnAtTheirRates) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    const float lock = definition.SteeringAngle;

    // With analog input the angle follows the control within one update: 0.5 gives half the lock,
    // and 3.0 is held at the full lock.
    car->analogInput = 1;
    SetControls(*car, 0.0f, 0.0f, 0.5f, 0.0f, 0);
    Update(*car);
    EXPECT_FLOAT_EQ(car->steerAngle, 0.5f * lock);
    EXPECT_FLOAT_EQ(car->visualSteerAngle, 0.5f * lock);
    SetControls(*car, 0.0f, 0.0f, 3.0f, 0.0f, 0);
    Update(*car);
    EXPECT_FLOAT_EQ(car->steerAngle, lock); // clamped to the lock

    car->analogInput = 0;
    car->steerAngle = car->visualSteerAngle = 0.0f;
    SetControls(*car, 0.0f, 0.0f, 1.0f, 0.0f, 0);
    Update(*car);
    // A digital control turns the wheels by 5 locks per second, so one update gives 5/75, a
    // fifteenth of the lock, and the full lock takes about 0.2 s.
    EXPECT_NEAR(car->steerAngle, lock * 5.0f * STEP, 1e-5f);
    EXPECT_NEAR(car->visualSteerAngle, lock * 5.0f * STEP, 1e-5f);
    car->steerAngle = car->visualSteerAngle = lock;
    // The steer is 0 here, so the light brake is the control that keeps the car awake.
    SetControls(*car, 0.0f, 0.1f, 0.0f, 0.0f, 0);
    Update(*car);
    // Letting go is three times as fast as turning in: 15/75 takes a fifth of the lock away and
    // leaves 0.8 of it after one update.
    EXPECT_NEAR(car->steerAngle, lock * (1.0f - 15.0f * STEP), 1e-5f);
}

TEST_F(CarDrivingTest, TheBodyYawsAboutItsRearAxleTowardTheSteer) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    // Analog input puts the full steer on the wheels in the first update; a digital control would
    // give only a fifteenth of it.
    car->analogInput = 1;
    // Works from the body's transform at the time of the call, so calls before and after the
    // update can be compared.
    const auto rearAxle = [&] {
        return Matrix44TransformCoord(car->GetBodyTransform(), definition.WheelPairCentre34);
    };
    for (float steer : {1.0f, -1.0f}) {
        SetControls(*car, 0.0f, 0.0f, steer, 0.0f, 1);
        SetLocalVelocity(*car, {0.0f, 0.0f, -20.0f});
        const float heading = Heading(Rotation(*car));
        const Vec3 rear = rearAxle();
        Update(*car);
        // The update turns the body and moves it so that the rear axle stays; the step moves it on.
        ExpectVecNear(rearAxle(), rear, 1e-3f);
        const float turned = Heading(Rotation(*car)) - heading;
        // The heading grows toward -x, as a positive steer does, so the product is positive for
        // both directions.
        EXPECT_GT(turned * steer, 0.001f); // a positive steer turns toward -x (left)
        EXPECT_LT(std::fabs(turned), 0.1f);
    }
}

TEST_F(CarDrivingTest, ThrottleAloneBuildsNoDrift) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    SetControls(*car, 1.0f, 0.0f, 1.0f, 0.0f, 2);
    SetLocalVelocity(*car, {0.0f, 0.0f, -150.0f});
    RunFor(2.0f);
    // Compared with exactly 0: two seconds of full throttle and full steer at speed must not leave
    // even a trace of drift.
    EXPECT_EQ(car->driftAmount, 0.0f);
    EXPECT_EQ(car->driftAngle, 0.0f);

    // A slippery surface under three wheels makes the throttle drift for the frame it is written.
    for (int frame = 0; frame < 30; ++frame) {
        // The surface values last for one frame, since the frame uses them up and clears the
        // flags, as the check on wheelOnSurface[0] after the loop shows. They are therefore
        // written again before each frame.
        car->wheelOnSurface[0] = car->wheelOnSurface[1] = car->wheelOnSurface[2] = 1;
        car->surfaceSticky = 0.0f;
        car->surfaceSlip = 1.0f;
        car->surfaceSlippery = 100000.0f;
        car->surfaceSteerScale = 1.0f;
        Frame();
    }
    EXPECT_GT(car->driftAmount, 0.5f);
    EXPECT_EQ(car->zoneDriftScale, 0.0f);
    EXPECT_EQ(car->wheelOnSurface[0], 0);

    // The handbrake drifts on any surface.
    kxCar* braked = SpawnCar({1000.0f, 20.0f, 0.0f});
    HoldWheels(*braked, Hold::GROUND);
    SetControls(*braked, 0.0f, 0.0f, 1.0f, 1.0f, 2);
    SetLocalVelocity(*braked, {0.0f, 0.0f, -150.0f});
    RunFor(0.5f);
    EXPECT_GT(braked->driftAmount, 0.5f);
    EXPECT_NE(braked->driftAngle, 0.0f);
}

TEST_F(CarDrivingTest, TheWrongWaySignComesAfterOneSecondOnTheWheels) {
    // The nose points along -z; the route point at +z lies behind the car.
    auto net = MakeNet({{0.0f, 0.0f, 500.0f}, {0.0f, 0.0f, -500.0f}});
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    // The route holds pointers into net, so net has to live as long as the car follows it.
    car->routeNodes = {&net->nodes[0]};
    RunFor(0.9f);
    EXPECT_GT(car->wrongWayTime, 0.85f);
    // The time has grown to about 0.9 s, but the sign stays fully off until a whole second has
    // passed; it does not fade in.
    EXPECT_EQ(car->wrongWayLevel, 0.0f);
    RunFor(0.3f);
    EXPECT_EQ(car->wrongWayLevel, 1.0f);

    // Ahead again: the time goes, the sign fades over 0.75 s.
    car->routeNodes = {&net->nodes[1]};
    Frame();
    EXPECT_EQ(car->wrongWayTime, 0.0f);
    // One frame takes STEP / 0.75, about 0.018, off the level and leaves about 0.982. The time, by
    // contrast, drops to 0 at once.
    EXPECT_NEAR(car->wrongWayLevel, 1.0f - STEP / 0.75f, 1e-5f);
    RunFor(0.8f);
    EXPECT_EQ(car->wrongWayLevel, 0.0f);

    // Off the wheels the time does not grow; with no route it keeps its value.
    car->routeNodes = {&net->nodes[0]};
    HoldWheels(*car, Hold::AIR);
    // Longer than the one second that brings up the sign, so time counted in the air would be
    // plain to see.
    RunFor(1.5f);
    EXPECT_EQ(car->wrongWayTime, 0.0f);
    HoldWheels(*car, Hold::GROUND);
    // Builds up a time above 0 first; otherwise a kept value and a cleared one would look the
    // same.
    RunFor(0.5f);
    car->routeNodes.clear();
    const float kept = car->wrongWayTime;
    RunFor(1.0f);
    EXPECT_EQ(car->wrongWayTime, kept);
}

TEST_F(CarDrivingTest, TopSpeedKeepsTheFastestForwardOrBackwardSpeed) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::AIR);
    // Positive is forward. The fall to 100 leaves 300 standing, -400 counts by its size and raises
    // the mark to 400, and 50 changes nothing.
    const float speeds[] = {300.0f, 100.0f, -400.0f, 50.0f};
    const float expected[] = {300.0f, 300.0f, 400.0f, 400.0f};
    for (int i = 0; i < 4; ++i) {
        SetLocalVelocity(*car, {0.0f, 0.0f, -speeds[i]});
        Update(*car);
        EXPECT_NEAR(car->topSpeed, expected[i], 1e-3f);
    }
}

TEST_F(CarDrivingTest, ASleepingCarSkipsTheDrivingSteps) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    // Starts away from 0 so that the reset by the sleeping car can be seen.
    car->netStateAge = 1.0f;
    car->body->Disable();
    const float air = car->wheels[0].airTime;
    Update(*car);
    EXPECT_FALSE(car->body->IsEnabled());
    EXPECT_EQ(car->netStateAge, 0.0f);
    EXPECT_EQ(car->chassisAirTime, 0.0f);
    EXPECT_EQ(car->wheels[0].airTime, air);
    EXPECT_EQ(car->chassisGeom->GetCategoryBits(), kxCar::BODY_CATEGORY);

    // Any control wakes it; a disabled driver holds it asleep.
    SetControls(*car, 0.0f, 0.0f, 0.2f, 0.0f, 0);
    Update(*car);
    EXPECT_TRUE(car->body->IsEnabled());
    EXPECT_GT(car->steerAngle, 0.0f);
    // The age was cleared during sleep, so the first update awake brings it to exactly one step.
    EXPECT_NEAR(car->netStateAge, STEP, 1e-6f);

    auto* driver = new kxDriver();
    context.scene->Add(driver);
    kxPlayer player;
    player.driver = driver->id;
    car->owningPlayer = &player;
    driver->enabled = 0;
    // The steer of 0.2 is still set and would wake the car by itself, so this shows that the
    // disabled driver has the last word.
    Update(*car);
    EXPECT_FALSE(car->body->IsEnabled());
    // The player is a local of this test, while the car lives on until the fixture is torn down,
    // so the pointer must be cleared before the player goes.
    car->owningPlayer = nullptr;
}

TEST_F(CarDrivingTest, DestroyedTimeCountsWhileTheCarIsAWreck) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    car->hitpoints = 0.0f;
    Frames(15);
    EXPECT_NEAR(car->destroyedTime, 15 * STEP, 1e-5f);
    // Any hitpoints above 0 end the wreck, and a single frame then clears the time instead of
    // counting it down.
    car->hitpoints = 0.5f;
    Frame();
    EXPECT_EQ(car->destroyedTime, 0.0f);
}

class ScooterDrivingTest : public CarDrivingTest {
protected:
    // The name makes the car a scooter, so it has to be set before the first SpawnCar; the
    // constructor runs ahead of every test body. Tests of the base fixture are not run again for
    // this class.
    ScooterDrivingTest() { definition.Name = u"ScooterTest"; }
};

TEST_F(ScooterDrivingTest, TheRiderFallsOffAtAJoltOverOneHundredUnlessInWater) {
    const struct {
        float change;
        std::uint8_t inWater;
        bool thrown;
    } cases[] = {{90.0f, 0, false}, {110.0f, 0, true}, {110.0f, 1, false}};
    float x = 0.0f;
    for (const auto& c : cases) {
        kxCar* scooter = SpawnCar({x, 20.0f, 0.0f});
        // The scooters of earlier cases stay in the world, so each new one is placed 500 further
        // along.
        x += 500.0f;
        ASSERT_EQ(scooter->isScooter, 1);
        HoldWheels(*scooter, Hold::AIR);
        scooter->inWater = c.inWater;
        SetControls(*scooter, 0.0f, 0.0f, 0.1f, 0.0f, 0);
        // This first update sees the scooter at rest and gives the next one a velocity to compare
        // with. The jump set afterward is then the whole change: 90 keeps the rider, 110 throws
        // him off, and 110 in water does not.
        Update(*scooter);
        ASSERT_EQ(scooter->riderOnBoard, 1);
        SetLocalVelocity(*scooter, {0.0f, 0.0f, -c.change});
        Update(*scooter);
        EXPECT_EQ(scooter->riderOnBoard, c.thrown ? 0 : 1) << c.change;
        if (c.thrown) {
            // Riderless: no throttle and a light brake.
            scooter->controls.throttle = 1.0f;
            Update(*scooter);
            EXPECT_EQ(scooter->controls.throttle, 0.0f);
            EXPECT_EQ(scooter->controls.brake, 0.25f);
        }
    }
}

TEST_F(ScooterDrivingTest, TheRiderFallsOffPastSixtyDegreesOfTiltUnlessInWater) {
    // Sixty degrees are about 1.047 radians: 0.9 is some 52 degrees and stays under the limit, 1.1
    // is some 63 and passes it. The scooter spawns already tilted, so one update is enough to
    // decide.
    const struct {
        float pitch;
        std::uint8_t inWater;
        bool thrown;
    } cases[] = {{0.9f, 0, false}, {1.1f, 0, true}, {1.1f, 1, false}};
    float x = 0.0f;
    for (const auto& c : cases) {
        kxCar* scooter = SpawnCar({x, 40.0f, 0.0f}, Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, c.pitch));
        x += 500.0f;
        HoldWheels(*scooter, Hold::AIR);
        scooter->inWater = c.inWater;
        SetControls(*scooter, 0.0f, 0.0f, 0.1f, 0.0f, 0);
        Update(*scooter);
        EXPECT_EQ(scooter->riderOnBoard, c.thrown ? 0 : 1) << c.pitch;
    }
}

TEST_F(ScooterDrivingTest, ARiddenScooterStaysUprightWithItsHeadingAndPitch) {
    kxCar* scooter = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*scooter, Hold::AIR);
    SetControls(*scooter, 0.0f, 0.0f, 0.1f, 0.0f, 0);
    // Combines a roll of 0.3 with a heading of 0.5. The expected heading is read from the combined
    // rotation, since the roll may shift it away from 0.5.
    Quat tilted =
        QuatMultiply(Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, 0.3f), Quat::FromAxisAngle(VEC3_UP, 0.5f));
    scooter->body->SetRotation(tilted);
    Update(*scooter);
    const Quat q = Rotation(*scooter);
    // Row 0 is the body's side axis; when it has no height component, the scooter leans to neither
    // side.
    EXPECT_NEAR(RowOf(q, 0).y, 0.0f, 1e-5f); // no roll
    EXPECT_NEAR(Heading(q), Heading(tilted), 1e-4f);
}

} // namespace

namespace {

// Nothing here calls HoldWheels: the wheels touch the ground through the physics itself, so
// suspension, grip and wall contact are exercised together.
class CarOnItsWheelsTest : public CarWorldFixture {};

TEST_F(CarOnItsWheelsTest, ACarOnItsWheelsDrivesBrakesAndSlidesAlongTheWall) {
    // Dropped, it comes to rest on its wheels, its wheel centres at their radius above the ground.
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    RunFor(2.0f);
    ASSERT_TRUE(car->HasGroundContact());
    // Taken after two seconds of settling and used below as the height the car has to keep while
    // it drives.
    const float rideHeight = Position(*car).y;
    EXPECT_NEAR(rideHeight, 0.0f, 1.0f);
    EXPECT_NEAR(Velocity(*car).y, 0.0f, 1.0f);

    SetControls(*car, 1.0f, 0.0f, 0.0f, 0.0f, 1);
    RunFor(2.0f);
    EXPECT_GT(ForwardSpeed(*car), 100.0f);
    EXPECT_TRUE(car->HasGroundContact());
    EXPECT_NEAR(Position(*car).y, rideHeight, 2.0f);
    // An up axis with y above 0.99 allows about 8 degrees of tilt, enough for the car to squat
    // under power but not to tip.
    EXPECT_GT(RowOf(Rotation(*car), 1).y, 0.99f);
    EXPECT_NEAR(Position(*car).x, 0.0f, 1.0f);

    SetControls(*car, 0.0f, 1.0f, 0.0f, 0.0f, 1);
    RunFor(3.0f);
    EXPECT_LT(Speed(*car), 5.0f);

    // Into the wall at 45 degrees: the wall holds the car, which stays on its wheels and slides on.
    kxCar* sliding =
        SpawnCar({WALL_X - 60.0f, 2.0f, 0.0f}, Quat::FromAxisAngle(VEC3_UP, -0.25f * 3.1415927f));
    // A positive turn about the up axis points the nose toward -x, so the -45 degrees heads it
    // toward +x, where the wall is, and toward -z, along it. The half second lets it settle before
    // the throttle opens.
    RunFor(0.5f);
    SetControls(*sliding, 1.0f, 0.0f, 0.0f, 0.0f, 1);
    float furthest = 0.0f;
    for (int i = 0; i < 150; ++i) {
        Frame();
        // Keeps the largest x over all 150 frames, so a car that went through the wall and came
        // back would still be caught.
        furthest = std::max(furthest, Position(*sliding).x);
    }
    EXPECT_LT(furthest, WALL_X);
    // Proves that the car did reach the wall; without this, one that stopped early would pass the
    // limit above.
    EXPECT_GT(furthest, WALL_X - 30.0f);
    EXPECT_LT(Position(*sliding).z, -40.0f);
    EXPECT_GT(Speed(*sliding), 30.0f);
    EXPECT_TRUE(sliding->HasGroundContact());
    EXPECT_GT(RowOf(Rotation(*sliding), 1).y, 0.99f);
}

} // namespace

namespace {

TEST_F(CarDrivingTest, ZeroSteeringFiguresFromACarFileKeepTheStateFinite) {
    CarDefinition flat = MakeWorldCarDefinition();
    // Both figures are natural divisors, and a 0/0 would give NaN, which spreads from the steering
    // into the body's rotation and position.
    flat.SteeringAngle = 0.0f;
    flat.DriftVelocityRange = 0.0f;
    flat.Name = u"ScooterFlat";
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, &flat);
    HoldWheels(*car, Hold::GROUND);
    SetControls(*car, 1.0f, 0.0f, 1.0f, 1.0f, 1);
    // Driving at exactly the drift start velocity makes the speed above it 0 as well as the range,
    // the worst case for a ratio of the two.
    SetLocalVelocity(*car, {0.0f, 0.0f, -flat.DriftStartVelocity});
    RunFor(1.0f);
    for (float value : {car->steerFactor, car->driftAngle, car->yawRate, car->scooterLean, Position(*car).x,
                        Rotation(*car).w}) {
        EXPECT_TRUE(std::isfinite(value));
    }
    // With a lock of 0 even the full steer leaves the wheels straight.
    EXPECT_EQ(car->steerAngle, 0.0f);
}

} // namespace

namespace {

TEST_F(CarDrivingTest, SideGripOnTheGroundOnly) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    SetControls(*car, 0.0f, 0.0f, 0.1f, 0.0f, 0);
    // Grip takes 10 times the side speed per second, counting at most 50 of that speed. From 40 it
    // takes 5.33, and the damper's tenth leaves 31.2; from -200 it takes only 6.67, which leaves
    // -174. In the air the side speed stays untouched.
    const struct {
        Hold hold;
        float side;
        float expected;
    } cases[] = {
        {Hold::GROUND, 40.0f, (40.0f - 40.0f * 10.0f * STEP) * 0.9f}, // then the drift damper's tenth
        {Hold::GROUND, -200.0f, (-200.0f + 50.0f * 10.0f * STEP) * 0.9f},
        {Hold::AIR, 40.0f, 40.0f},
    };
    for (const auto& c : cases) {
        HoldWheels(*car, c.hold);
        SetLocalVelocity(*car, {c.side, 0.0f, 0.0f});
        Update(*car);
        EXPECT_NEAR(LocalVelocity(*car).x, c.expected, 1e-3f) << c.side;
    }
}

TEST_F(CarDrivingTest, WheelsRollWithTheGroundAndSpinFreeInTheAir) {
    kxCar* car = SpawnCar({0.0f, 20.0f, 0.0f});
    HoldWheels(*car, Hold::GROUND);
    SetControls(*car, 0.0f, 0.0f, 0.0f, 0.0f, 1);
    // No control is set that would wake the car, so the body is enabled by hand.
    car->body->Enable();
    SetLocalVelocity(*car, {0.0f, 0.0f, -96.0f});
    Frames(2);
    const float radius = car->wheels[2].sphere->GetRadius();
    // A wheel rolling without slip turns at the ground speed divided by its radius.
    EXPECT_NEAR(car->wheels[2].spinRate, ForwardSpeed(*car) / radius, 0.5f);
    const float angle = car->wheels[2].spinAngle;
    Frame();
    // Rolling forward makes the angle fall, although the rate is positive.
    EXPECT_LT(car->wheels[2].spinAngle, angle);
    ExpectVecNear(Vec3{car->wheels[2].sphere->GetPosition()[0], car->wheels[2].sphere->GetPosition()[1],
                       car->wheels[2].sphere->GetPosition()[2]},
                  car->wheels[2].lastPosition, 0.0f);

    // Off the ground the throttle spins them up over a few seconds.
    HoldWheels(*car, Hold::AIR);
    SetControls(*car, 1.0f, 0.0f, 0.0f, 0.0f, 1);
    Frames(2);
    // The wheels leave the ground still turning from the run before, so the later rate is compared
    // with this reading and not with 0.
    const float early = car->wheels[2].spinRate;
    RunFor(3.0f);
    EXPECT_GT(car->wheels[2].spinRate, early);
}

} // namespace
