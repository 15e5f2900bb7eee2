#define COMPILE_TARGET ps_2_0
// The caster's depth from the light in every channel.
float4 main(float depth : TEXCOORD0) : COLOR {
    return float4(depth, depth, depth, 1.0);
}
