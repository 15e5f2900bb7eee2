// Skid-mark bands, laid in world space: World (the identity), then ViewProj.
float4x4 World;
float4x4 ViewProj;

struct SkidVertex {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

SkidVertex main(float3 position : POSITION, float2 uv : TEXCOORD0) {
    SkidVertex o;
    o.position = mul(mul(World, float4(position, 1.0)), ViewProj);
    o.uv = uv;
    return o;
}
