// Fast particles: every value comes from emission; Timer (the world's sum of frame steps, on the same
// steps as the renderer's clock) gives the age. The centre moves by velocity and acceleration (texture
// coordinates 2 and 1), the corner offset (texture coordinate 4) turns by the start angle plus spin x
// age and scales by value 23 + value 22 x age, in view space; the colour runs from colour 0 to colour 1
// over the lifetime. Past its lifetime a particle collapses to a point. View and Proj are uploaded
// transposed: mul(p, View) is p x View.
float4x4 View;
float4x4 Proj;
float Timer;

struct FastParticleOut {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

FastParticleOut main(float3 position : POSITION, float4 colour0 : COLOR0, float4 colour1 : COLOR1,
                     float2 uv : TEXCOORD0, float4 accelerationAngle : TEXCOORD1, float4 velocitySpin : TEXCOORD2,
                     float4 timing : TEXCOORD3, float4 corner : TEXCOORD4) {
    float age = max(Timer - timing.x, 0.0);
    float life = max(timing.w, 0.0001);
    float t = saturate(age / life);
    float alive = age <= timing.w ? 1.0 : 0.0;
    float3 centre = position + velocitySpin.xyz * age + accelerationAngle.xyz * (0.5 * age * age);
    float angle = accelerationAngle.w + velocitySpin.w * age;
    float scale = (timing.z + timing.y * age) * alive;
    float s = sin(angle);
    float c = cos(angle);
    float2 offset = float2(corner.x * c - corner.y * s, corner.x * s + corner.y * c) * scale;
    float4 viewPosition = mul(float4(centre, 1.0), View);
    viewPosition.xy += offset;
    FastParticleOut o;
    o.position = mul(viewPosition, Proj);
    o.colour = lerp(colour0, colour1, t);
    o.uv = uv;
    return o;
}
