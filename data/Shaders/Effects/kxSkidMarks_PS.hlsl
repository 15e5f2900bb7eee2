#define COMPILE_TARGET ps_2_0
// Skid-mark pixels: the tyre texture (Tex0) times MatDiffuse, faded by the segment's Alpha.
sampler2D Tex0;
float4 MatDiffuse;
float Alpha;

float4 main(float2 uv : TEXCOORD0) : COLOR {
    float4 colour = tex2D(Tex0, uv) * MatDiffuse;
    return float4(colour.rgb, colour.a * Alpha);
}
