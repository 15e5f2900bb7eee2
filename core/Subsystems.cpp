#include "core/Subsystems.h"

#include "core/Engine.h"

#include <vector>

namespace {

struct SubsystemLists {
    std::vector<ConsoleCommand*> commands;
    std::vector<SubsystemStep> deviceSetup;
    std::vector<SubsystemStep> release;
    std::vector<SubsystemStep> missionStart;
};

SubsystemLists& Lists() {
    static SubsystemLists lists;
    return lists;
}

void Append(std::vector<SubsystemStep>& list, SubsystemStep step) {
    if (step != nullptr) {
        list.push_back(step);
    }
}

} // namespace

void RegisterSubsystemCommand(ConsoleCommand* command) {
    if (command != nullptr) {
        Lists().commands.push_back(command);
    }
}

void RegisterDeviceSetupStep(SubsystemStep step) {
    Append(Lists().deviceSetup, step);
}

void RegisterReleaseStep(SubsystemStep step) {
    Append(Lists().release, step);
}

void RegisterMissionStartStep(SubsystemStep step) {
    Append(Lists().missionStart, step);
}

void EnterSubsystemCommands() {
    for (ConsoleCommand* command : Lists().commands) {
        Engine.AddCommand(command);
    }
}

void RunDeviceSetupSteps() {
    // Indexed: a step may register further steps.
    for (std::size_t i = 0; i < Lists().deviceSetup.size(); ++i) {
        Lists().deviceSetup[i]();
    }
}

void RunReleaseSteps() {
    const std::vector<SubsystemStep> steps = Lists().release;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        (*step)();
    }
}

void RunMissionStartSteps() {
    for (std::size_t i = 0; i < Lists().missionStart.size(); ++i) {
        Lists().missionStart[i]();
    }
}
