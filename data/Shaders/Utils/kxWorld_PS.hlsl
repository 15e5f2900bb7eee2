#define COMPILE_TARGET ps_2_0
// World pixels: the material colour, its alpha faded over the fade range past AlphaNear.
float4 WorldColour = float4(0.8, 0.8, 0.8, 1.0);
float AlphaNear;
float InvAlphaRange;

float4 main(float distance : TEXCOORD0) : COLOR {
    float fade = 1.0 - saturate((distance - AlphaNear) * InvAlphaRange);
    return float4(WorldColour.rgb, WorldColour.a * fade);
}
