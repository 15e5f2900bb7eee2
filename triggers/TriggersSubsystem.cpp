#include "triggers/TriggersSubsystem.h"

#include "core/game/GameServices.h"
#include "core/objects/CreatableClasses.h"
#include "triggers/CreateSound.h"
#include "triggers/DestroyCommands.h"
#include "triggers/EntityCache.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/HurtEntity.h"
#include "triggers/LogicTriggers.h"
#include "triggers/ResetTrigger.h"
#include "triggers/StartTrigger.h"
#include "triggers/TimeScalar.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggerTarget.h"

#include <new>

namespace {

template <typename T>
MessageHandler* Create() {
    return new (std::nothrow) T();
}

void SetStartTriggerWorldPath(MessageHandler& trigger, const WString& worldPath) {
    if (auto* start = dynamic_cast<kxStartTrigger*>(&trigger)) {
        start->MapPath = worldPath;
    }
}

} // namespace

void RegisterTriggersSubsystem() {
    RegisterCreatableClass("kxStartTrigger", Create<kxStartTrigger>);
    RegisterCreatableClass("kxCountTrigger", Create<kxCountTrigger>);
    RegisterCreatableClass("kxDelayTrigger", Create<kxDelayTrigger>);
    RegisterCreatableClass("kxEnableTrigger", Create<kxEnableTrigger>);
    RegisterCreatableClass("kxDisableTrigger", Create<kxDisableTrigger>);
    RegisterCreatableClass("kxDummyTrigger", Create<kxDummyTrigger>);
    RegisterCreatableClass("kxRandomTrigger", Create<kxRandomTrigger>);
    RegisterCreatableClass("kxTimeTrigger", Create<kxTimeTrigger>);
    RegisterCreatableClass("kxTriggerTarget", Create<kxTriggerTarget>);
    RegisterCreatableClass("kxResetTrigger", Create<kxResetTrigger>);
    RegisterCreatableClass("kxScriptClean", Create<kxScriptClean>);
    RegisterCreatableClass("kxTimeScalar", Create<kxTimeScalar>);
    RegisterCreatableClass("kxEntityKilledEvent", Create<kxEntityKilledEvent>);
    RegisterCreatableClass("kxDamageTrigger", Create<kxDamageTrigger>);
    RegisterCreatableClass("kxHurtEntity", Create<kxHurtEntity>);
    RegisterCreatableClass("kxRespawnEntity", Create<kxRespawnEntity>);
    RegisterCreatableClass("kxRemoveEntity", Create<kxRemoveEntity>);
    RegisterCreatableClass("kxHideEntity", Create<kxHideEntity>);
    RegisterCreatableClass("kxEntityCache", Create<kxEntityCache>);
    RegisterCreatableClass("kxCompareTrigger", Create<kxCompareTrigger>);
    RegisterCreatableClass("kxControlItem", Create<kxControlItem>);
    RegisterCreatableClass("kxDestroyAIDriver", Create<kxDestroyAIDriver>);
    RegisterCreatableClass("kxDestroyEntity", Create<kxDestroyEntity>);
    RegisterCreatableClass("kxDestroySound", Create<kxDestroySound>);
    RegisterCreatableClass("kxCreateSound", Create<kxCreateSound>);
    RegisterEntityEventNames();
    RegisterStartTriggerWorldPath(SetStartTriggerWorldPath);
}
