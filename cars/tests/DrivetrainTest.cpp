// The drivetrain formulas of car definitions and control blocks, and the car's driving queries: ground
// contact, engine speed and torque from the wheels, the best gear and steering toward a direction.

#include "cars/definitions/CarDefinition.h"
#include "cars/tests/DrivingCarFixture.h"
#include "core/game/PlayerSlot.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Two forward gears; four torque samples (0, 500, 1000, 1500 rpm).
CarDefinition MakeDefinition() {
    CarDefinition def;
    def.GearCount = 2;
    def.GearRatios = {-3.0f, 0.0f, 3.0f, 2.0f};
    def.DifferentialRatio = 4.0f;
    def.TransmissionEfficiency = 0.5f;
    def.TorqueCurve = {100.0f, 200.0f, 300.0f, 400.0f};
    def.TorqueScale = 2.0f;
    def.RollFriction = 0.5f;
    def.AeroFriction = 0.01f;
    return def;
}

TEST(DrivetrainTest, TorqueFollowsTheCurveAndHoldsAtItsEnds) {
    const CarDefinition def = MakeDefinition();
    struct Case {
        float rpm;
        float torque;
    } cases[] = {
        {0.0f, 200.0f},    // first sample
        {750.0f, 500.0f},  // halfway between the second and third samples
        {1500.0f, 800.0f}, // last sample
        {9000.0f, 800.0f}, // held past the end
        {-400.0f, 200.0f}, // below zero: the first sample
        {1250.0f, 700.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(def.TorqueAt(c.rpm), c.torque) << c.rpm;
    }

    CarDefinition empty = MakeDefinition();
    empty.TorqueCurve.clear();
    EXPECT_EQ(empty.TorqueAt(750.0f), 0.0f);
}

TEST(DrivetrainTest, DrivenEngineNeverRunsBelow1000) {
    const CarDefinition def = MakeDefinition();
    EXPECT_EQ(def.WheelSpeedToRpm(0.0f, 1, 1.0f), 1000.0f);
    EXPECT_EQ(def.WheelSpeedToRpm(-200.0f, 1, 1.0f), 1000.0f); // rolling backwards in a forward gear
    // 3 x (439.2 / 4.392) x 4 x 60 / 2pi
    EXPECT_NEAR(def.WheelSpeedToRpm(439.2f, 1, 1.0f), 11459.156f, 0.05f);
    EXPECT_NEAR(def.WheelSpeedToRpm(439.2f, 1, 0.5f), 5729.578f, 0.05f);
    // Gears outside the ratio table have no ratio.
    EXPECT_EQ(def.WheelSpeedToRpm(439.2f, 3, 1.0f), 1000.0f);
    EXPECT_EQ(def.WheelSpeedToRpm(439.2f, -2, 1.0f), 1000.0f);
    EXPECT_EQ(def.WheelDriveForce(100.0f, 7, 1.0f), 0.0f);
}

TEST(DrivetrainTest, DriveForces) {
    const CarDefinition def = MakeDefinition();
    EXPECT_FLOAT_EQ(def.WheelDriveForce(100.0f, 1, 1.0f), 600.0f); // 3 x 100 x 4 x 0.5
    EXPECT_FLOAT_EQ(def.WheelDriveForce(100.0f, 2, 0.5f), 200.0f);
    EXPECT_FLOAT_EQ(def.WheelDriveForce(100.0f, -1, 1.0f), -600.0f);
    EXPECT_NEAR(def.BodyDriveForce(100.0f, 1, 0.5f, 1.0f), 600.0f * 0.5f / 4.392f * 140.0f, 0.01f);
    EXPECT_FLOAT_EQ(def.FollowRpm(1000.0f, 4000.0f, 0.1f), 1900.0f);
    EXPECT_FLOAT_EQ(def.FollowRpm(1000.0f, 4000.0f, 2.0f), 4000.0f);
}

TEST(DrivetrainTest, FreeRevvingRatesAndLimits) {
    CarDefinition def = MakeDefinition();                         // four samples: cap 2000
    def.TorqueCurve = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}; // cap 7000
    struct Case {
        float rpm;
        std::int32_t gear;
        float throttle;
        float dt;
        float result;
    } cases[] = {
        {5000.0f, 1, 0.0f, 0.5f, 4000.0f},  // -2000/s in a gear
        {5000.0f, 0, 0.0f, 0.5f, 3000.0f},  // -4000/s in neutral
        {5000.0f, -1, 1.0f, 0.5f, 6000.0f}, // +2000/s in a gear
        {3000.0f, 0, 1.0f, 0.5f, 6000.0f},  // +6000/s in neutral
        {1500.0f, 0, 0.0f, 1.0f, 1000.0f},  // floor
        {6500.0f, 0, 1.0f, 1.0f, 7000.0f},  // cap: 500 per sample
        {5000.0f, 1, 3.0f, 0.5f, 6000.0f},  // throttle clamped to 1
        {5000.0f, 1, 0.5f, 0.5f, 5000.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(def.FreeRevRpm(c.rpm, c.gear, c.throttle, c.dt), c.result)
            << c.rpm << " gear " << c.gear << " throttle " << c.throttle;
    }

    def.TorqueCurve.clear();
    EXPECT_EQ(def.FreeRevRpm(5000.0f, 0, 1.0f, 1.0f), 1000.0f);
    EXPECT_EQ(def.FreeRevRpm(900.0f, 1, 1.0f, 0.01f), 1000.0f);
}

TEST(DrivetrainTest, DragOpposesTheVelocity) {
    const CarDefinition def = MakeDefinition();
    Vec3 out;
    const Vec3 v{3.0f, 0.0f, -4.0f}; // |v| = 5
    EXPECT_EQ(&def.DragForce(out, v, 0.03f, true), &out);
    EXPECT_FLOAT_EQ(out.x, 3.0f * 5.0f * -0.04f);
    EXPECT_FLOAT_EQ(out.y, 0.0f);
    EXPECT_FLOAT_EQ(out.z, 2.0f + -4.0f * 5.0f * -0.04f);
    def.DragForce(out, v, 0.03f, false);
    EXPECT_FLOAT_EQ(out.z, -4.0f * 5.0f * -0.04f);
}

TEST(DrivetrainTest, ControlBlockTuning) {
    ControlBlock block;
    EXPECT_EQ(block.PowerLevel1(), 0);
    EXPECT_EQ(block.PowerScales2(9), 1.0f);
    EXPECT_FLOAT_EQ(block.GearingFactor(), 1.0f);
    EXPECT_FLOAT_EQ(block.YawFactor(), 1.0f);
    EXPECT_FLOAT_EQ(block.ExtraAero(), 0.04f);

    block.SetGearingTune(1.0f);
    block.SetDragTune(0.5f);
    EXPECT_EQ(block.values101[0], 1.0f);
    EXPECT_FLOAT_EQ(block.GearingFactor(), 0.75f);
    EXPECT_FLOAT_EQ(block.YawFactor(), 0.875f);
    EXPECT_FLOAT_EQ(block.ExtraAero(), 0.03f);

    // The scales sit in the words after each level: word 80 is scale 0 of the first table.
    block.SetPowerScales1(0, 2.0f);
    block.SetPowerScales1(3, 3.0f);
    block.SetPowerScales2(9, 5.0f);
    EXPECT_EQ(block.scale80, 2.0f);
    EXPECT_EQ(block.scales81[2], 3.0f);
    EXPECT_EQ(block.scales92[8], 5.0f);
    EXPECT_EQ(block.PowerScales1(10), 0.0f);
}

TEST(DrivetrainTest, PowerFactorScalesByHealthAndClampsLevels) {
    ControlBlock block;
    block.SetPowerScales1(3, 2.0f);
    block.SetPowerScales2(9, 3.0f);
    block.SetPowerScales1(0, 7.0f);
    block.SetPowerLevel1(3);
    block.SetPowerLevel2(9);
    EXPECT_FLOAT_EQ(block.PowerFactor(0.0f), 3.0f); // a wreck keeps half of 6
    EXPECT_FLOAT_EQ(block.PowerFactor(1.0f), 6.0f);
    EXPECT_FLOAT_EQ(block.PowerFactor(2.5f), 6.0f);
    EXPECT_FLOAT_EQ(block.PowerFactor(0.5f), 4.5f);
    EXPECT_FLOAT_EQ(block.PowerFactor(-1.0f), 3.0f);

    // Levels from a peer outside 0..9 read the nearest table entry.
    block.SetPowerLevel2(40);
    block.SetPowerLevel1(-5);
    EXPECT_FLOAT_EQ(block.PowerFactor(1.0f), 3.0f * 7.0f);
    block.value79 = 0xFFFFFFFFu;
    EXPECT_FLOAT_EQ(block.PowerFactor(1.0f), 3.0f * 7.0f);
}

} // namespace

