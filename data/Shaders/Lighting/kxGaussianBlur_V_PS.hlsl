// The vertical blur.
#define BLUR_V 1
#include "kxPost_PS.hlsl"
