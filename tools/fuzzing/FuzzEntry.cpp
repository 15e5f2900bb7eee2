// The record of one fuzz target, compiled with the target's names (Fuzz.cmake): FuzzSeeds, FuzzOne and
// RunFuzzInit here are the target's own.
#include "tools/fuzzing/FuzzTargets.h"

extern const FuzzTargetEntry KX_FUZZ_ENTRY;
const FuzzTargetEntry KX_FUZZ_ENTRY = {KX_FUZZ_NAME, &FuzzSeeds, &FuzzOne, &RunFuzzInit};
