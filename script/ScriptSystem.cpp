#include "script/ScriptSystem.h"

#include "script/ScriptVM.h"
#include "script/VMScheduler.h"

ScriptSystem::~ScriptSystem() {
    if (scheduler != nullptr) {
        scheduler->Release();
        scheduler = nullptr;
    }
    delete vm;
    vm = nullptr;
    classes.clear();
}
