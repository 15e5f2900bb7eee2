#define COMPILE_TARGET ps_2_0
// Particle pixels: the particle's texture (Tex0) times its colour.
sampler2D Tex0;

float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    return tex2D(Tex0, uv) * colour;
}
