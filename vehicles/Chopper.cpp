/*
 * Turns engine messages into the flight of one helicopter. Controls arrive as a record that
 * replaces lastInput; an update aims the turrets, fires while the button is held, then moves the
 * craft. Collision queries started in an update report back through OnContact, which writes the
 * target, the aim point, the ground marker and the velocities, so target and aim point have to be
 * reset before their query and read after it. A health of exactly zero stops input, flight and
 * damage until a respawn. Two orientations are kept: one steers, and a tilted copy of it is drawn
 * and collides.
 */
#include "vehicles/Chopper.h"

#include "characters/CharacterMessages.h"
#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/input/InputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/HumanDriver.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "vehicles/VehicleConstants.h"
#include "vehicles/VehicleParts.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/TurretConfig.h"
#include "world/WorldBase.h"
#include "world/WorldMessages.h"
#include "world/objects/DamageObject.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

const RegistryName kxChopperName("kxChopper");
const RegistryName kxChopperInputName("kxChopperInput");

namespace {

constexpr float PI = 3.14159265f;
constexpr Vec3 X_AXIS{1.0f, 0.0f, 0.0f};
constexpr Vec3 Y_AXIS{0.0f, 1.0f, 0.0f};
constexpr Vec3 Z_AXIS{0.0f, 0.0f, 1.0f};

// Shared by both constructors below, so the input name gets registered whichever of them runs
// first.
std::atomic<bool> inputRegistered{false};

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Unit(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

// A row of a rotation matrix is one of the object's own axes in world space: 0 is x, 1 is y, 2 is
// z. The flight code relies on this layout throughout, and the nose is the negative of row 2.
Vec3 Row(const Matrix34& m, int row) {
    return {m.At(row, 0), m.At(row, 1), m.At(row, 2)};
}

// The rotation turned about its own axis (a row of its matrix) by the angle.
Quat TurnAbout(const Quat& rotation, int row, float angle) {
    // The axis is read from the current rotation, so a second turn follows the first: after a yaw,
    // the pitch acts about the x axis the yaw has already moved.
    const Vec3 axis = Row(QuatToMatrix34(rotation), row);
    Quat turned = QuatMultiply(Quat::FromAxisAngle(axis, angle), rotation);
    // Rotations are fed back into this function update after update; without normalising, rounding
    // errors would build up and skew the axes read from them.
    QuatNormalize(turned);
    return turned;
}

// A node turned about its own axis: the turn acts in the node's frame.
void TurnNode(ModelNode& node, const Vec3& axis, float angle) {
    node.rotation = QuatMultiply(Quat::FromAxisAngle(axis, angle), node.rotation);
    QuatNormalize(node.rotation);
}

// Sums the three axis rows weighted by the local components, which takes a vector from the
// object's frame to world space. Given a conjugate rotation it goes the other way, as OnContact
// uses it.
Vec3 Through(const Quat& rotation, const Vec3& local) {
    const Matrix34 r = QuatToMatrix34(rotation);
    return Vec3Add(Vec3Add(Vec3Scale(Row(r, 0), local.x), Vec3Scale(Row(r, 1), local.y)),
                   Vec3Scale(Row(r, 2), local.z));
}

// Gives 0 or 1, so that opposite keys held together cancel when Fly subtracts one from the other.
float Held(KeyControl& control) {
    return control.IsActive() ? 1.0f : 0.0f;
}

} // namespace

kxChopperInput::kxChopperInput() {
    RegisterNameOnce(inputRegistered, kxChopperInputName);
}

// Builds in a fixed order: handler table, definition, model, turrets, sound, first respawn,
// geometries. The respawn has to come before the body box is placed, because it sets the position
// and visualOrientation used there. With no definition the constructor stops after the table, so
// messages still arrive and the handlers have to check definition themselves.
kxChopper::kxChopper(GameMLP* gameModule, const ChopperSpawnData& spawn) : mapCamera(gameModule) {
    // The table below is keyed by name id, so this name needs its id before the table is filled.
    RegisterNameOnce(inputRegistered, kxChopperInputName);
    using Table = HandlerTable<kxChopper>;
    using Self = kxChopper;
    // The table belongs to the class and is filled once; the handlers therefore capture nothing
    // and receive the chopper as self.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxRespawnMessageName.id, SizedHandler<Self, const kxRespawnMessage, &Self::OnRespawn>);
        table.Add(kxHumanInputName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnHumanInput(); });
        table.Add(kxHumanRenderName.id, SizedHandler<Self, const RenderPassContext, &Self::OnHumanRender>);
        table.Add(kxCamOrientationName.id, SizedHandler<Self, kxCamOrientation, &Self::OnCamOrientation>);
        // Accepted with no effect: the entry is there, but the override changes nothing on a
        // chopper.
        table.Add(kxCamModeOverrideName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCamModeName.id, SizedHandler<Self, kxCamMode, &Self::OnCamMode>);
        table.Add(kxCamEditName.id, SizedHandler<Self, kxCamEdit, &Self::OnCamEdit>);
        table.Add(kxCamSaveName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnCamSave(); });
        table.Add(kxChopperInputName.id, SizedHandler<Self, const kxChopperInput, &Self::OnChopperInput>);
        table.Add(kxSceneAddName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneAdd(); });
        table.Add(kxSceneDelName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            // A payload that does not pass as an update record is dropped, so dt is not read from
            // it.
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxOrientationName.id, SizedHandler<Self, kxOrientation, &Self::OnOrientation>);
        table.Add(kxTargetMessageName.id, SizedHandler<Self, kxTargetMessage, &Self::OnTargetMessage>);
        table.Add(kxDamageMessageName.id, SizedHandler<Self, const kxDamageMessage, &Self::OnDamage>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, const RenderPassContext, &Self::OnRender>);
        // Beyond the list of the flying entity: the body box for the weapons' rays, and kill listeners
        // for the kill events and respawn commands.
        table.Add(kxGetGeometryName.id, SizedHandler<Self, kxGetGeometry, &Self::OnGetGeometry>);
        // A pilot names the target for the turrets.
        table.Add(kxAITargetName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* order = PayloadAs<kxAITarget>(p, size)) {
                self.OnAITarget(order->target);
            }
        });
        table.Add(kxAddEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* add = PayloadAs<kxAddEntityListener>(p, size)) {
                self.OnAddEntityListener(add->listener);
            }
        });
        table.Add(kxDelEntityListenerName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* del = PayloadAs<kxDelEntityListener>(p, size)) {
                self.OnDelEntityListener(del->listener);
            }
        });
    });

    game = gameModule;
    definition = FindChopperDefinition(spawn.type);
    if (definition == nullptr) {
        return;
    }
    auto* device = dynamic_cast<VideoDevice*>(Engine.video);
    if (definition->model != nullptr) {
        model.reset(definition->model->NewModel());
        if (game != nullptr) {
            model->SetParent(game->RenderVariables());
        }
    }
    if (game != nullptr && model != nullptr) {
        // Needs the model, since the turret configuration is read against it. Linking comes second
        // because it works on the list filled here.
        ReadTurretConfig(*game, *model, turrets, *this, u"");
        LinkTurrets(*game, turrets, *this);
    }
    if (Engine.audio != nullptr) {
        engineSound = Play(Engine.audio, definition->engineSound, true, false, false);
        if (engineSound != nullptr) {
            engineSound->SetDistances(SOUND_MIN_DISTANCE * SoundDistanceScale,
                                      SOUND_MAX_DISTANCE * SoundDistanceScale);
            EntityVolumeGroup.AddChild(engineSound);
        }
    }
    // The first placement takes the same path as a later respawn, so position, health and inputs
    // are set up in one place only.
    kxRespawnMessage respawn(spawn.position, spawn.rotation, {});
    HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);

    bodyBox.SetHalfExtents(definition->boxHalfExtents);
    bodyBox.owner = this;
    bodyBox.SetCategoryBits(BODY_CATEGORY);
    bodyBox.SetCollideBits(BODY_COLLIDES);
    bodyBox.flags |= GeomActive;
    searchSphere.SetRadius(SEARCH_RADIUS);
    searchSphere.owner = this;
    // With no category bits the sphere cannot be selected by another geometry's collide mask; it
    // looks for others but is not found itself.
    searchSphere.SetCategoryBits(0);
    searchSphere.SetCollideBits(SEARCH_COLLIDES);
    searchSphere.Disable();
    searchSphere.flags |= GeomActive;
    aimRay.SetLength(AIM_RANGE);
    aimRay.owner = this;
    aimRay.SetCategoryBits(RAY_CATEGORY);
    aimRay.SetCollideBits(RAY_COLLIDES);
    aimRay.Disable();
    aimRay.flags |= GeomActive;
    downRay.owner = this;
    downRay.SetCategoryBits(RAY_CATEGORY);
    downRay.SetCollideBits(RAY_COLLIDES);
    downRay.SetLength(DOWN_RAY_LENGTH);
    downRay.Disable();
    // The box centre is an offset in the chopper's frame, so it is turned by the visual
    // orientation before being added. Fly repeats this after each move.
    bodyBox.SetPosition(Vec3Add(position, Through(visualOrientation, definition->boxCentre)));
    bodyBox.SetRotation(visualOrientation);

    // Set after the respawn above, which takes a life: the count goes from 0 to -1 there and then
    // to 3, so the first spawn costs nothing. Setting it earlier would start the player with 2.
    lives = LIVES;
    hud.Load(device);
    mapCamera.SetFar(MAP_FAR);
    mapCamera.SetViewport(0, 0, MAP_SIZE, MAP_SIZE);
    mapCamera.mode = MAP_CAMERA_MODE;
}

