#define TARGET 0
#include "Cars/kxCarBodyGBuffer_PS.hlsl"
