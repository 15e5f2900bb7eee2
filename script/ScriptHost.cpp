/*
 * Runs script methods from the console and keeps sleeping scripts moving with the frames. One host
 * holds the loaded system and a map of linked instances. Run splits its text, turns the arguments
 * into words, loads the system and makes the instance where they are lacking, then calls the
 * method and logs the outcome from the VM's lastStatus. Instances point into the system's VM and
 * classes, so they have to be destroyed before the system is unloaded.
 */
#include "script/ScriptHost.h"

#include "core/Logger.h"
#include "core/NameId.h"
#include "core/Subsystems.h"
#include "core/UpdatePayload.h"
#include "core/console/ConsoleCommand.h"
#include "script/Grammar.h"
#include "script/ScriptInstance.h"
#include "script/ScriptSubsystem.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/VMScheduler.h"

#include <algorithm>
#include <vector>

namespace {

// Runs of blanks give no empty words: "Door  Open 3" yields three words, a blank text none.
std::vector<WString> SplitWords(const WString& text) {
    std::vector<WString> words;
    WString word;
    for (char16_t c : text) {
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// A decimal integer, with an optional sign, and nothing else.
bool ParseInteger(const WString& text, std::uint32_t& out) {
    // The sign is skipped only when something follows it; a lone "-" is tested as a digit and
    // fails.
    std::size_t i = text.size() > 1 && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
    if (i >= text.size()) {
        return false;
    }
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9') {
            return false;
        }
    }
    out = static_cast<std::uint32_t>(ToInt(text));
    return true;
}

} // namespace

ScriptHost::~ScriptHost() {
    Unload();
}

// The instances go first because their destructors still call the system's VM. With no system
// loaded nothing else happens, so a repeated call changes nothing.
void ScriptHost::Unload() {
    instances.clear();
    if (system != nullptr) {
        auto& listeners = Engine.frameListeners;
        listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
        UnloadScriptSystem(system);
        system = nullptr;
    }
}

// Unloading first keeps the host in the listener list only once and drops the instances linked to
// the previous system.
void ScriptHost::Load() {
    Unload();
    system = LoadScriptSystem();
    Engine.frameListeners.push_back(this);
    LogPrintf("Script system loaded: %d classes", static_cast<int>(system->classes.size()));
}

void ScriptHost::Run(const WString& arguments) {
    const std::vector<WString> words = SplitWords(arguments);
    if (words.size() < 2) {
        LogPrintf("SCRIPTRUN <Class> <Method> [integers]");
        return;
    }
    // The arguments are parsed before anything is loaded or created, so a bad one ends the command
    // with nothing changed. An argument of -1 travels as the word 0xFFFFFFFF.
    std::vector<std::uint32_t> values;
    for (std::size_t i = 2; i < words.size(); ++i) {
        std::uint32_t value = 0;
        if (!ParseInteger(words[i], value)) {
            LogPrintf("SCRIPTRUN %s.%s: the argument %s is not an integer", words[0], words[1], words[i]);
            return;
        }
        values.push_back(value);
    }
    if (system == nullptr) {
        Load();
    }
    auto found = instances.find(words[0]);
    if (found == instances.end()) {
        std::unique_ptr<ScriptInstance> made(CreateInstance(*system, words[0]));
        if (made == nullptr) {
            LogPrintf("SCRIPTRUN: no script class %s", words[0]);
            return;
        }
        // The result is not needed here: a method that fails to link has been logged and replaced
        // by one that takes no arguments and returns at once, and the other methods stay callable.
        made->LinkInstance();
        found = instances.emplace(words[0], std::move(made)).first;
    }
    ScriptInstance& instance = *found->second;
    auto method = instance.byName.find(words[1]);
    if (method == instance.byName.end()) {
        LogPrintf("SCRIPTRUN %s.%s: no such method", instance.scriptClass->name, words[1]);
        return;
    }
    const ScriptFunction& function = *method->second;
    const WString name = instance.scriptClass->name + u"." + function.name;
    if (function.parameterSizes.size() != values.size()) {
        LogPrintf("SCRIPTRUN %s: takes %d arguments, %d given", name,
                  static_cast<int>(function.parameterSizes.size()), static_cast<int>(values.size()));
        return;
    }
    // The addresses point into values, which must not grow between here and the end of the call.
    std::vector<std::uint32_t*> addresses;
    for (std::uint32_t& value : values) {
        addresses.push_back(&value);
    }
    const std::uint32_t* result = instance.CallMethodByName(function.name, addresses.data(),
                                                            static_cast<std::uint32_t>(addresses.size()));
    // The result word is read only after a plain return; a sleeping or failed call has no answer
    // to print.
    switch (system->vm->lastStatus) {
        case ScriptCallStatus::Returned:
            LogPrintf("SCRIPTRUN %s: %d", name, static_cast<int>(*result));
            break;
        case ScriptCallStatus::Sleeping:
            if (Engine.currentModule == nullptr) {
                LogPrintf("SCRIPTRUN %s: sleeping; no module runs, so it waits until one does", name);
            } else {
                LogPrintf("SCRIPTRUN %s: sleeping", name);
            }
            break;
        case ScriptCallStatus::Failed:
            LogPrintf("SCRIPTRUN %s: failed", name);
            break;
    }
}

