#define COMPILE_TARGET ps_2_0
// The shadow texture's darkness at the projected point, scaled by the vertex colour's alpha; nothing
// outside the texture.
sampler2D Shadow;

struct BlobPixel {
    float4 colour : COLOR0;
    float4 projected : TEXCOORD0;
};

float4 main(BlobPixel i) : COLOR {
    float2 uv = i.projected.xy / i.projected.w;
    float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0);
    float4 texel = tex2D(Shadow, uv);
    return float4(i.colour.rgb, texel.a * i.colour.a * inside);
}
