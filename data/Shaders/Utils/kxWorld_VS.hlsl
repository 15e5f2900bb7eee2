// World vertices: World is the object's row-vector matrix as it is, so mul(World, p) is p x World;
// ViewProj is uploaded transposed, so mul(p, ViewProj) is p x ViewProj. With INSTANCED the four rows
// of the object's matrix arrive as texture coordinates 1 to 4.
// With MODEL_WORLD World comes transposed, as every model uploads it (kxWorldModel.KXS).
float4x4 World;
float4x4 ViewProj;
float3 CamPos;

struct WorldVertex {
    float4 position : POSITION;
    float distance : TEXCOORD0;
};

#ifdef INSTANCED
WorldVertex main(float3 position : POSITION, float4 row0 : TEXCOORD1, float4 row1 : TEXCOORD2,
                 float4 row2 : TEXCOORD3, float4 row3 : TEXCOORD4) {
    float4 world = position.x * row0 + position.y * row1 + position.z * row2 + row3;
#else
WorldVertex main(float3 position : POSITION) {
#ifdef MODEL_WORLD
    float4 world = mul(float4(position, 1.0), World);
#else
    float4 world = mul(World, float4(position, 1.0));
#endif
#endif
    WorldVertex o;
    o.position = mul(world, ViewProj);
    o.distance = length(world.xyz - CamPos);
    return o;
}
