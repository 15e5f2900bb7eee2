/*
 * Defines the registry names of the world's and the game's messages with the constructors that
 * register them, and packs a car's controls into five bytes. Building a message object is what
 * registers its name: each constructor hands RegisterNameOnce the name and a flag of its own that
 * lasts for the whole run. The car input's getters and setters share one byte array and reach
 * their fields through masks, so fields can be set in any order.
 */
#include "world/WorldMessages.h"

#include "core/objects/MessageHandler.h"

#include <atomic>
#include <cstring>

// The header declares these names extern; without that, a const at namespace scope would be
// private to this file.
const RegistryName kxGameResetName("kxGameReset");
const RegistryName kxExtDamageMessageName("kxExtDamageMessage");
const RegistryName kxHideEntityMessageName("kxHideEntityMessage");

// The extended message is the 20-byte base, two vectors and a float: 20 + 12 + 12 + 4 = 48. A
// change to either size stops the build here.
static_assert(sizeof(kxDamageMessage) == 20 && sizeof(kxExtDamageMessage) == 48);

namespace {
// One flag per message type: a flag shared by two types would let the first registration suppress
// the second.
std::atomic<bool> gameResetRegistered{false};
std::atomic<bool> extDamageRegistered{false};
std::atomic<bool> hideRegistered{false};
} // namespace

kxGameReset::kxGameReset() {
    RegisterNameOnce(gameResetRegistered, kxGameResetName);
}

kxExtDamageMessage::kxExtDamageMessage() {
    RegisterNameOnce(extDamageRegistered, kxExtDamageMessageName);
}

// Keeps the low 32 bits of the address, so null gives 0. The word is for comparing with another
// word made here; where pointers have 64 bits it cannot be turned back into one.
std::uint32_t DamageGeomWord(const PhysicsGeom* geom) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(geom));
}

const RegistryName kxAddEntityListenerName("kxAddEntityListener");
const RegistryName kxDelEntityListenerName("kxDelEntityListener");
const RegistryName kxEntityKilledName("kxEntityKilled");
const RegistryName kxGetGeometryName("kxGetGeometry");

kxAddEntityListener::kxAddEntityListener() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAddEntityListenerName);
}

kxDelEntityListener::kxDelEntityListener() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDelEntityListenerName);
}

kxEntityKilled::kxEntityKilled() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxEntityKilledName);
}

kxGetGeometry::kxGetGeometry() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxGetGeometryName);
}

kxHideEntityMessage::kxHideEntityMessage() {
    RegisterNameOnce(hideRegistered, kxHideEntityMessageName);
}

const RegistryName kxMPActionMessageName("kxMPActionMessage");

kxMPActionMessage::kxMPActionMessage() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxMPActionMessageName);
}

const RegistryName kxAddCheckpointName("kxAddCheckpoint");
const RegistryName kxDelCheckpointName("kxDelCheckpoint");
const RegistryName kxGetCheckpointName("kxGetCheckpoint");
const RegistryName kxTriggerAddCheckpointName("kxTriggerAddCheckpoint");
const RegistryName kxTriggerDelCheckpointName("kxTriggerDelCheckpoint");
const RegistryName kxAddTargetName("kxAddTarget");
const RegistryName kxDelTargetName("kxDelTarget");

kxAddCheckpoint::kxAddCheckpoint(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAddCheckpointName);
}

kxDelCheckpoint::kxDelCheckpoint(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDelCheckpointName);
}

kxGetCheckpoint::kxGetCheckpoint() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxGetCheckpointName);
}

kxTriggerAddCheckpoint::kxTriggerAddCheckpoint(std::uint32_t entityId) : entity(entityId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerAddCheckpointName);
}

kxTriggerDelCheckpoint::kxTriggerDelCheckpoint(std::uint32_t entityId) : entity(entityId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerDelCheckpointName);
}

kxAddTarget::kxAddTarget(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxAddTargetName);
}

kxDelTarget::kxDelTarget(std::uint32_t checkpointId) : checkpoint(checkpointId) {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxDelTargetName);
}

const RegistryName kxTurretTargetName("kxTurretTarget");
const RegistryName kxTurretFireName("kxTurretFire");

kxTurretTarget::kxTurretTarget() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretTargetName);
}

kxTurretFire::kxTurretFire() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretFireName);
}

const RegistryName kxTurretFindName("kxTurretFind");

kxTurretFind::kxTurretFind() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretFindName);
}

const RegistryName kxTurretAimName("kxTurretAim");

kxTurretAim::kxTurretAim() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretAimName);
}

const RegistryName kxTurretPosAimName("kxTurretPosAim");

kxTurretPosAim::kxTurretPosAim() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretPosAimName);
}

const RegistryName kxWeaponGetAmmoName("kxWeaponGetAmmo");

kxWeaponGetAmmo::kxWeaponGetAmmo() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxWeaponGetAmmoName);
}

const RegistryName kxTurretOrientationName("kxTurretOrientation");

// Also builds and discards a kxOrientation, solely to run that type's constructor; this happens at
// each construction, not just the first.
kxTurretOrientation::kxTurretOrientation() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTurretOrientationName);
    // Whoever answers kxTurretOrientation may pass the record on as kxOrientation.
    kxOrientation orientation;
    (void)orientation;
}

