// Camera-facing particle quads, already turned to the view on the CPU: World (the identity, as it is,
// so mul(World, p) is p x World), then ViewProj (uploaded transposed, mul(p, ViewProj) is p x ViewProj).
float4x4 World;
float4x4 ViewProj;

struct ParticleVertex {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

ParticleVertex main(float3 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
    ParticleVertex o;
    o.position = mul(mul(World, float4(position, 1.0)), ViewProj);
    o.colour = colour;
    o.uv = uv;
    return o;
}
