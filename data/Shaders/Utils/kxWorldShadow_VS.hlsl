// World vertices seen from a light: the clip position through ViewProj, the position in the view's own
// space through View (both uploaded transposed). With INSTANCED the object's matrix rows arrive as
// texture coordinates 1 to 4, as in the world's own vertex shader.
// With MODEL_WORLD World comes transposed, as every model uploads it (kxWorldModel.KXS).
float4x4 World;
float4x4 ViewProj;
float4x4 View;

struct ShadowVertex {
    float4 position : POSITION;
    float3 viewPosition : TEXCOORD0;
    float4 clip : TEXCOORD1;
};

#ifdef INSTANCED
ShadowVertex main(float3 position : POSITION, float4 row0 : TEXCOORD1, float4 row1 : TEXCOORD2,
                  float4 row2 : TEXCOORD3, float4 row3 : TEXCOORD4) {
    float4 world = position.x * row0 + position.y * row1 + position.z * row2 + row3;
#else
ShadowVertex main(float3 position : POSITION) {
#ifdef MODEL_WORLD
    float4 world = mul(float4(position, 1.0), World);
#else
    float4 world = mul(World, float4(position, 1.0));
#endif
#endif
    ShadowVertex o;
    o.position = mul(world, ViewProj);
    o.viewPosition = mul(world, View).xyz;
    o.clip = o.position;
    return o;
}
