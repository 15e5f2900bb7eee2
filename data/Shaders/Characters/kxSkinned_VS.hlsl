// Skinned figure vertices: each vertex follows the one bone its blend index names. WorldArray holds
// every bone's skinning matrix times the object's world matrix, uploaded transposed, so that
// mul(float4(p, 1), WorldArray[i]) is p x M. 80 bones fit in the vertex constant registers beside the
// view matrices. With GBUFFER the vertices go to the geometry buffers, with SHADOW to a light's shadow
// map (the world's pixel shaders follow), else to the plain pass.
#define MAX_BONES 80
float4x3 WorldArray[MAX_BONES];
float4x4 ViewProj;
float3 CamPos;
#ifdef SHADOW
float4x4 View;
#endif

struct SkinnedInput {
    float3 position : POSITION;
    float bone : BLENDINDICES;
    float3 normal : NORMAL;
};

#if defined(GBUFFER)
struct SkinnedVertex {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float4 clip : TEXCOORD1;
    float3 toCamera : TEXCOORD2;
};
#elif defined(SHADOW)
struct SkinnedVertex {
    float4 position : POSITION;
    float3 viewPosition : TEXCOORD0;
    float4 clip : TEXCOORD1;
};
#else
struct SkinnedVertex {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
};
#endif

SkinnedVertex main(SkinnedInput i) {
    // An index outside the array takes the last bone rather than reading past it.
    int bone = clamp((int)(i.bone + 0.5), 0, MAX_BONES - 1);
    float4 world = float4(mul(float4(i.position, 1.0), WorldArray[bone]), 1.0);
    float3 normal = mul(i.normal, (float3x3)WorldArray[bone]);
    SkinnedVertex o;
    o.position = mul(world, ViewProj);
#if defined(GBUFFER)
    o.normal = normal;
    o.clip = o.position;
    o.toCamera = CamPos - world.xyz;
#elif defined(SHADOW)
    o.viewPosition = mul(world, View).xyz;
    o.clip = o.position;
#else
    o.normal = normal;
#endif
    return o;
}
