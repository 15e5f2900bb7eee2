#define COMPILE_TARGET ps_2_0
// Sprite pixels: the batch texture (Tex0) times the vertex colour.
sampler2D Tex0;

float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    return tex2D(Tex0, uv) * colour;
}
