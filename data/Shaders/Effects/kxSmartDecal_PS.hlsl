#define COMPILE_TARGET ps_2_0
// Projected decals: the world position of the surface already drawn at this pixel (the geometry
// buffer's linear depth), through the decal's texture matrix; pixels whose surface lies outside the box are
// dropped, the others show DecalTexture.
sampler2D NormalTex;
sampler2D DecalTexture;
float4x4 InvViewProj;

float4 main(float4 screen : TEXCOORD0, float4 row0 : TEXCOORD1, float4 row1 : TEXCOORD2,
            float4 row2 : TEXCOORD3) : COLOR {
    float2 ndc = screen.xy / screen.w;
    float depth = tex2D(NormalTex, float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5)).a;
    // The linear depth is the fraction of the way from the ray's near-plane point to its far-plane point.
    float4 nearPoint = mul(float4(ndc, 0.0, 1.0), InvViewProj);
    float4 farPoint = mul(float4(ndc, 1.0, 1.0), InvViewProj);
    float4 world = float4(lerp(nearPoint.xyz / nearPoint.w, farPoint.xyz / farPoint.w, depth), 1.0);
    float3 decal = float3(dot(world, row0), dot(world, row1), dot(world, row2));
    clip(decal * (1.0 - decal));
    return tex2D(DecalTexture, decal.xy);
}
