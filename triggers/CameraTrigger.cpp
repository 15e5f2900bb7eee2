/*
 * Runs a shot as a small state machine held in `active` and `elapsed`. OnTrigger claims the game's
 * script camera slot, and OnUpdate then advances the clock, asks PoseAt for the pose and writes it
 * to the camera until the pose is complete. The slot doubles as the ownership test: a shot that no
 * longer finds itself there stops at its next update. The game holds plain pointers to this object
 * and to its visibility data, so both must be withdrawn before the object dies.
 */
#include "triggers/CameraTrigger.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/files/BoundedReader.h"
#include "core/files/ReadStream.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "lighting/renderer/FastLighting.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"
#include "triggers/TriggerGame.h"

#include <cmath>

const RegistryName kxCreateCameraName("kxCreateCamera");

namespace {

constexpr float PI = 3.1415927f;

// The factor of one channel at t seconds; its end value at once for a blend time of 0 or less.
float ChannelFactor(float t, float blendTime, std::uint32_t smoothStart, std::uint32_t smoothEnd) {
    // The test keeps a zero blend time out of the division. A result of 1 also counts as finished
    // in PoseAt, so such a channel never holds up the end of the shot.
    return blendTime > 0.0f ? CameraBlend(t / blendTime, smoothStart, smoothEnd) : 1.0f;
}

void WriteQuat(SerialWriter& writer, const Quat& q) {
    writer.PutSwappedFloat(q.x);
    writer.PutSwappedFloat(q.y);
    writer.PutSwappedFloat(q.z);
    writer.PutSwappedFloat(q.w);
}

void ReadQuat(SerialReader& reader, Quat& q) {
    q.x = reader.ReadF32();
    q.y = reader.ReadF32();
    q.z = reader.ReadF32();
    q.w = reader.ReadF32();
}

// Empties the three sample lists only; other members of the data stay as they are. With no records
// left, OnTrigger installs no override for this shot.
void ClearSamples(VisData& data) {
    data.records.clear();
    data.trafficNodes.clear();
    data.nearestNodes.clear();
}

void DrawAxes(VideoDevice& device, const Vec3& origin, const Quat& rotation) {
    const Matrix34 axes = QuatToMatrix34(rotation);
    const Colour4 colours[3] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
    for (int row = 0; row < 3; ++row) {
        // Each row of the rotation matrix is one rotated axis: row 0 is drawn red, row 1 green and
        // row 2 blue.
        const Vec3 axis{axes.At(row, 0), axes.At(row, 1), axes.At(row, 2)};
        device.DrawLine(origin, Vec3Add(origin, Vec3Scale(axis, kxCreateCamera::AXIS_LENGTH)), colours[row]);
    }
}

} // namespace

float CameraBlend(float t, std::uint32_t smoothStart, std::uint32_t smoothEnd) {
    // Past 1 the sine would turn back (t = 1.5 eases to 0.5) and the linear factor would
    // overshoot. Returning exactly 1 also lets PoseAt compare with 1 without rounding trouble.
    if (t >= 1.0f) {
        return 1.0f;
    }
    // Equals (1 - cos(pi * t)) / 2, a curve that is flat at both ends: 0 at t = 0, 0.5 at 0.5.
    const float eased = (std::sin(t * PI + 1.5f * PI) + 1.0f) * 0.5f;
    const float a = smoothStart != 0 ? eased : t;
    const float b = smoothEnd != 0 ? eased : t;
    // Moves from the start curve to the end curve as t grows, so each flag mostly shapes its own
    // end. With only smoothStart set, t = 0.25 gives a = 0.146 and b = 0.25, hence about 0.172;
    // with only smoothEnd set it gives about 0.224.
    return a + (b - a) * Clamp(t, 0.0f, 1.0f);
}

kxCreateCamera::kxCreateCamera() {
    HandlerTable<kxCreateCamera>::Get().FillOnce([](HandlerTable<kxCreateCamera>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCreateCamera, std::uint32_t, &kxCreateCamera::OnTrigger>);
        table.Add(kxUpdateName.id,
                  [](kxCreateCamera& self, void* payload, std::uint32_t size, std::uint32_t) {
                      if (const auto* update = PayloadAs<kxUpdatePayload>(payload, size)) {
                          self.OnUpdate(update->dt);
                      }
                  });
        table.Add(kxTriggerResetName.id, PlainHandler<kxCreateCamera, &kxCreateCamera::OnReset>);
        table.Add(kxTriggerOrientationName.id,
                  SizedHandler<kxCreateCamera, kxTriggerOrientation, &kxCreateCamera::OnTriggerOrientation>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxCreateCamera, kxTriggerRender, &kxCreateCamera::OnRender>);
    });
}

