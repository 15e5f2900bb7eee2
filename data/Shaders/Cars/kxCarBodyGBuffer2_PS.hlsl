#define TARGET 2
#include "Cars/kxCarBodyGBuffer_PS.hlsl"
