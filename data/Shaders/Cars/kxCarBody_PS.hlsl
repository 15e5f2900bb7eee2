#define COMPILE_TARGET ps_2_0
// Car body pixels: the body texture lit from above by the normal, plus an orange glow while the boost
// flames show (BoostFader 0 to 1). Texture coordinates with v from 2 to 3 are the licence plate: the
// plate text the car draws (LicensePlateTex) on a white plate.
sampler2D BodyTex;
sampler2D LicensePlateTex;
float BoostFader;

float4 main(float3 normal : TEXCOORD0, float2 uv : TEXCOORD1) : COLOR {
    float3 n = dot(normal, normal) > 0.0 ? normalize(normal) : float3(0.0, 1.0, 0.0);
    float shade = 0.55 + 0.45 * saturate(n.y * 0.7 + 0.3);
    float4 body = tex2D(BodyTex, uv);
    float4 text = tex2D(LicensePlateTex, float2(uv.x, uv.y - 2.0));
    float3 plate = lerp(float3(0.95, 0.95, 0.9), float3(0.05, 0.05, 0.1), text.a);
    float onPlate = step(1.5, uv.y);
    float3 glow = float3(1.0, 0.55, 0.15) * saturate(BoostFader) * (1.0 - onPlate);
    return float4(lerp(body.rgb * shade, plate, onPlate) + glow, lerp(body.a, 1.0, onPlate));
}
