/*
 * Keeps an animated figure in a car's driver seat and turns it into a jointed set of physics
 * bodies when the rider is thrown off. The constructor builds one part per bone and joins them; on
 * each update the car's throttle, steering and ground contact choose the animation poses, the fall
 * state is settled, the seat is taken from the car and ExchangePose carries the pose between
 * skeleton and bodies. The car's riderOnBoard field links the steps: OnContact clears it when the
 * head is hit, and the next update sees that and lets the figure fall. The car is held by id and
 * looked up on each use, so it may leave the scene before the figure does.
 */
#include "characters/AnimatedDriver.h"

#include "cars/Car.h"
#include "cars/commands/BoostEffect.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/Character.h"
#include "characters/CharacterDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/Format.h"
#include "core/UpdatePayload.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/files/FileProvider.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "render/Animation.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SoftMesh.h"
#include "render/VideoDevice.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsJoint.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

const RegistryName kxAnimatedDriverName("kxAnimatedDriver");

namespace {

constexpr float PI = 3.14159265358979f;
// Blend rates are per second: at 2 the change between the slow and the normal steering pose takes
// half a second.
constexpr float STEER_BLEND_RATE = 2.0f;
constexpr float AIR_BLEND_RATE = 4.0f;
constexpr float VIEW_FOLLOW_RATE = 3.0f;
constexpr float SMOOTH_RATE = 15.0f;
constexpr float FALLEN_FRICTION = 10.0f;
constexpr std::uint32_t TRACK_MODE = 1;
// Smallest payload sizes in bytes for the messages handed on to the car; shorter ones are dropped.
constexpr std::uint32_t CAM_MODE_SIZE = 192;
constexpr std::uint32_t EXT_DAMAGE_SIZE = 48;
constexpr std::uint32_t DAMAGE_SIZE = 20;

Vec3 ToVec3(const float* v) {
    return {v[0], v[1], v[2]};
}

// A bone whose extents are all zero has no collision shape; one non-zero axis is enough to give it
// one.
bool HasBox(const Bone& bone) {
    return bone.BoxExtents.x != 0.0f || bone.BoxExtents.y != 0.0f || bone.BoxExtents.z != 0.0f;
}

Vec3 Rotate(const Quat& q, const Vec3& v) {
    return Matrix44TransformNormal(QuatToMatrix44(q), v);
}

// Fits a method without arguments to the handler table's signature and ignores the payload, so it
// suits only messages whose content is not needed.
template <void (kxAnimatedDriver::*Operation)()>
void Plain(kxAnimatedDriver& self, void*, std::uint32_t, std::uint32_t) {
    (self.*Operation)();
}

} // namespace

// Maps steering s from -1..1 onto the animation's length, so the animation serves as a row of
// poses from one lock to the other. With length 2, s = -1 gives 0, s = 0 gives 1 and s = 0.5 gives
// 1.5.
float kxAnimatedDriver::SteerPoseTime(float length, float s) {
    return length * (s + 1.0f) * 0.5f;
}

// Half a sine wave from 0 to 1, flat at both ends: 0.25 gives about 0.146 and 0.5 gives 0.5. The
// results for x and 1 - x add up to 1, which keeps the two steering tracks at a total weight of 1.
float kxAnimatedDriver::EaseWeight(float x) {
    const float t = Clamp(x, 0.0f, 1.0f);
    return (std::sin(PI * t + 1.5f * PI) + 1.0f) * 0.5f;
}

