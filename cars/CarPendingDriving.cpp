// Placeholders until the car's drivetrain queries and recovery land; this file then goes.
#include "cars/Car.h"

bool kxCar::HasGroundContact() const {
    return false;
}
float kxCar::SteerTowards(const Vec3&) {
    return 0.0f;
}
std::int32_t kxCar::GetOptimalGear(float) {
    return controls.gear;
}
float kxCar::SteerAngleTo(const Vec3&) {
    return 0.0f;
}
float kxCar::EngineTorque(float) {
    return 0.0f;
}
float kxCar::WheelDrivenRpm(std::int32_t) {
    return 0.0f;
}
void kxCar::RequestReset() {}
void kxCar::ResetToTrack(std::uint8_t) {}
void kxCar::SendCarState(std::uint32_t) {}
void kxCar::UpdateRecovery(float) {}
void kxCar::UpdateFrameHooks(float, bool) {}
