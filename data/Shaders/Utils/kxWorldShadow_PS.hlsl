#define COMPILE_TARGET ps_2_0
// The light's depth in every channel; with RENDER_POS the position in the light's view space.
struct ShadowPixel {
    float3 viewPosition : TEXCOORD0;
    float4 clip : TEXCOORD1;
};

float4 main(ShadowPixel i) : COLOR {
#ifdef RENDER_POS
    return float4(i.viewPosition, 1.0);
#else
    float depth = i.clip.z / i.clip.w;
    return float4(depth, depth, depth, 1.0);
#endif
}