// Takes over the definition but keeps only the car's id. Without a definition, a game or a physics
// space it stops after the handlers are registered, leaving no skeleton and no parts.
kxAnimatedDriver::kxAnimatedDriver(GameMLP* gameModule,
                                   std::unique_ptr<CharacterDefinition> characterDefinition, kxCar& car)
    : game(gameModule), definition(std::move(characterDefinition)), carId(car.id) {
    using Self = kxAnimatedDriver;
    // The table belongs to the class and is filled once, so the handlers capture nothing and reach
    // the figure through their self argument.
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxSceneAddName.id, Plain<&Self::OnSceneAdd>);
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.Release(); });
        table.Add(kxUpdateName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxVisTestName.id, SizedHandler<Self, kxVisTest, &Self::OnVisTest>);
        table.Add(kxRenderName.id, SizedHandler<Self, RenderPassContext, &Self::OnRender>);
        table.Add(kxContactName.id, SizedHandler<Self, kxContact, &Self::OnContact>);
        table.Add(kxCamOrientationName.id, SizedHandler<Self, kxCamOrientation, &Self::OnCamOrientation>);
        table.Add(kxCamModeOverrideName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCamModeName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (size >= CAM_MODE_SIZE) {
                self.PassToCar(kxCamModeName.id, payload, size);
            }
        });
        table.Add(kxRespawnMessageName.id, Plain<&Self::Respawn>);
        table.Add(kxDamageMessageName.id, [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (size >= DAMAGE_SIZE) {
                self.PassToCar(kxDamageMessageName.id, payload, size);
            }
        });
        table.Add(kxExtDamageMessageName.id,
                  [](Self& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (size >= EXT_DAMAGE_SIZE) {
                          self.PassToCar(kxExtDamageMessageName.id, payload, size);
                      }
                  });
    });
    if (definition == nullptr || game == nullptr || game->physicsSpace == nullptr) {
        return;
    }
    const WString& folder = definition->Folder;
    const WString meshFile = Format("%s\\Body.KXM", folder);
    const bool hardware = Engine.video != nullptr &&
                          (Engine.video->DeviceFlags() & VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS) != 0;
    if (hardware) {
        body = std::make_unique<Model>(meshFile, WString());
    } else {
        body = std::make_unique<SoftMesh>(meshFile);
    }
    if (ShaderVarSet* renderVariables = game->RenderVariables()) {
        body->SetParent(renderVariables);
    }
    skeleton = std::make_unique<Skeleton>(Format("%s\\Body.KXSK", folder), body.get());
    // The figure's place comes from the car's seat, so the animations must not move the root
    // themselves.
    skeleton->RootMotionEnabled = 0;
    slowSteer = std::make_unique<Animation>(Format("%s\\SlowSteer.KXA", folder), false);
    steer = std::make_unique<Animation>(Format("%s\\Steer.KXA", folder), false);
    jumpSteer = std::make_unique<Animation>(Format("%s\\JumpSteer.KXA", folder), false);
    for (Animation* animation : {slowSteer.get(), steer.get(), jumpSteer.get()}) {
        skeleton->AddAnimation(animation);
    }
    // The order matters: the bodies must exist and stand in the skeleton's pose before joints are
    // made between them. The time step of 0 gives them no velocity.
    if (skeleton->RootBone != nullptr) {
        BuildPart(*skeleton->RootBone);
        ExchangePose(0.0f);
        JoinParts();
    }
    FindFiles(fallSounds, Format("%s\\Fall*.WAV", folder), true, true);
    // OnUpdate picks a sound by a remainder of the list's size, so the list needs at least one
    // entry even when no file matches the pattern.
    if (fallSounds.empty()) {
        fallSounds.push_back(Format("%s\\Fall.WAV", folder));
    }
}

kxAnimatedDriver::~kxAnimatedDriver() {
    // A joint ties the bodies of two different parts, so every joint goes in a loop of its own
    // before the first body is destroyed. Each body then goes before the geom it was given.
    for (DriverPart& part : parts) {
        part.joint.reset();
    }
    for (DriverPart& part : parts) {
        part.body.reset();
        part.geom.reset();
    }
    // The skeleton was handed plain pointers to the three animations, so it is stopped and
    // destroyed before they are.
    if (skeleton != nullptr) {
        skeleton->StopAllAnimations();
    }
    skeleton.reset();
    slowSteer.reset();
    steer.reset();
    jumpSteer.reset();
}

// Returns null once the id is no longer in the scene or names something other than a car; callers
// must check it each time.
kxCar* kxAnimatedDriver::Car() const {
    Scene* scene = game != nullptr ? game->scene : nullptr;
    return scene != nullptr ? dynamic_cast<kxCar*>(scene->Find(carId)) : nullptr;
}

