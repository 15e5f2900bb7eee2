// Rain streaks and splashes, already turned to the view on the CPU: the world position through ViewProj.
float4x4 ViewProj;

struct RainVertex {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

RainVertex main(float3 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
    RainVertex o;
    o.position = mul(float4(position, 1.0), ViewProj);
    o.colour = colour;
    o.uv = uv;
    return o;
}
