#define TARGET 1
#include "kxWorldGBuffer_PS.hlsl"
