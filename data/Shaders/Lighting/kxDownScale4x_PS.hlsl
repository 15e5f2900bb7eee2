#define BRIGHT_PASS 1
#include "kxPost_PS.hlsl"
