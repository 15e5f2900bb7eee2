// Fuzz target: a serialisation dump (a mission script) read from memory with the creatable class table
// of the trigger classes, its roots fired and a few frames run.
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeTriggerGame.h"

void FuzzInit() {
    RegisterTriggersSubsystem();
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Scripts\\Fuzz.kxScript", std::string(reinterpret_cast<const char*>(data), size));
    FakeTriggerGame game;
    game.LoadMission(u"Scripts\\Fuzz.kxScript");
    for (int i = 0; i < 3; ++i) {
        game.Step(0.5f);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    AddDataSeeds(seeds, "Scripts", ".kxScript");
}
