// Fuzz target: a serialisation dump (a mission script) read from memory with the creatable class table
// of the trigger classes, its roots fired and a few frames run. Besides the data folder's scripts the
// seeds hold triggers linked to themselves and to each other, written by the engine's writer.
#include "core/objects/SerialWriter.h"
#include "core/tests/TestScene.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"
#include "triggers/EntityCache.h"
#include "triggers/GiveItem.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/FakeTriggerGame.h"

namespace {

// The script of the first trigger (and what it links), each trigger linked to the ones `links` names
// by index.
template <typename First, typename Second = kxDummyTrigger>
std::string LinkedScript(const std::vector<std::vector<std::size_t>>& links) {
    TestScene scene;
    std::vector<kxTrigger*> triggers;
    for (std::size_t i = 0; i < links.size(); ++i) {
        kxTrigger* trigger = i == 0 ? static_cast<kxTrigger*>(new First()) : new Second();
        scene.Add(trigger);
        triggers.push_back(trigger);
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        for (std::size_t to : links[i]) {
            triggers[i]->targets.push_back(triggers[to]->id);
        }
    }
    if (auto* give = dynamic_cast<kxGiveItem*>(triggers[0])) {
        give->Recipients = {give->id};
    }
    FuzzWriteFolder folder;
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Linked.kxScript", triggers[0]->id) ? folder.Read("Linked.kxScript")
                                                                : std::string();
}

} // namespace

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
    seeds.push_back({"self-dummy.kxScript", LinkedScript<kxDummyTrigger>({{0}})});
    seeds.push_back({"pair-dummy.kxScript", LinkedScript<kxDummyTrigger>({{1}, {0}})});
    seeds.push_back({"self-random.kxScript", LinkedScript<kxRandomTrigger>({{0, 1}, {0}})});
    seeds.push_back({"pair-random.kxScript", LinkedScript<kxRandomTrigger, kxRandomTrigger>({{1}, {0}})});
    seeds.push_back({"self-give.kxScript", LinkedScript<kxGiveItem>({{0}})});
    seeds.push_back({"self-cache.kxScript", LinkedScript<kxEntityCache>({{0}})});
    seeds.push_back({"pair-cache.kxScript", LinkedScript<kxEntityCache, kxEntityCache>({{1}, {0}})});
    AddDataSeeds(seeds, "Scripts", ".kxScript");
}
