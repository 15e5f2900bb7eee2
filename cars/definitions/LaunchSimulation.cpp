/*
 * Steps a car's speed up from rest and notes when it passes three shown speeds. In each step
 * ChooseGear picks the gear that pulls hardest at the present speed, torque and drag make a net
 * force, and that force over the mass gives the next speed. Both public functions run this same
 * loop with their own display factor, and only one of them keeps the curves.
 */
#include "cars/definitions/LaunchSimulation.h"

#include "cars/definitions/CarDefinition.h"
#include "core/game/PlayerSlot.h"

#include <algorithm>

namespace {

constexpr float LAUNCH_SIMULATION_KMH_PER_UNIT = 0.36f;
constexpr float THRESHOLDS[3] = {100.0f, 160.0f, 250.0f};

// One launch with the display factor k; `speeds` and `forces` take each step's values when given.
void RunLaunch(const CarDefinition& def, const ControlBlock& controls, float k, float (&times)[3],
               float& outEndSpeed, float* speeds, float* forces) {
    std::fill(std::begin(times), std::end(times), -1.0f);
    outEndSpeed = 0.0f;
    // Each step divides by the mass: without one there is nothing to run.
    if (!(def.Mass > 0.0f)) {
        return;
    }
    const float gearing = controls.GearingFactor();
    const float extraAero = controls.ExtraAero();
    const float power = controls.PowerFactor(controls.scales103[0]);
    float v = 0.0f;
    for (int i = 0; i < LAUNCH_STEPS; ++i) {
        const std::int32_t gear = def.ChooseGear(0.0f, v, gearing);
        const float rpm = def.WheelSpeedToRpm(v, gear, gearing);
        Vec3 drag;
        def.DragForce(drag, {0.0f, 0.0f, v}, extraAero, true);
        const float torque = def.TorqueAt(rpm) * power;
        const float force = def.BodyDriveForce(torque, gear, 1.0f, gearing) + drag.z;
        v = v + force / def.Mass * LAUNCH_STEP_TIME;
        // Only `speeds` is tested, so both arrays must be given together, each with room for
        // LAUNCH_STEPS values.
        if (speeds != nullptr) {
            speeds[i] = v;
            forces[i] = force;
        }
        for (int t = 0; t < 3; ++t) {
            // The -1 marks a speed not yet reached, so only the first crossing counts. Crossing at
            // i = 150 gives 2 seconds.
            if (times[t] == -1.0f && v * k >= THRESHOLDS[t]) {
                times[t] = static_cast<float>(i) * LAUNCH_STEP_TIME;
            }
        }
    }
    outEndSpeed = v * k;
}

} // namespace

std::int32_t CarDefinition::ChooseGear(float hysteresis, float speed, float gearing) const {
    float best = -100000.0f;
    std::int32_t chosen = 1;
    // A count from the car file past its ratio table adds gears without a ratio: they are not tried.
    const std::int64_t ratioGears = static_cast<std::int64_t>(GearRatios.size()) - 2;
    const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(GearCount, ratioGears));
    for (std::int32_t g = 1; g <= last; ++g) {
        const float force = GearRatio(g) * TorqueAt(WheelSpeedToRpm(speed, g, gearing)) * gearing *
                            DifferentialRatio * TransmissionEfficiency;
        if (force >= best) {
            chosen = g;
            // A higher gear must beat the best by the hysteresis: at 0.1, a force of 100 asks for
            // 110 from the next. At 0 a tie goes to the higher gear.
            best = force * (hysteresis + 1.0f);
        }
    }
    return chosen;
}

void SimulateCarAcceleration(const CarDefinition& definition, const ControlBlock& controls, float& outTime100,
                             float& outTime160, float& outTime250, float& outEndSpeed) {
    float times[3];
    RunLaunch(definition, controls, LAUNCH_SIMULATION_KMH_PER_UNIT * 0.75f, times, outEndSpeed, nullptr,
              nullptr);
    outTime100 = times[0];
    outTime160 = times[1];
    outTime250 = times[2];
}

void SimulateCarPerformance(const CarDefinition& definition, const ControlBlock& controls,
                            LaunchPerformance& out) {
    // Cleared first because RunLaunch writes no curves without a mass.
    std::fill(std::begin(out.Speeds), std::end(out.Speeds), 0.0f);
    std::fill(std::begin(out.Forces), std::end(out.Forces), 0.0f);
    float times[3];
    RunLaunch(definition, controls, LAUNCH_SIMULATION_KMH_PER_UNIT, times, out.EndSpeed, out.Speeds,
              out.Forces);
    out.Time100 = times[0];
    out.Time160 = times[1];
    out.Time250 = times[2];
}
