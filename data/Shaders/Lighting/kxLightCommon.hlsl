// What the light shaders share: the geometry buffers and the light constants. NormalTex holds the
// normal as 0.5 n + 0.5 and the linear depth ((view z - ZNear) x InvZRange) in alpha.
// A light is five registers: position and half inner angle, direction and cone term, diffuse colour
// and near, specular colour and inverse range, fog terms; a single light also carries its shadow
// matrix (registers 5 to 8, transposed) and its map size (9). SHADOW reads the light's map "Shadow"
// (the light's depth, 0 where nothing was drawn), LIGHTTEX the casters' shade "LightTex" (1 lit).
sampler2D RenderTex;
sampler2D NormalTex;
sampler2D MaterialTex;
float4x4 InvViewProj;
float ZNear;
#if LightCount == 3
float4 Lights[15];
#elif LightCount == 2
float4 Lights[10];
#else
float4 Lights[10];
#endif
#ifdef SHADOW
sampler2D Shadow;
#endif
#ifdef LIGHTTEX
sampler2D LightTex;
#endif

// 1 where the geometry passes drew (an encoded normal is never all zero), 0 where the targets stayed
// clear: no light lands there.
float Covered(float4 normalDepth) {
    return step(0.01, normalDepth.r + normalDepth.g + normalDepth.b);
}

float2 ScreenUV(float4 clip) {
    float2 ndc = clip.xy / clip.w;
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

// The stored linear depth is the fraction of the way from the near-plane point to the far-plane point
// of the pixel's ray.
float3 WorldPosition(float4 clip, float depth) {
    float2 ndc = clip.xy / clip.w;
    float4 nearPoint = mul(float4(ndc, 0.0, 1.0), InvViewProj);
    float4 farPoint = mul(float4(ndc, 1.0, 1.0), InvViewProj);
    return lerp(nearPoint.xyz / nearPoint.w, farPoint.xyz / farPoint.w, depth);
}

// How far a rebuilt position may be off along its ray at that distance: the 16-bit float's relative
// step (2^-11) of the linear depth.
float DepthError(float viewDistance) {
    return viewDistance * 0.0005;
}

// How far the point is moved towards the light and off its surface before its shadow is looked up:
// a texel and a half of the light's map, plus what the stored depth may be off at that distance.
float ShadowOffset(float4 coord, float viewDistance) {
    return 1.5 * Lights[9].z * coord.w / max(length(Lights[5].xyz), 0.000001) + DepthError(viewDistance);
}

float4 ShadowCoord(float3 p) {
    float4 at = float4(p, 1.0);
    return float4(dot(at, Lights[5]), dot(at, Lights[6]), dot(at, Lights[7]), dot(at, Lights[8]));
}

// 1 lit, 0 shadowed by the light's own map; `l` points towards the light.
float ShadowTerm(float3 p, float3 n, float3 l, float viewDistance) {
#ifdef SHADOW
    float4 coord = ShadowCoord(p);
    if (coord.w <= 0.0) {
        return 1.0;
    }
    coord = ShadowCoord(p + (n + l) * ShadowOffset(coord, viewDistance));
    float3 s = coord.xyz / coord.w;
    if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0 || s.z > 1.0) {
        return 1.0;
    }
#ifdef SMOOTHSHADOW
    float2 texel = Lights[9].zw * 0.5;
    float4 depths = float4(tex2D(Shadow, s.xy + float2(-texel.x, -texel.y)).r,
                           tex2D(Shadow, s.xy + float2(texel.x, -texel.y)).r,
                           tex2D(Shadow, s.xy + float2(-texel.x, texel.y)).r,
                           tex2D(Shadow, s.xy + float2(texel.x, texel.y)).r);
#else
    float4 depths = tex2D(Shadow, s.xy).rrrr;
#endif
    // A texel the map's passes left clear (0) holds no occluder.
    float4 lit = step(s.z, depths) + step(depths, 0.0);
    return dot(saturate(lit), float4(0.25, 0.25, 0.25, 0.25));
#else
    return 1.0;
#endif
}

// The casters' shade at the pixel: 1 without dynamic casters.
float CasterTerm(float2 uv) {
#ifdef LIGHTTEX
    return tex2D(LightTex, uv).r;
#else
    return 1.0;
#endif
}

// The light's shadow terms for the pixel at p with normal n; `l` points towards the light.
float ShadowTerms(float4 clip, float3 p, float3 n, float3 l) {
#if defined(SHADOW) || defined(LIGHTTEX)
    float2 ndc = clip.xy / clip.w;
    float4 nearPoint = mul(float4(ndc, 0.0, 1.0), InvViewProj);
    float viewDistance = length(p - nearPoint.xyz / nearPoint.w);
    return ShadowTerm(p, n, l, viewDistance) * CasterTerm(ScreenUV(clip));
#else
    return 1.0;
#endif
}