kxChopper::~kxChopper() {
    if (engineSound != nullptr && Engine.audio != nullptr) {
        engineSound->Stop();
        Engine.audio->ReleaseChannel(engineSound);
    }
    engineSound = nullptr;
    for (PhysicsGeom* geom : {static_cast<PhysicsGeom*>(&bodyBox), static_cast<PhysicsGeom*>(&searchSphere),
                              static_cast<PhysicsGeom*>(&aimRay), static_cast<PhysicsGeom*>(&downRay)}) {
        // The geometries are members and die with the chopper, so one still in a space is taken
        // out first; otherwise the space would keep a pointer to freed memory.
        if (geom->space != nullptr) {
            geom->RemoveFromSpace(geom->space);
        }
    }
}

Vec3 kxChopper::Axis(int row) const {
    return Row(QuatToMatrix34(orientation), row);
}

Vec3 kxChopper::ToWorld(const Vec3& local) const {
    return Through(orientation, local);
}

// The leading :: in the body picks the free helper. Without it the name would find this member,
// whose parameters do not match. FireOneTurret below does the same.
void kxChopper::SendToTurrets(NameId message, void* payload, std::uint32_t size) {
    ::SendToTurrets(turrets, message, payload, size);
}

// The turrets answer in the payload itself, so the count is read after the send. A negative count
// is shown as 0.
std::int32_t kxChopper::ReadyWeapons(std::uint32_t channel) {
    kxWeaponGetAmmo ammo;
    ammo.channel = channel;
    SendToTurrets(kxWeaponGetAmmoName.id, &ammo, sizeof ammo);
    return std::max(ammo.count, 0);
}