kxCreateCamera::~kxCreateCamera() {
    ClearOverride();
    TriggerGame* game = TriggerGameOf(header);
    // Compared first, so that destroying an old shot does not end one that has since taken the
    // slot.
    if (game != nullptr && game->ActiveScriptCamera() == this) {
        game->SetActiveScriptCamera(nullptr);
    }
}

void kxCreateCamera::ClearOverride() {
    TriggerGame* game = TriggerGameOf(header);
    // Comparing addresses leaves an override installed by another shot alone.
    if (game != nullptr && game->VisibilityOverride() == &Visibility) {
        game->SetVisibilityOverride(nullptr);
    }
}

kxCreateCamera::Pose kxCreateCamera::PoseAt(float t) const {
    const float p = ChannelFactor(t, PositionBlend, SmoothStart[0], SmoothEnd[0]);
    const float r = ChannelFactor(t, RotationBlend, SmoothStart[1], SmoothEnd[1]);
    const float f = ChannelFactor(t, FovBlend, SmoothStart[2], SmoothEnd[2]);
    Pose pose;
    pose.position = Vec3Lerp(StartPosition, EndPosition, p);
    pose.rotation = QuatSlerp(StartRotation, EndRotation, r);
    pose.fov = LerpClamped(StartFov, EndFov, f);
    // The channels run independently and the slowest decides. With linear blends of 5, 2 and 0
    // seconds, t = 2.5 gives factors 0.5, 1 and 1, and the shot is complete only from t = 5.
    pose.complete = p >= 1.0f && r >= 1.0f && f >= 1.0f;
    return pose;
}

void kxCreateCamera::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    const std::uint32_t firer = value;
    NetForward(firer);
    // Firing a running shot again restarts it from its start pose.
    elapsed = 0.0f;
    LinkAnswer answer = AskLink(owner, TargetLink);
    // The firer is asked only when the link goes unhandled; a link that answers with an empty list
    // still counts as handled.
    if (!answer.handled) {
        answer = AskLink(owner, firer);
    }
    TriggerGame* game = TriggerGameOf(header);
    if (game == nullptr) {
        return;
    }
    game->SetGameCameraMode(Mode);
    game->SetGameCameraTarget(answer.Last());
    game->SetActiveScriptCamera(this);
    // A shot without samples sets null, which also removes the override of the shot it replaces.
    game->SetVisibilityOverride(Visibility.records.empty() ? nullptr : &Visibility);
    // Must be set, and the slot claimed, before OnUpdate, which returns at once without either.
    active = 1;
    OnUpdate(0.0f);
    // In the other modes the camera's own update runs here, then the shot writes its values again
    // so that they come last. If the first call already completed the shot, `active` is 0 and the
    // second does nothing.
    if (game->GameCameraMode() != MODE_SCRIPTED) {
        if (kxCamera* camera = game->GameCamera()) {
            kxUpdatePayload still;
            camera->HandleMessage(kxUpdateName.id, &still, sizeof still, 0);
        }
        OnUpdate(0.0f);
    }
}

void kxCreateCamera::OnUpdate(float dt) {
    if (active == 0) {
        return;
    }
    TriggerGame* game = TriggerGameOf(header);
    if (game == nullptr || game->ActiveScriptCamera() != this) {
        // Another shot took over.
        active = 0;
        return;
    }
    elapsed += dt;
    const Pose pose = PoseAt(elapsed);
    const std::uint32_t mode = game->GameCameraMode();
    if (kxCamera* camera = game->GameCamera()) {
        // Scripted mode without a target link takes position and rotation, TV mode takes position
        // only. In the remaining cases the shot drives just the field of view.
        if ((mode == MODE_SCRIPTED && TargetLink == 0) || mode == MODE_TV) {
            camera->Position = pose.position;
            if (mode != MODE_TV) {
                camera->Rotation = pose.rotation;
            }
        }
        camera->SetFov(pose.fov);
    }
    MotionBlurAmount() = 0.0f;
    // The final pose is already written. The slot and `active` are cleared before the targets
    // fire, because a target may start another shot, or this one again, and clearing afterwards
    // would cancel it.
    if (pose.complete) {
        game->SetActiveScriptCamera(nullptr);
        active = 0;
        FireTargets(0);
    }
}

