// kxCar: the small handlers and queries (placement, geometry, target, respawn, turrets, collision cull,
// listeners, add-on id, leaving the scene) and the server state a client's copy of the car follows.

#include "cars/Car.h"
#include "cars/CarDataCodec.h"
#include "cars/commands/BoostEffect.h"
#include "cars/commands/CarSpecial.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/audio/SoundChannel.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/Player.h"
#include "lighting/effects/ParticleGroup.h"
#include "lighting/lights/FastLight.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "render/Model.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond this weighted distance (height counting five times) a server state is snapped to.
constexpr float SNAP_DISTANCE_SQUARED = 40000.0f;
// The limit is 200 squared, so a car is snapped from 200 units away on the level but already from
// 40 units straight up or down.
constexpr float HEIGHT_WEIGHT = 5.0f;
constexpr float MAX_PREDICTION = 0.125f;

bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool Finite(const Quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// trunc(value x 127) as a signed byte; not a number gives 0.
std::int8_t PackUnit(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    // Truncation goes towards zero, so 0.5 becomes 63 and reads back as about 0.496. The limits
    // are symmetric and -128 is never produced.
    return static_cast<std::int8_t>(std::trunc(Clamp(value * 127.0f, -127.0f, 127.0f)));
}

// Splits a vector into a direction of three signed bytes and a length stored as a half float. For
// example (3, 0, 4) has length 5 and direction (0.6, 0, 0.8), which is packed as 76, 0, 101.
void PackDirection(const Vec3& v, std::int8_t* out, std::uint16_t& outSpeed) {
    const float length = Vec3::Length(v);
    Vec3 direction;
    if (std::isfinite(length) && length > 0.0f) {
        direction = Vec3Scale(v, 1.0f / length);
    }
    out[0] = PackUnit(direction.x);
    out[1] = PackUnit(direction.y);
    out[2] = PackUnit(direction.z);
    const float speed = std::isfinite(length) ? length : 0.0f;
    d3dx::D3DXFLOAT16 half;
    d3dx::D3DXFloat32To16Array(&half, &speed, 1);
    outSpeed = half.value;
}

Vec3 UnpackDirection(const std::int8_t* bytes, std::uint16_t speedBits) {
    Vec3 direction{bytes[0] / 127.0f, bytes[1] / 127.0f, bytes[2] / 127.0f};
    // Truncated bytes give a vector that is slightly too short: 76, 0, 101 has a length of about
    // 0.995. Without normalising, each unpacked speed would come out a little low.
    Vec3Normalize(direction);
    const d3dx::D3DXFLOAT16 half{speedBits};
    float speed = 0.0f;
    d3dx::D3DXFloat16To32Array(&speed, &half, 1);
    return Vec3Scale(direction, speed);
}

// trunc(value) within lo..hi; not a number gives lo.
template <typename T>
T PackRange(float value, float lo, float hi) {
    // The test is negated on purpose, because a comparison with a value that is not a number is
    // false. Such a value must not reach the cast below, where converting it to an integer is
    // undefined.
    if (!(value >= lo)) {
        return static_cast<T>(lo);
    }
    return static_cast<T>(std::trunc(std::min(value, hi)));
}

Vec3 Position(PhysicsBody* body) {
    if (body == nullptr) {
        return {};
    }
    const float* p = body->GetPosition();
    return {p[0], p[1], p[2]};
}

Vec3 LinearVelocity(PhysicsBody* body) {
    if (body == nullptr) {
        return {};
    }
    const float* v = body->GetLinearVelocity();
    return {v[0], v[1], v[2]};
}

Quat Rotation(PhysicsBody* body) {
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    if (body != nullptr) {
        body->GetRotation(rotation);
    }
    return rotation;
}

// The y component of the rotation's up axis.
float UpY(const Quat& rotation) {
    // Positive while the car is upright and negative when it lies on its roof; OnCarData compares
    // only the sign.
    return QuatToMatrix34(rotation).At(1, 1);
}

void ReturnHalos(DynArray<kxCar::LightHalo>& halos, HaloGroupIndex groupIndex) {
    kxParticleGroupImpl* group = HaloGroups[groupIndex];
    for (std::uint32_t i = 0; i < halos.count; ++i) {
        kxCar::LightHalo& halo = halos.data[i];
        // Sets go back to the group they are named for here, so the caller must pass the right
        // group index. The pointer is cleared afterwards, which makes a second call harmless,
        // while the entries themselves stay in the array.
        if (halo.set != nullptr && group != nullptr) {
            group->ReleaseSet(halo.set);
        }
        halo.set = nullptr;
    }
}

void Silence(SoundChannel* channel) {
    if (channel != nullptr) {
        channel->SetValue(0.0f);
        channel->Stop();
    }
}

} // namespace