void kxChopper::OnGameReset() {
    Release();
}

// Restores full health from the type and clears motion, controls and the wreck flag. It takes a
// life on every call, and neither checks for nor stops at zero. The body box stays where it was
// until the next Fly moves it. The piloted flag and the pilot's target are kept.
void kxChopper::OnRespawn(const kxRespawnMessage& respawn) {
    position = respawn.position;
    orientation = respawn.rotation;
    visualOrientation = respawn.rotation;
    localVelocity = {};
    worldVelocity = {};
    health = definition != nullptr ? definition->health : 0.0f;
    maxHealth = health;
    wreck = 0;
    // Clears controls held at the moment of death; Fly reads lastInput on each update and would
    // otherwise keep flying on them.
    lastInput = kxChopperInput();
    inputA = inputB = inputC = 0.0f;
    smoothedYaw = laggedA = laggedB = 0.0f;
    --lives;
}

// Has two mouse modes. Normally the movement steers and the cursor is put back to the middle of
// the view. While button 1 or 2 is held the cursor moves freely to aim, and yaw and pitch stay 0,
// so the chopper stops turning.
void kxChopper::OnHumanInput() {
    InputSystem* device = TheInputSystem;
    // Comparing with exactly 0 works because OnDamage sets health to 0 once it drops to or below
    // it.
    if (health == 0.0f || device == nullptr) {
        return;
    }
    kxChopperInput input;
    const float* move = device->GetMouseMove();
    const bool freeCursor = device->KeyState(KEY_MOUSE1) != 0 || device->KeyState(KEY_MOUSE2) != 0;
    if (!freeCursor) {
        if (move != nullptr) {
            input.yaw = move[0] * MOUSE_FACTOR;
            input.pitch = move[1] * -MOUSE_FACTOR;
        }
        std::int32_t centre[2] = {0, 0};
        if (game != nullptr && game->camera != nullptr) {
            const IntRect& view = game->camera->Viewport;
            centre[0] = (view.right - view.left) / 2;
            centre[1] = (view.bottom - view.top) / 2;
        }
        cursor = {static_cast<float>(centre[0]), static_cast<float>(centre[1])};
        device->SetCursor(centre);
    } else if (const std::int32_t* at = device->GetCursor()) {
        cursor = {static_cast<float>(at[0]), static_cast<float>(at[1])};
    }
    input.forward = Held(ForwardKey);
    input.reverse = Held(ReverseKey);
    input.left = Held(LeftKey);
    input.right = Held(RightKey);
    // Under a scripted camera the climb and descend keys are ignored; the remaining controls still
    // work.
    const bool scripted = game != nullptr && game->camera != nullptr &&
                          game->camera->GetMode() == kxEntityCamera::MODE_SCRIPTED;
    if (!scripted) {
        input.climb = device->KeyState(KEY_CLIMB) != 0 ? 1.0f : 0.0f;
        input.descend = device->KeyState(KEY_DESCEND) != 0 ? 1.0f : 0.0f;
    }
    // Bit 1 reports a state and stays set while the button is down. The other two report a
    // release, so they are normally set for a single frame and fire one shot.
    input.buttons = (device->KeyState(KEY_MOUSE0) != 0 ? kxChopperInput::FIRE_HELD : 0u) |
                    (device->KeyWentUp(KEY_MOUSE1) ? kxChopperInput::CHANNEL_2_RELEASED : 0u) |
                    (device->KeyWentUp(KEY_MOUSE2) ? kxChopperInput::CHANNEL_4_RELEASED : 0u);
    // Only a change is sent, since lastInput stays in force between messages. A release bit goes
    // out once, and its disappearance in the next frame is a change again. The record is packed,
    // so no padding bytes disturb the comparison. It compares bits: a pitch of -0.0 differs from
    // 0.0 and merely causes an extra message.
    if (std::memcmp(&input, &lastInput, sizeof input) != 0) {
        HandleMessage(kxChopperInputName.id, &input, sizeof input, 0);
    }
}

