/*
 * Two commands that react to a firing while enabled: they forward it to the network first and then
 * act locally. The reset command sends its links a reset message instead of firing them, while the
 * clean command fires its targets and saves its two flags ahead of the base's fields.
 */
#include "triggers/ResetTrigger.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"

const RegistryName kxResetTriggerName("kxResetTrigger");
const RegistryName kxScriptCleanName("kxScriptClean");

kxResetTrigger::kxResetTrigger() {
    HandlerTable<kxResetTrigger>::Get().FillOnce([](HandlerTable<kxResetTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxResetTrigger, std::uint32_t, &kxResetTrigger::OnTrigger>);
    });
}

void kxResetTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    // Size and element are read anew on each pass, so the loop holds no iterator that a handler
    // changing the list could invalidate.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SendOneByte(owner, targets[i], kxTriggerResetName.id);
    }
}

kxScriptClean::kxScriptClean() {
    HandlerTable<kxScriptClean>::Get().FillOnce([](HandlerTable<kxScriptClean>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxScriptClean, std::uint32_t, &kxScriptClean::OnTrigger>);
    });
}

void kxScriptClean::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    FireTargets(0);
}

void kxScriptClean::Save(SerialWriter& writer) {
    WriteByte(writer, CleanWorld);
    WriteByte(writer, SecondFlag);
    kxTrigger::Save(writer);
}

void kxScriptClean::Load(SerialReader& reader) {
    // Same order as Save: both flags, then the base.
    CleanWorld = ReadByte(reader);
    SecondFlag = ReadByte(reader);
    kxTrigger::Load(reader);
}
