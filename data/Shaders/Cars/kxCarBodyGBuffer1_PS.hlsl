#define TARGET 1
#include "Cars/kxCarBodyGBuffer_PS.hlsl"
