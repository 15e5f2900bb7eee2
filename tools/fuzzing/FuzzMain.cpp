// libFuzzer's entry points over the fuzz targets of fuzz-all: the target is the one the program was started
// as, bin/fuzz_<target> being a link to it (or the first argument when started as fuzz-all).
#include "tools/fuzzing/FuzzTargets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const FuzzTargetEntry* current = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string name = std::filesystem::path((*argv)[0]).filename().string();
    if (name.rfind("fuzz_", 0) == 0) {
        name.erase(0, 5);
    } else if (*argc > 1) {
        // fuzz-all <target> [libFuzzer's arguments]
        name = (*argv)[1];
        (*argv)[1] = (*argv)[0];
        --*argc;
        ++*argv;
    }
    current = FindFuzzTarget(name.c_str());
    if (current == nullptr) {
        PrintFuzzTargets("fuzz_<target> [libFuzzer's arguments], or fuzz-all <target> ...");
        std::exit(2);
    }
    if (const char* folder = std::getenv("KX_FUZZ_SEEDS")) {
        std::vector<FuzzSeed> seeds;
        current->seeds(seeds);
        std::filesystem::create_directories(folder);
        for (const FuzzSeed& seed : seeds) {
            std::ofstream(std::filesystem::path(folder) / seed.name, std::ios::binary)
                .write(seed.bytes.data(), std::streamsize(seed.bytes.size()));
        }
        std::printf("%zu seeds written to %s\n", seeds.size(), folder);
        std::exit(0);
    }
    current->init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    current->one(data, size);
    return 0;
}
