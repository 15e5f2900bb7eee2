// Garage model vertices: World uploaded transposed as for every model, so mul(p, World) is p x World;
// then ViewProj (also transposed); the distance to the camera for the pixel shader's fade.
float4x4 World;
float4x4 ViewProj;
float3 CamPos;

struct GarageVertex {
    float4 position : POSITION;
    float distance : TEXCOORD0;
};

GarageVertex main(float3 position : POSITION) {
    float4 world = mul(float4(position, 1.0), World);
    GarageVertex o;
    o.position = mul(world, ViewProj);
    o.distance = length(world.xyz - CamPos);
    return o;
}
