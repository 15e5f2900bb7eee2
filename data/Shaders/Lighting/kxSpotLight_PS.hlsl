#define COMPILE_TARGET ps_2_0
// Spot lights: the omni term inside the cone, softened between the inner and the outer angle. The cone
// opens along the light camera's view, against the direction; a single light may be shadowed by its
// map and its casters.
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
        float3 l = toLight / max(distance, 0.001);
        float angle = acos(saturate(dot(l, Lights[i * 5 + 1].xyz)));
        float cone = saturate(1.0 - (angle - Lights[i * 5].a) * Lights[i * 5 + 1].a);
        float fade = saturate(1.0 - (distance - Lights[i * 5 + 2].a) * Lights[i * 5 + 3].a);
        light += Lights[i * 5 + 2].rgb * saturate(dot(n, l)) * fade * cone;
    }
#if defined(SHADOW) || defined(LIGHTTEX)
    light *= ShadowTerms(clip, p, n, normalize(Lights[0].xyz - p));
#endif
    return float4(light, 1.0);
}
