// A car decal's projector volume: the unit box through World (the volume, uploaded transposed) and
// ViewProj; the clip position goes on to the pixels, which find the surface under them.
float4x4 World;
float4x4 ViewProj;

struct VolumeVertex {
    float4 position : POSITION;
    float4 screen : TEXCOORD0;
};

VolumeVertex main(float3 position : POSITION) {
    VolumeVertex o;
    o.position = mul(mul(float4(position, 1.0), World), ViewProj);
    o.screen = o.position;
    return o;
}
