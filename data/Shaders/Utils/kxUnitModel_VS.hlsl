// Unit model vertices: World (the node and world matrix, uploaded transposed, so mul(p, World) is
// p x World) then ViewProj, the view's combined matrix.
float4x4 World;
float4x4 ViewProj;

struct UnitVertex {
    float4 position : POSITION;
    float shade : TEXCOORD0;
};

UnitVertex main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    UnitVertex o;
    float4 world = mul(float4(position, 1.0), World);
    o.position = mul(world, ViewProj);
    float3 n = normalize(mul(normal, (float3x3)World));
    o.shade = 0.5 + 0.5 * abs(n.y);
    return o;
}
