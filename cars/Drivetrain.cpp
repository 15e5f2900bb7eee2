// The drivetrain formulas of a car definition and the car's driving queries: ground contact, engine
// torque and speed from the wheels, the best gear and steering toward a direction.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "world/physics/PhysicsBody.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float RPM_PER_SAMPLE = 500.0f;
constexpr float MIN_DRIVEN_RPM = 1000.0f;
// Wheel speed units per wheel radian, and one turn in radians.
constexpr float WHEEL_SPEED_SCALE = 4.392f;
constexpr float TWO_PI = 2.0f * 3.1415927f;

} // namespace

// The table starts with gear -1, so gear 1 reads entry 2. The index is 64 bits wide so that adding
// 1 to the largest gear cannot overflow. A gear outside the table has ratio 0 and therefore no
// drive force.
float CarDefinition::GearRatio(std::int32_t gear) const {
    const std::int64_t index = static_cast<std::int64_t>(gear) + 1;
    if (index < 0 || index >= static_cast<std::int64_t>(GearRatios.size())) {
        return 0.0f;
    }
    return GearRatios[static_cast<std::size_t>(index)];
}

// Reads the curve by linear interpolation, one sample every 500 rpm from 0: 1250 rpm lies halfway
// between samples 2 and 3. Past the end both indices meet on the last sample, whose value then
// holds.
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

// Speed over WHEEL_SPEED_SCALE is the wheel's turning rate in radians; the ratios and 60 / TWO_PI
// make it engine rpm. A speed of 87.84 with a combined ratio of 10 gives 20, then 200, then about
// 1910 rpm.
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

// The clamp stops a long frame at the target instead of beyond it: 0.1 s closes 30 percent of the
// gap, a third of a second or more all of it.
float CarDefinition::FollowRpm(float rpm, float target, float dt) const {
    return rpm + (target - rpm) * std::clamp(3.0f * dt, 0.0f, 1.0f);
}

float CarDefinition::FreeRevRpm(float rpm, std::int32_t gear, float throttle, float dt) const {
    const float t = std::clamp(throttle, 0.0f, 1.0f);
    // In gear the revs hold at half throttle. In gear 0 they hold at 0.4 and climb up to three
    // times as fast, 600 rpm in 0.1 s at full throttle.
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
    // The length multiplies the velocity again below, so air drag grows with the square of speed:
    // 10 along z with a total coefficient of 0.5 gives -50.
    const float air = Vec3::Length(velocity) * -(AeroFriction + extraAero);
    out = Vec3Add({0.0f, 0.0f, onGround ? -RollFriction * velocity.z : 0.0f}, Vec3Scale(velocity, air));
    return out;
}

namespace {

// v turned into the body's frame (the inverse of its rotation).
Vec3 ToBodyFrame(PhysicsBody& body, const Vec3& v) {
    Matrix44 r;
    body.GetRotationMatrix(r);
    return {v.x * r.At(0, 0) + v.y * r.At(0, 1) + v.z * r.At(0, 2),
            v.x * r.At(1, 0) + v.y * r.At(1, 1) + v.z * r.At(1, 2),
            v.x * r.At(2, 0) + v.y * r.At(2, 1) + v.z * r.At(2, 2)};
}

} // namespace

// At least three wheels must have an airTime no longer than threshold. A car with 0 hit points has
// no contact, which also makes GetOptimalGear keep its current gear.
bool CarWheelContact(const kxCar& car, float threshold) {
    if (car.hitpoints == 0.0f) {
        return false;
    }
    int touching = 0;
    for (const kxCar::Wheel& wheel : car.wheels) {
        if (wheel.airTime <= threshold) {
            ++touching;
        }
    }
    return touching >= 3;
}

namespace {

// Hit points over their maximum; a car without a maximum (immune) drives at full power.
float HealthFraction(float hitpoints, float maxHitpoints) {
    return maxHitpoints > 0.0f ? hitpoints / maxHitpoints : 1.0f;
}

} // namespace

bool kxCar::HasGroundContact() const {
    return CarWheelContact(*this, contactThreshold);
}

float kxCar::EngineTorque(float rpm) {
    return control.PowerFactor(HealthFraction(hitpoints, maxHitpoints)) * definition->TorqueAt(rpm);
}

float kxCar::WheelDrivenRpm(std::int32_t forGear) {
    const float gearing = control.GearingFactor();
    float sum = 0.0f;
    for (const Wheel& wheel : wheels) {
        Vec3 velocity;
        body->GetRelativePointVelocity(velocity, wheel.position);
        const float forward = -ToBodyFrame(*body, velocity).z;
        // Each wheel is floored at 1000 rpm before the average, so a stopped wheel still counts as
        // 1000.
        sum += definition->WheelSpeedToRpm(forward, forGear, gearing);
    }
    return sum / static_cast<float>(WHEELS);
}

std::int32_t kxCar::GetOptimalGear(float bias) {
    if (!HasGroundContact()) {
        return controls.gear;
    }
    float best = -100000.0f;
    std::int32_t bestGear = 1;
    if (definition->GearCount < 1) {
        return 1;
    }
    // A count from the car file past its ratio table adds gears without a ratio: they are not tried.
    const std::int64_t ratioGears = static_cast<std::int64_t>(definition->GearRatios.size()) - 2;
    // Two entries of the table belong to gears -1 and 0, so five ratios allow gears 1 to 3 at
    // most. With an empty table the limit is -2, the loop does not run and gear 1 is returned.
    const std::int32_t last =
        static_cast<std::int32_t>(std::min<std::int64_t>(definition->GearCount, ratioGears));
    const float power = control.PowerFactor(HealthFraction(hitpoints, maxHitpoints));
    const float gearing = control.GearingFactor();
    for (std::int32_t g = 1; g <= last; ++g) {
        const float torque = power * definition->TorqueAt(WheelDrivenRpm(g));
        float force = definition->WheelDriveForce(torque, g, gearing);
        // Equal forces go to the higher gear. The bias is added after the current gear has won, so
        // with 0.1 a force of 100 counts as 110 and a higher gear must reach that to replace it.
        if (best <= force) {
            if (g == controls.gear) {
                force *= 1.0f + bias;
            }
            best = force;
            bestGear = g;
        }
    }
    return bestGear;
}

// A direction ahead gives atan(x / z); one beside or behind gives the sign of x alone. The gear's
// sign mirrors the result for reverse, and the value is not yet limited to 1.
float kxCar::SteerAngleTo(const Vec3& direction) {
    const Vec3 local = ToBodyFrame(*body, direction);
    const float angle = local.z > 0.0f ? std::atan(local.x / local.z) : SignOf(local.x);
    // A car never updated has no steering factor yet: it steers as with factor 1.
    const float factor = steerFactor != 0.0f ? steerFactor : 1.0f;
    return angle * SignOf(static_cast<float>(controls.gear)) / factor;
}

// Stores the clamped steering and returns how much was cut off: 1.3 steers by 1 and returns 0.3,
// while anything within 1 returns 0.
float kxCar::SteerTowards(const Vec3& direction) {
    const float angle = SteerAngleTo(direction);
    const float clamped = std::clamp(angle, -1.0f, 1.0f);
    controls.steer = clamped;
    steerAngle = visualSteerAngle = definition->SteeringAngle * clamped;
    return std::fabs(angle) - std::fabs(clamped);
}
