// The horizontal blur.
#define BLUR_U 1
#include "kxPost_PS.hlsl"
