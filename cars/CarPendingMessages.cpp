// Placeholders until the car's messages, scene entry and add-ons land; this file then goes.
#include "cars/Car.h"

void DeleteBoostEffect(BoostEffect*) {}

// Replaces the stored driver and notifies neither the old nor the new one.
void kxCar::SetDriver(MessageHandler* newDriver) {
    driver = newDriver;
}
void kxCar::OnSceneAdd() {}
void kxCar::OnSceneDel() {}
void kxCar::OnOrientation(kxOrientation&) {}
void kxCar::OnGetGeometry(kxGetGeometry&) {}
void kxCar::OnTurretTarget(kxTurretTarget&) {}
void kxCar::OnTargetMessage(kxTargetMessage&) {}
void kxCar::OnRespawn(kxRespawnMessage&) {}
void kxCar::OnTurretFire(kxTurretFire&) {}
void kxCar::OnCollisionCull(kxCollisionCull&) {}
void kxCar::OnBodyStep() {}
void kxCar::OnAddEntityListener(std::uint32_t) {}
void kxCar::OnDelEntityListener(std::uint32_t) {}
void kxCar::OnCarInit(std::uint32_t) {}
void kxCar::OnCarData(kxCarData&) {}
void kxCar::SpawnAt(const Vec3&, const Quat&, const Vec3&, std::uint32_t) {}
void kxCar::RemoveFromScene() {}
// A fixed result that ignores the body. OnCamOrientation reads the body directly, whereas the
// crash sounds in OnDamageMessage are placed at this value.
Vec3 kxCar::GetPosition() const {
    return {};
}
// The identity rotation, with w last.
Quat kxCar::GetRotation() const {
    return {0.0f, 0.0f, 0.0f, 1.0f};
}
Vec3 kxCar::GetLinearVelocity() const {
    return {};
}
void kxCar::ResetControls() {}
void kxCar::SetTransform(const Vec3&, const Quat&) {}
// A null owner is a valid answer: OnContact and the two checkpoint handlers test for it and then
// skip telling the driver.
MessageHandler* kxCar::GetOwner() {
    return nullptr;
}
void kxCar::SetBoostSound(bool) {}
void kxCar::SwitchSpecial(std::uint8_t, std::uint8_t) {}
void kxCar::RemoveSpecial() {}
void kxCar::SetBoostLevel(float) {}
float kxCar::GetBoostLevel() const {
    return 0.0f;
}
