// Benchmark of replays: eight cars' inputs at 75 Hz for ten minutes of game time recorded through
// RecordEventNow, with and without ReplayAutoFlush, then the file read and stepped through. Not run
// by CTest. The last line holds the figures.

#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/race/Replay.h"
#include "world/WorldMessages.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int CARS = 8;
constexpr float STEP = 1.0f / 75.0f;
// 75 x 60 x 10 = 45,000 steps, so the eight cars give 360,000 events, the count that main expects
// back from the replay.
constexpr int STEPS = 75 * 60 * 10;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const RegistryName benchCarName("kxBenchCar");

// Counts the inputs it is given.
class BenchCar : public EngineObject<BenchCar, MessageHandler, benchCarName> {
public:
    BenchCar() {
        // The table is reached through the class and not through one car, so the handler captures
        // nothing and gets the car it must count for as self.
        HandlerTable<BenchCar>::Get().FillOnce([](HandlerTable<BenchCar>& table) {
            table.Add(kxCarInputName.id,
                      [](BenchCar& self, void*, std::uint32_t, std::uint32_t) { ++self.inputs; });
        });
    }
    // Not reset between recording and playback, so main's check also relies on the recorder
    // delivering nothing to the cars.
    std::uint64_t inputs = 0;
};

// Records the whole game; the seconds it took.
double Record(const WString& name, kxGameContext& context, Scene& scene, const std::vector<BenchCar*>& cars,
              bool autoFlush) {
    // Set before the recorder is constructed, so the setting is in place whenever the recorder
    // reads it.
    ConsoleVariables.Set(u"ReplayAutoFlush", autoFlush ? u"1" : u"0");
    auto* recorder = new kxReplayRecorder(name, context);
    scene.Add(recorder);
    std::uint8_t input[CAR_INPUT_SIZE] = {16, 0, 0, 0, 16};
    const Clock::time_point start = Clock::now();
    for (int step = 0; step < STEPS; ++step) {
        for (int car = 0; car < CARS; ++car) {
            // Keeps the low byte only: step 255 with car 3 gives 258, stored as 2. Neighbouring
            // events thus differ in their first byte.
            input[0] = static_cast<std::uint8_t>(step + car);
            recorder->RecordEventNow(cars[static_cast<std::size_t>(car)]->id, kxCarInputName.id, input,
                                     CAR_INPUT_SIZE, 0);
        }
        // Time moves on only after all eight cars are recorded, so the inputs of one step share
        // the same time.
        recorder->AddTime(STEP);
    }
    // Taken before Close, so the figure covers the recording loop and not the closing of the file.
    const double seconds = Seconds(start);
    recorder->Close();
    recorder->Release();
    return seconds;
}

} // namespace

int main() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kx-replay-bench";
    std::filesystem::create_directories(folder);
    // The same prefix serves as the write path and as the provider's folder, so the replay reads
    // back what the recorder wrote.
    const WString prefix = WidenString(folder.string().c_str()) + u"\\";
    ConsoleVariables.Set(u"WritePath", prefix);
    FileProviders.insert(FileProviders.begin(), new FolderProvider(prefix));

    kxGameContext context;
    context.slots.resize(CARS);
    PlainHostSpace scene;
    std::vector<BenchCar*> cars;
    for (int car = 0; car < CARS; ++car) {
        cars.push_back(new BenchCar());
        scene.Add(cars.back());
    }
    const double events = static_cast<double>(STEPS) * CARS;

    const double plain = Record(u"Replays\\Bench.kxReplay", context, scene, cars, false);
    const double flushed = Record(u"Replays\\BenchFlushed.kxReplay", context, scene, cars, true);
    const auto bytes = static_cast<double>(std::filesystem::file_size(folder / "Replays" / "Bench.kxReplay"));

    Clock::time_point start = Clock::now();
    auto* replay = new kxReplay(u"Replays\\Bench.kxReplay", context);
    // Covers the constructor alone; adding to the scene and stepping are left out.
    const double load = Seconds(start);
    scene.Add(replay);
    start = Clock::now();
    // One step more than was recorded, 45,001 in all, so that playback gets past the inputs of the
    // last step.
    for (int step = 0; step <= STEPS; ++step) {
        replay->Step(STEP);
    }
    const double play = Seconds(start);
    std::uint64_t delivered = 0;
    for (BenchCar* car : cars) {
        delivered += car->inputs;
    }

    std::printf("events recorded: %.0f, delivered: %llu, file: %.0f bytes\n", events,
                static_cast<unsigned long long>(delivered), bytes);
    std::printf("record %.1f ns/event, record with flush %.1f ns/event, deliver %.1f ns/event, load %.1f ms, "
                "%.3f MB/min\n",
                plain * 1e9 / events, flushed * 1e9 / events, play * 1e9 / static_cast<double>(delivered),
                load * 1e3, bytes / 1e6 / 10.0);
    std::filesystem::remove_all(folder);
    // Success needs exactly 360,000 deliveries; a lost or repeated input gives 1. The timings
    // don't affect the exit code.
    return delivered == static_cast<std::uint64_t>(events) ? 0 : 1;
}
