// The road ribbon bent along one Bezier segment. CP holds the CPCount curve points, each with its
// binomial weight in w; a vertex sits at the curve point of BezierAdd + t * BezierScale (t its second
// texture coordinate), moved across the curve's direction by its x. ViewProj is uploaded transposed,
// so mul(p, ViewProj) is p x ViewProj.
#ifndef CPCount
#define CPCount 2
#endif

float4 CP[CPCount];
float BezierScale;
float BezierAdd;
float4x4 ViewProj;

struct RoadVertex {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

// Bernstein form: the sum of C(n, i) (1 - t)^(n - i) t^i P_i, with n = CPCount - 1.
float3 CurvePoint(float t) {
    float s = 1.0 - t;
    float3 p = float3(0.0, 0.0, 0.0);
    float tPower = 1.0;
    for (int i = 0; i < CPCount; ++i) {
        float sPower = 1.0;
        for (int j = i + 1; j < CPCount; ++j) {
            sPower *= s;
        }
        p += CP[i].xyz * (CP[i].w * tPower * sPower);
        tPower *= t;
    }
    return p;
}

RoadVertex main(float3 position : POSITION, float3 normal : NORMAL, float2 uv0 : TEXCOORD0,
                float2 uv1 : TEXCOORD1) {
    float t = BezierAdd + uv0.y * BezierScale;
    float3 centre = CurvePoint(t);
    float3 ahead = CurvePoint(t + 0.001) - CurvePoint(t - 0.001);
    float3 across = cross(float3(0.0, 1.0, 0.0), ahead);
    float width = length(across);
    across = width > 0.0 ? across / width : float3(1.0, 0.0, 0.0);
    float3 world = centre + across * position.x + normal * position.y;
    RoadVertex o;
    o.position = mul(float4(world, 1.0), ViewProj);
    o.uv = uv1;
    return o;
}
