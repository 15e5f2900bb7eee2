// Speed trails: each ring's vertices sit at its centre; the tube is pushed out along the radial
// direction by the first caller value, narrowing as the ring ages (Timer minus the time it was laid,
// a band living 3.1), and the second caller value scales its brightness.
float4x4 ViewProj;
float Timer;

struct TrailVertex {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

TrailVertex main(float3 centre : POSITION, float3 radial : NORMAL0, float3 axis : NORMAL1,
                 float laidAt : TEXCOORD0, float width : TEXCOORD1, float strength : TEXCOORD2) {
    TrailVertex o;
    float life = saturate(1.0 - (Timer - laidAt) / 3.1);
    float3 p = centre + radial * width * (0.25 + 0.75 * life);
    o.position = mul(float4(p, 1.0), ViewProj);
    o.colour = float4(1.0, 1.0, 1.0, strength * life);
    o.uv = float2(0.5 + 0.5 * dot(radial, normalize(cross(axis, float3(0.0, 1.0, 0.001)))), life);
    return o;
}
