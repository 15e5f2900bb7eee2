#define COMPILE_TARGET ps_2_0
// The 2 x 2 block under a target texel: InvTexSize is 2 / the target's size, so a source texel is a
// quarter of it and the block's texel centres lie an eighth of it around the target texel's centre.
sampler2D MinTex;
sampler2D MaxTex;
float2 InvTexSize;

struct SpritePixel {
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

struct MinMaxTargets {
    float4 low : COLOR0;
    float4 high : COLOR1;
};

MinMaxTargets main(SpritePixel i) {
    float2 d = InvTexSize * 0.125;
    float2 taps[4] = {float2(-d.x, -d.y), float2(d.x, -d.y), float2(-d.x, d.y), float2(d.x, d.y)};
    float4 low = tex2D(MinTex, i.uv + taps[0]);
    float4 high = tex2D(MaxTex, i.uv + taps[0]);
    for (int k = 1; k < 4; ++k) {
        low = min(low, tex2D(MinTex, i.uv + taps[k]));
        high = max(high, tex2D(MaxTex, i.uv + taps[k]));
    }
    MinMaxTargets o;
    o.low = low;
    o.high = high;
    return o;
}