// Adds the bone and then its children, depth first, so the root bone is part 0, which OnUpdate
// relies on for the figure's speed and place. Returns the index of the part, not a pointer,
// because the list moves as it grows.
std::int32_t kxAnimatedDriver::BuildPart(Bone& bone) {
    const auto index = static_cast<std::int32_t>(parts.size());
    DriverPart& part = parts.emplace_back();
    part.bone = &bone;
    if (HasBox(bone)) {
        part.geom = std::make_unique<BoxGeom>(Vec3Scale(bone.BoxExtents, CharacterScale));
        part.geom->flags |= GeomActive;
        part.geom->owner = this;
        part.geom->SetCategoryBits(PART_CATEGORY);
        part.geom->SetCollideBits(1);
        if (EqualsNoCase(bone.Name, u"HEAD")) {
            headIndex = static_cast<std::uint32_t>(index);
        }
    }
    // Bones without a box get a body as well, so the chain of joints from the root has no gaps.
    part.body = std::make_unique<PhysicsBody>(*game->physicsSpace);
    if (part.geom != nullptr) {
        part.body->SetGeom(part.geom.get());
    }
    part.body->SetPosition(Vec3Scale(BonePivot(bone), CharacterScale));
    part.body->SetRotation(MatrixToQuat(BoneFrame(bone)));
    for (Bone& child : bone.Children) {
        const std::int32_t childIndex = BuildPart(child);
        // The parent is looked up again by index: the recursive call has appended to the list and
        // may have moved it, which leaves the reference taken above dangling.
        parts[static_cast<std::size_t>(index)].children.push_back(childIndex);
    }
    return index;
}

// Runs only after BuildPart has finished, since the references into the list hold only while it no
// longer grows.
void kxAnimatedDriver::JoinParts() {
    for (DriverPart& parent : parts) {
        for (std::int32_t childIndex : parent.children) {
            DriverPart& child = parts[static_cast<std::size_t>(childIndex)];
            child.joint = JoinBoneBodies(*game->physicsSpace, *definition, *parent.bone, *parent.body,
                                         *child.bone, *child.body, CharacterScale);
        }
    }
}

// Sets the figure's position and rotation from the car's render matrix. The seat point is divided
// by the scale first: {0, 10, 4} at scale 2 becomes {0, 5, 2}. A car without a definition seats
// the figure at its own origin. The scale must not be 0.
void kxAnimatedDriver::TakeSeat(kxCar& car, float scale) {
    Matrix44 m;
    car.GetRenderMatrix(m, true, true);
    const Vec3 seat =
        car.definition != nullptr ? Vec3Scale(car.definition->DriverPosition, 1.0f / scale) : Vec3{};
    position = Matrix44TransformCoord(m, seat);
    rotation = MatrixToQuat(m);
}

// Copies the pose one way or the other. While seated, the skeleton leads and the bodies are placed
// after it; once fallen, the bodies lead and the bone matrices are worked out from them. Position
// and rotation must already hold this frame's seat, since both directions are relative to it.
void kxAnimatedDriver::ExchangePose(float dt) {
    if (skeleton == nullptr) {
        return;
    }
    const std::uint32_t matrixCount = skeleton->BoneMatrices.count;
    const Matrix44 unturn = QuatToMatrix44(QuatConjugate(rotation));
    for (DriverPart& part : parts) {
        // A bone index past the matrix array would read and write outside it, so such a part is
        // left alone.
        if (part.bone->Index >= matrixCount || part.body == nullptr) {
            continue;
        }
        Matrix44& skinning = skeleton->BoneMatrices.data[part.bone->Index];
        if (!fallen) {
            const Vec3 before = ToVec3(part.body->GetPosition());
            const BodyPose pose = BodyPoseFromBone(*part.bone, skinning);
            const Vec3 placed = Vec3Add(position, Rotate(rotation, Vec3Scale(pose.position, CharacterScale)));
            const Quat turned = QuatMultiply(pose.rotation, rotation);
            part.body->SetPosition(placed);
            part.body->SetRotation(turned);
            // The smoothed pose follows the seated one exactly, so that a fall starts from where
            // the figure sat and not from an old pose.
            part.smoothPosition = placed;
            part.smoothRotation = turned;
            // The velocity comes from the distance moved since the last frame: 2 units in 0.02 s
            // give 100 per second. It stays set on the disabled body, so the fall can begin with
            // the motion of the car.
            part.body->SetLinearVelocity(dt != 0.0f ? Vec3Scale(Vec3Sub(placed, before), 1.0f / dt)
                                                    : VEC3_ZERO);
            part.body->SetAngularVelocity(VEC3_ZERO);
            part.body->Disable();
        } else {
            // The share of the gap closed in this frame: 0.5 at a step of 1/30 s, and the whole
            // gap from 1/15 s upwards.
            const float k = Clamp(SMOOTH_RATE * dt, 0.0f, 1.0f);
            Quat bodyRotation;
            part.body->GetRotation(bodyRotation);
            part.smoothPosition = Vec3Lerp(part.smoothPosition, ToVec3(part.body->GetPosition()), k);
            part.smoothRotation = QuatSlerp(part.smoothRotation, bodyRotation, k);
            // The reverse of the seated branch: subtract the seat, undo its rotation and divide by
            // the scale. The seat moves on with the car during a fall, and OnRender draws the mesh
            // from there, so the bones have to be relative to it for the figure to stay where its
            // bodies are.
            const Vec3 local =
                Vec3Scale(Matrix44TransformNormal(unturn, Vec3Sub(part.smoothPosition, position)),
                          1.0f / CharacterScale);
            skinning = BonePoseFromBody(*part.bone, local,
                                        QuatMultiply(part.smoothRotation, QuatConjugate(rotation)));
            part.body->Enable();
        }
        if (part.geom != nullptr) {
            part.geom->SetCategoryBits(PART_CATEGORY);
            part.geom->SetCollideBits(1);
        }
    }
}

