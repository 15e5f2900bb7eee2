#define COMPILE_TARGET ps_2_0
// Directional lights: up to LightCount of them, each adding its diffuse colour by N . direction (the
// direction points towards the light, against its light camera's view); a single light may be
// shadowed by its map and its casters.
#include "kxLightCommon.hlsl"

float4 main(float4 clip : TEXCOORD0) : COLOR {
    float2 uv = ScreenUV(clip);
    float4 normalDepth = tex2D(NormalTex, uv);
    // Where the geometry passes drew nothing no light lands: the pixel is left as it is.
    if (Covered(normalDepth) == 0.0) {
        discard;
    }
    float3 n = normalDepth.xyz * 2.0 - 1.0;
    float3 light = float3(0.0, 0.0, 0.0);
    for (int i = 0; i < LightCount; ++i) {
        light += Lights[i * 5 + 2].rgb * saturate(dot(n, Lights[i * 5 + 1].xyz));
    }
#if defined(SHADOW) || defined(LIGHTTEX)
    light *= ShadowTerms(clip, WorldPosition(clip, normalDepth.a), n, Lights[1].xyz);
#endif
    return float4(light, 1.0);
}
