/*
 * Gathers the scene ids of the world objects whose names begin with the trigger's Name and hands
 * them to whoever asks for its targets. PreCache fills the list, so OnGetTarget has nothing from
 * it to give before that message. A trigger message fires the targets.
 */
#include "triggers/BuildingTrigger.h"

#include "core/Engine.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TriggerGame.h"

const RegistryName kxBuildingTriggerName("kxBuildingTrigger");

kxBuildingTrigger::kxBuildingTrigger() {
    HandlerTable<kxBuildingTrigger>::Get().FillOnce([](HandlerTable<kxBuildingTrigger>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxBuildingTrigger, &kxBuildingTrigger::PreCache>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxBuildingTrigger, kxGetTriggerTarget, &kxBuildingTrigger::OnGetTarget>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxBuildingTrigger, std::uint32_t, &kxBuildingTrigger::OnTrigger>);
    });
}

void kxBuildingTrigger::PreCache() {
    TriggerGame* game = TriggerGameOf(header);
    if (game == nullptr || Engine.video == nullptr) {
        return;
    }
    for (const WorldObjectEntry& object : game->WorldObjects()) {
        // A prefix match that ignores case, so one Name can select several objects.
        if (StartsWithNoCase(object.name, Name)) {
            objects.push_back(object.sceneId);
        }
    }
}

void kxBuildingTrigger::OnTrigger(std::uint32_t&) {
    FireTargets(0);
}

void kxBuildingTrigger::OnGetTarget(kxGetTriggerTarget& asker) {
    asker.ids = objects;
}

// Name goes before the base class's data, and Load must read in the same order.
void kxBuildingTrigger::Save(SerialWriter& writer) {
    writer.WriteString(Name);
    kxTrigger::Save(writer);
}

void kxBuildingTrigger::Load(SerialReader& reader) {
    reader.ReadString(Name);
    kxTrigger::Load(reader);
}
