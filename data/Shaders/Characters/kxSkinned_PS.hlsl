#define COMPILE_TARGET ps_2_0
// Skinned figure pixels in the plain pass: the material's WorldColour (light grey when the material
// sets none), shaded by a fixed light from above and in front.
float4 WorldColour;

float4 main(float3 normal : TEXCOORD0) : COLOR {
    float4 colour = WorldColour.a > 0.0 ? WorldColour : float4(0.8, 0.8, 0.8, 1.0);
    float3 n = dot(normal, normal) > 0.0 ? normalize(normal) : float3(0.0, 1.0, 0.0);
    float light = 0.55 + 0.45 * saturate(dot(n, float3(0.32, 0.84, -0.43)));
    return float4(colour.rgb * light, colour.a);
}
