// Garage floor vertices for the mirror layer: World uploaded transposed as for every model; the clip
// position, also handed on for the screen position of each pixel.
float4x4 World;
float4x4 ViewProj;

struct FloorVertex {
    float4 position : POSITION;
    float4 clip : TEXCOORD0;
};

FloorVertex main(float3 position : POSITION) {
    float4 world = mul(float4(position, 1.0), World);
    FloorVertex o;
    o.position = mul(world, ViewProj);
    o.clip = o.position;
    return o;
}
