#define COMPILE_TARGET ps_2_0
// The reflection layer of the reduced path: the material target's colour.
sampler2D MaterialTex;

float4 main(float4 clip : TEXCOORD0) : COLOR {
    float2 ndc = clip.xy / clip.w;
    return tex2D(MaterialTex, float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5));
}
