// The road's texture as it is.
sampler2D Tex0;

float4 main(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(Tex0, uv);
}
