#define RENDER_POS 1
#include "kxWorldShadow_PS.hlsl"
