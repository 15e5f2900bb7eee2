// Car body vertices seen from a light: the clip position through ViewProj, the position in the view's
// own space through View (both uploaded transposed), World uploaded transposed as for every model.
float4x4 World;
float4x4 ViewProj;
float4x4 View;

struct ShadowVertex {
    float4 position : POSITION;
    float3 viewPosition : TEXCOORD0;
    float4 clip : TEXCOORD1;
};

ShadowVertex main(float3 position : POSITION) {
    float4 world = mul(float4(position, 1.0), World);
    ShadowVertex o;
    o.position = mul(world, ViewProj);
    o.viewPosition = mul(world, View).xyz;
    o.clip = o.position;
    return o;
}