void kxChopper::OnHumanRender(const RenderPassContext& context) {
    if (context.pass != ChopperHud::PASS || TheSpriteRenderer == nullptr) {
        return;
    }
    ChopperHudState state;
    state.lives = lives;
    state.health = health;
    state.maxHealth = maxHealth;
    state.counters[0] = ReadyWeapons(2);
    state.counters[1] = ReadyWeapons(4);
    SpriteCanvas canvas(*TheSpriteRenderer);
    hud.Draw(canvas, context.pass, state);
}

void kxChopper::OnCamOrientation(kxCamOrientation& answer) {
    // The camera follows only the forward tilt. Full forward brings laggedA towards -1 and the
    // angle towards -0.4 radians; full reverse would give +0.4, which the minimum cuts to 0.
    Quat rotation = TurnAbout(orientation, 0, std::min(laggedA * TILT, 0.0f));
    answer.position = position;
    // Taken before the half turn below, which would flip the x and z parts of the velocity.
    answer.velocity = Through(rotation, localVelocity);
    // The nose is -z; half a turn about the own y axis makes the answer's +z row point along it.
    rotation = TurnAbout(rotation, 1, PI);
    answer.rotation = rotation;
    answer.heading = rotation;
}

void kxChopper::OnCamMode(kxCamMode& mode) {
    if (definition != nullptr) {
        AnswerVehicleCamMode(definition->cameraPresets, mode);
    }
}

void kxChopper::OnCamEdit(kxCamEdit& edit) {
    if (definition != nullptr) {
        AnswerVehicleCamEdit(definition->cameraPresets, edit);
    }
}

void kxChopper::OnCamSave() {
    if (definition != nullptr) {
        definition->SaveCameraPresets();
    }
}

// Stores the controls for the next update, where movement and held fire are read. The release bits
// act here at once, so sending the same record twice fires twice.
void kxChopper::OnChopperInput(const kxChopperInput& input) {
    lastInput = input;
    if ((input.buttons & kxChopperInput::CHANNEL_2_RELEASED) != 0) {
        FireOneTurret(2);
    }
    if ((input.buttons & kxChopperInput::CHANNEL_4_RELEASED) != 0) {
        FireOneTurret(4);
    }
}

void kxChopper::FireOneTurret(std::uint32_t channel) {
    ::FireOneTurret(owner, turrets, channel);
}

void kxChopper::AnnounceGeometries(bool add) {
    if (game == nullptr || game->scriptGame == nullptr) {
        return;
    }
    for (PhysicsGeom* geom : {static_cast<PhysicsGeom*>(&bodyBox), static_cast<PhysicsGeom*>(&searchSphere),
                              static_cast<PhysicsGeom*>(&aimRay), static_cast<PhysicsGeom*>(&downRay)}) {
        // The payload is the pointer itself, so a local copy is needed to give the message an
        // address, and the size is that of a pointer.
        PhysicsGeom* record = geom;
        game->scriptGame->HandleMessage(add ? kxGeometryAddName.id : kxGeometryDelName.id, &record,
                                        sizeof record, 0);
    }
}

