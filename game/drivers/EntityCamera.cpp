/*
 * Drives a game's camera from messages: user input may switch the mode, the final update computes
 * the pose, and a contact from the camera's own ray pulls the camera in. Each frame asks the
 * target for its placement and mode, and then either TvUpdate or ChaseUpdate moves the camera, or
 * the pose is left alone. Afterwards the pose is copied to the stored pose, or restored from it in
 * the frozen mode, and the listener reads only that copy, so it has to come last. The rest reads
 * and writes the preset files and answers the vehicles' camera messages from arrays of records.
 */
#include "game/drivers/EntityCamera.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/AudioDevice.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/ReadStream.h"
#include "core/input/InputSystem.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "render/Geometry.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <atomic>
#include <cstring>
#include <memory>

const RegistryName kxEntityCameraName("kxEntityCamera");
const RegistryName kxCamOrientationName("kxCamOrientation");
const RegistryName kxCamModeOverrideName("kxCamModeOverride");
const RegistryName kxCamModeName("kxCamMode");
const RegistryName kxCamEditName("kxCamEdit");
const RegistryName kxCamSaveName("kxCamSave");

thread_local std::uint8_t CameraEditFlag = 0;

namespace {

constexpr float PI = 3.1415927f;
constexpr float DEFAULT_FOV = 0.785398f;
constexpr std::uint32_t KEY_X = 0x2D;
constexpr std::uint32_t KEY_O = 0x18;
constexpr std::uint32_t KEY_R = 0x13;
constexpr std::uint32_t KEY_B = 0x30;

constexpr char PRESET_TAG[3] = {'K', 'X', '2'};
constexpr std::uint32_t PRESET_VERSION = 3;
// 3 bytes of tag, 4 of version, 12 of offset, 16 of rotation and 12 of look-at make 47. A change
// to the fields that SaveCameraPreset writes has to change this sum too.
constexpr std::uint32_t PRESET_SIZE = 47;
// Presets of the modes below this are centred when saved.
constexpr std::int32_t FIRST_OFF_CENTRE_MODE = 4;

// Entry 10, the shock fade, is skipped and keeps the 0 of its member initialiser, so
// BlendShockLerp gives 0 until a target sets it.
void FillProfile(float (&profile)[kxCamMode::PROFILE_SIZE]) {
    profile[0] = DEFAULT_FOV;
    for (int k = 1; k <= 9; ++k) {
        profile[k] = 1.0f;
    }
    profile[11] = 1.0f;
    profile[12] = 1.0f;
}

// Callers pass a unit vector that points back from the looked-at point to the camera, and
// conjugate the result to get the camera's Rotation.
Quat LookQuat(const Vec3& direction) {
    Matrix44 look = MATRIX44_IDENTITY;
    return MatrixToQuat(LookRotationWorldUp(direction, look));
}

// A vector of length `amplitude` in a random direction (zero for an amplitude of 0).
Vec3 RandomShake(float amplitude) {
    Vec3 v;
    v.x = RandomRange(-amplitude, amplitude);
    v.y = RandomRange(-amplitude, amplitude);
    v.z = RandomRange(-amplitude, amplitude);
    Vec3Normalize(v);
    return Vec3Scale(v, amplitude);
}

// Compared with a squared limit, which saves the square root: 750 * 750 = 562500.
float LengthSquared(const Vec3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

void WriteVec3(WriteStream& out, const Vec3& v) {
    out.WriteF32(v.x);
    out.WriteF32(v.y);
    out.WriteF32(v.z);
}

// The order x, y, z, w is the one SaveCameraPreset writes. Reads are not checked one by one; the
// caller tests Failed once after the last field.
Quat ReadQuat(BoundedReader& in) {
    Quat q;
    q.x = in.F32();
    q.y = in.F32();
    q.z = in.F32();
    q.w = in.F32();
    return q;
}

} // namespace

kxCamOrientation::kxCamOrientation() {
    // The flag is shared by all instances. These records are built anew for each query, several
    // times a frame, so registration must not repeat.
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxCamOrientationName);
}

