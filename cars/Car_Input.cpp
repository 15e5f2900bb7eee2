// The input records and the player's controls.

#include "cars/Car.h"
#include "cars/commands/BoostEffect.h"
#include "cars/commands/CarSpecial.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Application.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/audio/SoundChannel.h"
#include "core/input/InputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/ScriptGame.h"
#include "game/drivers/Driver.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "game/drivers/RaceDriver.h"
#include "game/race/Replay.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Raw key codes the car reads itself.
constexpr std::uint32_t KXK_1 = 2;
constexpr std::uint32_t KXK_I = 23;
constexpr std::uint32_t KXK_MOUSE0 = 255;
constexpr std::uint32_t KXK_MOUSE1 = 256;
constexpr std::uint32_t KXK_MOUSE2 = 257;
constexpr int TURRET_GROUP_KEYS = 6;
constexpr int GEAR_KEYS = 7;
constexpr float REVERSE_SPEED = 5.0f;
constexpr float CLUTCH_ENGAGED = 0.5f;
constexpr float MOUSE_TURN = 0.001f;
constexpr float CHECKPOINT_BACK_OFF = 30.0f;
// kxTurretFire's leading words.
constexpr std::uint32_t FIRE_HELD = 1;
constexpr std::uint32_t FIRE_AT_FOUND = 2;
constexpr std::uint32_t FIRE_SPECIAL = 16;
constexpr std::uint32_t FIND_GROUP = 2;

// Minus the body-frame z of the body's velocity.
float ForwardSpeed(const kxCar& car) {
    // Without a body the speed counts as 0, which OnHumanInput treats as standing still, so both
    // forward and reverse can pull away.
    if (car.body == nullptr) {
        return 0.0f;
    }
    Matrix44 r;
    // Row 2 of the matrix is the body's z axis in world space, so the dot product below is the
    // speed along it. The sign is turned because the car drives towards minus z: with no rotation,
    // a velocity of (0, 0, -12) gives a forward speed of 12.
    car.body->GetRotationMatrix(r);
    const Vec3 v = car.GetLinearVelocity();
    return -(v.x * r.At(2, 0) + v.y * r.At(2, 1) + v.z * r.At(2, 2));
}

kxGameContext* ContextOf(GameMLP* game) {
    return game != nullptr ? game->context : nullptr;
}

kxReplayRecorder* RecorderOf(kxGameContext* context) {
    // A recorder of another type gives null, like no recorder at all. A result that is not null
    // also proves that the context exists, and the callers rely on this when they use the context
    // after testing only the recorder.
    return context != nullptr ? dynamic_cast<kxReplayRecorder*>(context->recorder) : nullptr;
}

// The car's owner when it is a driver that is enabled.
bool OwnerEnabled(kxCar& car) {
    const auto* driver = dynamic_cast<kxDriver*>(car.GetOwner());
    return driver != nullptr && driver->enabled != 0;
}

// Driven by a race driver (a test build's local car): the replay rebuilds that driver, which drives the
// car again, so its inputs are not recorded (they would come on top of the rebuilt driver's).
bool RaceDriven(kxCar& car) {
    const MessageHandler* driver = car.GetOwner();
    return driver != nullptr && driver->IsA(kxRaceDriverName.id);
}

// Every turret gets the same payload in list order, so an answer written into it by a turret is
// still there for the next one and for the caller. The search for a target in OnHumanInput reads
// its result this way.
void SendToTurrets(std::vector<MessageHandler*>& turrets, NameId message, void* payload, std::uint32_t size) {
    for (MessageHandler* turret : turrets) {
        if (turret != nullptr) {
            turret->HandleMessage(message, payload, size, 0);
        }
    }
}

} // namespace