void kxChopper::OnSceneAdd() {
    if (definition == nullptr) {
        return;
    }
    AnnounceGeometries(true);
    if (engineSound != nullptr) {
        engineSound->SetEmitterPosition(position);
        engineSound->Play(true);
    }
}

// Undoes OnSceneAdd and also lets go of what belongs to this chopper in the scene: its turrets and
// its AI entity. The sound channel is only stopped, not released, so it can play again if the
// chopper is added once more; the destructor releases it.
void kxChopper::OnSceneDel() {
    if (engineSound != nullptr) {
        engineSound->Stop();
    }
    if (definition != nullptr) {
        AnnounceGeometries(false);
    }
    ReleaseTurrets(turrets);
    if (aiId != 0 && owner != nullptr) {
        owner->DestroyById(aiId);
    }
}

// The step is 10 radians per update and does not depend on dt. Less one full turn of about 6.28,
// the blades appear to advance by about 3.72 radians.
void kxChopper::TurnRotors() {
    if (model == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < model->nodes.count; ++i) {
        ModelNode& node = model->nodes.data[i];
        if (EqualsNoCase(node.name, u"Heli blades [main]")) {
            TurnNode(node, Y_AXIS, ROTOR_STEP);
        } else if (EqualsNoCase(node.name, u"Heli blades [back]")) {
            TurnNode(node, X_AXIS, ROTOR_STEP);
        }
    }
}

// Tells whether the current target may be kept without a new search. It needs the fire button
// held, so without fire the target is chosen afresh on each update. It also needs the target to be
// found in the scene, not to answer -1 (the value a destroyed chopper gives) and to lie in the
// lock cone.
bool kxChopper::LockHolds() {
    if ((lastInput.buttons & kxChopperInput::FIRE_HELD) == 0 || target == 0 || owner == nullptr) {
        return false;
    }
    MessageHandler* locked = owner->Find(target);
    if (locked == nullptr) {
        return false;
    }
    kxTargetMessage asked;
    asked.value.w = 0.0f;
    locked->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0);
    if (asked.value.w == -1.0f) {
        return false;
    }
    return InLockCone(asked.position);
}

// Two limits apply: about 31.8 degrees in space and 25.8 degrees on the level. With a level nose,
// a target 30 degrees to the side has a cosine of 0.866, passes the first test and fails the
// second. One 30 degrees up but straight ahead passes both, because its level cosine is 1.
bool kxChopper::InLockCone(const Vec3& point) const {
    // About the nose (-z), in space and level.
    const Vec3 nose = Vec3Negate(Axis(2));
    const Vec3 toTarget = Unit(Vec3Sub(point, position));
    if (Dot(toTarget, nose) <= LOCK_COSINE) {
        return false;
    }
    const Vec3 levelTarget = Unit({toTarget.x, 0.0f, toTarget.z});
    const Vec3 levelNose = Unit({nose.x, 0.0f, nose.z});
    return Dot(levelTarget, levelNose) > LOCK_LEVEL_COSINE;
}

// The old result is cleared first, since OnContact only replaces a candidate with a better one.
// OnUpdate reads target right after this returns, so the contacts have to be reported within
// Collide.
void kxChopper::Search() {
    searchSphere.SetPosition(position);
    target = 0;
    targetCosine = -1.0f;
    targetValue = 0.0f;
    searchSphere.Collide();
}