kxCamModeOverride::kxCamModeOverride() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxCamModeOverrideName);
}

kxCamMode::kxCamMode() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxCamModeName);
    // Both profiles start out equal, so the blend has no effect until a target gives them
    // different values.
    FillProfile(profileA);
    FillProfile(profileB);
}

float kxCamMode::Param(int k) const {
    // With 0.8 in profile A, 1.2 in profile B and a blend of 0.25 the result is 0.9.
    return LerpClamped(profileA[k], profileB[k], blend);
}

// With a ramp from 10 to 30, a value of 15 gives (15 - 10) / 20 = 0.25. When both ends are equal,
// one of the first two branches takes every ordinary value, so the division never sees a zero
// width.
void kxCamMode::ComputeRamp(float value) {
    if (value <= rampLow) {
        blend = 0.0f;
    } else if (value >= rampHigh) {
        blend = 1.0f;
    } else {
        blend = (value - rampLow) / (rampHigh - rampLow);
    }
}

float kxCamMode::BlendShockLerp() const {
    return Param(P_SHOCK_LERP);
}

float kxCamMode::BlendRotateAngle() const {
    return Param(P_ROTATE_ANGLE);
}

kxEntityCamera::kxEntityCamera(GameMLP* gameModule) : game(gameModule) {
    // One handler table serves all cameras, which is why the handlers take the camera as `self`
    // and capture nothing. A payload that PayloadAs does not accept gives null and the message is
    // ignored.
    HandlerTable<kxEntityCamera>::Get().FillOnce([](HandlerTable<kxEntityCamera>& table) {
        table.Add(kxUserInputName.id,
                  [](kxEntityCamera& self, void*, std::uint32_t, std::uint32_t) { self.OnUserInput(); });
        table.Add(kxFinalUpdateName.id,
                  [](kxEntityCamera& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                          self.FrameUpdate(update->dt);
                      }
                  });
        table.Add(kxContactName.id,
                  [](kxEntityCamera& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (auto* contact = PayloadAs<kxContact>(payload, size)) {
                          self.OnContact(*contact);
                      }
                  });
    });
    SetNear(1.0f);
    SetFar(FAR_PLANE);
    ray.flags |= GeomSensor | GeomActive;
    ray.SetCategoryBits(RAY_CATEGORY);
    ray.SetCollideBits(0xFFFFFFFFu);
    ray.owner = static_cast<MessageHandler*>(this);
}

// The target is looked up by its id on each call and no pointer is kept, so a target that has left
// the scene simply gives false. The target writes its answer straight into `out`.
bool kxEntityCamera::AskOrientation(kxCamOrientation& out) {
    MessageHandler* entity = owner != nullptr ? owner->Find(target) : nullptr;
    if (entity == nullptr) {
        return false;
    }
    out.mode = mode;
    return entity->HandleMessage(kxCamOrientationName.id, &out, sizeof out, 0) != 0;
}

// The query starts out holding the camera's own mode, so a target that is absent or leaves the
// word alone gives that mode back.
std::uint32_t kxEntityCamera::AskModeOverride() {
    kxCamModeOverride asked;
    asked.mode = mode;
    if (MessageHandler* entity = owner != nullptr ? owner->Find(target) : nullptr) {
        entity->HandleMessage(kxCamModeOverrideName.id, &asked, sizeof asked, 0);
    }
    return asked.mode;
}