const RegistryName kxCarInputName("kxCarInput");
// The add and remove messages have only a name and a size, no payload type, so no constructor here
// registers them.
const RegistryName kxAddCarMessageName("kxAddCarMessage");
const RegistryName kxDelCarMessageName("kxDelCarMessage");

const RegistryName kxServerCarInputName("kxServerCarInput");

namespace {

std::atomic<bool> carInputRegistered{false};
std::atomic<bool> serverCarInputRegistered{false};

// A level of `steps` steps: NaN and below 0 give 0, above `limit` gives limit x steps.
std::uint8_t Quantise(float value, float limit, float steps) {
    if (!(value > 0.0f)) {
        return 0;
    }
    // The cast drops the fraction, and clamping first keeps the level inside its bit field: at
    // most 4 x 15 = 60 for the throttle, 15 for the brake, 7 for the handbrake.
    return static_cast<std::uint8_t>((value > limit ? limit : value) * steps);
}

} // namespace

kxCarInput::kxCarInput() {
    RegisterNameOnce(carInputRegistered, kxCarInputName);
}

// Level 15 reads as 1.0 and the setter's top level 60 as 4.0; bytes filled from elsewhere can hold
// 63, which reads as 4.2.
float kxCarInput::GetThrottle() const {
    return static_cast<float>((bytes[0] & 0x3F) / 15.0);
}

// 0xC0 keeps the lights and horn flags that share the byte. A value of 0.5 gives 7.5, is stored as
// 7 and reads back as about 0.467.
void kxCarInput::SetThrottle(float value) {
    bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0xC0) | Quantise(value, 4.0f, 15.0f));
}

float kxCarInput::GetBrake() const {
    return static_cast<float>((bytes[2] & 0x0F) / 15.0);
}

void kxCarInput::SetBrake(float value) {
    bytes[2] = static_cast<std::uint8_t>((bytes[2] & 0xF0) | Quantise(value, 1.0f, 15.0f));
}

float kxCarInput::GetHandbrake() const {
    return static_cast<float>(((bytes[2] >> 4) & 0x07) / 7.0);
}

// 0x8F clears bits 4 to 6 only, so boost and brake survive. A value of 0.5 gives level 3, stored
// as 0x30.
void kxCarInput::SetHandbrake(float value) {
    bytes[2] = static_cast<std::uint8_t>((bytes[2] & 0x8F) | (Quantise(value, 1.0f, 7.0f) << 4));
}

// The cast to a signed byte restores the sign. The setter stops at -127; a raw 0x80 would read
// slightly below -1.
float kxCarInput::GetSteer() const {
    return static_cast<float>(static_cast<std::int8_t>(bytes[3]) / 127.0);
}

void kxCarInput::SetSteer(float value) {
    // Truncated toward zero on both sides; NaN steers straight.
    std::int32_t level = 0;
    // Clamped before the cast, because converting a float too large for the integer type is
    // undefined. For example, -0.5 gives -63.5, cut to -63 and stored as 0xC1.
    if (value > 0.0f) {
        level = static_cast<std::int32_t>((value > 1.0f ? 1.0f : value) * 127.0f);
    } else if (value < 0.0f) {
        level = static_cast<std::int32_t>((value < -1.0f ? -1.0f : value) * 127.0f);
    }
    bytes[3] = static_cast<std::uint8_t>(static_cast<std::int8_t>(level));
}

// Extends the sign of the four-bit field by hand: 15 becomes 15 - 16 = -1, 8 becomes -8, and 0 to
// 7 stay.
std::int32_t kxCarInput::GetGear() const {
    const std::int32_t field = bytes[4] & 0x0F;
    return field >= 8 ? field - 16 : field;
}

// Not clamped, unlike the pedals: only the low four bits are kept, so -1 is stored as 15, while 8
// would come back as -8.
void kxCarInput::SetGear(std::int32_t gear) {
    bytes[4] = static_cast<std::uint8_t>((bytes[4] & 0xF0) | (static_cast<std::uint32_t>(gear) & 0x0F));
}

std::uint32_t kxCarInput::GetInputType() const {
    return (bytes[4] >> 4) & 0x03;
}

// Only the low two bits count, so 4 is stored as 0.
void kxCarInput::SetInputType(std::uint32_t type) {
    bytes[4] = static_cast<std::uint8_t>((bytes[4] & 0xCF) | ((type & 0x03) << 4));
}

// 0x3F drops both top bits: ResetRequest takes either one as a request, so clearing bit 6 alone
// could leave a request standing.
void kxCarInput::SetResetRequest(bool on) {
    bytes[4] = static_cast<std::uint8_t>((bytes[4] & 0x3F) | (on ? 0x40 : 0));
}

// Compares raw bytes, not decoded values: two records that signal a reset through different bits
// are unequal.
bool kxCarInput::operator==(const kxCarInput& other) const {
    return std::memcmp(bytes, other.bytes, CAR_INPUT_SIZE) == 0;
}

kxServerCarInput::kxServerCarInput() {
    RegisterNameOnce(serverCarInputRegistered, kxServerCarInputName);
}

// The padding is left out, so stray bytes there do not make two records differ.
bool kxServerCarInput::operator==(const kxServerCarInput& other) const {
    return input == other.input && time == other.time;
}

const RegistryName kxPedScriptName("kxPedScript");

kxPedScript::kxPedScript() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxPedScriptName);
}
