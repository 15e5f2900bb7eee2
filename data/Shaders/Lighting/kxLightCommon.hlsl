// What the light shaders share: the geometry buffers and the light constants. NormalTex holds the
// normal as 0.5 n + 0.5 and the depth (clip z / w) in alpha. A light is five registers: position and
// half inner angle, direction and cone term, diffuse colour and near, specular colour and inverse
// range, fog terms; a single light also carries its shadow matrix and size.
sampler2D RenderTex;
sampler2D NormalTex;
sampler2D MaterialTex;
float4x4 InvViewProj;
#if LightCount == 3
float4 Lights[15];
#elif LightCount == 2
float4 Lights[10];
#else
float4 Lights[10];
#endif

// 1 where the geometry passes drew (an encoded normal is never all zero), 0 where the targets stayed
// clear: no light lands there.
float Covered(float4 normalDepth) {
    return step(0.01, normalDepth.r + normalDepth.g + normalDepth.b);
}

float2 ScreenUV(float4 clip) {
    float2 ndc = clip.xy / clip.w;
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

float3 WorldPosition(float4 clip, float depth) {
    float4 p = mul(float4(clip.xy / clip.w, depth, 1.0), InvViewProj);
    return p.xyz / p.w;
}