namespace {

class CarDrivingQueriesTest : public DrivingCarFixture {};

TEST_F(CarDrivingQueriesTest, GroundContactNeedsThreeWheelsAndAnIntactCar) {
    struct Case {
        float airTimes[4];
        float hitpoints;
        float threshold;
        bool contact;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f, 0.0f}, 500.0f, 0.15f, true},
        {{0.0f, 0.0f, 0.0f, 1.0f}, 500.0f, 0.15f, true},
        {{0.0f, 0.0f, 1.0f, 1.0f}, 500.0f, 0.15f, false},
        {{0.15f, 0.15f, 0.15f, 1.0f}, 500.0f, 0.15f, true}, // at the threshold counts
        {{0.3f, 0.3f, 0.3f, 0.3f}, 500.0f, 0.5f, true},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 0.15f, false}, // a wreck touches nothing
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0.01f, 0.15f, true},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) {
            car->wheels[i].airTime = c.airTimes[i];
        }
        car->hitpoints = c.hitpoints;
        car->contactThreshold = c.threshold;
        EXPECT_EQ(CarWheelContact(*car, c.threshold), c.contact);
        EXPECT_EQ(car->HasGroundContact(), c.contact);
    }
}

TEST_F(CarDrivingQueriesTest, EngineSpeedAndTorqueFromTheWheels) {
    SetOnGround(true);
    Body().SetLinearVelocity({0.0f, 0.0f, -439.2f}); // forward along the nose
    const float expected = definition.WheelSpeedToRpm(439.2f, 1, 1.0f);
    EXPECT_NEAR(car->WheelDrivenRpm(1), expected, 0.05f);
    Body().SetLinearVelocity({0.0f, 0.0f, 439.2f}); // backwards: the floor
    EXPECT_FLOAT_EQ(car->WheelDrivenRpm(1), 1000.0f);

    // Turned a quarter about the vertical, the nose points along the world's -x.
    Body().SetRotation(Quat::FromAxisAngle(VEC3_UP, 1.5707964f));
    const Vec3 nose = Vec3Negate(RowOf(BodyRotation(), 2));
    Body().SetLinearVelocity(Vec3Scale(nose, 439.2f));
    EXPECT_NEAR(car->WheelDrivenRpm(1), expected, 0.5f);

    car->control.SetGearingTune(1.0f);
    EXPECT_NEAR(car->WheelDrivenRpm(1), expected * 0.75f, 0.5f);
    car->hitpoints = 0.0f;
    EXPECT_FLOAT_EQ(car->EngineTorque(750.0f), 50.0f); // a wreck has half power
    // A car without a maximum (immune) drives at full power rather than at 0 / 0.
    car->maxHitpoints = 0.0f;
    EXPECT_FLOAT_EQ(car->EngineTorque(750.0f), 100.0f);
}

