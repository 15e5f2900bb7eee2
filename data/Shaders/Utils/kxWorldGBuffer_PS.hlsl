#define COMPILE_TARGET ps_3_0
// World pixels into the geometry buffers: TARGET 0 the colour (WorldColour, light grey when unset),
// 1 the normal as 0.5 n + 0.5 with the linear depth (view z - ZNear) x InvZRange in alpha, 2 the material (no reflection); without TARGET
// all three at once into simultaneous targets. A mesh without normals gets its faces' own, from the
// screen derivatives of the way to the camera, turned towards the camera.
float4 WorldColour;
float ZNear;
float InvZRange;

struct GBufferPixel {
    float4 colour : COLOR0;
    float4 normal : COLOR1;
    float4 material : COLOR2;
};

float4 Colour() {
    return WorldColour.a > 0.0 ? WorldColour : float4(0.8, 0.8, 0.8, 1.0);
}

float3 SurfaceNormal(float3 normal, float3 toCamera) {
    // The derivatives outside any branch.
    float3 face = cross(ddx(toCamera), ddy(toCamera));
    if (dot(normal, normal) > 0.0) {
        return normalize(normal);
    }
    if (dot(face, face) <= 0.0) {
        return float3(0.0, 1.0, 0.0);
    }
    face = normalize(face);
    return dot(face, toCamera) < 0.0 ? -face : face;
}

float4 NormalDepth(float3 normal, float4 clip, float3 toCamera) {
    // Linear depth keeps its precision far off in a 16-bit float target, where clip z / w does not.
    return float4(SurfaceNormal(normal, toCamera) * 0.5 + 0.5, saturate((clip.w - ZNear) * InvZRange));
}

#if defined(TARGET)
float4 main(float3 normal : TEXCOORD0, float4 clip : TEXCOORD1, float3 toCamera : TEXCOORD2) : COLOR {
#if TARGET == 0
    return Colour();
#elif TARGET == 1
    return NormalDepth(normal, clip, toCamera);
#else
    return float4(0.0, 0.0, 0.0, 0.0);
#endif
}
#else
GBufferPixel main(float3 normal : TEXCOORD0, float4 clip : TEXCOORD1, float3 toCamera : TEXCOORD2) {
    GBufferPixel o;
    o.colour = Colour();
    o.normal = NormalDepth(normal, clip, toCamera);
    o.material = float4(0.0, 0.0, 0.0, 0.0);
    return o;
}
#endif
