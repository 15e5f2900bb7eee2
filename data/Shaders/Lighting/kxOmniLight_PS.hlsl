#define COMPILE_TARGET ps_2_0
// Omni lights: the diffuse colour by N . L, fading linearly to 0 at the range (1 / inverse range
// past the near distance); a single light may be shadowed by its map and its casters.
#include "kxLightCommon.hlsl"

float4 main(float4 clip : TEXCOORD0) : COLOR {
    float2 uv = ScreenUV(clip);
    float4 normalDepth = tex2D(NormalTex, uv);
    // Where the geometry passes drew nothing no light lands: the pixel is left as it is.
    if (Covered(normalDepth) == 0.0) {
        discard;
    }
    float3 n = normalDepth.xyz * 2.0 - 1.0;
    float3 p = WorldPosition(clip, normalDepth.a);
    float3 light = float3(0.0, 0.0, 0.0);
    for (int i = 0; i < LightCount; ++i) {
        float3 toLight = Lights[i * 5].xyz - p;
        float distance = length(toLight);
        float fade = saturate(1.0 - (distance - Lights[i * 5 + 2].a) * Lights[i * 5 + 3].a);
        light += Lights[i * 5 + 2].rgb * saturate(dot(n, toLight / max(distance, 0.001))) * fade;
    }
#if defined(SHADOW) || defined(LIGHTTEX)
    light *= ShadowTerms(clip, p, n, normalize(Lights[0].xyz - p));
#endif
    return float4(light, 1.0);
}