// Runs one frame. A wreck still moves its sound source and turns its rotors, then stops. With an
// AI pilot the camera, the cursor and the search are skipped. For a player the order matters: the
// aim direction is found before the search that judges candidates by it, the turrets are aimed
// before they fire, and the move comes last.
void kxChopper::OnUpdate(float dt) {
    if (definition == nullptr) {
        return;
    }
    if (engineSound != nullptr) {
        engineSound->SetEmitterPosition(position);
    }
    TurnRotors();
    if (health == 0.0f) {
        return;
    }
    if (piloted != 0) {
        AimForPilot();
        Fly(dt);
        return;
    }
    const bool locked = LockHolds();
    kxEntityCamera* view = game != nullptr ? game->camera : nullptr;
    if (view != nullptr) {
        view->Update();
        // The line from the camera through the cursor. Without a camera the previous direction
        // stays in use.
        aimDirection = Unit(Vec3Sub(view->Unproject(cursor.x, cursor.y), view->Position));
    }
    if (!locked) {
        Search();
    }
    if (target != 0) {
        MessageHandler* aimed = owner != nullptr ? owner->Find(target) : nullptr;
        kxOrientation asked;
        // If the target is gone or does not answer, aimPoint keeps its earlier value.
        if (aimed != nullptr && aimed->HandleMessage(kxOrientationName.id, &asked, sizeof asked, 0) != 0) {
            aimPoint = asked.position;
        }
        kxTurretTarget order;
        order.target = target;
        order.channel = 0;
        SendToTurrets(kxTurretTargetName.id, &order, sizeof order);
    } else {
        kxTurretTarget order;
        SendToTurrets(kxTurretTargetName.id, &order, sizeof order);
        const Vec3 from = view != nullptr ? view->Position : position;
        // Starts at the far end of the ray, so a contact reported by the Collide below can only
        // pull the point nearer. With nothing hit, the turrets aim at this far point.
        aimPoint = Vec3Add(from, Vec3Scale(aimDirection, aimRay.GetLength()));
        aimRay.Set(from, aimDirection);
        aimRay.Collide();
        kxTurretPosAim aim;
        aim.position = aimPoint;
        aim.channel = 0;
        SendToTurrets(kxTurretPosAimName.id, &aim, sizeof aim);
    }
    if ((lastInput.buttons & kxChopperInput::FIRE_HELD) != 0) {
        kxTurretFire fire;
        fire.channel = 1;
        SendToTurrets(kxTurretFireName.id, &fire, sizeof fire);
    }
    Fly(dt);
}

// The pilot's counterpart to the player's aiming: it takes the target as given, with no cone test
// or search. A target of 0 is still sent, followed by an aim along the chopper's own axis.
void kxChopper::AimForPilot() {
    target = pilotTarget;
    kxTurretTarget order;
    order.target = target;
    order.channel = 0;
    SendToTurrets(kxTurretTargetName.id, &order, sizeof order);
    if (target == 0) {
        // Along the nose: the aim points away from where the turrets look.
        kxTurretAim aim;
        aim.direction = Axis(2);
        aim.groupMask = 0;
        SendToTurrets(kxTurretAimName.id, &aim, sizeof aim);
    }
    if ((lastInput.buttons & kxChopperInput::FIRE_HELD) != 0) {
        kxTurretFire fire;
        fire.channel = 1;
        SendToTurrets(kxTurretFireName.id, &fire, sizeof fire);
    }
}

// Switches the chopper to pilot control. A target of 0 does not switch it back: it only means that
// there is nothing to shoot at.
void kxChopper::OnAITarget(std::uint32_t aimed) {
    piloted = 1;
    pilotTarget = aimed;
}

