#define COMPILE_TARGET ps_2_0
// Sprite pixels in grey: the batch texture (Tex0) times the vertex colour, its colour turned to its
// brightness.
sampler2D Tex0;

float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    float4 texel = tex2D(Tex0, uv) * colour;
    float grey = dot(texel.rgb, float3(0.299, 0.587, 0.114));
    return float4(grey, grey, grey, texel.a);
}
