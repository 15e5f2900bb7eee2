// A caster's vertex seen from the light: World is the caster's row-vector matrix, ShadowMatrix the
// light's view and projection uploaded transposed.
float4x4 World;
float4x4 ShadowMatrix;

struct CasterVertex {
    float4 position : POSITION;
    float depth : TEXCOORD0;
};

CasterVertex main(float3 position : POSITION) {
    CasterVertex o;
    o.position = mul(mul(World, float4(position, 1.0)), ShadowMatrix);
    o.depth = o.position.z / o.position.w;
    return o;
}
