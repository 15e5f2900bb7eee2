#pragma once
// ScriptHost: the script system as the console commands use it. SCRIPTLOAD builds the system again;
// SCRIPTRUN <Class> <Method> [integers] loads it on first use, keeps one linked instance per class
// and calls the method; SCRIPTSTOP drops the sleeping contexts and the instances; SCRIPTINFO prints
// the grammar information and logs each class with its methods. While the system is loaded the host
// is an engine frame listener that sends kxUpdate with the frame step to the scheduler, so sleeping
// scripts resume after each module update. Main thread only.

#include "core/Engine.h"
#include "core/EngineString.h"

#include <map>
#include <memory>

struct ScriptSystem;
class ScriptInstance;

class ScriptHost : public FrameListener {
public:
    ScriptHost() = default;
    ~ScriptHost() override;
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    void Load();
    void Unload();
    // The text after SCRIPTRUN.
    void Run(const WString& arguments);
    void Stop();
    void Info();
    void OnFrame(float dt) override;

    bool Loaded() const { return system != nullptr; }
    ScriptSystem* system = nullptr;
    std::map<WString, std::unique_ptr<ScriptInstance>, NoCaseLess> instances;
};

ScriptHost& TheScriptHost();
