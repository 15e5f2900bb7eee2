// The bloom's vertical blur.
#define BLUR_V 1
#include "kxPostEffects_PS.hlsl"
