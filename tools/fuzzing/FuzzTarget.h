#pragma once
// A fuzz target: FuzzOne takes one input of any bytes through the engine's own entry point; FuzzSeeds
// makes small valid inputs with the project's writers. FuzzMain.cpp runs a target under libFuzzer
// (KX_FUZZ_SEEDS=<folder> writes the seeds there and exits), ReplayMain.cpp replays the seeds and the
// files it is given for CTest. FuzzInit, when a target defines it, runs once before the first input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct FuzzSeed {
    std::string name;
    std::string bytes;
};

void FuzzSeeds(std::vector<FuzzSeed>& seeds);
void FuzzOne(const std::uint8_t* data, std::size_t size);
void FuzzInit() __attribute__((weak));

// Both mains: FuzzInit once, when the target has one.
inline void RunFuzzInit() {
    static bool done = false;
    if (!done && FuzzInit != nullptr) {
        FuzzInit();
    }
    done = true;
}

// Seeds from the build's data folder: every file below `folder` whose name ends in `extension`
// (ignoring case).
inline void AddDataSeeds(std::vector<FuzzSeed>& seeds, const char* folder, const std::string& extension) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(fs::path(KX_DATA_DIR) / folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file() || name.size() < extension.size()) {
            continue;
        }
        bool match = true;
        for (std::size_t i = 0; i < extension.size(); ++i) {
            const char a = name[name.size() - extension.size() + i];
            const char b = extension[i];
            match = match && (a == b || (a ^ 0x20) == b);
        }
        if (match) {
            std::ifstream in(it->path(), std::ios::binary);
            seeds.push_back(
                {name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
        }
    }
}
