/*
 * Turns a firing into entity detectors and relays what they report. OnTrigger gathers the ids to
 * watch, builds the detectors, puts them in the scene and keeps their ids in Detectors, which
 * OnGetTarget later prunes and hands out. Each detector carries this trigger's id, and the enter
 * and leave messages that reach the trigger go through a loop guard and PassOn to the matching
 * links. The volume events at the end keep one subject id from such a message and fire their own
 * targets. Detectors live only at run time: they are neither saved nor copied.
 */
#include "triggers/VolumeTrigger.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "render/UnitModels.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerGame.h"

const RegistryName kxVolumeTriggerName("kxVolumeTrigger");
// This object and the next are template arguments of kxVolumeEvent, so the enter and leave events
// differ in type by which name object they refer to.
const RegistryName kxEnterEventName("kxEnterEvent");
const RegistryName kxLeaveEventName("kxLeaveEvent");

namespace {

// Adapts a save message to a member function. The size is not looked at, so the sender must really
// pass a SerialWriter; a null payload does nothing.
template <typename T, void (T::*Operation)(SerialWriter&)>
void SaveHandler(T& self, void* payload, std::uint32_t, std::uint32_t) {
    if (payload != nullptr) {
        (self.*Operation)(*static_cast<SerialWriter*>(payload));
    }
}

template <typename T, void (T::*Operation)(SerialReader&)>
void LoadHandler(T& self, void* payload, std::uint32_t, std::uint32_t) {
    if (payload != nullptr) {
        (self.*Operation)(*static_cast<SerialReader*>(payload));
    }
}

// identity x scale(radius) x translation(centre).
Matrix44 SphereMatrix(float radius, const Vec3& centre) {
    Matrix44 world = MATRIX44_IDENTITY;
    // Scale goes before translation. With radius 10 and centre (5, 0, 0) the unit point (1, 0, 0)
    // lands at 15; in the other order the centre would be scaled too, giving 60.
    Matrix44Scale(world, Vec3{radius, radius, radius});
    Matrix44Translate(world, centre);
    return world;
}

} // namespace

kxVolumeTrigger::kxVolumeTrigger() {
    HandlerTable<kxVolumeTrigger>::Get().FillOnce([](HandlerTable<kxVolumeTrigger>& table) {
        table.Add(kxTriggerDestroyName.id, PlainHandler<kxVolumeTrigger, &kxVolumeTrigger::OnRelease>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxVolumeTrigger, std::uint32_t, &kxVolumeTrigger::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxVolumeTrigger, kxGetTriggerTarget, &kxVolumeTrigger::OnGetTarget>);
        table.Add(
            kxTriggerOrientationName.id,
            SizedHandler<kxVolumeTrigger, kxTriggerOrientation, &kxVolumeTrigger::OnTriggerOrientation>);
        table.Add(kxTriggerRenderName.id,
                  SizedHandler<kxVolumeTrigger, kxTriggerRender, &kxVolumeTrigger::OnRender>);
        table.Add(kxVolumeEnterName.id,
                  SizedHandler<kxVolumeTrigger, kxVolumeEnter, &kxVolumeTrigger::OnEnter>);
        table.Add(kxVolumeLeaveName.id,
                  SizedHandler<kxVolumeTrigger, kxVolumeLeave, &kxVolumeTrigger::OnLeave>);
        // With no kxTrigger base, loading and saving are reached through these two table entries.
        table.Add(kxSerializeLoadName.id, LoadHandler<kxVolumeTrigger, &kxVolumeTrigger::Load>);
        table.Add(kxSerializeSaveName.id, SaveHandler<kxVolumeTrigger, &kxVolumeTrigger::Save>);
    });
}

// Detectors stays empty because the existing detectors carry the original's id, not the copy's.
// The handler table needs no filling: a copy can only stem from an object whose default
// constructor already did it.
kxVolumeTrigger::kxVolumeTrigger(const kxVolumeTrigger& other)
    : EngineObject(other), header(other.header), enabled(other.enabled), VolumeType(other.VolumeType),
      Position(other.Position), Radius(other.Radius), AutoDestroy(other.AutoDestroy),
      AttachLinks(other.AttachLinks), SourceLinks(other.SourceLinks), EnterLinks(other.EnterLinks),
      LeaveLinks(other.LeaveLinks) {}

