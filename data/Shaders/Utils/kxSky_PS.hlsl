#define COMPILE_TARGET ps_2_0
// Sky pixels: the dome's gradient.
sampler2D SkyTex;

float4 main(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(SkyTex, uv);
}
