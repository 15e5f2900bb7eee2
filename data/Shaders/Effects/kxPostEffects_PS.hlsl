#define COMPILE_TARGET ps_2_0
// The post effects over the sprite vertex. The bloom's bright pass keeps what lies above a fixed
// threshold; its blurs take a five-tap Gaussian along one axis of the 256 x 256 targets, weighted by
// the vertex alpha alone (the bloom draws with magenta vertices); the cartoon pass flattens the colour
// into a few steps and darkens edges of the brightness.
sampler2D Tex0;

struct SpritePixel {
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

static const float TEXEL = 1.0 / 256.0;
static const float BRIGHT_START = 0.75;
static const float STEPS = 4.0;

float Brightness(float3 c) {
    return dot(c, float3(0.299, 0.587, 0.114));
}

float4 main(SpritePixel i) : COLOR {
#if defined(BRIGHT_PASS)
    float4 frame = tex2D(Tex0, i.uv);
    return float4(saturate((frame.rgb - BRIGHT_START) / (1.0 - BRIGHT_START)), 1.0) * i.colour;
#elif defined(BLUR_U) || defined(BLUR_V)
#ifdef BLUR_U
    float2 axis = float2(TEXEL * 2.0, 0.0);
#else
    float2 axis = float2(0.0, TEXEL * 2.0);
#endif
    float4 sum = tex2D(Tex0, i.uv) * 0.375;
    sum += (tex2D(Tex0, i.uv + axis) + tex2D(Tex0, i.uv - axis)) * 0.25;
    sum += (tex2D(Tex0, i.uv + 2.0 * axis) + tex2D(Tex0, i.uv - 2.0 * axis)) * 0.0625;
    return float4(sum.rgb * 0.25 * i.colour.a, 1.0);
#else
    float4 frame = tex2D(Tex0, i.uv);
    float3 flat = floor(frame.rgb * STEPS + 0.5) / STEPS;
    float2 step = float2(TEXEL, TEXEL);
    float edge = abs(Brightness(tex2D(Tex0, i.uv + float2(step.x, 0.0)).rgb) -
                     Brightness(tex2D(Tex0, i.uv - float2(step.x, 0.0)).rgb)) +
                 abs(Brightness(tex2D(Tex0, i.uv + float2(0.0, step.y)).rgb) -
                     Brightness(tex2D(Tex0, i.uv - float2(0.0, step.y)).rgb));
    return float4(flat * (1.0 - saturate(edge * 4.0)), 1.0) * i.colour;
#endif
}
