/*
 * Runs two events that wait for entities to be killed or hit and then fire their targets. Firing
 * such an event only starts the listening: StartListening picks the entities and fills the watched
 * list. A later kill, or a hit that reaches the threshold, goes to Count, which shrinks the list,
 * updates the subject and decides whether to fire. The subject is what the event answers when it
 * is asked for its targets.
 */
#include "triggers/EntityEvents.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"

#include <algorithm>
#include <atomic>

const RegistryName kxEntityDamagedName("kxEntityDamaged");
const RegistryName kxEntityKilledEventName("kxEntityKilledEvent");
const RegistryName kxDamageTriggerName("kxDamageTrigger");
const RegistryName kxKilledTriggerName("kxKilledTrigger");
const RegistryName kxEntityDestroyedEventName("kxEntityDestroyedEvent");

namespace {

std::atomic<bool> damagedRegistered{false};

// A kill or a qualifying hit of `victim` by `other`: the victim leaves the watched list, the subject
// follows ReferKiller, and the targets fire as CheckAllEntities says.
void Count(kxTrigger& event, std::vector<std::uint32_t>& watched, std::uint32_t& subject,
           std::uint32_t referKiller, std::uint32_t checkAll, std::uint32_t victim, std::uint32_t other) {
    // Takes out every copy of the id, so an entity that was listed twice needs to be counted only
    // once. An id that is not listed changes nothing here, but the steps below still run.
    watched.erase(std::remove(watched.begin(), watched.end(), victim), watched.end());
    // The subject is set before the targets fire, so a target that asks for it gets the new one.
    // Values other than 0 and 1 leave it as it was.
    if (referKiller == 0) {
        subject = victim;
    } else if (referKiller == 1) {
        subject = other;
    }
    // Relies on the erase above. With checkAll at 1 and 7 and 9 watched, the death of 7 leaves 9
    // and fires nothing, then the death of 9 fires. Once the list is empty, every further counted
    // message fires too. Values above 1 do not fire.
    if (checkAll == 0 || (checkAll == 1 && watched.empty())) {
        event.FireTargets(0);
    }
}

void AppendSubject(std::uint32_t subject, kxGetTriggerTarget& asker) {
    // 0 stands for no subject, so the asker's list stays as it is; otherwise the id is added
    // behind those already there.
    if (subject != 0) {
        asker.ids.push_back(subject);
    }
}

} // namespace

kxEntityDamaged::kxEntityDamaged() {
    RegisterNameOnce(damagedRegistered, kxEntityDamagedName);
}

// Each name has its own flag, so a repeated call registers nothing twice.
void RegisterEntityEventNames() {
    static std::atomic<bool> flags[2];
    RegisterNameOnce(flags[0], kxKilledTriggerName);
    RegisterNameOnce(flags[1], kxEntityDestroyedEventName);
}

// Adds to the list without clearing it, so another firing widens the set and can list an id again.
void StartListening(kxTrigger& listener, std::uint32_t firer, std::vector<std::uint32_t>& watched) {
    Scene* scene = listener.owner;
    if (scene == nullptr) {
        return;
    }
    kxAddEntityListener add;
    add.listener = listener.id;
    if (MessageHandler* entity = scene->Find(firer)) {
        // A result other than 0 means the firer took the listener; the entities it stands for are
        // then not asked.
        if (entity->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0) != 0) {
            watched.push_back(firer);
            return;
        }
    }
    for (std::uint32_t entityId : AskLink(scene, firer).ids) {
        // An id the scene does not hold could never report: watching it would hold back the event.
        MessageHandler* entity = scene->Find(entityId);
        if (entity == nullptr) {
            continue;
        }
        watched.push_back(entityId);
        // The entities share one message object, so the id is written again in case the previous
        // receiver changed it.
        add.listener = listener.id;
        entity->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    }
}

kxEntityKilledEvent::kxEntityKilledEvent() {
    HandlerTable<kxEntityKilledEvent>::Get().FillOnce([](HandlerTable<kxEntityKilledEvent>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxEntityKilledEvent, std::uint32_t, &kxEntityKilledEvent::OnTrigger>);
        table.Add(kxEntityKilledName.id,
                  SizedHandler<kxEntityKilledEvent, kxEntityKilled, &kxEntityKilledEvent::OnKilled>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxEntityKilledEvent, kxGetTriggerTarget, &kxEntityKilledEvent::OnGetTarget>);
    });
}

void kxEntityKilledEvent::OnTrigger(std::uint32_t& value) {
    // The trigger value is the id of the firer.
    StartListening(*this, value, watched);
}

void kxEntityKilledEvent::OnKilled(kxEntityKilled& kill) {
    // A kill that arrives while disabled is not made up for later: the victim stays watched, and
    // with CheckAllEntities at 1 it keeps holding the event back.
    if (enabled != 0) {
        Count(*this, watched, subject, ReferKiller, CheckAllEntities, kill.killed, kill.killer);
    }
}

void kxEntityKilledEvent::OnGetTarget(kxGetTriggerTarget& asker) {
    AppendSubject(subject, asker);
}

// The event's own fields come before those of the base, and Load reads them in the same order.
void kxEntityKilledEvent::Save(SerialWriter& writer) {
    writer.PutSwapped(ReferKiller);
    writer.PutSwapped(CheckAllEntities);
    kxTrigger::Save(writer);
}

void kxEntityKilledEvent::Load(SerialReader& reader) {
    ReferKiller = reader.ReadU32();
    CheckAllEntities = reader.ReadU32();
    kxTrigger::Load(reader);
}

kxDamageTrigger::kxDamageTrigger() {
    HandlerTable<kxDamageTrigger>::Get().FillOnce([](HandlerTable<kxDamageTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDamageTrigger, std::uint32_t, &kxDamageTrigger::OnTrigger>);
        table.Add(kxEntityDamagedName.id,
                  SizedHandler<kxDamageTrigger, kxEntityDamaged, &kxDamageTrigger::OnDamaged>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxDamageTrigger, kxGetTriggerTarget, &kxDamageTrigger::OnGetTarget>);
    });
}

void kxDamageTrigger::OnTrigger(std::uint32_t& value) {
    StartListening(*this, value, watched);
}

void kxDamageTrigger::OnDamaged(kxEntityDamaged& hit) {
    // Hits are judged one by one and not added up: with a Threshold of 25, two hits of 15 do
    // nothing, while a single hit of 25 counts.
    if (enabled != 0 && hit.amount >= Threshold) {
        // The attacker takes the place of the killer, and one qualifying hit is enough to take the
        // entity off the list, whether or not it survives.
        Count(*this, watched, subject, ReferKiller, CheckAllEntities, hit.damaged, hit.attacker);
    }
}

void kxDamageTrigger::OnGetTarget(kxGetTriggerTarget& asker) {
    AppendSubject(subject, asker);
}

void kxDamageTrigger::Save(SerialWriter& writer) {
    writer.PutSwapped(ReferKiller);
    writer.PutSwapped(CheckAllEntities);
    writer.PutSwappedFloat(Threshold);
    kxTrigger::Save(writer);
}

// Threshold sits between the two words and the base data; moving it would shift what the base
// reads.
void kxDamageTrigger::Load(SerialReader& reader) {
    ReferKiller = reader.ReadU32();
    CheckAllEntities = reader.ReadU32();
    Threshold = reader.ReadF32();
    kxTrigger::Load(reader);
}