void kxEntityCamera::SetMode(std::uint32_t newMode) {
    if (mode == MODE_FROZEN || mode == newMode) {
        return;
    }
    // Stored before the target is asked, because both queries send `mode`. The change therefore
    // holds even when the target does not answer.
    mode = newMode;
    kxCamOrientation answer;
    if (!AskOrientation(answer)) {
        return;
    }
    // The answered mode is used for this step only and never stored in `mode`, so an override
    // lasts no longer than the target keeps answering it.
    const std::uint32_t answered = AskModeOverride();
    if (answered == MODE_FROZEN || answered == MODE_SCRIPTED) {
        drawTarget = 1;
    } else if (answered == MODE_TV) {
        // A target at the origin moving at (0, 0, 30) puts the camera at (0, 25, 500). Below a
        // speed of 10 the velocity is too small to give a dependable direction, and the third row
        // of the body's matrix is used instead.
        Vec3 direction = answer.velocity;
        if (Vec3::Length(direction) >= TV_MIN_SPEED) {
            Vec3Normalize(direction);
        } else {
            const Matrix34 body = QuatToMatrix34(answer.rotation);
            direction = {body.At(2, 0), body.At(2, 1), body.At(2, 2)};
        }
        Position = Vec3Add(Vec3Add(answer.position, Vec3Scale(direction, TV_AHEAD)), {0.0f, TV_HEIGHT, 0.0f});
    }
}

void kxEntityCamera::Update() {
    if (mode != MODE_FROZEN) {
        kxCamera::Update();
        return;
    }
    // The frozen view borrows Position and Rotation for the base class update and puts them back
    // afterwards. The half turn for B thus affects this view only and does not add up from one
    // call to the next.
    const Vec3 position = Position;
    const Quat rotation = Rotation;
    Position = storedPosition;
    Rotation = storedRotation;
    if (Engine.input != nullptr && Engine.input->KeyState(KEY_B) != 0) {
        QuatRotateAboutUp(Rotation, PI);
    }
    kxCamera::Update();
    Position = position;
    Rotation = rotation;
}

void kxEntityCamera::ApplyFreePose() {
    // The copy has to come before Update, which in the frozen mode builds the view from the stored
    // pose and would otherwise show the previous one.
    storedPosition = Position;
    storedRotation = Rotation;
    Update();
}

// Writes `mode` directly, past the refusal in SetMode, so the debug chase keys also lead out of
// the frozen mode. With all three keys held the debug chase mode wins, being set last.
void kxEntityCamera::OnUserInput() {
    if (!Application.debugMode || mainView == 0 || Engine.input == nullptr) {
        return;
    }
    if (Engine.input->KeyState(KEY_X) != 0) {
        mode = MODE_FROZEN;
    }
    if (Engine.input->KeyState(KEY_O) != 0 && Engine.input->KeyState(KEY_R) != 0) {
        mode = MODE_DEBUG_CHASE;
    }
}

void kxEntityCamera::FrameUpdate(float dt) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (mainView != 0 && Engine.video != nullptr && Engine.video->GetBackBufferSize(width, height)) {
        SetViewport(0, 0, width, height);
        // 0, which is also the fallback for a missing variable, leaves the aspect as it is.
        const float aspect = ConsoleVariables.Get(u"AspectRatio").GetFloat(0.0f);
        if (aspect != 0.0f) {
            SetAspect(aspect);
        }
    }
    flags &= static_cast<std::uint8_t>(~Ortho);

    kxCamOrientation answer;
    // Without an answer the pose stays where it was, and the steps below still run on it.
    if (AskOrientation(answer)) {
        const std::uint32_t answered = AskModeOverride();
        if (answered == MODE_FROZEN || answered == MODE_SCRIPTED) {
            drawTarget = 1;
        } else if (answered == MODE_TV) {
            TvUpdate(answer);
        } else {
            ChaseUpdate(answered, answer);
        }
    }

    // Runs after the pose update because a target may override even the frozen mode and have a
    // chase pose computed; the stored pose then replaces it. In other modes the stored pose takes
    // over what this frame produced.
    if (mode == MODE_FROZEN) {
        Position = storedPosition;
        Rotation = storedRotation;
        unobstructedPosition = storedPosition;
    } else {
        storedPosition = Position;
        storedRotation = Rotation;
    }
    UpdateListener(dt);
}