kxCarData PackCarData(const CarDataState& state, float wheelRpm, float hitpoints, float maxHitpoints,
                      float fuel) {
    kxCarData data;
    data.position = state.position;
    data.rotation[0] = PackUnit(state.rotation.x);
    data.rotation[1] = PackUnit(state.rotation.y);
    data.rotation[2] = PackUnit(state.rotation.z);
    data.rotation[3] = PackUnit(state.rotation.w);
    PackDirection(state.linearVelocity, data.linearDirection, data.linearSpeed);
    PackDirection(state.angularVelocity, data.angularDirection, data.angularSpeed);
    // The padding is set so that the packed bytes hold no leftover memory.
    data.padding19 = 0;
    data.padding25 = 0;
    data.engineSpeed = PackRange<std::uint16_t>(wheelRpm, 0.0f, 65535.0f);
    // Byte 0 is kept for exactly 0 hitpoints. A car with 0.1 of 100 left gives 1.254 and so 1,
    // which still reads as alive; 50 of 100 gives 128 and full health 255.
    data.health = hitpoints == 0.0f
                      ? 0
                      : PackRange<std::uint8_t>(1.0f + 254.0f * hitpoints / maxHitpoints, 0.0f, 255.0f);
    data.boostFuel = PackRange<std::uint8_t>(fuel * 255.0f, 0.0f, 255.0f);
    return data;
}

// The output is written even when the result is false, so a caller must test the result before
// using it.
bool UnpackCarData(const kxCarData& data, CarDataState& out) {
    out.position = data.position;
    Quat rotation{data.rotation[0] / 127.0f, data.rotation[1] / 127.0f, data.rotation[2] / 127.0f,
                  data.rotation[3] / 127.0f};
    // Four zero bytes have length 0, and the division then gives values that are not numbers. The
    // final check catches these and rejects the state.
    const float length = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y +
                                   rotation.z * rotation.z + rotation.w * rotation.w);
    out.rotation = {rotation.x / length, rotation.y / length, rotation.z / length, rotation.w / length};
    out.linearVelocity = UnpackDirection(data.linearDirection, data.linearSpeed);
    out.angularVelocity = UnpackDirection(data.angularDirection, data.angularSpeed);
    return Finite(out.position) && Finite(out.rotation) && Finite(out.linearVelocity) &&
           Finite(out.angularVelocity);
}

// ---- handlers ----

