#define COMPILE_TARGET ps_2_0
// One instanced omni light, its constants from the vertex.
#include "kxLightCommon.hlsl"

float4 main(float4 clip : TEXCOORD0, float4 light0 : TEXCOORD1, float4 light1 : TEXCOORD2,
            float4 light2 : TEXCOORD3, float4 light3 : TEXCOORD4) : COLOR {
    float4 normalDepth = tex2D(NormalTex, ScreenUV(clip));
    if (Covered(normalDepth) == 0.0) {
        discard;
    }
    float3 n = normalDepth.xyz * 2.0 - 1.0;
    float3 toLight = light0.xyz - WorldPosition(clip, normalDepth.a);
    float distance = length(toLight);
    float fade = saturate(1.0 - (distance - light2.a) * light3.a);
    float3 light = light2.rgb * saturate(dot(n, toLight / max(distance, 0.001))) * fade;
    return float4(light, 1.0);
}
