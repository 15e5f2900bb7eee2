#pragma once
// ScriptInstance: an object of a compiled script class on the VM: its field words, the addresses of
// its Shared fields, one function per method and the natives, found by name (ignoring case) and by
// name hash. LinkInstance turns the class's symbolic code into VM code once; the host then calls
// methods by name. Main thread only.

#include "script/ScriptClass.h"
#include "script/ScriptVM.h"

#include <deque>
#include <map>
#include <set>
#include <vector>

struct ScriptSystem;

class ScriptInstance {
public:
    ScriptInstance(ScriptVM* vm, ScriptClass* scriptClass);
    // Drops the instance's sleeping contexts first.
    ~ScriptInstance();
    ScriptInstance(const ScriptInstance&) = delete;
    ScriptInstance& operator=(const ScriptInstance&) = delete;

    // Before linking: the Shared field of that name (ignoring case) uses the address. False when the
    // class has no such field, or the instance is linked.
    bool BindShared(const WString& name, std::uint32_t* address);
    // Links every method; false when some method was refused (logged; a refused method returns
    // nothing) or the instance was linked before.
    bool LinkInstance();

    // The address of the method's result word; the zero word when the name is unknown (logged), when
    // the method slept, failed or returned no value (vm->lastStatus tells which).
    std::uint32_t* CallMethodByName(const WString& name);
    std::uint32_t* CallMethodByName(const WString& name, std::uint32_t* argument);
    std::uint32_t* CallMethodByName(const WString& name, std::uint32_t* const* args, std::uint32_t count);

    ScriptClass* scriptClass;
    ScriptVM* vm;
    std::vector<std::uint32_t> fields;
    std::vector<std::uint32_t*> sharedAddresses;
    std::vector<ScriptFunction> functions;
    std::map<WString, ScriptFunction*, NoCaseLess> byName;
    std::map<std::uint32_t, ScriptFunction*> byHash;
    std::vector<ScriptFunction> natives;

private:
    bool LinkMethod(std::size_t index);
    ScriptFunction* Unresolved(const ScriptMethod& method, std::uint32_t hash);

    bool linked = false;
    // Jump offsets recounted for fused code, one block per method.
    std::deque<std::vector<std::uint32_t>> offsets;
    ScriptFunction unresolvedStub;
    std::set<std::uint32_t> unresolvedLogged;
};

// An instance of the class of that name (ignoring case) on the system's VM; null when there is none.
ScriptInstance* CreateInstance(ScriptSystem& system, const WString& className);

// "sin": the script method "ScriptSin" of the instance answers it.
void NativeSin(ScriptInstance* instance, std::uint32_t* result, std::uint32_t* argument);
