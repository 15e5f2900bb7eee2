// Garage model vertices into the geometry buffers: the clip position, the world normal (zero when the
// mesh has none), the depth and the way to the camera, as the world's; World uploaded transposed as for
// every model.
float4x4 World;
float4x4 ViewProj;
float3 CamPos;

struct GBufferVertex {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float4 clip : TEXCOORD1;
    float3 toCamera : TEXCOORD2;
};

GBufferVertex main(float3 position : POSITION, float3 normal : NORMAL) {
    float4 world = mul(float4(position, 1.0), World);
    GBufferVertex o;
    o.position = mul(world, ViewProj);
    o.normal = mul(normal, (float3x3)World);
    o.clip = o.position;
    o.toCamera = CamPos - world.xyz;
    return o;
}