// Builds one input record from the keys, then applies it through the car's own message and, on a
// client, sends it to the server. The turret keys and the mouse are not part of the record and act
// directly at the end.
void kxCar::OnHumanInput(kxHumanInput& input) {
    kxGameContext* context = ContextOf(game);
    // While a replay is set the live keys are ignored altogether, turret keys included, so they
    // cannot mix with the inputs being played back.
    if (context != nullptr && context->replay != nullptr) {
        return;
    }
    kxCarInput record;
    record.SetInputType(
        static_cast<std::uint32_t>(ReadIntSetting(DeviceSetting{DeviceVariable(u"InputType")})));

    const bool enabled = input.enabled != 0;
    const float forward = ForwardKey.GetValue();
    const float reverse = ReverseKey.GetValue();
    // The automatic gearbox works only while input is enabled. A disabled input takes the other
    // branch even without manual gears, where the pedals pass through and the gear stays as it is.
    if (control.manualGear == 0 && enabled) {
        // Start from the engaged gear, so that a frame without pedals does not change it.
        record.SetGear(controls.gear);
        const float speed = ForwardSpeed(*this);
        const bool grounded = CarWheelContact(*this, contactThreshold);
        if (ForwardKey.IsActive()) {
            if (grounded && speed <= -REVERSE_SPEED) {
                record.SetBrake(forward); // rolling back: forward brakes first
            } else if ((grounded && reverse < forward) || (!grounded && record.GetGear() != -1)) {
                // Reached on the ground when forward outweighs reverse, and in the air in any gear
                // but reverse. On the ground at speed -3 forward drives at once, while at -8 the
                // branch above brakes.
                record.SetGear(GetOptimalGear(0.0f));
                record.SetThrottle(forward);
            } else {
                record.SetBrake(forward);
            }
        }
        // Runs after the forward key and may replace the gear chosen there. With both keys at 1.0
        // on the ground at rest, each block only sets the brake, so the car holds still. At speed
        // 12 reverse brakes, and below 5 it selects gear -1 and becomes the throttle.
        if (ReverseKey.IsActive()) {
            if (speed < REVERSE_SPEED && forward < reverse) {
                record.SetGear(-1);
                record.SetThrottle(reverse);
            } else {
                record.SetGear(GetOptimalGear(0.0f));
                record.SetBrake(reverse);
            }
        }
    } else {
        // The clutch takes away from the throttle: forward 1.0 with the clutch at 0.4 passes on
        // 0.6.
        record.SetThrottle(forward - Clutch.GetValue());
        record.SetBrake(reverse);
        record.SetGear(controls.gear);
        if (enabled) {
            std::int32_t gear = record.GetGear();
            // One bound gear key is enough to select the shifter, and the shift up and down keys
            // are then ignored.
            const bool shifter = std::any_of(GearKeys, GearKeys + GEAR_KEYS,
                                             [](const KeyControl& key) { return key.IsBound(); });
            if (shifter) {
                // With a shifter no held key means neutral. Of several held keys the highest
                // forward gear wins, since later ones overwrite earlier ones, and the last key,
                // reverse, beats them all.
                controls.gear = 0;
                for (int i = 0; i < GEAR_KEYS - 1; ++i) {
                    if (GearKeys[i].IsActive()) {
                        controls.gear = i + 1;
                    }
                }
                if (GearKeys[GEAR_KEYS - 1].IsActive()) {
                    controls.gear = -1;
                }
                // A gear needs the clutch at least half down; neutral needs none.
                if (controls.gear != 0 && controls.gear != gear && Clutch.GetValue() < CLUTCH_ENGAGED) {
                    controls.gear = gear;
                }
                gear = controls.gear;
            } else {
                // One step for each press, however long the key is held; up and down pressed in
                // the same frame cancel out.
                if (ShiftUpKey.WentDown()) {
                    ++gear;
                }
                if (ShiftDownKey.WentDown()) {
                    --gear;
                }
            }
            // Without a definition the top gear is 0, which leaves reverse and neutral. The inner
            // max keeps the upper bound from falling below -1, because std::clamp requires ordered
            // bounds. With five gears, shifting up from 5 stays at 5.
            const std::int32_t top = definition != nullptr ? definition->GearCount : 0;
            record.SetGear(std::clamp(gear, -1, std::max(top, -1)));
        }
    }

    const float sensitivity = ConsoleVariables.Get(u"SteeringSensitivity").GetFloat(1.0f);
    // Right counts as positive and opposite keys cancel: right 1.0 and left 0.25 at sensitivity
    // 1.0 steer by 0.75.
    record.SetSteer((RightKey.GetValue() - LeftKey.GetValue()) * sensitivity);
    record.SetHandbrake(HandBrakeKey.GetValue());
    record.SetHornHeld(HornKey.IsActive());
    record.SetHornPressed(HornKey.WentDown());
    record.SetResetRequest(RespawnKey.WentDown());
    record.SetBoostHeld(BoostKey.IsActive());
    record.SetLightsToggle(ToggleLightsKey.WentDown());

    InputSystem* device = Engine.input;
    // In debug mode this key moves the car to the first checkpoint still pending, by way of the
    // ordinary respawn message.
    if (Application.debugMode && device != nullptr && device->KeyWentDown(KXK_I) &&
        !pendingCheckpoints.empty() && owner != nullptr) {
        if (MessageHandler* checkpoint = owner->Find(pendingCheckpoints.front())) {
            kxOrientation placement;
            // The checkpoint fills in the placement itself, as OnOrientation does for a car.
            checkpoint->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0);
            const Matrix44 r = QuatToMatrix44(placement.rotation);
            const Vec3 back{r.At(2, 0), r.At(2, 1), r.At(2, 2)};
            kxRespawnMessage respawn(Vec3Sub(placement.position, Vec3Scale(back, CHECKPOINT_BACK_OFF)),
                                     placement.rotation, {});
            HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
        }
    }

    // Only a changed record is sent. A single press of the lights key makes two sends, one with
    // the flag set and one when it clears, and OnCarInput flips the lights on the first alone.
    // Sending the same record every frame would keep flipping them.
    if (std::memcmp(record.bytes, lastInput, CAR_INPUT_SIZE) != 0) {
        std::memcpy(lastInput, record.bytes, CAR_INPUT_SIZE);
        HandleMessage(kxCarInputName.id, record.bytes, CAR_INPUT_SIZE, 0);
        // The car has already reacted locally, so a client does not wait for the server. A host
        // sends nothing here, because OnCarInput forwards the record to its clients.
        if (context != nullptr && context->IsClientOnly() && context->clientSpace != nullptr) {
            context->clientSpace->Send(id, kxCarInputName.id, record.bytes, CAR_INPUT_SIZE, 0);
        }
    }

    // The driving record is already out at this point, so only the turret controls depend on the
    // device.
    if (device == nullptr) {
        return;
    }
    for (int i = 0; i < TURRET_GROUP_KEYS; ++i) {
        if (device->KeyWentDown(KXK_1 + static_cast<std::uint32_t>(i))) {
            // The first five keys each select a single bit, so the third gives 1 << 2 = 4, and the
            // sixth clears the mask. If several go down in one frame the last one counts.
            turretGroupMask = i < TURRET_GROUP_KEYS - 1 ? 1u << i : 0u;
        }
    }

    if (const float* move = device->GetMouseMove()) {
        const float mouse = ConsoleVariables.Get(u"MouseSensitivity").GetFloat(1.0f);
        // The mouse movement becomes an angle in radians: 100 units at sensitivity 1.0 turn by
        // 0.1. The quaternions below take half of it, 0.05, inside sine and cosine.
        const float yaw = move[0] * MOUSE_TURN * mouse;
        const float pitch = -move[1] * MOUSE_TURN * mouse;
        const Quat yawTurn{0.0f, std::sin(yaw / 2), 0.0f, std::cos(yaw / 2)};
        const Quat pitchTurn{std::sin(pitch / 2), 0.0f, 0.0f, std::cos(pitch / 2)};
        // Yaw is multiplied on the right and pitch on the left, so all yaw turns gather on one
        // side and all pitch turns on the other. With both on the same side they would mix over
        // time and tilt the aim sideways.
        turretAim = QuatMultiply(turretAim, yawTurn);
        turretAim = QuatMultiply(pitchTurn, turretAim);
        // Rounding errors would otherwise add up over many frames and the aim would stop being a
        // pure rotation.
        QuatNormalize(turretAim);
    }

    const Vec3 fireVelocity = Vec3Scale(GetLinearVelocity(), 2.0f);
    // Fires on every call while the button is down, unlike the two other buttons, which act once
    // per press.
    if (device->KeyState(KXK_MOUSE0) != 0) {
        kxTurretFire fire;
        fire.channel = FIRE_HELD;
        fire.velocity = fireVelocity;
        SendToTurrets(turrets, kxTurretFireName.id, &fire, sizeof fire);
    }
    if (device->KeyWentDown(KXK_MOUSE1)) {
        kxTurretFind find;
        find.groupMask = FIND_GROUP;
        SendToTurrets(turrets, kxTurretFindName.id, &find, sizeof find);
        // The turrets answer with an id, where 0 means nothing was found. The object may no longer
        // be in the scene, so the lookup can fail too. The fire message then goes to the object
        // found and not to the turrets.
        MessageHandler* target = find.found != 0 && owner != nullptr ? owner->Find(find.found) : nullptr;
        if (target != nullptr) {
            kxTurretFire fire;
            fire.channel = FIRE_AT_FOUND;
            fire.velocity = fireVelocity;
            target->HandleMessage(kxTurretFireName.id, &fire, sizeof fire, 0);
        }
    }
    if (device->KeyWentDown(KXK_MOUSE2)) {
        kxTurretFire fire;
        fire.channel = FIRE_SPECIAL;
        fire.velocity = fireVelocity;
        SendToTurrets(turrets, kxTurretFireName.id, &fire, sizeof fire);
    }
}

