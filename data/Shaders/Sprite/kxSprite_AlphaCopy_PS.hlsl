#define COMPILE_TARGET ps_2_0
// Off-screen image pixels: the image (Tex0) tinted by the vertex colour, its colour kept as drawn.
sampler2D Tex0;

float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    float4 texel = tex2D(Tex0, uv);
    return float4(texel.rgb * colour.rgb, texel.a * colour.a);
}
