// Car decal vertices (the body drawn again): World uploaded transposed as for every model, then
// ViewProj; the position in the decal projector's texture space (DecalMatrix, uploaded transposed) and
// how far the normal faces the projector (against DecalDir).
float4x4 World;
float4x4 ViewProj;
float4x4 DecalMatrix;
float3 DecalDir;

struct DecalVertex {
    float4 position : POSITION;
    float4 projected : TEXCOORD0;
    float facing : TEXCOORD1;
};

DecalVertex main(float3 position : POSITION, float3 normal : NORMAL) {
    float4 world = mul(float4(position, 1.0), World);
    DecalVertex o;
    o.position = mul(world, ViewProj);
    o.projected = mul(world, DecalMatrix);
    float3 n = mul(normal, (float3x3)World);
    o.facing = dot(n, n) > 0.0 ? saturate(-dot(normalize(n), DecalDir)) : 0.0;
    return o;
}
