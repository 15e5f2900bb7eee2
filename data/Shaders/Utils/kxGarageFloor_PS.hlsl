#define COMPILE_TARGET ps_2_0
// Garage floor pixels of the mirror layer: the mirror picture at the pixel's screen position, scaled.
sampler2D ReflectionTex;
float ReflectionAmount;

float4 main(float4 clip : TEXCOORD0) : COLOR {
    float2 ndc = clip.xy / clip.w;
    float amount = ReflectionAmount > 0.0 ? ReflectionAmount : 0.5;
    float4 mirrored = tex2D(ReflectionTex, float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5));
    return float4(mirrored.rgb * amount, 1.0);
}
