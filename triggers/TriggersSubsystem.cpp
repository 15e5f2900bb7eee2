#include "triggers/TriggersSubsystem.h"

#include "core/game/GameServices.h"
#include "core/objects/CreatableClasses.h"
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
    RegisterStartTriggerWorldPath(SetStartTriggerWorldPath);
}
