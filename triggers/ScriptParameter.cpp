/*
 * A fired kxScriptParameter walks the program-wide id list, resolves each id in its own scene and
 * calls Apply on the parameter objects whose name matches. Apply is where the classes differ: some
 * first write a value into suitable targets, and all of them end by firing the targets through
 * their own header. The id list is shared between threads and reached through
 * ParameterRegistry::Access, whose lifetime is the time the lock is held.
 */
#include "triggers/ScriptParameter.h"

#include "core/CriticalSection.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TimeTrigger.h"

#include <algorithm>
#include <atomic>

const RegistryName kxScriptParameterName("kxScriptParameter");
const RegistryName kxScriptParameterImplBaseName("kxScriptParameterImplBase");
const RegistryName kxScriptCountParameterName("kxScriptCountParameter");
const RegistryName kxScriptEntityParameterName("kxScriptEntityParameter");
const RegistryName kxScriptMPCarParameterName("kxScriptMPCarParameter");
const RegistryName kxScriptTimerParameterName("kxScriptTimerParameter");
const RegistryName kxRushCreatePlayerParameterName("kxRushCreatePlayerParameter");

namespace {

const NameId CREATE_CAR_ID = HashName("kxCreateCar");

CriticalSection& RegistryLockOfParameters() {
    static InitializedCriticalSection lock;
    return lock;
}

std::vector<std::uint32_t>& RegistryIds() {
    static std::vector<std::uint32_t> ids;
    return ids;
}

// The firing of a parameter object: its own id as the value, force off.
void FireParameterTargets(MessageHandler& self, const TriggerHeader& header,
                          const std::vector<std::uint32_t>& targetIds) {
    // Passing the parameter's own id as the value lets a fired target find the parameter object
    // that fired it.
    TriggerFireTargets(header, self.owner, self.id, targetIds, 0);
}

// Visits the targets found in the parameter's scene; ids that resolve to nothing are skipped, and
// without a scene nothing is visited.
template <typename Visit>
void ForEachTarget(MessageHandler& self, const std::vector<std::uint32_t>& targetIds, Visit visit) {
    if (self.owner == nullptr) {
        return;
    }
    for (std::uint32_t targetId : targetIds) {
        if (MessageHandler* target = self.owner->Find(targetId)) {
            visit(*target);
        }
    }
}

} // namespace

// The reference is bound before the lock is entered, which is harmless because binding does not
// look at the contents. Callers must touch ids only while the Access object lives.
ParameterRegistry::Access::Access() : ids(RegistryIds()) {
    RegistryLockOfParameters().Enter();
}

ParameterRegistry::Access::~Access() {
    RegistryLockOfParameters().Leave();
}

void RegisterScriptParameterNames() {
    // One flag per name: sharing a flag between two names would keep the second from being
    // entered.
    static std::atomic<bool> flags[6];
    RegisterNameOnce(flags[0], kxScriptParameterImplBaseName);
    RegisterNameOnce(flags[1], kxScriptCountParameterName);
    RegisterNameOnce(flags[2], kxScriptEntityParameterName);
    RegisterNameOnce(flags[3], kxScriptMPCarParameterName);
    RegisterNameOnce(flags[4], kxScriptTimerParameterName);
    RegisterNameOnce(flags[5], kxRushCreatePlayerParameterName);
}

kxScriptParameter::kxScriptParameter() {
    HandlerTable<kxScriptParameter>::Get().FillOnce([](HandlerTable<kxScriptParameter>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxScriptParameter, std::uint32_t, &kxScriptParameter::OnTrigger>);
    });
}

kxScriptParameter::~kxScriptParameter() {
    if (id == 0) {
        return;
    }
    // Firings on other threads may be walking the list, so the search and the erase happen under
    // one lock.
    ParameterRegistry::Access registry;
    const auto found = std::find(registry.ids.begin(), registry.ids.end(), id);
    if (found != registry.ids.end()) {
        registry.ids.erase(found);
    }
}

void kxScriptParameter::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // The index moves on only past entries that resolve. With the list [5, 0, 9], 5 is handled at
    // index 0, the 0 at index 1 is erased, and index 1 is then read again and gives 9. Advancing
    // after the erase would skip 9.
    NetForward(value);
    // The lock is held only around each look at the list: Apply fires triggers, which may fire another
    // parameter command on this thread.
    for (std::size_t i = 0;;) {
        std::uint32_t entry = 0;
        {
            ParameterRegistry::Access registry;
            if (i >= registry.ids.size()) {
                break;
            }
            entry = registry.ids[i];
        }
        MessageHandler* object = entry != 0 && owner != nullptr ? owner->Find(entry) : nullptr;
        if (object == nullptr) {
            ParameterRegistry::Access registry;
            // The lock was released since the entry was read, so another thread may have shortened
            // the list. Erasing without comparing again could drop a different id; if the slot has
            // changed, the loop simply reads it anew.
            if (i < registry.ids.size() && registry.ids[i] == entry) {
                registry.ids.erase(registry.ids.begin() + static_cast<std::ptrdiff_t>(i));
            }
            continue;
        }
        // An id can resolve to an object of another class. Such an object is passed over but its
        // entry stays in the list.
        auto* parameter = dynamic_cast<kxScriptParameterImplBase*>(object);
        if (parameter != nullptr && EqualsNoCase(parameter->Name, Name)) {
            parameter->Apply(targets);
        }
        ++i;
    }
}