// Advances controls, rotation, velocity and position, then runs the collision queries. Contacts
// found at the end change the velocities after this frame's move, so a push takes effect in the
// next one.
void kxChopper::Fly(float dt) {
    // A mouse move of 40 arrives as a yaw of about 10.2, becomes 1.02 here and turns the chopper
    // by 0.102 radians, nearly 6 degrees. The limit of 5 caps a turn at 0.5 radians per update.
    // Turning is not scaled by dt, as the mouse movement already covers the frame.
    const float yawIn = Clamp(lastInput.yaw / 10.0f, -5.0f, 5.0f);
    float pitchIn = Clamp(lastInput.pitch / 10.0f, -5.0f, 5.0f);
    inputA = lastInput.reverse - lastInput.forward;
    inputB = lastInput.left - lastInput.right;
    inputC = lastInput.climb - lastInput.descend;
    // Closes a share dt of the gap; the line below closes five times as much. At dt 0.02 with
    // forward held, laggedA goes from 0 to -0.02, while a side key brings laggedB to 0.1 in size.
    // The clamp keeps a long frame from overshooting.
    laggedA += (inputA - laggedA) * Clamp(dt, 0.0f, 1.0f);
    laggedB += (inputB - laggedB) * Clamp(5.0f * dt, 0.0f, 1.0f);
    const Matrix34 r = QuatToMatrix34(orientation);
    const float noseHeight = r.At(2, 1);
    // noseHeight is the y part of the +z axis, so it falls as the nose rises. Below -0.707 the
    // nose is more than 45 degrees up and only negative pitch passes; above 0.707 only positive.
    // The chopper can thus always be brought back to level.
    if (noseHeight < -0.707f && pitchIn > 0.0f) {
        pitchIn = 0.0f;
    }
    if (noseHeight > 0.707f && pitchIn < 0.0f) {
        pitchIn = 0.0f;
    }
    smoothedYaw += (yawIn - smoothedYaw) * Clamp(2.0f * dt, 0.0f, 1.0f);
    smoothedYaw = Clamp(smoothedYaw, -1.0f, 1.0f);
    orientation = TurnAbout(orientation, 1, yawIn * TURN_STEP);
    orientation = TurnAbout(orientation, 0, pitchIn * TURN_STEP);

    // The share of the gap to the wanted speed closed in one update, whatever dt is. With a
    // response of 0.1 and a wanted speed of 50, the speed goes 0, 5, 9.5. Above 1 it would
    // overshoot, hence the clamp.
    const auto response = [](float value) { return Clamp(value, 0.0f, 1.0f); };
    localVelocity.x +=
        (inputB * definition->sideSpeed - localVelocity.x) * response(definition->sideResponse);
    localVelocity.y +=
        (inputC * definition->verticalSpeed - localVelocity.y) * response(definition->verticalResponse);
    localVelocity.z +=
        (inputA * definition->forwardSpeed - localVelocity.z) * response(definition->forwardResponse);

    // Built anew from the flight orientation each time, so the tilt does not add up or affect
    // steering. Side movement and yaw bank about the same axis by up to 0.4 radians each, so
    // together they can reach 0.8.
    visualOrientation = TurnAbout(orientation, 0, laggedA * TILT);
    visualOrientation = TurnAbout(visualOrientation, 2, -laggedB * TILT);
    visualOrientation = TurnAbout(visualOrientation, 2, -smoothedYaw * TILT);

    // Pushes from collisions fade by a share dt: at dt 0.02 a push of 10 drops to 9.8. A frame of
    // a second or more clears it.
    worldVelocity = Vec3Scale(worldVelocity, 1.0f - Clamp(dt, 0.0f, 1.0f));
    // Uses the axes read before this frame's turn, so a turn changes the direction of travel one
    // update later.
    const Vec3 flown =
        Vec3Add(Vec3Add(Vec3Scale(Row(r, 0), localVelocity.x), Vec3Scale(Row(r, 1), localVelocity.y)),
                Vec3Scale(Row(r, 2), localVelocity.z));
    const Vec3 moved = Vec3Add(flown, worldVelocity);
    position = Vec3Add(position, Vec3Scale(moved, dt));
    bodyBox.SetPosition(Vec3Add(position, Through(visualOrientation, definition->boxCentre)));
    bodyBox.SetRotation(visualOrientation);
    bodyBox.Collide();
    downRay.Set(position, {0.0f, -1.0f, 0.0f});
    downRay.Collide();
}

// Answers with the tilted rotation, the one being drawn, whereas OnTargetMessage gives the
// untilted flight rotation.
void kxChopper::OnOrientation(kxOrientation& answer) {
    answer.position = position;
    answer.rotation = visualOrientation;
    answer.vector = Vec3Add(ToWorld(localVelocity), worldVelocity);
}

void kxChopper::OnTargetMessage(kxTargetMessage& answer) {
    // The first word carries the chopper's scene id, as for the other targets.
    answer.target = id;
    answer.position = position;
    answer.rotation = orientation;
    answer.vector = Vec3Add(ToWorld(localVelocity), worldVelocity);
    // Searching choppers take only a value above 0 and prefer the highest; -1 also ends a lock
    // that is already held.
    answer.value.w = health != 0.0f ? 1.0f : -1.0f;
}

// Places the explosion at the centre of the body box rather than at position. The scene receives
// it; with no scene it is deleted here, so it does not leak.
void kxChopper::AddExplosion(std::uint32_t source) {
    const float* p = bodyBox.GetPosition();
    kxExplosion* explosion = SpawnExplosion({p[0], p[1], p[2]}, 0, source, 0, 0);
    if (owner != nullptr) {
        owner->Add(explosion);
    } else {
        delete explosion;
    }
}

// Ignores hits on a wreck, so a kill is announced once per life. A killing hit of the explosive
// kind leaves two explosions, one for the death and one for the hit.
void kxChopper::OnDamage(const kxDamageMessage& damage) {
    if (health == 0.0f || definition == nullptr) {
        return;
    }
    health -= DamageFactor(damage.value, damage.kind, TARGET_KIND);
    if (health <= 0.0f) {
        health = 0.0f;
        if (wreck == 0) {
            AddExplosion(damage.source);
            // A wreck before the listeners hear of it: one of them may respawn it at once.
            wreck = 1;
            TellKilled(owner, killListeners, id, damage.source);
        }
    }
    if (damage.kind == EXPLOSIVE_DAMAGE_KIND) {
        AddExplosion(damage.source);
    }
}

