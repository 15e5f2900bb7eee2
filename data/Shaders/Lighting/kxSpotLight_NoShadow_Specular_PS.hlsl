// The spot light's specular term.
#define SPOT_SPECULAR 1
#include "kxSpotLight_NoShadow_PS.hlsl"
