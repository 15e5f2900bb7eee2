/*
 * Both ways of spawning, a firing and a kxSpawnBossMessage, end in Spawn, which hands the
 * position, rotation and subjects to the CreateBoss hook and keeps the new object's id in BossId.
 * They differ in where the scene id comes from: a firing draws a new one from the scene, a message
 * brings its own, which must be checked first. Other triggers learn the boss through
 * kxGetTriggerTarget, which answers with BossId.
 */
#include "triggers/SpawnBoss.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerHooks.h"

#include <atomic>

const RegistryName kxSpawnBossName("kxSpawnBoss");
const RegistryName kxSpawnBossMessageName("kxSpawnBossMessage");

namespace {
std::atomic<bool> spawnMessageRegistered{false};
} // namespace

kxSpawnBossMessage::kxSpawnBossMessage() {
    RegisterNameOnce(spawnMessageRegistered, kxSpawnBossMessageName);
}

// BossId is left out on purpose of the list, so a copy starts at 0 and does not answer with the
// boss its source spawned.
kxSpawnBoss::kxSpawnBoss(const kxSpawnBoss& other)
    : EngineObject(other), BossType(other.BossType), Position(other.Position), Rotation(other.Rotation),
      ExtraLink(other.ExtraLink), Subjects(other.Subjects) {}

kxSpawnBoss::kxSpawnBoss() {
    HandlerTable<kxSpawnBoss>::Get().FillOnce([](HandlerTable<kxSpawnBoss>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxSpawnBoss, std::uint32_t, &kxSpawnBoss::OnTrigger>);
        table.Add(kxSpawnBossMessageName.id, [](kxSpawnBoss& self, void* payload, std::uint32_t size,
                                                std::uint32_t) { self.OnSpawnMessage(payload, size); });
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxSpawnBoss, kxGetTriggerTarget, &kxSpawnBoss::OnGetTriggerTarget>);
        table.Add(kxTriggerRenderName.id, SizedHandler<kxSpawnBoss, kxTriggerRender, &kxSpawnBoss::OnRender>);
    });
}

void kxSpawnBoss::Spawn(std::uint32_t sceneId) {
    // Another type returns without a log line; only a missing game or hook is reported.
    if (!EqualsNoCase(BossType, u"Chopper")) {
        return;
    }
    TriggerHooks& hooks = TriggerCreationHooks();
    if (header.owner == nullptr || !hooks.CreateBoss) {
        LogPrintf("kxSpawnBoss: no game to spawn the boss in");
        return;
    }
    // When the hook returns null, BossId keeps the id of the boss spawned before.
    if (MessageHandler* boss = hooks.CreateBoss(*header.owner, Position, Rotation, Subjects, sceneId)) {
        BossId = boss->id;
    }
}

void kxSpawnBoss::OnTrigger(std::uint32_t&) {
    if (enabled == 0) {
        return;
    }
    // The id is taken whatever the type.
    if (owner != nullptr) {
        Spawn(owner->NewId());
    }
    // Fired after Spawn, so a target that asks for this command's targets meanwhile gets the new
    // BossId. The targets fire even when no boss was made.
    FireTargets(0);
}

void kxSpawnBoss::OnSpawnMessage(void* payload, std::uint32_t size) {
    kxSpawnBossMessage message;
    // The size is checked before the payload is read as a message, since a shorter one would be
    // read past its end.
    if (payload == nullptr || size < sizeof message || enabled == 0 || owner == nullptr) {
        return;
    }
    message = *static_cast<kxSpawnBossMessage*>(payload);
    // Two objects must not share a scene id, or Find could no longer tell them apart; 0 stands for
    // no object.
    if (message.sceneId == 0 || owner->Find(message.sceneId) != nullptr) {
        LogPrintf("kxSpawnBoss: scene id %u is empty or taken; no boss spawned", message.sceneId);
        return;
    }
    Spawn(message.sceneId);
}

void kxSpawnBoss::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    ask.ids.push_back(BossId);
}

void kxSpawnBoss::OnRender(kxTriggerRender&) {
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr) {
        return;
    }
    device->DrawLine(Position, Vec3Add(Position, Vec3{0.0f, 10.0f, 0.0f}), Colour4{1.0f, 1.0f, 1.0f, 1.0f});
}

void kxSpawnBoss::Save(SerialWriter& writer) {
    // The order here is the file format and Load must follow it field by field. Subjects are
    // written in list form.
    writer.WriteString(BossType);
    writer.WriteVec3(Position);
    writer.PutSwappedFloat(Rotation.x);
    writer.PutSwappedFloat(Rotation.y);
    writer.PutSwappedFloat(Rotation.z);
    writer.PutSwappedFloat(Rotation.w);
    writer.WriteObject(ExtraLink);
    WriteLinkList(writer, Subjects);
    kxTrigger::Save(writer);
}

void kxSpawnBoss::Load(SerialReader& reader) {
    reader.ReadString(BossType);
    reader.ReadVec3(Position);
    Rotation.x = reader.ReadF32();
    Rotation.y = reader.ReadF32();
    Rotation.z = reader.ReadF32();
    Rotation.w = reader.ReadF32();
    reader.ReadObject(ExtraLink);
    // Revision 28 holds a single reference, revision 29 a list. In the old form a reference of 0
    // leaves Subjects empty instead of adding a 0 entry, and the clear drops subjects from an
    // earlier load.
    if (reader.dataRevision >= SUBJECT_LIST_VERSION) {
        ReadLinkList(reader, Subjects);
    } else {
        Subjects.clear();
        std::uint32_t subject = 0;
        if (reader.ReadObject(subject) != 0) {
            Subjects.push_back(subject);
        }
    }
    kxTrigger::Load(reader);
}