// True when the player who owns the car has it as the current object; noPlayer is the answer for a
// car without an owner.
bool kxAnimatedDriver::PlayerDrives(const kxCar& car, bool noPlayer) const {
    const kxPlayer* player = car.owningPlayer;
    if (player == nullptr) {
        return noPlayer;
    }
    return player->current == carId;
}

void kxAnimatedDriver::PassToCar(NameId messageId, void* payload, std::uint32_t size) {
    if (kxCar* car = Car()) {
        car->HandleMessage(messageId, payload, size, 0);
    }
}

void kxAnimatedDriver::OnSceneAdd() {
    kxCar* car = Car();
    if (car == nullptr) {
        return;
    }
    TakeSeat(*car, 1.0f);
    // The view starts at the seat, since a later fall eases it on from its last value.
    viewPosition = position;
    viewRotation = rotation;
    ExchangePose(0.0f);
    for (DriverPart& part : parts) {
        if (part.geom != nullptr && part.geom->geometry != nullptr && game->physicsSpace != nullptr) {
            game->physicsSpace->AddGeom(part.geom.get());
        }
    }
}

// The order of the steps matters: the skeleton is posed first, then the fall state is settled,
// then the seat is taken, and ExchangePose comes last because it needs all three.
void kxAnimatedDriver::OnUpdate(float dt) {
    kxCar* car = Car();
    if (car == nullptr) {
        // The car has left the scene: the figure goes too.
        Release();
        return;
    }
    steerBlend = Clamp(
        steerBlend + (car->controls.throttle > 0.5f ? STEER_BLEND_RATE : -STEER_BLEND_RATE) * dt, 0.0f, 1.0f);
    const float lock = car->definition != nullptr ? car->definition->SteeringAngle : 0.0f;
    // Steering as a share of full lock: an angle of 0.25 with a lock of 0.5 gives 0.5. A lock of 0
    // gives the middle pose instead of a division by zero.
    const float s = lock != 0.0f ? car->steerAngle / lock : 0.0f;

    frameList.clear();
    const std::pair<Animation*, float> steering[] = {{slowSteer.get(), 1.0f - steerBlend},
                                                     {steer.get(), steerBlend}};
    for (const auto& [animation, x] : steering) {
        const float w = EaseWeight(x);
        if (animation != nullptr && w > 0.0f) {
            AnimationTrack track(animation);
            track.Weight = w;
            track.StartTime = SteerPoseTime(animation->GetLength(), s);
            track.Loops = TRACK_MODE;
            track.BlendInTime = 0.0f;
            frameList.push_back(track);
            // A track at full weight leaves nothing for the next one to add.
            if (w >= 1.0f) {
                break;
            }
        }
    }
    const bool boosting = car->boostEffect != nullptr && car->boostEffect->active != 0;
    // The condition covers both tests: a car off the ground or boosting aims for 1, any other for
    // 0.
    const float airTarget = !car->HasGroundContact() || boosting ? 1.0f : 0.0f;
    // Closes a share of the remaining gap each frame: with a step of 0.05 s that is a fifth, so 0
    // goes to 0.2 and then 0.36. Such a blend creeps toward its target, which is why the tests
    // below use 0.001 and 0.999 rather than 0 and 1.
    airBlend += (airTarget - airBlend) * Clamp(AIR_BLEND_RATE * dt, 0.0f, 1.0f);
    if (airBlend > 0.001f && jumpSteer != nullptr) {
        if (airBlend > 0.999f) {
            frameList.clear();
        }
        AnimationTrack track(jumpSteer.get());
        track.Weight = airBlend;
        track.StartTime = SteerPoseTime(jumpSteer->GetLength(), s);
        track.Loops = TRACK_MODE;
        frameList.push_back(track);
    }
    if (skeleton != nullptr) {
        skeleton->StopAllAnimations();
        playing.Free();
        if (!frameList.empty()) {
            playing.SetSize(static_cast<std::uint32_t>(frameList.size()));
            std::copy(frameList.begin(), frameList.end(), playing.data);
            skeleton->PlayAnimations(playing);
        }
        // No time passes here: the start times alone select the pose, and the update only works
        // out the bone matrices from it.
        skeleton->Update(0.0f);
    }

    // The camera follows the player while the figure sits, and the figure once it has fallen; a car
    // without a player leaves the camera alone.
    if (kxPlayer* player = car->owningPlayer; player != nullptr && game->camera != nullptr) {
        // The target changes only between the player and this figure, so a camera set on something
        // else is left alone.
        if (fallen && game->camera->target == player->id) {
            game->SetGameCameraTarget(id);
        } else if (!fallen && game->camera->target == id) {
            game->SetGameCameraTarget(player->id);
        }
    }

    if (!fallen) {
        // Only the frame in which the rider is first found off the car gets here, so the sound
        // plays once per fall and the rest timer starts full.
        fallen = car->riderOnBoard == 0;
        if (fallen) {
            const WString& sound = fallSounds[static_cast<std::size_t>(std::rand()) % fallSounds.size()];
            Play3D(Engine.audio, sound, position, 100.0f, 1000.0f, EntityVolumeGroup.GetValue(), nullptr);
            restTimer = REST_TIME;
        }
    } else if (car->hitpoints != 0.0f && !parts.empty()) {
        // A fallen figure returns to an intact car after its root body has stayed slower than
        // REST_SPEED for REST_TIME without a break; one faster frame starts the wait again. With a
        // wrecked car it stays down.
        const float v = Vec3::Length(ToVec3(parts[0].body->GetLinearVelocity()));
        if (v < REST_SPEED) {
            restTimer -= dt;
            if (restTimer < 0.0f) {
                Respawn();
            }
        } else {
            restTimer = REST_TIME;
        }
    }
    if (car->inWater != 0) {
        // Renewed in every frame in water, so the rider stays held to the seat for SEAT_HOLD after
        // the car leaves it.
        seatTimer = SEAT_HOLD;
        car->riderOnBoard = 1;
        fallen = false;
    }
    seatTimer -= dt;
    // While the hold runs, the rider is put back even if a contact has just cleared riderOnBoard.
    // Afterwards that field alone decides, so other code can seat the figure again by setting it.
    if (seatTimer > 0.0f) {
        car->riderOnBoard = 1;
        fallen = false;
    } else {
        fallen = car->riderOnBoard == 0;
    }

    TakeSeat(*car, CharacterScale);
    if (!fallen) {
        viewPosition = position;
        viewRotation = rotation;
    } else if (!parts.empty()) {
        // Only the position follows the fallen root body; the view keeps the rotation it had when
        // the figure last sat.
        viewPosition = Vec3Lerp(viewPosition, ToVec3(parts[0].body->GetPosition()), VIEW_FOLLOW_RATE * dt);
    }
    ExchangePose(dt);
}

