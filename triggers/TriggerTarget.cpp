/*
 * Answers placement questions for a fixed point that may sit in another object's frame, and passes
 * a firing on to its targets. Each question arrives as a message, and the handler table filled in
 * the constructor leads it to a method that writes its answer into the payload. Where Attach names
 * an object in the scene, three of the methods send that object the same kind of question first
 * and carry Position through the frame it returns. Without such an answer the stored Position
 * stands as a world position.
 */
#include "triggers/TriggerTarget.h"

#include "core/Engine.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"

const RegistryName kxTriggerTargetName("kxTriggerTarget");

namespace {

// The marker's point in the frame (rotation, position).
Vec3 InFrame(const Vec3& point, const Quat& rotation, const Vec3& position) {
    // With an unturned frame at (100, 0, 0), the point (0, 0, 5) comes out as (100, 0, 5).
    return Matrix44TransformCoord(Matrix::FromRotationPosition(QuatToMatrix34(rotation), position), point);
}

} // namespace

kxTriggerTarget::kxTriggerTarget() {
    // The table is shared by the class, so the lambda captures nothing from this object and later
    // constructions leave the entries alone.
    HandlerTable<kxTriggerTarget>::Get().FillOnce([](HandlerTable<kxTriggerTarget>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxTriggerTarget, std::uint32_t, &kxTriggerTarget::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxTriggerTarget, kxGetTriggerTarget, &kxTriggerTarget::OnGetTarget>);
        table.Add(
            kxTriggerOrientationName.id,
            SizedHandler<kxTriggerTarget, kxTriggerOrientation, &kxTriggerTarget::OnTriggerOrientation>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxTriggerTarget, kxTriggerRender, &kxTriggerTarget::OnRender>);
        table.Add(kxOrientationName.id,
                  SizedHandler<kxTriggerTarget, kxOrientation, &kxTriggerTarget::OnOrientation>);
        table.Add(kxTargetMessageName.id,
                  SizedHandler<kxTriggerTarget, kxTargetMessage, &kxTriggerTarget::OnTargetMessage>);
    });
}

void kxTriggerTarget::OnTrigger(std::uint32_t& value) {
    if (enabled != 0) {
        FireTargetsWith(value, 0);
    }
}

void kxTriggerTarget::OnGetTarget(kxGetTriggerTarget& asker) {
    // Appends its own id, so ids already gathered from other links stay in the list.
    asker.ids.push_back(id);
}

void kxTriggerTarget::OnTriggerOrientation(kxTriggerOrientation& placement) {
    // Gives the stored placement without asking Attach; OnOrientation is the one that combines the
    // two.
    placement.position = Position;
    placement.rotation = Rotation;
}

void kxTriggerTarget::OnRender(kxTriggerRender&) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    Vec3 point = Position;
    // Attach is an id looked up on each call, so an attached object that has left the scene simply
    // gives null here.
    MessageHandler* attached = owner != nullptr ? owner->Find(Attach) : nullptr;
    kxTriggerOrientation frame;
    if (attached != nullptr &&
        attached->HandleMessage(kxTriggerOrientationName.id, &frame, sizeof frame, 0) != 0) {
        point = InFrame(Position, frame.rotation, frame.position);
    }
    const Colour4 white{1.0f, 1.0f, 1.0f, 1.0f};
    device->DrawLine(point, Vec3Add(point, Vec3{0.0f, 10.0f, 0.0f}), white);
    const Matrix34 axes = QuatToMatrix34(Rotation);
    // Row 2 of the rotation matrix is the third axis: for the identity rotation it is (0, 0, 1),
    // and the line ends 10 units along z.
    const Vec3 third{axes.At(2, 0), axes.At(2, 1), axes.At(2, 2)};
    device->DrawLine(point, Vec3Add(point, Vec3Scale(third, 10.0f)), white);
}

void kxTriggerTarget::OnOrientation(kxOrientation& placement) {
    // These two stand when nothing is attached or the attached object does not answer;
    // placement.vector then keeps what the caller put there.
    placement.position = Position;
    placement.rotation = Rotation;
    MessageHandler* attached = owner != nullptr ? owner->Find(Attach) : nullptr;
    kxOrientation frame;
    if (attached != nullptr && attached->HandleMessage(kxOrientationName.id, &frame, sizeof frame, 0) != 0) {
        placement.position = InFrame(Position, frame.rotation, frame.position);
        // The marker's turn, then the frame's.
        placement.rotation = QuatMultiply(Rotation, frame.rotation);
        placement.vector = frame.vector;
    }
}

void kxTriggerTarget::OnTargetMessage(kxTargetMessage& target) {
    MessageHandler* attached = owner != nullptr ? owner->Find(Attach) : nullptr;
    // The attached object answers into the payload; its rotation, vector and status stay.
    if (attached != nullptr &&
        attached->HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0) != 0) {
        // The right side reads the attached object's position before the result overwrites it, so
        // the payload serves as both frame and answer.
        target.position = InFrame(Position, target.rotation, target.position);
    } else {
        target.position = Position;
    }
    target.target = 0;
    target.value.x = 1.0f;
    target.value.y = 0.0f;
    target.value.w = 1.0f;
}

// Own fields come first and the kxTrigger record last; Load reads in this same order, so a change
// here needs its twin there.
void kxTriggerTarget::Save(SerialWriter& writer) {
    writer.WriteVec3(Position);
    writer.PutSwappedFloat(Rotation.x);
    writer.PutSwappedFloat(Rotation.y);
    writer.PutSwappedFloat(Rotation.z);
    writer.PutSwappedFloat(Rotation.w);
    writer.WriteObject(Attach);
    kxTrigger::Save(writer);
}

void kxTriggerTarget::Load(SerialReader& reader) {
    reader.ReadVec3(Position);
    // Records below revision 15 hold no rotation. Reading one anyway would take the Attach bytes
    // for floats, so Rotation keeps its value, the identity in a new object.
    if (reader.dataRevision >= 15) {
        Rotation.x = reader.ReadF32();
        Rotation.y = reader.ReadF32();
        Rotation.z = reader.ReadF32();
        Rotation.w = reader.ReadF32();
    }
    reader.ReadObject(Attach);
    kxTrigger::Load(reader);
}