void ScriptHost::Stop() {
    // Counted before the clear, because destroying an instance makes the VM's owner drop it. The
    // system and its classes stay loaded, so the next run links a new instance that sees the old
    // Shared words.
    const std::size_t sleeping = system != nullptr ? system->scheduler->SleepingCount() : 0;
    instances.clear();
    LogPrintf("SCRIPTSTOP: %d sleeping scripts dropped", static_cast<int>(sleeping));
}

void ScriptHost::Info() {
    if (system == nullptr) {
        Load();
    }
    // A loader of its own: the grammar is read again on each call, apart from the loaded system.
    ScriptLoader loader;
    LoadGrammar(loader, u"Misc\\kx.cgt");
    if (loader.grammarLoaded) {
        loader.grammar->PrintInfo();
    }
    for (const auto& [className, cls] : system->classes) {
        WString methods;
        // Builds a list such as "Open/1, Reset/0", the number being the parameter count that Run
        // demands.
        for (const ScriptMethod& method : cls->methods) {
            methods += (methods.empty() ? u"" : u", ") + method.name + u"/" +
                       WidenString(std::to_string(method.parameterSizes.size()).c_str());
        }
        LogPrintf("Script class %s: %s", cls->name, methods);
    }
    LogPrintf("Script system: %d classes, %d sleeping", static_cast<int>(system->classes.size()),
              static_cast<int>(system->scheduler->SleepingCount()));
}

void ScriptHost::OnFrame(float dt) {
    if (system == nullptr || system->scheduler == nullptr) {
        return;
    }
    kxUpdatePayload payload;
    payload.dt = dt;
    system->scheduler->HandleMessage(kxUpdateName.id, &payload, sizeof payload, 0);
}

// Built on first use and destroyed at program exit, when Unload finds nothing left if the release
// step has already run.
ScriptHost& TheScriptHost() {
    static ScriptHost host;
    return host;
}

void RegisterScriptSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // The commands are static because their addresses are registered and must outlive this
    // function.
    static FunctionCommand load(u"SCRIPTLOAD", [](const WString&) { TheScriptHost().Load(); });
    static FunctionCommand run(u"SCRIPTRUN",
                               [](const WString& arguments) { TheScriptHost().Run(arguments); });
    static FunctionCommand stop(u"SCRIPTSTOP", [](const WString&) { TheScriptHost().Stop(); });
    static FunctionCommand info(u"SCRIPTINFO", [](const WString&) { TheScriptHost().Info(); });
    RegisterSubsystemCommand(&load);
    RegisterSubsystemCommand(&run);
    RegisterSubsystemCommand(&stop);
    RegisterSubsystemCommand(&info);
    // The system goes before the engine's objects do.
    RegisterReleaseStep([] { TheScriptHost().Unload(); });
}
