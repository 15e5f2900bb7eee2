#define COMPILE_TARGET ps_2_0
// Unit model pixels: the debug colour, shaded.
float4 DebugColor = float4(1.0, 1.0, 1.0, 1.0);

float4 main(float shade : TEXCOORD0) : COLOR {
    return float4(DebugColor.rgb * shade, DebugColor.a);
}