void kxCreateCamera::OnReset() {
    TriggerGame* game = TriggerGameOf(header);
    if (game != nullptr && game->ActiveScriptCamera() == this) {
        game->SetActiveScriptCamera(nullptr);
    }
    active = 0;
    ClearOverride();
}

void kxCreateCamera::OnTriggerOrientation(kxTriggerOrientation& placement) {
    placement.position = StartPosition;
    placement.rotation = StartRotation;
}

void kxCreateCamera::OnRender(kxTriggerRender&) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    DrawAxes(*device, StartPosition, StartRotation);
    DrawAxes(*device, EndPosition, EndRotation);
    device->DrawLine(StartPosition, EndPosition, Colour4{1.0f, 1.0f, 1.0f, 1.0f});
}

// Load reads these fields in the same order, with the trigger's own fields last; a change here
// needs a matching version test there.
void kxCreateCamera::Save(SerialWriter& writer) {
    writer.WriteObject(TargetLink);
    writer.PutSwapped(Mode);
    writer.WriteVec3(StartPosition);
    WriteQuat(writer, StartRotation);
    writer.PutSwappedFloat(StartFov);
    writer.WriteVec3(EndPosition);
    WriteQuat(writer, EndRotation);
    writer.PutSwappedFloat(EndFov);
    writer.PutSwappedFloat(PositionBlend);
    writer.PutSwappedFloat(RotationBlend);
    writer.PutSwappedFloat(FovBlend);
    for (std::uint32_t flag : SmoothStart) {
        writer.PutSwapped(flag);
    }
    for (std::uint32_t flag : SmoothEnd) {
        writer.PutSwapped(flag);
    }
    writer.PutSwapped(VisibilityBase);
    if (writer.stream != nullptr) {
        TriggerGame* game = TriggerGameOf(header);
        Visibility.Save(*writer.stream, game != nullptr ? game->VisibilityLinks().traffic : nullptr);
    }
    kxTrigger::Save(writer);
}

void kxCreateCamera::Load(SerialReader& reader) {
    const std::uint32_t version = reader.dataRevision;
    reader.ReadObject(TargetLink);
    Mode = reader.ReadU32();
    reader.ReadVec3(StartPosition);
    ReadQuat(reader, StartRotation);
    StartFov = reader.ReadF32();
    reader.ReadVec3(EndPosition);
    ReadQuat(reader, EndRotation);
    EndFov = reader.ReadF32();
    PositionBlend = reader.ReadF32();
    RotationBlend = reader.ReadF32();
    FovBlend = reader.ReadF32();
    for (std::uint32_t& flag : SmoothStart) {
        flag = reader.ReadU32();
    }
    for (int i = 0; i < 3; ++i) {
        // Older content has one flag per channel, which then eases both ends: both curves in
        // CameraBlend become the same eased one.
        SmoothEnd[i] = version >= 36 ? reader.ReadU32() : SmoothStart[i];
    }
    if (version >= 39) {
        VisibilityBase = reader.ReadU32();
    }
    // Done before the version test, so that loading older content into a used object keeps no
    // earlier samples.
    ClearSamples(Visibility);
    if (version >= 38 && !reader.Failed() && reader.stream != nullptr) {
        auto* game = dynamic_cast<TriggerGame*>(static_cast<TriggerOwner*>(reader.context));
        VisLinks links;
        links.scene = reader.scene;
        std::uint32_t delta = 0;
        if (game != nullptr) {
            links = game->VisibilityLinks();
            if (version >= 39 && Engine.video != nullptr) {
                // The shift from the saved base index to the current one: saved 100, now 120 gives
                // 20. The subtraction is unsigned, so a lower current base wraps around. Without a
                // game or video device, or before version 39, the shift stays 0.
                delta = game->VisibilityBaseIndex() - VisibilityBase;
            }
        }
        BoundedReader in(*reader.stream);
        const bool read =
            version >= 43 ? Visibility.LoadLinked(links, in, delta) : Visibility.Load(links, in, delta);
        if (!read) {
            ClearSamples(Visibility);
        }
    }
    kxTrigger::Load(reader);
}
