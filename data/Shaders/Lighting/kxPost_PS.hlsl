#define COMPILE_TARGET ps_2_0
// The post shaders over the sprite vertex: the bright pass keeps what is above BloomStart (scaled by
// the inverse range) from a 4 x 4 box of texels; the blurs take a five-tap Gaussian along one axis
// with their texel term (a quarter texel of the quarter-size textures, so four steps); the motion blur weighs the frame by the
// mask and the vertex alpha.
sampler2D Tex0;
sampler2D BlurMask;
#ifdef BRIGHT_PASS
float2 InvTexSize; // 1 / width, 1 / height of the frame
#else
float InvTexSize; // the blur's texel term: 1 / the frame's width or height
#endif
float BloomStart;
float InvBloomRange;

struct SpritePixel {
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

float4 main(SpritePixel i) : COLOR {
#if defined(BRIGHT_PASS)
    float3 sum = float3(0.0, 0.0, 0.0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            sum += tex2D(Tex0, i.uv + (float2(x, y) - 1.5) * InvTexSize).rgb;
        }
    }
    return float4(saturate((sum / 16.0 - BloomStart) * InvBloomRange), 1.0) * i.colour;
#elif defined(BLUR_U) || defined(BLUR_V)
#ifdef BLUR_U
    float2 axis = float2(InvTexSize * 4.0, 0.0);
#else
    float2 axis = float2(0.0, InvTexSize * 4.0);
#endif
    float4 sum = tex2D(Tex0, i.uv) * 0.375;
    sum += (tex2D(Tex0, i.uv + axis) + tex2D(Tex0, i.uv - axis)) * 0.25;
    sum += (tex2D(Tex0, i.uv + 2.0 * axis) + tex2D(Tex0, i.uv - 2.0 * axis)) * 0.0625;
    return sum * i.colour;
#else
    float4 frame = tex2D(Tex0, i.uv);
    return float4(frame.rgb * i.colour.rgb, i.colour.a * tex2D(BlurMask, i.uv).r);
#endif
}
