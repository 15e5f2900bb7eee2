// The bloom's bright pass.
#define BRIGHT_PASS 1
#include "kxPostEffects_PS.hlsl"
