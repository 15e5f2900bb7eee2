#pragma once
// The fuzz targets linked into one program (fuzz-all under libFuzzer, fuzz_replay in the tests): each
// target's source is compiled with its entry points renamed to the target's own (Fuzz.cmake), and
// FuzzEntry.cpp beside it records them; kxFuzzTargets lists every target of the build.

#include "tools/fuzzing/FuzzTarget.h"

#include <cstdio>
#include <cstring>

struct FuzzTargetEntry {
    const char* name;
    void (*seeds)(std::vector<FuzzSeed>& seeds);
    void (*one)(const std::uint8_t* data, std::size_t size);
    void (*init)();
};

// Null-ended; written by Fuzz.cmake.
extern const FuzzTargetEntry* const kxFuzzTargets[];

inline const FuzzTargetEntry* FindFuzzTarget(const char* name) {
    for (const FuzzTargetEntry* const* target = kxFuzzTargets; *target != nullptr; ++target) {
        if (std::strcmp((*target)->name, name) == 0) {
            return *target;
        }
    }
    return nullptr;
}

inline void PrintFuzzTargets(const char* usage) {
    std::fprintf(stderr, "usage: %s\ntargets:", usage);
    for (const FuzzTargetEntry* const* target = kxFuzzTargets; *target != nullptr; ++target) {
        std::fprintf(stderr, " %s", (*target)->name);
    }
    std::fprintf(stderr, "\n");
}