void kxVolumeTrigger::OnRelease() {
    Release();
}

void kxVolumeTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0 || owner == nullptr) {
        return;
    }
    // Answers are joined without removing duplicates: links answering {41} and {41, 42} give {41,
    // 41, 42}. An empty result still leads to detectors, which then get an empty list.
    std::vector<std::uint32_t> watched;
    for (std::uint32_t link : SourceLinks) {
        const LinkAnswer answer = AskLink(owner, link);
        watched.insert(watched.end(), answer.ids.begin(), answer.ids.end());
    }
    // With no source links, the id that came with the firing is asked instead, so whoever fired
    // the volume decides what is watched.
    if (SourceLinks.empty()) {
        const LinkAnswer answer = AskLink(owner, value);
        watched.insert(watched.end(), answer.ids.begin(), answer.ids.end());
    }
    TriggerGame* game = TriggerGameOf(header);
    PhysicsSpace* space = game != nullptr ? game->Physics() : nullptr;
    std::vector<kxEntityDetector*> made;
    if (AttachLinks.empty()) {
        made.push_back(new kxEntityDetector(space, 0, Position, Radius, AutoDestroy, watched));
    }
    for (std::uint32_t link : AttachLinks) {
        const LinkAnswer answer = AskLink(owner, link);
        // A link without an answer gets no detector, and one that stands for several entities gets
        // a single detector on the last. When no attach link answers, nothing is built; the fixed
        // detector is only for an empty list.
        if (answer.handled && !answer.ids.empty()) {
            made.push_back(
                new kxEntityDetector(space, answer.Last(), Position, Radius, AutoDestroy, watched));
        }
    }
    // Adding starts after the attach links were asked, so those questions meet a scene without the
    // detectors of this firing.
    for (kxEntityDetector* detector : made) {
        detector->volume = id;
        owner->Add(detector);
        Detectors.push_back(detector->id);
    }
}

void kxVolumeTrigger::OnGetTarget(kxGetTriggerTarget& asker) {
    // Ids are kept instead of pointers, so a detector that is gone is noticed by a failed lookup.
    // Without an owner nothing can be looked up and the whole list is dropped.
    std::erase_if(Detectors, [this](std::uint32_t detector) {
        return detector == 0 || owner == nullptr || owner->Find(detector) == nullptr;
    });
    asker.ids = Detectors;
}

void kxVolumeTrigger::OnTriggerOrientation(kxTriggerOrientation& placement) {
    // Only the position is written; the rotation stays as the asker set it, since a sphere has no
    // direction of its own.
    placement.position = Position;
}

void kxVolumeTrigger::OnRender(kxTriggerRender&) {
    Model* sphere = UnitSphereModel;
    if (sphere == nullptr) {
        return;
    }
    TriggerGame* game = TriggerGameOf(header);
    if (ShaderVarSet* variables = game != nullptr ? game->RenderVariables() : nullptr) {
        // The model is shared, so its variables are set before each drawing; when the game has
        // none, the earlier parent remains.
        sphere->SetParent(variables);
    }
    if (AttachLinks.empty()) {
        sphere->Draw(SphereMatrix(Radius, Position), SPHERE_PASS, 0);
        return;
    }
    for (std::uint32_t link : AttachLinks) {
        MessageHandler* attached = owner != nullptr ? owner->Find(link) : nullptr;
        kxTriggerOrientation frame;
        if (attached == nullptr ||
            attached->HandleMessage(kxTriggerOrientationName.id, &frame, sizeof frame, 0) == 0) {
            continue;
        }
        // Position is an offset in the attached object's frame here, so it turns and moves with
        // that object while Radius stays unscaled.
        const Matrix44 m = Matrix::FromRotationPosition(QuatToMatrix34(frame.rotation), frame.position);
        sphere->Draw(SphereMatrix(Radius, Matrix44TransformCoord(m, Position)), SPHERE_PASS, 0);
    }
}

