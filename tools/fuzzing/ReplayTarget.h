#pragma once
// One fuzz target in the tests' replay program (fuzz_replay): its name and entry points. Fuzz.cmake
// compiles each target's source with its entry points renamed to the target's own, and ReplayEntry.cpp
// beside it fills this record under the same names.

#include "tools/fuzzing/FuzzTarget.h"

struct ReplayTarget {
    const char* name;
    void (*seeds)(std::vector<FuzzSeed>& seeds);
    void (*one)(const std::uint8_t* data, std::size_t size);
    void (*init)();
};