// Serves both the respawn message and the end of the rest in OnUpdate. The hold on the seat keeps
// contacts right after the reset from throwing the rider off again.
void kxAnimatedDriver::Respawn() {
    kxCar* car = Car();
    if (car == nullptr) {
        return;
    }
    car->ResetToTrack(1);
    car->riderOnBoard = 1;
    seatTimer = SEAT_HOLD;
    fallen = false;
}

// The figure shows on a car without a player, or when its player currently has this car.
void kxAnimatedDriver::OnVisTest(kxVisTest& test) {
    const kxCar* car = Car();
    test.visible = car != nullptr && PlayerDrives(*car, true) ? 1 : 0;
}

void kxAnimatedDriver::OnRender(RenderPassContext& context) {
    kxCar* car = Car();
    if (car == nullptr || skeleton == nullptr) {
        return;
    }
    Matrix44 m;
    car->GetRenderMatrix(m, true, true);
    const Vec3 seat = car->definition != nullptr
                          ? Vec3Scale(car->definition->DriverPosition, 1.0f / CharacterScale)
                          : Vec3{};
    const Vec3 at = Matrix44TransformCoord(m, seat);
    // The bones are in unscaled units, so the axes carry CharacterScale, matching the factor
    // ExchangePose applies to the bodies.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m.At(r, c) *= CharacterScale;
        }
    }
    // scale x (translate x M): the translation row is the seat point itself.
    m.At(3, 0) = at.x;
    m.At(3, 1) = at.y;
    m.At(3, 2) = at.z;
    skeleton->DrawSkinnedMesh(m, static_cast<std::uint32_t>(context.pass), context.techniqueKey);
}

