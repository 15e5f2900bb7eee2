#pragma once
// ScriptSystem: the compiled classes by name (ignoring case), the VM and its scheduler.
// LoadScriptSystem builds it from the grammar "Misc\kx.cgt" and every "Scripting\*.kx" source;
// destroying it (UnloadScriptSystem) releases the scheduler, then deletes the VM and the classes it
// compiled. Classes a caller enters in the map itself are not owned. Main thread only.

#include "core/EngineString.h"
#include "script/ScriptClass.h"

#include <map>
#include <memory>
#include <vector>

class Grammar;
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
    // Every class LoadScriptSystem compiled, the ones a name clash left out of the map included.
    std::vector<std::unique_ptr<ScriptClass>> compiled;
};

// Lives while the system is built.
struct ScriptLoader {
    ScriptLoader();
    ~ScriptLoader();
    ScriptLoader(const ScriptLoader&) = delete;
    ScriptLoader& operator=(const ScriptLoader&) = delete;

    std::unique_ptr<Grammar> grammar;
    bool grammarLoaded = false;
};

// Sources larger than this are refused.
constexpr std::int32_t MAX_SCRIPT_SOURCE_BYTES = 4 * 1024 * 1024;

// Never null; everything it found is in the log.
ScriptSystem* LoadScriptSystem();
void UnloadScriptSystem(ScriptSystem* system);
// Makes the loader's grammar and loads it from the file system ("Grammar loaded succesfully" or
// "Error loading grammar" in the log).
void LoadGrammar(ScriptLoader& loader, const WString& fileName);
// Compiles one source through the file providers and appends its classes; a file that does not
// open, is empty or too large, or does not tokenize or parse is skipped with its log lines. Returns
// the compile errors (0 for a skipped file).
int CompileScriptFile(ScriptLoader& loader, std::vector<ScriptClass*>& classes, const WString& fileName);
