// Sky dome vertices: World (the dome's matrix around the camera, uploaded transposed, so mul(p, World)
// is p x World) then ViewProj; the texture coordinate as the model gives it.
float4x4 World;
float4x4 ViewProj;

struct SkyVertex {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

SkyVertex main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    SkyVertex o;
    o.position = mul(mul(float4(position, 1.0), World), ViewProj);
    o.uv = uv;
    return o;
}
