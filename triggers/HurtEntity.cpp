/*
 * Deals damage in answer to a trigger message. The constructor binds that message to OnTrigger,
 * which builds one damage message, sends it to each entity that Subjects or the firing value lead
 * to, and then fires the targets. Save and Load must keep the same field order, with the base
 * class last.
 */
#include "triggers/HurtEntity.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/EntityCommands.h"

const RegistryName kxHurtEntityName("kxHurtEntity");

kxHurtEntity::kxHurtEntity() {
    HandlerTable<kxHurtEntity>::Get().FillOnce([](HandlerTable<kxHurtEntity>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxHurtEntity, std::uint32_t, &kxHurtEntity::OnTrigger>);
    });
}

void kxHurtEntity::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    kxDamageMessage damage;
    damage.source = AskLink(owner, SourceTrigger).Last();
    damage.second = 0;
    damage.value = Damage;
    damage.kind = DamageType;
    damage.flag1 = 1;
    damage.flag2 = 0;
    ForEachSourceEntity(*this, Subjects, value, [&](MessageHandler& entity) {
        // Each receiver gets its own copy, so what one writes into the payload cannot reach the
        // next.
        kxDamageMessage copy = damage;
        entity.HandleMessage(kxDamageMessageName.id, &copy, sizeof copy, 0);
    });
    FireTargets(0);
}

void kxHurtEntity::Save(SerialWriter& writer) {
    WriteLinkList(writer, Subjects);
    writer.WriteObject(SourceTrigger);
    writer.PutSwapped(DamageType);
    writer.PutSwappedFloat(Damage);
    kxTrigger::Save(writer);
}

void kxHurtEntity::Load(SerialReader& reader) {
    ReadLinkList(reader, Subjects);
    reader.ReadObject(SourceTrigger);
    DamageType = reader.ReadU32();
    Damage = reader.ReadF32();
    kxTrigger::Load(reader);
}