TEST_F(CarDrivingQueriesTest, OptimalGear) {
    struct Case {
        bool onGround;
        std::int32_t gearCount;
        std::vector<float> ratios; // reverse, neutral, forward gears
        std::int32_t present;
        float bias;
        std::int32_t best;
    } cases[] = {
        {false, 2, {-3, 0, 3, 2}, -1, 0.1f, -1}, // in the air: the present gear
        {true, 2, {-3, 0, 3, 2}, 0, 0.0f, 1},    // at rest the shorter gear pulls harder
        {true, 2, {-3, 0, 2, 2}, 0, 0.0f, 2},    // a tie goes to the higher gear
        {true, 0, {-3, 0, 3, 2}, 2, 0.0f, 1},    // no gears
        {true, 2, {-3, 0, 2, 2.1f}, 0, 0.1f, 2},
        {true, 2, {-3, 0, 2, 2.1f}, 1, 0.1f, 1}, // the present gear favoured
        {true, 2, {-3, 0, 2.1f, 2}, 2, 0.5f, 1}, // only when it wins its own comparison
        {true, 6, {-3, 0, 2, 2}, 0, 0.0f, 2},    // gears past the ratio table are not tried
        {true, 2147483647, {-3, 0, 2, 3}, 0, 0.0f, 2},
    };
    for (const Case& c : cases) {
        SetOnGround(c.onGround);
        definition.GearCount = c.gearCount;
        definition.GearRatios = c.ratios;
        car->controls.gear = c.present;
        EXPECT_EQ(car->GetOptimalGear(c.bias), c.best) << "count " << c.gearCount << " present " << c.present;
    }
}

