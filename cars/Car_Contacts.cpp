// Contacts, damage and checkpoints.

#include "cars/Car.h"

// Filled by later work.
void kxCar::DamageObject::OnContact(kxContact&) {}
void kxCar::OnGameReset() {
    ForgetSpeedTrails();
}
void kxCar::OnExtDamageMessage(kxExtDamageMessage&) {}
void kxCar::OnDamageMessage(kxDamageMessage&) {}
void kxCar::OnContact(kxContact&) {}
void kxCar::OnPhysicsForce(kxPhysicsForce&) {}
void kxCar::OnGetCheckpoint(std::int32_t&) {}
void kxCar::OnDelCheckpoint(std::uint32_t) {}
void kxCar::OnAddCheckpoint(std::uint32_t) {}
void kxCar::RebuildDamageObjects(Model*) {}
