// Fuzz target: a replay file read from memory into a context without a game and stepped to its end and
// past it, its car inputs delivered to a sink in the scene.
#include "core/objects/HostSpace.h"
#include "game/race/Replay.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"
#include "triggers/KeyTrigger.h"
#include "world/WorldMessages.h"

namespace {

inline const RegistryName replaySinkName("kxReplayFuzzSink");

// Takes what a replay delivers and writes into the payload, as a receiver may.
class ReplaySink : public EngineObject<ReplaySink, MessageHandler, replaySinkName> {
public:
    ReplaySink() {
        HandlerTable<ReplaySink>::Get().FillOnce([](HandlerTable<ReplaySink>& table) {
            // The table keeps the ids by reference: the registry names' own.
            for (const RegistryName* message :
                 {&kxCarInputName, &kxKeyTriggerFireName, &kxAddCarMessageName, &kxDelCarMessageName}) {
                table.Add(message->id, [](ReplaySink&, void* payload, std::uint32_t size, std::uint32_t) {
                    if (payload != nullptr && size > 0) {
                        static_cast<std::uint8_t*>(payload)[size - 1] ^= 0xFF;
                    }
                });
            }
        });
    }
};

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Replays\\Fuzz.kxReplay", std::string(reinterpret_cast<const char*>(data), size));
    kxGameContext context;
    PlainHostSpace scene;
    scene.Add(new ReplaySink()); // ids 3 and 4
    scene.Add(new ReplaySink());
    auto* replay = new kxReplay(u"Replays\\Fuzz.kxReplay", context);
    scene.Add(replay);
    for (int step = 0; step < 8; ++step) {
        replay->Step(step < 4 ? 0.25f : 1e6f);
    }
    replay->LoopEnded();
    scene.Remove(replay);
    delete replay;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    FuzzWriteFolder folder;
    kxGameContext context;
    PlainHostSpace scene;
    PlayerSlot player;
    player.name = u"Ann";
    player.car = u"Demo";
    PlayerSlot ai;
    ai.SetAI(true);
    ai.skill = 0.5f;
    context.slots = {player, ai};
    auto* recorder = new kxReplayRecorder(u"Replays\\Race.kxReplay", context);
    scene.Add(recorder);
    context.recorder = recorder;
    const std::uint8_t input[CAR_INPUT_SIZE] = {1, 2, 3, 4, 5};
    const std::uint32_t key = 7;
    for (int i = 0; i < 6; ++i) {
        recorder->AddTime(0.25f);
        recorder->RecordEventNow(3, kxCarInputName.id, input, CAR_INPUT_SIZE, 0);
        recorder->RecordEventNow(4, kxKeyTriggerFireName.id, &key, sizeof key, 1);
    }
    recorder->Close();
    seeds.push_back({"Race.kxReplay", folder.Read("Replays/Race.kxReplay")});
}
