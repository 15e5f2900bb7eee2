#define COMPILE_TARGET ps_2_0
// Car decal pixels over the body: the decal texture at the projected point, nothing outside the
// projector's volume or on faces turned away from it.
sampler2D DecalTexture;

float4 main(float4 projected : TEXCOORD0, float facing : TEXCOORD1) : COLOR {
    float3 uvz = projected.xyz / projected.w;
    float3 inside = step(0.0, uvz) * step(uvz, 1.0);
    float4 texel = tex2D(DecalTexture, uvz.xy);
    return float4(texel.rgb, texel.a * inside.x * inside.y * inside.z * facing);
}
