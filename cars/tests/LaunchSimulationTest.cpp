// The launch simulation on definitions made here: the gear choice, the two variants and their factor,
// the gearing tune, thresholds never reached and a definition without mass.

#include "cars/definitions/LaunchSimulation.h"

#include "cars/definitions/CarDefinition.h"
#include "core/game/PlayerSlot.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// Three forward gears, a rising torque curve and some drag.
CarDefinition MakeLaunchDefinition() {
    CarDefinition def;
    def.Name = u"Launcher";
    def.GearCount = 3;
    def.GearRatios = {-3.0f, 0.0f, 3.2f, 2.0f, 1.4f};
    def.DifferentialRatio = 3.5f;
    def.TransmissionEfficiency = 0.8f;
    def.TorqueCurve = {150.0f, 200.0f, 260.0f, 300.0f, 320.0f, 330.0f, 320.0f, 300.0f,
                       260.0f, 200.0f, 150.0f, 120.0f, 100.0f, 80.0f,  60.0f};
    def.RollFriction = 0.5f;
    def.AeroFriction = 0.01f;
    def.Mass = 1200.0f;
    return def;
}

TEST(LaunchSimulationTest, TheGearWithTheMostForceWinsAndATieGoesToTheHigherGear) {
    CarDefinition def = MakeLaunchDefinition();
    // At rest every gear turns the engine at 1000 rpm: the largest ratio gives the most force.
    EXPECT_EQ(def.ChooseGear(0.0f, 0.0f, 1.0f), 1);
    def.GearRatios = {-3.0f, 0.0f, 2.0f, 2.0f, 1.4f};
    EXPECT_EQ(def.ChooseGear(0.0f, 0.0f, 1.0f), 2);
    // Fast enough that first gear is past the curve's peak and second gives more.
    def.GearRatios = {-3.0f, 0.0f, 3.2f, 2.0f, 1.4f};
    const float fast = 220.0f;
    EXPECT_GT(def.WheelSpeedToRpm(fast, 1, 1.0f), 5000.0f);
    EXPECT_EQ(def.ChooseGear(0.0f, fast, 1.0f), 2);
    // Without gears: gear 1.
    def.GearCount = 0;
    EXPECT_EQ(def.ChooseGear(0.0f, fast, 1.0f), 1);
}

