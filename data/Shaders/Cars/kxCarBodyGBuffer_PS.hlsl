#define COMPILE_TARGET ps_3_0
// Car body pixels into the geometry buffers: TARGET 0 the body texture's colour, 1 the normal as
// 0.5 n + 0.5 with the linear depth (view z - ZNear) x InvZRange in alpha, 2 the material (a little grey
// reflection for the paint); without TARGET all three at once into simultaneous targets.
sampler2D BodyTex;
float ZNear;
float InvZRange;

struct GBufferPixel {
    float4 colour : COLOR0;
    float4 normal : COLOR1;
    float4 material : COLOR2;
};

float3 SurfaceNormal(float3 normal) {
    return dot(normal, normal) > 0.0 ? normalize(normal) : float3(0.0, 1.0, 0.0);
}

float4 NormalDepth(float3 normal, float4 clip) {
    return float4(SurfaceNormal(normal) * 0.5 + 0.5, saturate((clip.w - ZNear) * InvZRange));
}

#if defined(TARGET)
float4 main(float3 normal : TEXCOORD0, float4 clip : TEXCOORD1, float3 toCamera : TEXCOORD2,
            float2 uv : TEXCOORD3) : COLOR {
#if TARGET == 0
    return tex2D(BodyTex, uv);
#elif TARGET == 1
    return NormalDepth(normal, clip);
#else
    return float4(0.25, 0.25, 0.25, 0.0);
#endif
}
#else
GBufferPixel main(float3 normal : TEXCOORD0, float4 clip : TEXCOORD1, float3 toCamera : TEXCOORD2,
                  float2 uv : TEXCOORD3) {
    GBufferPixel o;
    o.colour = tex2D(BodyTex, uv);
    o.normal = NormalDepth(normal, clip);
    o.material = float4(0.25, 0.25, 0.25, 0.0);
    return o;
}
#endif
