// A projected spot light without shadow over the 36-byte vertex (position, normal, colour, uv): the
// position through ViewProj, the falloff coordinates through SpotFalloff (the light's view-projection
// with the texture bias), the distance along the light's axis from its z.
float4x4 ViewProj;
float4x4 SpotFalloff;
float3 SpotPosition;

struct SpotVertex {
    float4 position : POSITION;
    float4 falloff : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float3 toLight : TEXCOORD2;
};

SpotVertex main(float3 position : POSITION, float3 normal : NORMAL, float4 colour : COLOR0,
                float2 uv : TEXCOORD0) {
    SpotVertex o;
    o.position = mul(float4(position, 1.0), ViewProj);
    o.falloff = mul(float4(position, 1.0), SpotFalloff);
    o.normal = normal;
    o.toLight = SpotPosition - position;
    return o;
}