// Applies a record from the local keys, the network or a replay, then records it and passes it on.
// A record of the wrong size is dropped whole, before any state changes.
void kxCar::OnCarInput(const std::uint8_t* input, std::uint32_t size, std::uint32_t) {
    if (inputEnabled == 0 || size != CAR_INPUT_SIZE || input == nullptr) {
        return;
    }
    kxCarInput record;
    std::memcpy(record.bytes, input, CAR_INPUT_SIZE);

    inputReceived = 1;
    controls.throttle = record.GetThrottle();
    controls.brake = record.GetBrake();
    controls.steer = record.GetSteer();
    controls.handbrake = record.GetHandbrake();

    // A peer or a replay may name any gear: only reverse to the top gear is taken.
    const std::int32_t top = definition != nullptr ? definition->GearCount : 0;
    const std::int32_t gear = std::clamp(record.GetGear(), -1, std::max(top, -1));
    const bool ownerEnabled = OwnerEnabled(*this);
    // Each record starts afresh, so a gear held back by an earlier one is forgotten. While the
    // owner is missing or disabled the wanted gear is only noted in heldGear and the engaged gear
    // stays.
    gearHeld = 0;
    if (gear != controls.gear && ownerEnabled) {
        EngageGear(gear);
    } else if (gear != controls.gear) {
        gearHeld = 1;
        heldGear = gear;
    }
    if (boostEffect != nullptr) {
        boostEffect->SetBoosting(record.BoostHeld());
    }
    if (special != nullptr) {
        special->SetInput(record.HornHeld(), record.HornPressed());
    }
    if (record.ResetRequest() && ownerEnabled) {
        RequestReset();
    }
    if (record.LightsToggle()) {
        lightsOn = lightsOn != 0 ? 0 : 1;
    }
    analogInput = record.GetInputType() != 0 ? 1 : 0;

    kxGameContext* context = ContextOf(game);
    kxReplayRecorder* recorder = RecorderOf(context);
    // The recorder also supplies the time stamp for the clients, so without one nothing is
    // forwarded either.
    if (recorder == nullptr) {
        return;
    }
    if (computerDriven == 0) {
        // A client does not record here; OnServerCarInput does it there with the time the server
        // gave, so the input is not recorded twice.
        if (!context->IsClientOnly() && !RaceDriven(*this)) {
            RecordInput(*recorder, record);
        }
        if (!IsGhost() && owningPlayer != nullptr && owningPlayer->driver != 0 && owner != nullptr) {
            if (MessageHandler* driverEntity = owner->Find(owningPlayer->driver)) {
                driverEntity->HandleMessage(kxCarInputName.id, record.bytes, CAR_INPUT_SIZE, 0);
            }
        }
    }
    // The record goes to all connections, including the one it came from. OnServerCarInput keeps
    // that player's own car from applying it again.
    if (context->server != nullptr && context->serverSpace != nullptr) {
        kxServerCarInput forwarded;
        forwarded.input = record;
        forwarded.time = recorder->Time();
        context->serverSpace->Send(id, kxServerCarInputName.id, &forwarded, SERVER_CAR_INPUT_SIZE,
                                   ALL_CONNECTIONS);
    }
}

