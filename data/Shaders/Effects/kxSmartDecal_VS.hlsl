// Projected decals: the box corner to the screen; the clip position and the four rows of the decal's
// texture matrix go on to the pixels, which find the surface under them.
float4x4 ViewProj;

struct DecalVertex {
    float4 position : POSITION;
    float4 screen : TEXCOORD0;
    float4 row0 : TEXCOORD1;
    float4 row1 : TEXCOORD2;
    float4 row2 : TEXCOORD3;
};

DecalVertex main(float3 position : POSITION, float4 row0 : TEXCOORD0, float4 row1 : TEXCOORD1,
                 float4 row2 : TEXCOORD2) {
    DecalVertex o;
    o.position = mul(float4(position, 1.0), ViewProj);
    o.screen = o.position;
    o.row0 = row0;
    o.row1 = row1;
    o.row2 = row2;
    return o;
}