void kxScriptParameter::Save(SerialWriter& writer) {
    writer.WriteString(Name);
    kxTrigger::Save(writer);
}

void kxScriptParameter::Load(SerialReader& reader) {
    reader.ReadString(Name);
    kxTrigger::Load(reader);
}

kxScriptParameterImplBase::kxScriptParameterImplBase() {
    HandlerTable<kxScriptParameterImplBase>::Get().FillOnce(
        [](HandlerTable<kxScriptParameterImplBase>& table) {
            table.Add(kxTriggerMessageName.id, SizedHandler<kxScriptParameterImplBase, std::uint32_t,
                                                            &kxScriptParameterImplBase::OnTrigger>);
        });
}

kxScriptCountParameter::kxScriptCountParameter() = default;

void kxScriptCountParameter::Apply(const std::vector<std::uint32_t>& targetIds) {
    // The count goes to count triggers only: other targets have no count to take.
    ForEachTarget(*this, targetIds, [this](MessageHandler& target) {
        if (auto* counter = dynamic_cast<kxCountTrigger*>(&target)) {
            counter->Count = Count;
        }
    });
    // Fired after the counts are written, so a count trigger among the targets already has the new
    // count when the firing reaches it.
    FireParameterTargets(*this, header, targetIds);
}

kxScriptEntityParameter::kxScriptEntityParameter() {
    HandlerTable<kxScriptEntityParameter>::Get().FillOnce([](HandlerTable<kxScriptEntityParameter>& table) {
        table.Add(kxGetTriggerTargetName.id, SizedHandler<kxScriptEntityParameter, kxGetTriggerTarget,
                                                          &kxScriptEntityParameter::OnGetTriggerTarget>);
    });
}

void kxScriptEntityParameter::Apply(const std::vector<std::uint32_t>& targetIds) {
    FireParameterTargets(*this, header, targetIds);
}

// Appends to the ids already in the question instead of replacing them, so answers collected
// earlier survive.
void kxScriptEntityParameter::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    ask.ids.insert(ask.ids.end(), Entities.begin(), Entities.end());
}

kxScriptMPCarParameter::kxScriptMPCarParameter() = default;

void kxScriptMPCarParameter::Apply(const std::vector<std::uint32_t>& targetIds) {
    FireParameterTargets(*this, header, targetIds);
}

kxScriptTimerParameter::kxScriptTimerParameter() = default;

void kxScriptTimerParameter::Apply(const std::vector<std::uint32_t>& targetIds) {
    ForEachTarget(*this, targetIds, [this](MessageHandler& target) {
        // The class id must match exactly, so a class derived from kxTimeTrigger with its own id
        // keeps its time. The count parameter above relies on the cast alone and therefore takes
        // derived classes as well.
        if (target.GetClassID() == kxTimeTriggerName.id) {
            if (auto* timer = dynamic_cast<kxTimeTrigger*>(&target)) {
                timer->Time = Time;
            }
        }
    });
    FireParameterTargets(*this, header, targetIds);
}

// A function-local static is initialised on first use, so the hook can be set from another file's
// start-up code whatever the order of initialisation.
RushCreatorSetter& RushCreatorHook() {
    static RushCreatorSetter hook = nullptr;
    return hook;
}

kxRushCreatePlayerParameter::kxRushCreatePlayerParameter() = default;

void kxRushCreatePlayerParameter::Apply(const std::vector<std::uint32_t>& targetIds) {
    ForEachTarget(*this, targetIds, [this](MessageHandler& target) {
        RushCreatorSetter setter = RushCreatorHook();
        if (setter != nullptr && target.GetClassID() == CREATE_CAR_ID) {
            // The third flag is always 1 and the stored Flags[2] is not passed on: stored flags of
            // 0, 1, 0 reach the setter as 0, 1, 1. Text1 and Word take no part either.
            const std::uint8_t flags[3] = {Flags[0], Flags[1], 1};
            setter(target, flags, Text2);
        }
    });
    FireParameterTargets(*this, header, targetIds);
}
