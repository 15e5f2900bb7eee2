#define COMPILE_TARGET ps_2_0
// Car decal pixels: the decal texture at the projected point, nothing outside the projector's square or
// on faces turned away from it.
sampler2D DecalTexture;

float4 main(float4 projected : TEXCOORD0, float facing : TEXCOORD1) : COLOR {
    float2 uv = projected.xy / projected.w * float2(0.5, -0.5) + 0.5;
    float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0);
    float4 texel = tex2D(DecalTexture, uv);
    return float4(texel.rgb, texel.a * inside * facing);
}
