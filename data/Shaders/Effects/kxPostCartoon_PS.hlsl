// The cartoon pass.
#include "kxPostEffects_PS.hlsl"
