// The record of one fuzz target in the replay program, compiled with the target's names (Fuzz.cmake):
// FuzzSeeds, FuzzOne and RunFuzzInit here are the target's own.
#include "tools/fuzzing/ReplayTarget.h"

extern const ReplayTarget KX_REPLAY_ENTRY;
const ReplayTarget KX_REPLAY_ENTRY = {KX_REPLAY_NAME, &FuzzSeeds, &FuzzOne, &RunFuzzInit};