// The file's gear count is not checked against its ratios: only the gears that have a ratio are tried,
// so a count of 2^31 - 1 returns at once, and a table shorter than the count ends the choice.
TEST(LaunchSimulationTest, OnlyTheGearsWithARatioAreTriedWhateverTheCount) {
    CarDefinition def = MakeLaunchDefinition();
    for (std::int32_t count : {3, 4, 1000, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(count);
        def.GearCount = count;
        EXPECT_EQ(def.ChooseGear(0.0f, 0.0f, 1.0f), 1);
        EXPECT_EQ(def.ChooseGear(0.0f, 220.0f, 1.0f), 2);
    }
    // Without any torque every gear ties at 0: the highest gear with a ratio, not one past the table.
    def.TorqueCurve.clear();
    EXPECT_EQ(def.ChooseGear(0.0f, 0.0f, 1.0f), 3);
    def.GearRatios = {-3.0f};
    EXPECT_EQ(def.ChooseGear(0.0f, 0.0f, 1.0f), 1);
}

TEST(LaunchSimulationTest, TheFirstStepDrivesInTheLargestRatioAt1000Rpm) {
    CarDefinition def = MakeLaunchDefinition();
    def.RollFriction = 0.0f;
    def.AeroFriction = 0.0f;
    const ControlBlock block;
    auto run = std::make_unique<LaunchPerformance>();
    SimulateCarPerformance(def, block, *run);
    const float force = def.BodyDriveForce(def.TorqueAt(1000.0f), 1, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(run->Forces[0], force);
    EXPECT_FLOAT_EQ(run->Speeds[0], force / def.Mass * (1.0f / 75.0f));
    // Speed only grows, and the curve ends where the end speed says.
    for (int i = 1; i < LAUNCH_STEPS; ++i) {
        ASSERT_GE(run->Speeds[i], run->Speeds[i - 1]) << i;
    }
    EXPECT_FLOAT_EQ(run->EndSpeed, run->Speeds[LAUNCH_STEPS - 1] * 0.36f);
}

TEST(LaunchSimulationTest, AGearingTuneOfOneShortensTheRatiosByAQuarterAndRunsAlike) {
    const CarDefinition def = MakeLaunchDefinition();
    const ControlBlock plain;
    ControlBlock tuned;
    tuned.SetGearingTune(1.0f);
    auto a = std::make_unique<LaunchPerformance>();
    auto b = std::make_unique<LaunchPerformance>();
    auto again = std::make_unique<LaunchPerformance>();
    SimulateCarPerformance(def, plain, *a);
    SimulateCarPerformance(def, tuned, *b);
    SimulateCarPerformance(def, tuned, *again);
    // At rest the engine speed is held at 1000 rpm, so only the force's ratio changes.
    EXPECT_FLOAT_EQ(b->Forces[0], 0.75f * a->Forces[0]);
    EXPECT_FLOAT_EQ(def.WheelSpeedToRpm(200.0f, 2, tuned.GearingFactor()),
                    0.75f * def.WheelSpeedToRpm(200.0f, 2, 1.0f));
    EXPECT_EQ(b->Time100, again->Time100);
    EXPECT_EQ(b->EndSpeed, again->EndSpeed);
    for (int i = 0; i < LAUNCH_STEPS; ++i) {
        ASSERT_EQ(b->Speeds[i], again->Speeds[i]) << i;
    }
}

TEST(LaunchSimulationTest, TheAccelerationVariantShowsThreeQuartersOfTheSameRun) {
    const CarDefinition def = MakeLaunchDefinition();
    const ControlBlock block;
    auto run = std::make_unique<LaunchPerformance>();
    SimulateCarPerformance(def, block, *run);
    float t100 = 0.0f;
    float t160 = 0.0f;
    float t250 = 0.0f;
    float end = 0.0f;
    SimulateCarAcceleration(def, block, t100, t160, t250, end);
    EXPECT_FLOAT_EQ(end, 0.75f * run->EndSpeed);
    ASSERT_GE(run->Time100, 0.0f);
    ASSERT_GE(t100, 0.0f);
    EXPECT_GT(t100, run->Time100);
    // Each time is the first step whose speed reaches the threshold with that variant's factor.
    const struct {
        float time;
        float factor;
    } cases[] = {{run->Time100, 0.36f}, {t100, 0.36f * 0.75f}};
    for (const auto& c : cases) {
        const int step = static_cast<int>(c.time * 75.0f + 0.5f);
        EXPECT_GE(run->Speeds[step] * c.factor, 100.0f);
        if (step > 0) {
            EXPECT_LT(run->Speeds[step - 1] * c.factor, 100.0f);
        }
    }
}

TEST(LaunchSimulationTest, ASpeedNeverReachedKeepsMinusOneAndADefinitionWithoutMassRunsNothing) {
    CarDefinition weak = MakeLaunchDefinition();
    weak.TorqueScale = 0.2f;
    weak.AeroFriction = 0.05f;
    const ControlBlock block;
    auto run = std::make_unique<LaunchPerformance>();
    SimulateCarPerformance(weak, block, *run);
    EXPECT_EQ(run->Time250, -1.0f);
    EXPECT_GT(run->EndSpeed, 0.0f);
    EXPECT_LT(run->EndSpeed, 250.0f);

    CarDefinition massless = MakeLaunchDefinition();
    for (float mass : {0.0f, -5.0f}) {
        massless.Mass = mass;
        float times[3] = {7.0f, 7.0f, 7.0f};
        float end = 7.0f;
        SimulateCarAcceleration(massless, block, times[0], times[1], times[2], end);
        EXPECT_EQ(times[0], -1.0f);
        EXPECT_EQ(times[1], -1.0f);
        EXPECT_EQ(times[2], -1.0f);
        EXPECT_EQ(end, 0.0f);
        SimulateCarPerformance(massless, block, *run);
        EXPECT_EQ(run->Time100, -1.0f);
        EXPECT_EQ(run->EndSpeed, 0.0f);
        EXPECT_EQ(run->Speeds[0], 0.0f);
    }
}

} // namespace
