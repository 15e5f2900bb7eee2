#define COMPILE_TARGET ps_2_0
// The composite: the colour target lit by the ambient and the light buffer, times ColorMult; with
// REFLECTION the material target's reflection colour is added; with ADDFOG the fog colour is blended
// in by the view depth (rebuilt from the geometry buffer's linear depth) between FogNear and the fog
// range.
sampler2D RenderTex;
sampler2D NormalTex;
sampler2D MaterialTex;
sampler2D DiffuseTex;
float4 Ambient;
float4 ColorMult;
float4 ReflectionColor;
float4 FogColor;
float FogNear;
float InvFogRange;
float ZNear;
float InvZRange;

float4 main(float4 clip : TEXCOORD0) : COLOR {
    float2 ndc = clip.xy / clip.w;
    float2 uv = float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
    float4 colour = tex2D(RenderTex, uv);
    float4 normalDepth = tex2D(NormalTex, uv);
    float3 lit = colour.rgb * (Ambient.rgb + tex2D(DiffuseTex, uv).rgb) * ColorMult.rgb;
#ifdef REFLECTION
    lit += tex2D(MaterialTex, uv).rgb * ReflectionColor.rgb;
#endif
#ifdef ADDFOG
    float viewDepth = ZNear + normalDepth.a / max(InvZRange, 1e-9);
    float fog = saturate((viewDepth - FogNear) * InvFogRange) * FogColor.a;
    lit = lerp(lit, FogColor.rgb, fog);
#endif
    // Where the geometry passes drew nothing (an encoded normal is never all zero) the colour target
    // holds what pass 1 drew after them, the sky: it shows as it is.
    lit = lerp(colour.rgb, lit, step(0.01, normalDepth.r + normalDepth.g + normalDepth.b));
    return float4(lit, colour.a);
}
