// Replays a fuzz target's seeds, the empty input and every file under the folders or files given:
// under the sanitizers any fault ends the run with a report and a non-zero status.
//   fuzz_replay <target> [folder or file]...
#include "tools/fuzzing/FuzzTargets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

void Replay(const FuzzTargetEntry& target, const std::string& name, const std::string& bytes) {
    std::printf("replay %s (%zu bytes)\n", name.c_str(), bytes.size());
    std::fflush(stdout);
    target.one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void ReplayFile(const FuzzTargetEntry& target, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Replay(target, path.string(),
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

} // namespace

int main(int argc, char** argv) {
    const FuzzTargetEntry* target = argc > 1 ? FindFuzzTarget(argv[1]) : nullptr;
    if (target == nullptr) {
        PrintFuzzTargets("fuzz_replay <target> [folder or file]...");
        return 2;
    }
    target->init();
    std::vector<FuzzSeed> seeds;
    target->seeds(seeds);
    for (const FuzzSeed& seed : seeds) {
        Replay(*target, "seed " + seed.name, seed.bytes);
    }
    Replay(*target, "empty input", std::string());
    for (int i = 2; i < argc; ++i) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                ReplayFile(*target, file);
            }
        } else if (fs::is_regular_file(argv[i], error)) {
            ReplayFile(*target, argv[i]);
        }
    }
    return 0;
}