void kxEntityCamera::TvUpdate(const kxCamOrientation& answer) {
    // Within 750 of the target the camera stands still and only turns. A jump lands about 501 away
    // (500 ahead, 25 up), well inside the limit, so a moving target has to pass and leave it
    // behind before the next jump.
    if (LengthSquared(Vec3Sub(Position, answer.position)) > TV_JUMP_DISTANCE_SQUARED) {
        Vec3 direction = answer.velocity;
        Vec3Normalize(direction);
        Position = Vec3Add(Vec3Add(answer.position, Vec3Scale(direction, TV_AHEAD)), {0.0f, TV_HEIGHT, 0.0f});
    }
    Vec3 toCamera = Vec3Sub(Position, answer.position);
    Vec3Normalize(toCamera);
    Rotation = QuatConjugate(LookQuat(toCamera));
    drawTarget = 1;
    // Cast last because the ray runs from the target to the new Position. Pulling the camera in
    // along that line leaves the Rotation just computed pointing at the target.
    CastOcclusionRay(answer.position);
}

namespace {

// A smoothing factor: the fraction of the remaining distance covered per frame. Presets write larger
// numbers, which would carry a slerp or lerp past its goal.
float Smoothing(const kxCamMode& record, int k) {
    // A preset value of 2.5 becomes 1, which reaches the goal in one frame; 0 holds the old value.
    return Clamp(record.Param(k), 0.0f, 1.0f);
}

} // namespace

void kxEntityCamera::ChaseUpdate(std::uint32_t answeredMode, const kxCamOrientation& answer) {
    kxCamMode record;
    if (answeredMode == MODE_OWN_RECORD || answeredMode == MODE_OWN_RECORD2) {
        record = ownRecord;
    } else {
        // The target gets a default record and overwrites it in place, so without an answer the
        // camera runs on the defaults, with a zero offset.
        record.camera = id;
        record.mode = answeredMode;
        if (MessageHandler* entity = owner != nullptr ? owner->Find(target) : nullptr) {
            entity->HandleMessage(kxCamModeName.id, &record, sizeof record, 0);
        }
    }
    drawTarget = record.drawTarget;

    followRotation = QuatSlerp(followRotation, record.rigid != 0 ? answer.rotation : answer.heading,
                               Smoothing(record, kxCamMode::P_ROTATION_SMOOTHING));
    // Built from the smoothed rotation, not the answered one, so the offset and look-at below
    // swing round with the same lag.
    const Matrix44 frame = QuatToMatrix44(followRotation);
    if (Engine.input != nullptr && lookBack != 0) {
        // Mirrors the local copy only; neither the target's preset nor ownRecord changes. An
        // offset z of -300 becomes 300, which puts the camera on the other side of the target.
        record.offset.z = -record.offset.z;
        record.lookAt.z = -record.lookAt.z;
    }
    offset = Vec3Lerp(offset, Vec3::TransformNormal(record.offset, frame),
                      Smoothing(record, kxCamMode::P_OFFSET_SMOOTHING));
    targetPosition =
        Vec3Lerp(targetPosition, answer.position, Smoothing(record, kxCamMode::P_TARGET_SMOOTHING));

    const float shakeSmoothing = Smoothing(record, kxCamMode::P_SHAKE_SMOOTHING);
    // Each strength is a weighted sum: factors of 1 with weights 0.5 and 0.25 give 0.75. Both
    // weights are 0 by default, which means no shake.
    const float shakeA = record.Param(kxCamMode::P_SHAKE_A1) * record.shakeWeight1 +
                         record.Param(kxCamMode::P_SHAKE_A2) * record.shakeWeight2;
    const float shakeB = record.Param(kxCamMode::P_SHAKE_B1) * record.shakeWeight1 +
                         record.Param(kxCamMode::P_SHAKE_B2) * record.shakeWeight2;
    // A new random goal is drawn each frame and the shake only moves part of the way to it, so a
    // smaller smoothing factor gives a softer shake.
    shakeOffset = Vec3Lerp(shakeOffset, RandomShake(shakeA), shakeSmoothing);
    shakeRotation = QuatSlerp(shakeRotation, RandomRotation(-shakeB, shakeB), shakeSmoothing);
    viewRotation =
        QuatSlerp(viewRotation, record.viewRotation, Smoothing(record, kxCamMode::P_VIEW_SMOOTHING));

    Position = Vec3Add(Vec3Add(targetPosition, offset), shakeOffset);
    // Kept before the ray is cast, since a contact changes Position.
    unobstructedPosition = Position;

    if (record.rigid == 0) {
        lookAt = Vec3Lerp(lookAt, Vec3::TransformNormal(record.lookAt, frame),
                          Smoothing(record, kxCamMode::P_LOOK_AT_SMOOTHING));
        // Offset and look-at are both relative to the target position, so their difference is the
        // direction from the looked-at point to the camera. The shake offset is left out and does
        // not turn the view.
        Vec3 direction = Vec3Sub(offset, lookAt);
        Vec3Normalize(direction);
        const Quat look = LookQuat(direction);
        Rotation = QuatMultiply(QuatConjugate(QuatMultiply(viewRotation, look)), shakeRotation);
        CastOcclusionRay(Vec3Add(targetPosition, lookAt));
    } else {
        // A rigid camera has no look-at to mirror, so looking back turns the body rotation by half
        // a turn instead. No ray is cast here and the position stays as computed.
        Quat body = QuatMultiply(viewRotation, answer.rotation);
        if (lookBack != 0) {
            QuatRotateAboutUp(body, PI);
        }
        Rotation = QuatMultiply(QuatConjugate(body), shakeRotation);
    }

    // While the camera is frozen or being edited, the field of view set by hand must not be
    // overwritten by the record's.
    if (mode != MODE_FROZEN && CameraEditFlag == 0) {
        SetFov(record.Param(kxCamMode::P_FOV));
    }
}

