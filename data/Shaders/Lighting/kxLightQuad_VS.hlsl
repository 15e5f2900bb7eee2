// The light and composite proxies: the full-screen quad as it is, a light volume (the unit sphere or
// cone box scaled by LightTransform, placed by the light's World) through ViewProj. Both hand the
// pixel shader their clip position, from which it finds the geometry buffers' texel.
float4x4 World;
float4x4 ViewProj;
float4 LightTransform;

struct LightVertex {
    float4 position : POSITION;
    float4 clip : TEXCOORD0;
};

LightVertex main(float3 position : POSITION) {
    LightVertex o;
#ifdef VOLUME
    float4 world = mul(float4(position * LightTransform.xyz, 1.0), World);
    o.position = mul(world, ViewProj);
#else
    o.position = float4(position.xy, 0.0, 1.0);
#endif
    o.clip = o.position;
    return o;
}
