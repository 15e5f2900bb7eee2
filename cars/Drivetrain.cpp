// The drivetrain formulas of a car definition and the car's driving queries: ground contact, engine
// torque and speed from the wheels, the best gear and steering toward a direction.

#include "cars/definitions/CarDefinition.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float RPM_PER_SAMPLE = 500.0f;
constexpr float MIN_DRIVEN_RPM = 1000.0f;
// Wheel speed units per wheel radian, and one turn in radians.
constexpr float WHEEL_SPEED_SCALE = 4.392f;
constexpr float TWO_PI = 2.0f * 3.1415927f;

} // namespace

float CarDefinition::GearRatio(std::int32_t gear) const {
    const std::int64_t index = static_cast<std::int64_t>(gear) + 1;
    if (index < 0 || index >= static_cast<std::int64_t>(GearRatios.size())) {
        return 0.0f;
    }
    return GearRatios[static_cast<std::size_t>(index)];
}

float CarDefinition::TorqueAt(float rpm) const {
    const std::size_t count = TorqueCurve.size();
    if (count == 0) {
        return 0.0f;
    }
    const float last = static_cast<float>(count - 1);
    // Truncated toward zero, then clamped into the curve (a NaN speed reads the first sample).
    float sample = std::trunc(rpm / RPM_PER_SAMPLE);
    sample = sample > 0.0f ? std::min(sample, last) : 0.0f;
    const std::size_t i = static_cast<std::size_t>(sample);
    const std::size_t j = std::min(i + 1, count - 1);
    const float f = std::clamp((rpm - RPM_PER_SAMPLE * static_cast<float>(i)) / RPM_PER_SAMPLE, 0.0f, 1.0f);
    return (TorqueCurve[i] + (TorqueCurve[j] - TorqueCurve[i]) * f) * TorqueScale;
}

float CarDefinition::WheelSpeedToRpm(float speed, std::int32_t gear, float gearing) const {
    const float rpm =
        GearRatio(gear) * (speed / WHEEL_SPEED_SCALE) * gearing * DifferentialRatio * 60.0f / TWO_PI;
    return rpm < MIN_DRIVEN_RPM ? MIN_DRIVEN_RPM : rpm;
}

float CarDefinition::WheelDriveForce(float torque, std::int32_t gear, float gearing) const {
    return GearRatio(gear) * torque * gearing * DifferentialRatio * TransmissionEfficiency;
}

float CarDefinition::BodyDriveForce(float torque, std::int32_t gear, float throttle, float gearing) const {
    return WheelDriveForce(torque, gear, gearing) * throttle / WHEEL_SPEED_SCALE * 35.0f * 4.0f;
}

float CarDefinition::FollowRpm(float rpm, float target, float dt) const {
    return rpm + (target - rpm) * std::clamp(3.0f * dt, 0.0f, 1.0f);
}

float CarDefinition::FreeRevRpm(float rpm, std::int32_t gear, float throttle, float dt) const {
    const float t = std::clamp(throttle, 0.0f, 1.0f);
    const float d = gear != 0 ? 2.0f * t - 1.0f : 5.0f * t - 2.0f;
    const float r = rpm + d * 2000.0f * dt;
    const float cap =
        TorqueCurve.empty() ? MIN_DRIVEN_RPM : static_cast<float>(TorqueCurve.size()) * RPM_PER_SAMPLE;
    if (r < MIN_DRIVEN_RPM) {
        return MIN_DRIVEN_RPM;
    }
    if (r > cap) {
        return cap;
    }
    return r;
}

Vec3& CarDefinition::DragForce(Vec3& out, const Vec3& velocity, float extraAero, bool onGround) const {
    const float air = Vec3::Length(velocity) * -(AeroFriction + extraAero);
    out = Vec3Add({0.0f, 0.0f, onGround ? -RollFriction * velocity.z : 0.0f}, Vec3Scale(velocity, air));
    return out;
}