void kxCar::OnSceneDel() {
    // Takes the car out of everything it shares with the scene: lights, halos, turrets, physics,
    // add-on, driver and sounds. The car object, its body and its geometries remain.
    Scene* scene = owner;
    for (CarLight& record : lights) {
        // Only a light that still belongs to this scene is removed; one that was never added or
        // has already left is passed over.
        if (record.light != nullptr && scene != nullptr && record.light->owner == scene) {
            scene->Remove(record.light);
        }
    }
    ReturnHalos(headLightHalos, HALO_02);
    ReturnHalos(rearLightHalos, HALO_02);
    ReturnHalos(brakeLightHalos, HALO_01);
    ReturnHalos(thirdBrakeLightHalos, HALO_01);
    // Released turrets are gone: the list forgets them so that nothing releases them twice.
    for (MessageHandler* turret : turrets) {
        if (turret != nullptr) {
            turret->Release();
        }
    }
    turrets.clear();
    PhysicsSpace* space = game != nullptr ? game->physicsSpace : nullptr;
    if (space != nullptr && chassisGeom != nullptr) {
        chassisGeom->RemoveFromSpace(space);
    }
    // The body is switched off and not destroyed, so queries such as GetPosition still work
    // afterwards.
    if (body != nullptr) {
        body->Disable();
    }
    for (Wheel& wheel : wheels) {
        if (space != nullptr && wheel.sphere != nullptr) {
            wheel.sphere->RemoveFromSpace(space);
        }
    }
    if (special != nullptr) {
        // The member is cleared before the release, so code that looks at the car during the
        // release finds no add-on. RemoveSpecial keeps the same order.
        kxCarSpecial* leaving = special;
        special = nullptr;
        leaving->Release();
    }
    SetDriver(nullptr);
    if (Engine.audio != nullptr) {
        Silence(engineSound1);
        Silence(engineSound2);
        Silence(burnoutSound);
        Silence(skidSound);
        for (SoundChannel* layer : engineLayerSounds) {
            Silence(layer);
        }
    }
}

void kxCar::OnOrientation(kxOrientation& orientation) {
    orientation.position = GetPosition();
    orientation.rotation = GetRotation();
    orientation.vector = GetLinearVelocity();
}

void kxCar::OnGetGeometry(kxGetGeometry& query) {
    query.geometry = chassisGeom.get();
}

void kxCar::OnTargetMessage(kxTargetMessage& target) {
    target.target = id;
    target.position = GetPosition();
    target.rotation = GetRotation();
    // The same doubled velocity that OnHumanInput gives to its fire messages.
    target.vector = Vec3Scale(GetLinearVelocity(), 2.0f);
    target.value.x = hitpoints;
    target.value.y = maxHitpoints;
    // The length of the extents serves as the size of the target: (2, 3, 6) gives 7. Without a
    // chassis geometry it is 0.
    target.value.z = chassisGeom != nullptr ? Vec3::Length(chassisGeom->GetExtents()) : 0.0f;
    target.value.w = priority;
}

void kxCar::OnRespawn(kxRespawnMessage& respawn) {
    SetTransform(respawn.position, respawn.rotation);
    if (body != nullptr) {
        // The velocity in the message is relative to the respawn rotation and is turned into world
        // space here.
        body->SetLinearVelocity(Matrix44TransformNormal(QuatToMatrix44(respawn.rotation), respawn.vector));
    }
    // A reset still counting down is cancelled, since the car has just been placed.
    resetCountdown = 0.0f;
    inWater = 0;
}

void kxCar::OnTurretTarget(kxTurretTarget& target) {
    for (MessageHandler* turret : turrets) {
        turret->HandleMessage(kxTurretTargetName.id, &target, sizeof target, 0);
    }
}

void kxCar::OnTurretFire(kxTurretFire& fire) {
    for (MessageHandler* turret : turrets) {
        turret->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
    }
}

void kxCar::OnCollisionCull(kxCollisionCull& cull) {
    // With a geometry missing, the caller's value of allow is left untouched.
    if (cull.geom == nullptr || cull.other == nullptr) {
        return;
    }
    // Parts of one car, such as its chassis and wheels, must not collide with each other.
    if (cull.geom->owner == cull.other->owner) {
        cull.allow = 0;
        return;
    }
    // A ghost passes through cars but still hits everything else, because only geometries with the
    // car body bit are examined. Both sides are tested, as either car may be the ghost.
    if ((cull.other->GetCategoryBits() & CAR_BODY_BIT) != 0) {
        if (IsGhost()) {
            cull.allow = 0;
            return;
        }
        MessageHandler* otherOwner = cull.other->owner;
        if (otherOwner != nullptr && otherOwner->IsA(kxCarName.id) &&
            static_cast<kxCar*>(otherOwner)->IsGhost()) {
            cull.allow = 0;
            return;
        }
    }
    cull.allow = 1;
}

void kxCar::OnBodyStep() {}

void kxCar::OnAddEntityListener(std::uint32_t listener) {
    // An id is kept only once, so a single OnDelEntityListener call is enough to remove it.
    if (std::find(entityListeners.begin(), entityListeners.end(), listener) == entityListeners.end()) {
        entityListeners.push_back(listener);
    }
}

