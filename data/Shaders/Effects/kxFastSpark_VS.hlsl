// Fast sparks: each ribbon point follows the spark's ballistic path at its own age (Timer, the world's
// sum of frame steps, minus the point's emission time), so the points of one spark spread over the
// trail span. The ribbon side is the path direction crossed with the view direction, scaled by the
// side offset (texture coordinate 4). A point past its lifetime collapses and fades out; the alpha
// falls over the lifetime at the rate texture coordinate 3 gives. View and Proj are uploaded
// transposed; CamPos is the eye.
float4x4 View;
float4x4 Proj;
float3 CamPos;
float Timer;

struct FastSparkOut {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};

FastSparkOut main(float3 position : POSITION, float4 colour0 : COLOR0, float4 colour1 : COLOR1,
                  float2 uv : TEXCOORD0, float3 acceleration : TEXCOORD1, float3 velocity : TEXCOORD2,
                  float4 timing : TEXCOORD3, float3 side : TEXCOORD4) {
    float age = max(Timer - timing.x, 0.0);
    float alive = age <= timing.w ? 1.0 : 0.0;
    float3 pathPoint = position + velocity * age + acceleration * (0.5 * age * age);
    float3 direction = velocity + acceleration * age;
    float3 across = cross(direction, pathPoint - CamPos);
    float len = length(across);
    across = len > 0.0001 ? across / len : float3(0.0, 1.0, 0.0);
    pathPoint += across * (side.x * alive);
    FastSparkOut o;
    o.position = mul(mul(float4(pathPoint, 1.0), View), Proj);
    o.colour = lerp(colour0, colour1, saturate(age / max(timing.w, 0.0001) * timing.y * timing.z * 0.5));
    o.colour.a *= alive;
    o.uv = uv;
    return o;
}