void kxEntityCamera::CastOcclusionRay(const Vec3& from) {
    Vec3 toCamera = Vec3Sub(Position, from);
    const float distance = Vec3::Length(toCamera);
    // Written as a negation so that a distance that is not a number also returns here, ahead of
    // the division.
    if (!(distance > 0.0f)) {
        return;
    }
    toCamera = Vec3Scale(toCamera, 1.0f / distance);
    // For a camera 200 away the ray starts 20 along the line and is 205 long, so it ends at 225,
    // 25 beyond the camera.
    ray.Set(Vec3Add(from, Vec3Scale(toCamera, RAY_START_OFFSET)), toCamera);
    ray.SetLength(distance + RAY_EXTRA_LENGTH);
    WorldGame* world = game;
    if (world != nullptr && world->collisionMesh != nullptr) {
        PhysicsSpace::CollidePair(world->physics, &ray, world->collisionMesh);
    }
}

void kxEntityCamera::OnContact(const kxContact& contact) {
    Vec3 start;
    Vec3 direction;
    ray.Get(start, direction);
    // Measured from the ray's start, not from the target. With the camera at 180 and a contact at
    // 100 the camera moves to 75. A further contact is compared with the Position that the earlier
    // one left.
    const Vec3 toCamera = Vec3Sub(Position, start);
    Vec3 toObstacle = Vec3Sub(contact.position, start);
    if (Vec3::Length(toObstacle) < Vec3::Length(toCamera)) {
        Vec3Normalize(toObstacle);
        Position = Vec3Sub(contact.position, Vec3Scale(toObstacle, OBSTACLE_GAP));
    }
}

void kxEntityCamera::UpdateListener(float dt) {
    Listener3D* listener = mainView != 0 && Engine.audio != nullptr ? Engine.audio->GetListener() : nullptr;
    if (listener == nullptr) {
        return;
    }
    // Has to be read before the next line overwrites it, as the velocity needs both positions.
    const Vec3 previous = listener->GetListenerPosition();
    listener->SetListenerPosition(storedPosition);
    Quat facing = storedRotation;
    QuatRotateAboutUp(facing, PI);
    listener->SetListenerOrientation(facing);
    // A step of no time has no velocity.
    if (dt > 0.0f) {
        listener->SetListenerVelocity(Vec3Scale(Vec3Sub(previous, storedPosition), 1.0f / dt));
    }
}