void kxCar::OnDelEntityListener(std::uint32_t listener) {
    auto found = std::find(entityListeners.begin(), entityListeners.end(), listener);
    if (found != entityListeners.end()) {
        entityListeners.erase(found);
    }
}

void kxCar::OnCarInit(std::uint32_t sceneId) {
    if (special == nullptr || owner == nullptr) {
        return;
    }
    // An id of 0 or one another object holds would take the add-on out of the scene's id map.
    if (sceneId == 0 || (owner->Find(sceneId) != nullptr && owner->Find(sceneId) != special)) {
        return;
    }
    owner->ChangeId(special, sceneId);
}

void kxCar::OnCarData(kxCarData& data) {
    // Only a pure client follows a server's state; elsewhere this machine decides the car.
    kxGameContext* context = game != nullptr ? game->context : nullptr;
    if (context == nullptr || !context->IsClientOnly()) {
        return;
    }
    CarDataState state;
    // The state is unpacked into a local copy first, so a damaged one leaves the car as it was.
    if (!UnpackCarData(data, state)) {
        return;
    }
    const float latency = std::isfinite(context->pingAverage) ? context->pingAverage : 0.0f;
    // Half the average ping stands for the one-way travel time. A ping of 0.1 predicts 0.05 ahead,
    // and from 0.25 upwards the limit of 0.125 applies.
    const float t = std::min(MAX_PREDICTION, 0.5f * latency);
    const Vec3 predicted = Vec3Add(state.position, Vec3Scale(state.linearVelocity, t));
    // Finite inputs can still overflow in the sum above, so the result is checked again.
    if (!Finite(predicted)) {
        return;
    }
    lastCarData = data;
    netStateAge = 0.0f;
    // The stored state holds the predicted position in place of the received one, which matches
    // the age reset to 0.
    lastCarData.position = predicted;

    if (body == nullptr) {
        return;
    }
    const Quat bodyRotation = Rotation(body.get());
    Vec3 d = Vec3Sub(Position(body.get()), predicted);
    d.y *= HEIGHT_WEIGHT;
    const float distanceSquared = d.x * d.x + d.y * d.y + d.z * d.z;
    // Negated so that a body position that is not a number also lands here and is replaced by a
    // usable one.
    if (!(distanceSquared < SNAP_DISTANCE_SQUARED)) {
        netPositionError = VEC3_ZERO;
        netRotationError = {0.0f, 0.0f, 0.0f, 1.0f};
        body->SetPosition(predicted);
        body->SetRotation(state.rotation);
    } else {
        // The body is not moved here; only the offset to the predicted position is kept.
        netPositionError = Vec3Sub(predicted, Position(body.get()));
        // When one rotation is upright and the other upside down, the rotation is set at once,
        // while the position still keeps its offset.
        if (SignOf(UpY(bodyRotation)) != SignOf(UpY(state.rotation))) {
            body->SetRotation(state.rotation);
            netRotationError = {0.0f, 0.0f, 0.0f, 1.0f};
        } else {
            // The rotation that leads from the body to the server's state: multiplied by the
            // body's rotation it gives the received one.
            netRotationError = QuatMultiply(state.rotation, QuatConjugate(bodyRotation));
        }
    }
    // Velocities are taken over directly in both cases, snapped or not.
    body->SetLinearVelocity(state.linearVelocity);
    body->SetAngularVelocity(state.angularVelocity);

    wheelRpm = static_cast<float>(data.engineSpeed);
    // Only close to the packed value: 50 of 100 is sent as 128 and comes back as about 50.2. The
    // two ends, 0 and 255, are exact.
    hitpoints = static_cast<float>(data.health) / 255.0f * maxHitpoints;
    if (boostEffect != nullptr) {
        boostEffect->fuel = static_cast<float>(data.boostFuel) / 255.0f;
    }
    body->Enable();
}

// ---- queries ----

void kxCar::SetDriver(MessageHandler* newDriver) {
    driver = newDriver;
}

