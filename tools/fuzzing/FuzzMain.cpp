// libFuzzer's entry points over a fuzz target.
#include "tools/fuzzing/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("KX_FUZZ_SEEDS")) {
        std::vector<FuzzSeed> seeds;
        FuzzSeeds(seeds);
        std::filesystem::create_directories(folder);
        for (const FuzzSeed& seed : seeds) {
            std::ofstream(std::filesystem::path(folder) / seed.name, std::ios::binary)
                .write(seed.bytes.data(), std::streamsize(seed.bytes.size()));
        }
        std::printf("%zu seeds written to %s\n", seeds.size(), folder);
        std::exit(0);
    }
    RunFuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzOne(data, size);
    return 0;
}