void kxAnimatedDriver::OnContact(kxContact& contact) {
    kxCar* car = Car();
    if (car == nullptr) {
        return;
    }
    // While seated, the figure overlaps the car it sits in, so contacts with car bodies are
    // refused before the head is tested; a car body therefore cannot throw the rider off.
    if (car->riderOnBoard != 0 && car->inWater == 0) {
        const std::uint32_t otherCategory =
            contact.otherGeom != nullptr ? contact.otherGeom->GetCategoryBits() : 0;
        if ((otherCategory & CAR_BODY_CATEGORY) != 0) {
            contact.accept = 0;
            return;
        }
        const bool head = headIndex < parts.size() && contact.geom == parts[headIndex].geom.get();
        // Only a car that can eject its rider throws the figure off; a client leaves that to the server.
        if (head && car->canEjectRider != 0 && PlayerDrives(*car, true) && !game->context->IsClientOnly()) {
            // The fall itself begins in the next OnUpdate, which reads this field; until then the
            // figure still counts as seated.
            car->riderOnBoard = 0;
        }
    }
    if (fallen) {
        // A fallen figure collides only with geoms that have no body, such as fixed ground, and
        // passes through everything that moves by physics.
        if (contact.otherBody != nullptr) {
            contact.accept = 0;
            return;
        }
        if (contact.otherOwner != this) {
            contact.otherBody = nullptr;
        }
        contact.frictionFactor = FALLEN_FRICTION;
    }
}

void kxAnimatedDriver::OnCamOrientation(kxCamOrientation& orientation) {
    orientation.position = viewPosition;
    const Matrix34 m = QuatToMatrix34(viewRotation);
    // The height is dropped so that the car's pitch and roll do not tilt the camera. If the axis
    // points straight up or down nothing is left to normalize, and a fixed direction stands in.
    Vec3 forward{m.At(2, 0), 0.0f, m.At(2, 2)};
    if (Vec3::Length(forward) <= 0.0f) {
        forward = VEC3_FALLBACK_DIRECTION;
    }
    Vec3Normalize(forward);
    Matrix44 look = MATRIX44_IDENTITY;
    LookRotationWorldUp(forward, look);
    orientation.rotation = MatrixToQuat(look);
    orientation.heading = orientation.rotation;
    orientation.velocity = VEC3_ZERO;
}

// Returns the new figure's id, or 0 when none was made. The car has to be in the game's scene
// already, because the figure finds it there by its id.
std::uint32_t CreateDriverFigure(const WString& driverName, kxCar& car) {
    GameMLP* game = car.game;
    Scene* scene = game != nullptr ? game->scene : nullptr;
    if (scene == nullptr || game->physicsSpace == nullptr || car.owner != scene) {
        return 0;
    }
    auto definition = std::make_unique<CharacterDefinition>();
    LoadCharacterDefinition(*definition, driverName + u".KXC");
    auto* figure = new kxAnimatedDriver(game, std::move(definition), car);
    scene->Add(figure);
    return figure->id;
}
