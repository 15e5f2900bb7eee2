#pragma once
// ScriptSystem: the compiled classes by name (ignoring case), the VM and its scheduler. Destroying it
// releases the scheduler, then deletes the VM; the classes are not owned.

#include "core/EngineString.h"
#include "script/ScriptClass.h"

#include <map>

class ScriptVM;
class kxVMScheduler;

struct ScriptSystem {
    ScriptSystem() = default;
    ~ScriptSystem();
    ScriptSystem(const ScriptSystem&) = delete;
    ScriptSystem& operator=(const ScriptSystem&) = delete;

    std::map<WString, ScriptClass*, NoCaseLess> classes;
    ScriptVM* vm = nullptr;
    kxVMScheduler* scheduler = nullptr;
};
