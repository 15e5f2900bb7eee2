#define COMPILE_TARGET ps_2_0
// A car decal's pixels in its volume: the world position of the surface already drawn at this pixel
// (the geometry buffer's linear depth in NormalTex's alpha, its normal in rgb) through DecalMatrix into
// the projector's texture space; points outside the volume are dropped, the others show DecalTexture,
// faded where the surface faces away from the projector (DecalDir).
sampler2D NormalTex;
sampler2D DecalTexture;
float4x4 InvViewProj;
float4x4 DecalMatrix;
float3 DecalDir;

float4 main(float4 screen : TEXCOORD0) : COLOR {
    float2 ndc = screen.xy / screen.w;
    float4 stored = tex2D(NormalTex, float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5));
    // The linear depth is the fraction of the way from the ray's near-plane point to its far-plane point.
    float4 nearPoint = mul(float4(ndc, 0.0, 1.0), InvViewProj);
    float4 farPoint = mul(float4(ndc, 1.0, 1.0), InvViewProj);
    float4 world = float4(lerp(nearPoint.xyz / nearPoint.w, farPoint.xyz / farPoint.w, stored.a), 1.0);
    float4 projected = mul(world, DecalMatrix);
    float3 uvz = projected.xyz / projected.w;
    clip(uvz * (1.0 - uvz));
    float facing = saturate(-dot(stored.rgb * 2.0 - 1.0, DecalDir));
    float4 texel = tex2D(DecalTexture, uvz.xy);
    return float4(texel.rgb, texel.a * facing);
}
