// Car body vertices: World (the node and world matrix, uploaded transposed, so mul(p, World) is
// p x World) then ViewProj, the view's combined matrix; the world normal and the texture coordinate.
float4x4 World;
float4x4 ViewProj;

struct BodyVertex {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float2 uv : TEXCOORD1;
};

BodyVertex main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    BodyVertex o;
    float4 world = mul(float4(position, 1.0), World);
    o.position = mul(world, ViewProj);
    o.normal = mul(normal, (float3x3)World);
    o.uv = uv;
    return o;
}