void kxCar::SetTransform(const Vec3& position, const Quat& rotation) {
    if (body == nullptr) {
        return;
    }
    float lift = 0.0f;
    if (definition != nullptr) {
        // Raises the body so that the given position is the point under the car and not its
        // centre. A half height of 0.5, a centre at 0.1 and a wheel radius of 0.3 lift it by 0.7.
        // Passing GetPosition back in would therefore raise the car by that amount.
        lift = definition->BoxHalfSize.y - definition->BoxCentre.y + definition->WheelRadii[0];
    }
    body->SetPosition(Vec3Add(position, Vec3{0.0f, lift, 0.0f}));
    body->SetRotation(rotation);
}

void kxCar::SetBodyRotation(const Quat& rotation) {
    if (body != nullptr) {
        body->SetRotation(rotation);
    }
}

void kxCar::SetLinearVelocity(const Vec3& velocity) {
    if (body != nullptr) {
        body->SetLinearVelocity(velocity);
    }
}

Vec3 kxCar::GetPosition() const {
    return Position(body.get());
}

Quat kxCar::GetRotation() const {
    return Rotation(body.get());
}

Vec3 kxCar::GetLinearVelocity() const {
    return LinearVelocity(body.get());
}

MessageHandler* kxCar::GetOwner() {
    if (owningPlayer == nullptr || owningPlayer->driver == 0 || owner == nullptr) {
        return nullptr;
    }
    // The player stores its driver as an id, so the driver is looked up on every call and the
    // result is null once it has left the scene. The member owner is the scene itself, not this
    // driver.
    return owner->Find(owningPlayer->driver);
}

MessageHandler* kxCar::OwningPlayer() const {
    return owningPlayer;
}

void kxCar::SetOwningPlayer(MessageHandler* player) {
    // Anything that is not a kxPlayer clears the owning player, just as null does.
    owningPlayer = dynamic_cast<kxPlayer*>(player);
}

void kxCar::SetDriverModel(std::unique_ptr<Model> model) {
    // The car owns the raw pointer, so the previous model is deleted before the new one is taken
    // over. Passing null just removes the model.
    delete driverModel;
    driverModel = model.release();
}

void kxCar::SendSpecial(std::uint8_t on) {
    if (on != 0) {
        SendSpecialOn(special);
    } else {
        SendSpecialOff(special);
    }
}

void kxCar::RemoveFromScene() {
    if (owner != nullptr) {
        owner->Remove(this);
    }
}

void kxCar::ResetControls() {
    // Pedals and steering go to zero but the gear is kept. The add-on and the boost hold their own
    // on state and have to be switched off separately.
    controls.throttle = 0.0f;
    controls.brake = 0.0f;
    controls.steer = 0.0f;
    controls.handbrake = 0.0f;
    if (special != nullptr) {
        special->SetInput(false, false);
    }
    if (boostEffect != nullptr) {
        boostEffect->SetBoosting(false);
    }
}

// ---- the add-on and the boost as the world and the scripts reach them ----

void kxCar::SetBoostSound(bool on) {
    if (boostEffect != nullptr) {
        // Switches the boost itself through the same call as the input record, so the next record
        // that OnCarInput applies overrides it.
        boostEffect->SetBoosting(on);
    }
}

void kxCar::SwitchSpecial(std::uint8_t on, std::uint8_t apply) {
    if (special != nullptr) {
        // The two values take the places of the horn held and horn pressed flags in OnCarInput.
        special->SetInput(on != 0, apply != 0);
    }
}

void kxCar::RemoveSpecial() {
    if (special != nullptr) {
        kxCarSpecial* leaving = special;
        special = nullptr;
        leaving->Release();
    }
}

float kxCar::GetBoostLevel() const {
    return boostEffect != nullptr ? boostEffect->fuel : 0.0f;
}

void kxCar::SetBoostLevel(float level) {
    if (boostEffect != nullptr) {
        // The level is stored without limits; PackCarData cuts it to 0 to 1 when it packs the fuel
        // into a byte.
        boostEffect->fuel = level;
    }
}
