// Fuzz target: a mission script holding airplane and ship spawn commands and AI commands, read from
// memory with the factory list of the vehicles, each command written back, fired outside a game and
// previewed (no type exists: nothing is made). The seeds are commands written by the engine's writer
// and the data folder's scripts.
#include "core/objects/SerialWriter.h"
#include "core/tests/TestScene.h"
#include "render/TriggerRender.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "vehicles/CreateAirplane.h"
#include "vehicles/CreateShip.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/ai/CreateAI.h"

namespace {

// Feeds arbitrary bytes to the dump reader as a script and runs the vehicle commands that come
// out. FuzzInit registers the classes first, since the reader creates objects through the factory
// list. FuzzOne then reads, writes back, fires and previews, and FuzzSeeds supplies well-formed
// scripts to start from. SpawnScript builds such a script from two commands, which it hands to a
// local scene, and returns an empty string when writing fails.
std::string SpawnScript(kxCreateVehicle* command, kxCreateVehicle* next, const WString& type) {
    TestScene scene;
    command->spawnData.type = type;
    command->spawnData.hp = 100.0f;
    command->spawnData.position = {1.0f, 2.0f, 3.0f};
    scene.Add(command);
    scene.Add(next);
    // The link to next brings both kinds into one script; the link to itself gives the reader a
    // cycle.
    command->targets = {next->id, command->id};
    FuzzWriteFolder folder;
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Spawn.kxScript", command->id) ? folder.Read("Spawn.kxScript") : std::string();
}

} // namespace

void FuzzInit() {
    RegisterTriggersSubsystem();
    RegisterVehiclesSubsystem();
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Scripts\\Fuzz.kxScript", std::string(reinterpret_cast<const char*>(data), size));
    TestScene scene;
    bool failed = false;
    // The failed flag is not looked at: roots returned from a broken script are exercised like
    // those of a good one.
    const std::vector<std::uint32_t> roots = ReadDump(u"Scripts\\Fuzz.kxScript", scene, nullptr, &failed);
    for (std::uint32_t root : roots) {
        MessageHandler* command = scene.Find(root);
        // A cast of null gives null, so a root that is not in the scene is skipped along with
        // objects of other classes.
        if (dynamic_cast<kxCreateVehicle*>(command) == nullptr &&
            dynamic_cast<kxCreateAI*>(command) == nullptr &&
            dynamic_cast<kxCreateChopperAI*>(command) == nullptr) {
            continue;
        }
        FuzzWriteFolder folder;
        SerialWriter writer;
        writer.scene = &scene;
        // Written before firing, so the writer sees the command as it was read.
        writer.WriteOne(u"Again.kxScript", root);
        std::uint32_t sender = 0;
        command->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
        kxTriggerRender request;
        command->HandleMessage(kxTriggerRenderName.id, &request, sizeof request, 0);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"airplane.kxScript", SpawnScript(new kxCreateAirplane(), new kxCreateShip(), u"Demo")});
    // The type name has a letter outside ASCII, to take the string code beyond plain bytes.
    seeds.push_back({"ship.kxScript", SpawnScript(new kxCreateShip(), new kxCreateAirplane(), u"Sh\u00EFp")});
    {
        TestScene scene;
        auto* ai = new kxCreateAI();
        scene.Add(ai);
        auto* chopperAI = new kxCreateChopperAI();
        scene.Add(chopperAI);
        // Each command links to the other and the first also to itself, so the seed holds
        // references back to objects still being read.
        ai->vehicles = {chopperAI->id, ai->id};
        ai->candidates = {chopperAI->id};
        chopperAI->vehicles = {ai->id};
        chopperAI->settings.constrainUpDown = 1;
        FuzzWriteFolder folder;
        SerialWriter writer;
        writer.scene = &scene;
        if (writer.WriteOne(u"AI.kxScript", ai->id)) {
            seeds.push_back({"ai.kxScript", folder.Read("AI.kxScript")});
        }
    }
    AddDataSeeds(seeds, "Scripts", ".kxScript");
}
