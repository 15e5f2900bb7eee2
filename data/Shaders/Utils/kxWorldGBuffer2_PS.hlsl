#define TARGET 2
#include "kxWorldGBuffer_PS.hlsl"
