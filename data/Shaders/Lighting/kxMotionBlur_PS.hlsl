#include "kxPost_PS.hlsl"