void kxCar::EngageGear(std::int32_t gear) {
    controls.gear = gear;
    if (Engine.audio != nullptr && gearSound != nullptr) {
        // Rewinding first lets a quick second shift start the sound from the beginning. The gear
        // itself is set even when there is no audio.
        gearSound->StopAndRewind();
        gearSound->Play(false);
    }
}

void kxCar::OnServerCarInput(void* payload, std::uint32_t size) {
    if (payload == nullptr || size < SERVER_CAR_INPUT_SIZE) {
        return;
    }
    kxServerCarInput received;
    std::memcpy(&received, payload, SERVER_CAR_INPUT_SIZE);
    const kxPlayer* local =
        game != nullptr && game->scriptGame != nullptr ? game->scriptGame->CurrentPlayer() : nullptr;
    // The player's own car applied this input when the key was pressed. Applying the returned copy
    // would bring back older steering and flip the lights a second time. Other cars get it as an
    // ordinary input message.
    if (local == nullptr || id == 0 || local->current != id) {
        HandleMessage(kxCarInputName.id, received.input.bytes, CAR_INPUT_SIZE, 0);
    }
    kxGameContext* context = ContextOf(game);
    kxReplayRecorder* recorder = RecorderOf(context);
    // This includes the player's own car, which skipped only the applying above. The server's time
    // is used instead of the moment of arrival, so network delay does not shift the recording.
    if (computerDriven == 0 && recorder != nullptr && context->IsClientOnly() && !RaceDriven(*this)) {
        recorder->RecordEvent(received.time, id, kxCarInputName.id, received.input.bytes, CAR_INPUT_SIZE, 0);
    }
}

void kxCar::RecordInput(kxReplayRecorder& recorder, const kxCarInput& record) {
    recorder.RecordEventNow(id, kxCarInputName.id, record.bytes, CAR_INPUT_SIZE, 0);
}
