#define TARGET 0
#include "kxWorldGBuffer_PS.hlsl"
