// Replays a fuzz target's seeds, the empty input and every file under the folders or files given:
// under the sanitizers any fault ends the run with a report and a non-zero status.
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

void Replay(const std::string& name, const std::string& bytes) {
    std::printf("replay %s (%zu bytes)\n", name.c_str(), bytes.size());
    std::fflush(stdout);
    FuzzOne(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void ReplayFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Replay(path.string(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

} // namespace

int main(int argc, char** argv) {
    RunFuzzInit();
    std::vector<FuzzSeed> seeds;
    FuzzSeeds(seeds);
    for (const FuzzSeed& seed : seeds) {
        Replay("seed " + seed.name, seed.bytes);
    }
    Replay("empty input", std::string());
    for (int i = 1; i < argc; ++i) {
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
                ReplayFile(file);
            }
        } else if (fs::is_regular_file(argv[i], error)) {
            ReplayFile(argv[i]);
        }
    }
    return 0;
}
