// The spot light's ambient term.
#define SPOT_AMBIENT 1
#include "kxSpotLight_NoShadow_PS.hlsl"
