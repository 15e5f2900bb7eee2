// A light volume: the quad shader with the volume transform.
#define VOLUME 1
#include "kxLightQuad_VS.hlsl"
