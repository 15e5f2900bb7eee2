#define COMPILE_TARGET ps_2_0
// A projected spot light without shadow: the XY falloff projected across the cone times the Z falloff
// along its axis, times the light's colour; the diffuse and specular terms weigh it by the surface
// normal, the specular one by the surface's own texture (Tex1) as well.
sampler2D SpotXY;
sampler2D SpotZ;
sampler2D Tex1;
float4 SpotColour;

struct SpotPixel {
    float4 falloff : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float3 toLight : TEXCOORD2;
};

float4 main(SpotPixel i) : COLOR {
    float2 uv = i.falloff.xy / i.falloff.w;
    float cone = tex2D(SpotXY, uv).r * tex2D(SpotZ, float2(i.falloff.z / i.falloff.w, 0.5)).r;
#if defined(SPOT_AMBIENT)
    float term = 1.0;
#else
    float term = saturate(dot(normalize(i.normal), normalize(i.toLight)));
#endif
#if defined(SPOT_SPECULAR)
    term = pow(term, 16.0) * tex2D(Tex1, uv).a;
#endif
    return float4(SpotColour.rgb * SpotColour.a * cone * term, 1.0);
}