TEST_F(CarDrivingQueriesTest, SteeringTowardADirection) {
    const float quarter = 0.7853982f; // atan(1)
    struct Case {
        Vec3 direction; // in the car's frame; +z: the point steered at lies ahead
        std::int32_t gear;
        float factor;
        float angle;
    } cases[] = {
        {{1, 0, 1}, 1, 0.5f, quarter / 0.5f},
        {{-1, 0, 1}, 2, 1.0f, -quarter},
        {{1, 0, 1}, -1, 0.5f, -quarter / 0.5f}, // reversing mirrors the steering
        {{1, 0, 1}, 0, 0.5f, 0.0f},             // neutral
        {{1, 0, -1}, 1, 0.5f, 2.0f},            // behind: full lock, over the factor
        {{-1, 0, 0}, 1, 0.25f, -4.0f},          // beside
        {{0, 0, -1}, 1, 0.5f, 0.0f},            // straight behind: straight on
        {{1, 0, 1}, 1, 0.0f, quarter},          // never updated: factor 1
    };
    // The car turned half about the vertical: directions are taken in its frame.
    Body().SetRotation({0.0f, 1.0f, 0.0f, 0.0f});
    const Quat rotation = BodyRotation();
    for (const Case& c : cases) {
        Vec3 local = c.direction;
        Vec3Normalize(local);
        const Vec3 world =
            Vec3Add(Vec3Add(Vec3Scale(RowOf(rotation, 0), local.x), Vec3Scale(RowOf(rotation, 1), local.y)),
                    Vec3Scale(RowOf(rotation, 2), local.z));
        car->controls.gear = c.gear;
        car->steerFactor = c.factor;
        EXPECT_NEAR(car->SteerAngleTo(world), c.angle, 1e-4f) << c.direction.x << " " << c.direction.z;

        const float over = car->SteerTowards(world);
        const float lock = std::clamp(c.angle, -1.0f, 1.0f);
        EXPECT_NEAR(car->controls.steer, lock, 1e-4f);
        EXPECT_NEAR(car->steerAngle, 0.5f * lock, 1e-4f);
        EXPECT_NEAR(car->visualSteerAngle, 0.5f * lock, 1e-4f);
        EXPECT_NEAR(over, std::fabs(c.angle) - std::fabs(lock), 1e-4f);
    }
}

} // namespace