kxCamMode LoadCameraPreset(const WString& path, bool reportMissing) {
    kxCamMode record;
    std::unique_ptr<ReadStream> file(OpenFile(path));
    if (file != nullptr) {
        BoundedReader in(*file);
        char tag[3] = {};
        if (in.Remaining() >= PRESET_SIZE && in.Bytes(tag, sizeof tag) &&
            std::memcmp(tag, PRESET_TAG, sizeof tag) == 0) {
            // The version is read only to step over it; files of any version are taken as having
            // this layout.
            in.U32();
            record.offset = in.Vec3();
            record.rotation = ReadQuat(in);
            record.lookAt = in.Vec3();
            if (!in.Failed()) {
                return record;
            }
            // Drops fields that were already filled, so a failed read gives complete defaults and
            // not a mixture.
            record = kxCamMode();
        }
    }
    if (reportMissing) {
        LogPrintf("%s is missing!", path);
    }
    return record;
}

bool SaveCameraPreset(const WString& path, kxCamMode& record) {
    // The signed comparison also counts modes from 0x80000000 up as below 4: 0xFFFFFFFF is -1
    // here.
    if (static_cast<std::int32_t>(record.mode) < FIRST_OFF_CENTRE_MODE) {
        record.offset.x = 0.0f;
        record.lookAt.x = 0.0f;
    }
    ReplacingFileWriteStream out(path);
    if (out.IsOpen()) {
        out.WriteBytes(PRESET_TAG, sizeof PRESET_TAG);
        out.WriteU32(PRESET_VERSION);
        WriteVec3(out, record.offset);
        out.WriteF32(record.rotation.x);
        out.WriteF32(record.rotation.y);
        out.WriteF32(record.rotation.z);
        out.WriteF32(record.rotation.w);
        WriteVec3(out, record.lookAt);
    }
    return out.Commit();
}

void LoadVehicleCameraPresets(const WString& folder, VehicleCameraPresets& presets) {
    for (std::uint32_t n = 1; n <= VEHICLE_CAMERA_PRESET_FILES; ++n) {
        presets[n - 1] = LoadCameraPreset(FormatW(u"%s\\%d.CAM", folder, static_cast<std::int32_t>(n)), true);
        // Set after the load, which replaces the whole record, and the file holds no mode. File
        // names count from 1 and records from 0, so 3.CAM fills record 2 with mode 2.
        presets[n - 1].mode = n - 1;
    }
}

void AnswerVehicleCamMode(const VehicleCameraPresets& presets, kxCamMode& asked) {
    // Mode 15 gets record 5. The whole query is replaced, including the `camera` word the asker
    // had set.
    asked = presets[asked.mode % VEHICLE_CAMERA_PRESETS];
}

void AnswerVehicleCamEdit(VehicleCameraPresets& presets, kxCamEdit& edit) {
    // The pointer leads into the array itself, so an edit shows in the next AnswerVehicleCamMode.
    // It must not outlive the array.
    edit.record = &presets[edit.mode % VEHICLE_CAMERA_PRESETS];
}

bool SaveVehicleCameraPresets(const WString& folder, VehicleCameraPresets& presets) {
    bool saved = true;
    for (std::uint32_t n = 1; n <= VEHICLE_CAMERA_PRESET_FILES; ++n) {
        // The call stands before `&& saved` so that a failed file does not keep the remaining ones
        // from being written.
        saved =
            SaveCameraPreset(FormatW(u"%s\\%d.CAM", folder, static_cast<std::int32_t>(n)), presets[n - 1]) &&
            saved;
    }
    return saved;
}
