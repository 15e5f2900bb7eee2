#define COMPILE_TARGET ps_2_0
// A light that adds nothing.
float4 main() : COLOR {
    return float4(0.0, 0.0, 0.0, 0.0);
}
