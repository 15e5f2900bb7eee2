// World vertices into the geometry buffers: the clip position, the world normal (zero when the mesh
// has none), the depth and the way to the camera. With INSTANCED the object's matrix rows arrive as
// texture coordinates 1 to 4.
// With MODEL_WORLD World comes transposed, as every model uploads it (kxWorldModel.KXS).
float4x4 World;
float4x4 ViewProj;
float3 CamPos;

struct GBufferVertex {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float4 clip : TEXCOORD1;
    float3 toCamera : TEXCOORD2;
};

#ifdef INSTANCED
GBufferVertex main(float3 position : POSITION, float3 normal : NORMAL, float4 row0 : TEXCOORD1,
                   float4 row1 : TEXCOORD2, float4 row2 : TEXCOORD3, float4 row3 : TEXCOORD4) {
    float4 world = position.x * row0 + position.y * row1 + position.z * row2 + row3;
    float3 n = normal.x * row0.xyz + normal.y * row1.xyz + normal.z * row2.xyz;
#else
GBufferVertex main(float3 position : POSITION, float3 normal : NORMAL) {
#ifdef MODEL_WORLD
    float4 world = mul(float4(position, 1.0), World);
    float3 n = mul(float4(normal, 0.0), World).xyz;
#else
    float4 world = mul(World, float4(position, 1.0));
    float3 n = mul(World, float4(normal, 0.0)).xyz;
#endif
#endif
    GBufferVertex o;
    o.position = mul(world, ViewProj);
    o.normal = n;
    o.clip = o.position;
    o.toCamera = CamPos - world.xyz;
    return o;
}
