// The spot light's diffuse term.
#define SPOT_DIFFUSE 1
#include "kxSpotLight_NoShadow_PS.hlsl"