// Receives the results of all four geometries and tells them apart by address. None of the
// contacts is accepted; the chopper reacts by changing its own fields.
void kxChopper::OnContact(kxContact& contact) {
    contact.accept = 0;
    if (contact.geom == &searchSphere) {
        contact.continueContacts = 0;
        MessageHandler* other = contact.otherOwner;
        // Leaves out the chopper itself, whose own geometry lies inside its search sphere.
        if (other == nullptr || other == this || contact.otherGeom == nullptr) {
            return;
        }
        kxTargetMessage asked;
        // Preset to 0 so that an object which does not answer the message is dropped by the test
        // below.
        asked.value.w = 0.0f;
        other->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0);
        const float value = asked.value.w;
        if (value <= 0.0f) {
            return;
        }
        const Vec3 from = game != nullptr && game->camera != nullptr ? game->camera->Position : position;
        const float* p = contact.otherGeom->GetPosition();
        const float cosine = Dot(aimDirection, Unit(Vec3Sub({p[0], p[1], p[2]}, from)));
        if (cosine <= SEARCH_COSINE) {
            return;
        }
        // Value decides first and closeness to the aim only breaks a tie: a value of 2 at cosine
        // 0.91 beats a value of 1 at 0.99. The strict comparisons keep the earlier of two equal
        // candidates.
        if (value > targetValue || (value == targetValue && cosine > targetCosine)) {
            target = other->id;
            targetCosine = cosine;
            targetValue = value;
        }
    } else if (contact.geom == &aimRay) {
        const auto squared = [this](const Vec3& point) {
            const Vec3 d = Vec3Sub(point, position);
            return Dot(d, d);
        };
        // Keeps the hit nearest to the chopper, whatever order the contacts come in. Distance is
        // measured from the chopper, though the ray starts at the camera when there is one.
        if (squared(contact.position) < squared(aimPoint)) {
            aimPoint = contact.position;
        }
    } else if (contact.geom == &downRay) {
        // Lifted off the surface along its normal. When the ray hits nothing, the last marker
        // position and rotation remain.
        groundPosition = Vec3Add(contact.position, Vec3Scale(contact.normal, GROUND_MARKER_LIFT));
        Vec3 p;
        Vec3 q;
        PlaneSpace(contact.normal, p, q);
        Matrix34 m;
        for (int c = 0; c < 3; ++c) {
            const float pc[3] = {p.x, p.y, p.z};
            const float nc[3] = {contact.normal.x, contact.normal.y, contact.normal.z};
            const float qc[3] = {q.x, q.y, q.z};
            m.At(0, c) = pc[c];
            m.At(1, c) = nc[c];
            // The rows become the marker's axes, with y along the surface normal. With q as the
            // normal cross p, the minus sign makes the frame right-handed, which a quaternion
            // needs to represent it.
            m.At(2, c) = -qc[c];
        }
        groundRotation = MatrixToQuat(m);
    } else {
        // The body box takes the contact depth as a velocity along the normal. It goes into both
        // velocities: the world part fades with time, while the local part, turned into the
        // chopper's frame, is drawn back to the commanded speed. A depth of 2 on flat ground adds
        // 2 upwards to each.
        const Vec3 push = Vec3Scale(contact.normal, contact.depth);
        worldVelocity = Vec3Add(worldVelocity, push);
        localVelocity = Vec3Add(localVelocity, Through(QuatConjugate(orientation), push));
    }
}

// Tests a sphere around the box centre whose radius is the box's x half extent alone. The flag is
// only ever set, so an answer already given by someone else is not cleared.
void kxChopper::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr || definition == nullptr) {
        return;
    }
    const float* p = bodyBox.GetPosition();
    if (test.camera->SphereVisible({p[0], p[1], p[2]}, definition->boxHalfExtents.x)) {
        test.visible = 1;
    }
}

void kxChopper::OnRender(const RenderPassContext& context) {
    if (wreck != 0 || model == nullptr) {
        return;
    }
    const Matrix44 world = Matrix::FromRotationPosition(QuatToMatrix34(visualOrientation), position);
    model->Draw(world, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
}

void kxChopper::OnGetGeometry(kxGetGeometry& query) {
    // Points at a member, so it is valid only while the chopper exists and must not be freed by
    // the asker.
    query.geometry = &bodyBox;
}

void kxChopper::OnAddEntityListener(std::uint32_t listener) {
    AddKillListener(killListeners, listener);
}

void kxChopper::OnDelEntityListener(std::uint32_t listener) {
    DelKillListener(killListeners, listener);
}