void kxVolumeTrigger::PassOn(const std::vector<std::uint32_t>& links, NameId messageId,
                             kxVolumeMessage& message) {
    if (owner == nullptr) {
        return;
    }
    // A receiver may release objects; the scene keeps them until it next flushes.
    ++owner->depth;
    // Loops over a copy because a receiver may change the link list, which would invalidate the
    // iteration. The receivers get the same message object in turn, with the size of
    // kxVolumeMessage even when it is an enter or leave message.
    for (std::uint32_t link : std::vector<std::uint32_t>(links)) {
        if (MessageHandler* receiver = owner->Find(link)) {
            receiver->HandleMessage(messageId, &message, sizeof message, 0);
        }
    }
    // Must balance the increment above, so no return may be put between them.
    --owner->depth;
}

// A volume is no kxTrigger: the two messages it passes on take the trigger classes' loop guard here.
void kxVolumeTrigger::OnEnter(kxVolumeEnter& message) {
    // The guard lives until the method ends and so covers the whole relay. A message it does not
    // admit is dropped. Enabled is not asked, so detectors from earlier firings are still heard
    // after a disable.
    TriggerLoopGuard guard(*this, kxVolumeEnterName.id);
    if (guard.Admitted()) {
        PassOn(EnterLinks, kxVolumeEnterName.id, message);
    }
}

void kxVolumeTrigger::OnLeave(kxVolumeLeave& message) {
    TriggerLoopGuard guard(*this, kxVolumeLeaveName.id);
    if (guard.Admitted()) {
        PassOn(LeaveLinks, kxVolumeLeaveName.id, message);
    }
}

// The link lists go out as enter, leave, source, attach, which is not their order in the class.
// Load depends on this order. Neither enabled nor Detectors is part of the record.
void kxVolumeTrigger::Save(SerialWriter& writer) {
    writer.PutSwapped(VolumeType);
    writer.WriteVec3(Position);
    writer.PutSwappedFloat(Radius);
    WriteByte(writer, AutoDestroy);
    for (std::int32_t word : header.rect) {
        writer.PutSwapped(static_cast<std::uint32_t>(word));
    }
    WriteLinkList(writer, EnterLinks);
    WriteLinkList(writer, LeaveLinks);
    WriteLinkList(writer, SourceLinks);
    WriteLinkList(writer, AttachLinks);
}

void kxVolumeTrigger::Load(SerialReader& reader) {
    // The cast checks nothing, so a context that is not null must be a TriggerOwner.
    header.owner = static_cast<TriggerOwner*>(reader.context);
    VolumeType = reader.ReadU32();
    reader.ReadVec3(Position);
    Radius = reader.ReadF32();
    AutoDestroy = ReadByte(reader);
    for (std::int32_t& word : header.rect) {
        word = static_cast<std::int32_t>(reader.ReadU32());
    }
    ReadLinkList(reader, EnterLinks);
    ReadLinkList(reader, LeaveLinks);
    ReadLinkList(reader, SourceLinks);
    ReadLinkList(reader, AttachLinks);
    // The old ids belong to the state before the load and would otherwise be handed out as this
    // record's detectors.
    Detectors.clear();
}

template <const RegistryName& Name, typename Message, const RegistryName& MessageName>
void kxVolumeEvent<Name, Message, MessageName>::Save(SerialWriter& writer) {
    // ReferTarget precedes the trigger record, the reverse of a base-first layout. The subject is
    // run-time state and is not written.
    writer.PutSwapped(ReferTarget);
    kxTrigger::Save(writer);
}

template <const RegistryName& Name, typename Message, const RegistryName& MessageName>
void kxVolumeEvent<Name, Message, MessageName>::Load(SerialReader& reader) {
    ReferTarget = reader.ReadU32();
    kxTrigger::Load(reader);
}

// Save and Load are defined only in this source, and the header declares both instances extern.
// Another event of this template would need its own line here, or linking would fail.
template class kxVolumeEvent<kxEnterEventName, kxVolumeEnter, kxVolumeEnterName>;
template class kxVolumeEvent<kxLeaveEventName, kxVolumeLeave, kxVolumeLeaveName>;
