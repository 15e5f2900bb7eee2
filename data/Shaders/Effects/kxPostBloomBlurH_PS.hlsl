// The bloom's horizontal blur.
#define BLUR_U 1
#include "kxPostEffects_PS.hlsl"
