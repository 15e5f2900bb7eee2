// Instanced light volumes: each instance's light constants (texture coordinates 0 to 4), world matrix
// (5 to 8, the transposed matrix's rows) and volume scale (9) come from the instance stream; the
// constants go on to the pixel shader.
float4x4 ViewProj;

struct LightVertex {
    float4 position : POSITION;
    float4 clip : TEXCOORD0;
    float4 light0 : TEXCOORD1;
    float4 light1 : TEXCOORD2;
    float4 light2 : TEXCOORD3;
    float4 light3 : TEXCOORD4;
};

LightVertex main(float3 position : POSITION, float4 c0 : TEXCOORD0, float4 c1 : TEXCOORD1,
                 float4 c2 : TEXCOORD2, float4 c3 : TEXCOORD3, float4 w0 : TEXCOORD5,
                 float4 w1 : TEXCOORD6, float4 w2 : TEXCOORD7, float4 w3 : TEXCOORD8,
                 float4 scale : TEXCOORD9) {
    float4 p = float4(position * scale.xyz, 1.0);
    float4 world = float4(dot(p, w0), dot(p, w1), dot(p, w2), dot(p, w3));
    LightVertex o;
    o.position = mul(world, ViewProj);
    o.clip = o.position;
    o.light0 = c0;
    o.light1 = c1;
    o.light2 = c2;
    o.light3 = c3;
    return o;
}
