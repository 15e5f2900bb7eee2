#define COMPILE_TARGET ps_2_0
// The caster's shade at a pixel: 0 where the caster map ("Shadow": the caster's depth in red, 1 in
// alpha where it was drawn) holds the caster nearer the light than the pixel, else 1.
#include "kxLightCommon.hlsl"

sampler2D Shadow;
float4x4 ShadowMatrix;

float4 main(float4 clip : TEXCOORD0) : COLOR {
    float4 normalDepth = tex2D(NormalTex, ScreenUV(clip));
    // A pixel the geometry passes left clear is never darkened: multiplying it by 1 is leaving it.
    if (Covered(normalDepth) == 0.0) {
        discard;
    }
    float3 n = normalDepth.xyz * 2.0 - 1.0;
    float3 p = WorldPosition(clip, normalDepth.a);
    float2 ndc = clip.xy / clip.w;
    float4 nearPoint = mul(float4(ndc, 0.0, 1.0), InvViewProj);
    // Off the surface by what the stored depth may be off at that distance.
    p += n * (0.1 + DepthError(length(p - nearPoint.xyz / nearPoint.w)));
    float4 coord = mul(float4(p, 1.0), ShadowMatrix);
    float3 s = coord.xyz / coord.w;
    float4 caster = tex2D(Shadow, s.xy);
    // The map is filtered and its clear texels hold 0: along the silhouette red is the caster's depth
    // weighed by the alpha that covers the lookup, so it is divided out again. Read as it stands it
    // would put the caster in front of its own outline.
    float depth = caster.r / max(caster.a, 0.5);
    float shade = 1.0 - step(0.5, caster.a) * step(depth + 0.002, s.z);
    return float4(shade, shade, shade, 1.0);
}
