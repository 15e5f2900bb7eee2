// World vertices into the geometry buffers: the clip position, the world normal (up when the mesh
// has none) and the depth. With INSTANCED the object's matrix rows arrive as texture coordinates 1 to 4.
float4x4 World;
float4x4 ViewProj;

struct GBufferVertex {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float4 clip : TEXCOORD1;
};

#ifdef INSTANCED
GBufferVertex main(float3 position : POSITION, float3 normal : NORMAL, float4 row0 : TEXCOORD1,
                   float4 row1 : TEXCOORD2, float4 row2 : TEXCOORD3, float4 row3 : TEXCOORD4) {
    float4 world = position.x * row0 + position.y * row1 + position.z * row2 + row3;
    float3 n = normal.x * row0.xyz + normal.y * row1.xyz + normal.z * row2.xyz;
#else
GBufferVertex main(float3 position : POSITION, float3 normal : NORMAL) {
    float4 world = mul(World, float4(position, 1.0));
    float3 n = mul(World, float4(normal, 0.0)).xyz;
#endif
    GBufferVertex o;
    o.position = mul(world, ViewProj);
    o.normal = dot(n, n) > 0.0 ? n : float3(0.0, 1.0, 0.0);
    o.clip = o.position;
    return o;
}
