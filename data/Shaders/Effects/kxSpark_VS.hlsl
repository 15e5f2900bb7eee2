// Sprite-spark ribbons in world space, turned to the view on the CPU: ViewProj (uploaded transposed,
// mul(p, ViewProj) is p x ViewProj).
float4x4 ViewProj;

struct SparkVertex {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

SparkVertex main(float3 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) {
    SparkVertex o;
    o.position = mul(float4(position, 1.0), ViewProj);
    o.colour = colour;
    o.uv = uv;
    return o;
}
